/*
 * Defines the slot array and its lock; being a global, every claim starts at 0 (free).
 */
#include "job/slot_table.h"

DownloadSlot downloadSlots[downloadSlotCount];
std::mutex slotLock;
