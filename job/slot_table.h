// The ten download slots' claims: who holds each slot. Data only: dispatch and the workers are in
// job/download_slots.h, what each slot shows in job/job_state.h.
// Threads: any; `claim` under slotLock.
#pragma once

#include <cstdint>
#include <mutex>

struct DownloadSlot {
    int32_t claim; // 0 free, 1 reserved, otherwise the set id being handled (slotLock)
};

constexpr int downloadSlotCount = 10;
extern DownloadSlot downloadSlots[downloadSlotCount];
extern std::mutex slotLock;
