/*
 * Formats printf-style into a narrow string sized by a first measuring pass, converts it to
 * UTF-16, and copies what fits into the caller's buffer.
 */
#include "ui/text_format.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/utf.h"

void formatText(char16_t* buffer, size_t units, const char* format, ...) {
    va_list args;
    va_start(args, format);
    formatTextList(buffer, units, format, args);
    va_end(args);
}

void formatTextList(char16_t* buffer, size_t units, const char* format, va_list args) {
    // A zero-sized buffer is left untouched, not even terminated.
    if (units == 0) return;
    va_list copy;
    // The measuring pass runs on a copy because it consumes the list that the second pass still
    // needs.
    va_copy(copy, args);
    const int needed = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string narrow;
    if (needed > 0) {
        narrow.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(&narrow[0], narrow.size(), format, args);
        narrow.resize(static_cast<size_t>(needed));
    }

    const std::u16string wide = utf8ToUtf16(narrow);
    size_t count = wide.size() < units - 1 ? wide.size() : units - 1;
    if (count < wide.size() && count > 0 && wide[count - 1] >= 0xD800 && wide[count - 1] <= 0xDBFF)
        --count; // the low half did not fit: drop the high half too
    wide.copy(buffer, count);
    buffer[count] = 0;
}
