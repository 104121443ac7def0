// The calendar time of a moment in the machine's time zone, without the C library's shared buffer
// (localtime_r; localtime_s on Windows). Reads the clock's zone only.
// Threads: any.
#pragma once

#include <ctime>

// False when the moment cannot be expressed (the `parts` are then unspecified).
bool localTime(std::time_t moment, std::tm* parts);
