// Running a command of the host's POSIX shell in the background, for the tests and benchmarks that
// drive the local mirror (a Linux program). The Windows build meets the mirror only under Wine,
// which starts a Unix program named by its Unix path as a Unix process. Not used by the program.
// Threads: any.
#pragma once

#include <string>

// Starts `/bin/sh -c command` in the background and returns without waiting for it.
bool startHostCommand(const std::string& command);

// The path by which this build opens a file that host programs name by the absolute `hostPath`.
std::string pathFromHost(const std::string& hostPath);

// Sets an environment variable of this process (for settings read from the environment).
bool setEnvironment(const std::string& name, const std::string& value);
