// The ten download slots: dispatchDownload waits for a free slot, reserves it and starts a worker
// that names the package, skips a set already present, and otherwise runs transfers until one ends.
// Each worker publishes its slot's line state (job/job_state.h) before it frees the slot.
// Threads: dispatchDownload and prepareLibrary on the job thread; workers on their own detached threads.
#pragma once

#include <cstdint>
#include <string>

#include "game/library_index.h"
#include "game/set_record.h"
#include "job/job_request.h"

// The sets the game already holds: built by prepareLibrary before a job hands on its first set,
// then joined by every set the job downloads.
extern LibraryIndex libraryIndex;

// Job thread, before the first dispatchDownload: takes the request the workers follow, makes the
// songs folder when the game has none yet, deletes stale temporary files in it and builds
// libraryIndex from it and the game's osu!.db. Prints what it found on stdout.
void prepareLibrary(const JobRequest& request);

// Blocks until a slot is free, reserves it and starts a detached worker for the set.
void dispatchDownload(const SetRecord& set);
void downloadWorker(uint32_t slot, const SetRecord& set);

// Slots whose claim is 0, read under slotLock.
int freeSlotCount();

// The request the workers of the running job follow: set by prepareLibrary, or by useRequest
// alone (tests that hand sets to the slots without a job). Job thread, before any dispatch.
void useRequest(const JobRequest& request);
const JobRequest& slotsRequest();
