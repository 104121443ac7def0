// One beatmap set as it travels from the list entry to the package file: its id as the list
// gave it, the names its package is called by, and the day it was ranked.
// Threads: a value type; any.
#pragma once

#include <string>

struct SetRecord {
    std::string setIdText; // the list's "beatmapset_id", checked by parseSetId before it names files
    std::string artist;
    std::string title;
    std::string day; // "YYYY-MM-DD" the set was ranked; "" when unknown
};
