// Starting another program (osu!lazer with packages to import) and leaving it to run: no shell
// between, no waiting for it, no child left for this process to reap. Does not find the program
// (platform/program_places.h does) and learns nothing of how it ends.
// Threads: any.
#pragma once

#include <string>
#include <vector>

enum class LaunchResult {
    started,  // the program is running (its own process, not waited for)
    notFound, // no such program (a name not on PATH, a path that is no file)
    refused,  // it exists but could not be run (rights, format), or no process could be made
};

// Runs `argv[0]` with `argv` as its arguments. A name without a separator is looked for on PATH
// (Linux) or as the system does (Windows); a path is taken as it is. Standard input and output go
// to the null device; the environment is this process's. An empty `argv` is `refused`.
LaunchResult startProgram(const std::vector<std::string>& argv);

// The command line Windows hands a program for `argv`, quoted so that the C run time's parser
// gives back the same arguments: an argument with a space, tab or quote, or an empty one, goes in
// quotes, a quote in it becomes \", and backslashes before a quote or the closing quote double.
// The program's name (argv[0]) is quoted plainly: the run time takes it up to the next quote.
std::string windowsCommandLine(const std::vector<std::string>& argv);
