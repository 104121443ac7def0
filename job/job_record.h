// What the running job knows about its sets beyond the tally: which are not yet known to be done
// (and the day each was ranked, so that a job cut off can be continued from the earliest of them),
// which failed for a passing reason and get a second chance before the end, which failed for good
// and why, and whether the job must stop handing on sets.
// Does not start transfers or write files: the slots report here, the jobs read it.
// Threads: any; one mutex, held only while the records change or are copied.
#pragma once

#include <string>
#include <vector>

#include "game/set_record.h"
#include "platform/file_fault.h"

struct JobFailure {
    SetRecord set;
    std::string reason;
};

enum class JobStop {
    none,
    mirrorsBanned, // every package mirror has banned this client for the job
    folderFault,   // the songs folder takes no more writes (jobStopFault says why)
};

// A new job: forgets every set, failure and stop.
void beginJobRecord();

// The walk, just before it hands a set to the slots.
void noteSetHandedOn(const std::string& setIdText, const std::string& day);

// How a slot's handling of one handed-on set ended.
enum class SetEnd {
    done,          // downloaded, found present, or handled by another slot
    failedPassing, // may succeed later: kept for the second chance (for good once that has begun)
    failedForGood,
    interrupted, // the job stopped before it was in place: kept for a later job, never a failure
};
void noteSetEnded(const std::string& setIdText, const std::string& artist, const std::string& title,
                  SetEnd end, const std::string& reason);

// True once the second chance has begun: a failure then is for good.
bool secondChanceBegun();
// Begins the second chance and hands back the sets kept for it, each once, oldest first.
std::vector<SetRecord> beginSecondChance();

// The sets that failed for good, each once, in the order they failed.
std::vector<JobFailure> jobFailures();

// The earliest day of a set handed on and not known to be done; "" when there is none.
std::string earliestUnfinishedDay();

// The first reason stays. Cheap to ask: transfers ask while their bytes arrive.
void requestJobStop(JobStop reason, FileFault fault = FileFault::none);
JobStop jobStopRequested();
FileFault jobStopFault(); // with JobStop::folderFault
