// The player's choices for a job, filled in by the wizard.
// Threads: written on the main thread by the wizard; read by the job and the transfers, which start
// after the last write (the wizard is gone while a job runs).
#pragma once

#include <cstdint>
#include <string>

struct Selection {
    int32_t ruleset;        // 0..3 in the order of the ruleset buttons
    int32_t packageVariant; // 0 full, 1 no video, 2 mini, 3 "没了" (asks for mini too)
    int32_t year;
    int32_t month;
    int32_t day;
    int32_t mode = 0;     // the home mode: 0 ranked date, 1 a player's best, 2 a mapper's sets
    std::string userText; // modes 1 and 2: the name or id typed, as the text field took it
};

extern Selection selection;
