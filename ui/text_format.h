// Bounded formatting into the fixed-size UTF-16 buffers that Labels watch.
// The format and its string arguments are UTF-8 (printf conventions, "%s" for narrow text); the
// result is converted to UTF-16 and cut at the buffer's end, never written past it.
// Does not lock: callers hold uiLock while writing a buffer a Label watches.
// Threads: any.
#pragma once

#include <cstdarg>
#include <cstddef>

// Writes at most units - 1 code units and a NUL. A cut never leaves half a surrogate pair.
void formatText(char16_t* buffer, size_t units, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

// The same with the arguments as a va_list.
void formatTextList(char16_t* buffer, size_t units, const char* format, va_list args);
