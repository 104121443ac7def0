// The ten download slots: dispatchDownload waits for a free slot, reserves it and starts a worker
// that names the package, skips a set already present, and otherwise runs transfers until one ends.
// Threads: dispatchDownload on the job thread; workers on their own detached threads.
#pragma once

#include <cstdint>
#include <string>

#include "download/slot_table.h"

// Blocks until a slot is free, reserves it and starts a detached worker for the set.
void dispatchDownload(std::string setIdText, std::string artist, std::string title);
void downloadWorker(uint32_t slot, std::string setIdText, std::string artist, std::string title);

// Slots whose claim is 0, read under slotLock.
int freeSlotCount();
