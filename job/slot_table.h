// The ten download slots' shared records: who holds each slot, and the line and bar the panel
// shows for it. Data only: dispatch and the workers are in download/download_slots.h, the texts
// written into the lines in download/status_lines.h.
// Threads: any; `claim` under slotLock, `slotText` and `progress` under uiLock.
#pragma once

#include <cstdint>
#include <mutex>

struct DownloadSlot {
    int32_t claim;          // 0 free, 1 reserved, otherwise the set id being handled (slotLock)
    char16_t slotText[256]; // the slot's status line (uiLock)
    float progress;         // the slot's bar (uiLock)
};

constexpr int downloadSlotCount = 10;
extern DownloadSlot downloadSlots[downloadSlotCount];
extern std::mutex slotLock;
