// The stand-in for the osu!lazer program that the lazer tests start: what it does with its
// arguments, apart from how each platform hands them over (fake_lazer_main_<platform>.cpp).
// It does not read lazer's database nor talk to a running copy of itself.
// Threads: one (the program's main thread).
#pragma once

#include <optional>
#include <string>
#include <vector>

// `arguments` without the program's own name; every text is UTF-8. `data` is the store the
// imports go to ($FAKE_LAZER_DATA), `record` the file the arguments go to ($FAKE_LAZER_RECORD).
// Returns the program's exit code.
int runFakeLazer(const std::vector<std::string>& arguments, const std::optional<std::string>& data,
                 const std::optional<std::string>& record);
