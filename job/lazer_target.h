// A job that fills osu!lazer: at its start, what the game's store holds joins the held-set index,
// and what an earlier job staged counts as present; during it, finished packages go to the game
// in batches; at its end, the rest is handed on, imported packages are deleted and the waiting
// ones counted. Does not download or name packages (the slots do) and never writes into the
// game's data folder.
// Threads: beginLazerTarget and endLazerTarget on the job thread; the others any (workers, the job).
#pragma once

#include <cstdint>
#include <string>

#include "game/library_index.h"
#include "job/job_request.h"

// Job thread, in prepareLibrary after libraryIndex is cleared: for a lazer request, scans the
// game's store (through the request's cache file), deletes staged packages the game has
// imported since, adds the store's sets to `held`, notes the staged sets and readies the
// hand-off. Does nothing for stable.
void beginLazerTarget(const JobRequest& request, LibraryIndex* held);

// Whether an earlier package of the set waits in the staging folder (or this job staged it).
// Kept apart from the held-set index, which holds only what the game has imported: the
// clean-up deletes staged packages whose set the game holds.
bool isStagedForLazer(int32_t setId);

// A worker's package is whole in the staging folder: noted as staged and put in the batch.
void lazerPackagePlaced(int32_t setId, const std::string& packagePath);

// Hands on a batch whose first package has waited long enough; cheap when there is none.
void pollLazerHandoff();

// Job thread, once the slots are free: hands on the rest, scans the store again, deletes what it
// imported and prints what still waits. The words for the final status ("" when nothing waits,
// and for stable).
std::string endLazerTarget();
