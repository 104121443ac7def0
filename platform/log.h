// The program's one way to standard output: each call writes one whole line and flushes it, so
// lines from the job, the workers and the transfers never interleave or wait in a buffer.
// Does not write files or show anything in the window.
// Threads: any; a small lock is held only while the line is written.
#pragma once

#include <string_view>

#if defined(__GNUC__)
__attribute__((format(gnu_printf, 1, 2)))
#endif
void logLine(const char* format, ...);

// `text` as it is, with a line end added.
void logText(std::string_view text);
