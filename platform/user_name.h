// The operating system's name for the user running this process, as the game puts it into its
// settings file's name (osu!.<user name>.cfg). Under Wine the prefix's user is the Unix user, so
// the Linux build asks for the Unix name. Nothing is cached.
// Threads: any.
#pragma once

#include <string>

// UTF-8; empty when the system does not say.
std::string userName();
