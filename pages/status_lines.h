// The texts of the download panel, formatted from what the job publishes: each slot's line and
// bar, and the tally line. Pure formatting: reads no job state and touches no widget.
// Threads: any.
#pragma once

#include <string>

#include "job/job_state.h"

// A slot's line as the panel shows it, in UTF-16, at most 255 units.
std::u16string slotLineText(const SlotState& slot);
// A slot's bar: the received fraction while bytes arrive, full once in place, empty while idle,
// named or waiting; `previous` for the phases that leave the bar as it was.
float slotBarValue(const SlotState& slot, float previous);
// "下载统计      成功 %6d   跳过 %6d  失败  %6d".
std::u16string tallyLineText(const JobTally& tally);
