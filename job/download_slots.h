// The ten download slots: dispatchDownload waits for a free slot, reserves it and starts a worker
// that names the package, skips a set already present, and otherwise runs transfers until one ends.
// Threads: dispatchDownload on the job thread; workers on their own detached threads.
#pragma once

#include <cstdint>
#include <string>

#include "game/library_index.h"
#include "job/slot_table.h"

// The sets the game already holds: built by prepareLibrary before a job hands on its first set,
// then joined by every set the job downloads.
extern LibraryIndex libraryIndex;
// Job thread, before the first dispatchDownload: deletes stale temporary files in the songs folder
// and builds libraryIndex from it and the game's osu!.db. Prints what it found on stdout.
void prepareLibrary();

// Blocks until a slot is free, reserves it and starts a detached worker for the set.
void dispatchDownload(std::string setIdText, std::string artist, std::string title);
void downloadWorker(uint32_t slot, std::string setIdText, std::string artist, std::string title);

// Slots whose claim is 0, read under slotLock.
int freeSlotCount();
