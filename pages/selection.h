// The player's choices for a ranked-date job, filled in by the wizard.
// Threads: written on the main thread by the wizard; read by the job and the transfers, which start
// after the last write (the wizard is gone while a job runs).
#pragma once

#include <cstdint>

struct Selection {
    int32_t ruleset;        // 0..3 in the order of the ruleset buttons
    int32_t packageVariant; // 0 full, 1 no video, 2 mini, 3 "没了" (asks for mini too)
    int32_t year;
    int32_t month;
    int32_t day;
};

extern Selection selection;
