// The lines of the game's small text files (osu!.cfg, storage.ini, a beatmap's head) as the game
// writes them: blanks around keys and values, \n or \r\n endings. Splits and trims only; which key
// matters and what its value means is each reader's.
// Threads: any (pure functions).
#pragma once

#include <cstddef>
#include <string_view>

// `text` without the spaces, tabs and CRs (a \r\n ending's \r) at either end.
std::string_view trimmedBlanks(std::string_view text);

// One line that holds a separator ('=' in osu!.cfg and storage.ini).
struct KeyValueLine {
    std::string_view line;  // the whole line without its \n
    std::string_view key;   // before the first separator, trimmed
    std::string_view value; // after it, trimmed
};

// The next line of `text` from `*start` that holds `separator`, with `*start` moved past it;
// false when no such line is left.
bool nextKeyValueLine(std::string_view text, size_t* start, char separator, KeyValueLine* out);
