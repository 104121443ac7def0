/*
 * Splits text into lines and trims blanks; every view returned points into the caller's `text`, so
 * it is valid only while that text lives.
 */
#include "game/text_lines.h"

std::string_view trimmedBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool nextKeyValueLine(std::string_view text, size_t* start, char separator, KeyValueLine* out) {
    while (*start < text.size()) {
        size_t end = text.find('\n', *start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(*start, end - *start);
        *start = end + 1;
        const size_t at = line.find(separator);
        // Lines without the separator are skipped, including blank ones; `*start` has already
        // moved past them, so a later call does not see them again.
        if (at == std::string_view::npos) continue;
        *out = {line, trimmedBlanks(line.substr(0, at)), trimmedBlanks(line.substr(at + 1))};
        return true;
    }
    return false;
}
