// How every job ends once its list is walked: the second chance for the sets that failed for a
// passing reason, then the report of the sets that failed for good, on standard output and at the
// top of failures.txt in the state folder. Does not walk lists or choose the final status text.
// Threads: the job thread.
#pragma once

#include <string>

#include "download/job_record.h"

// Hands every set kept for a second chance to the slots again and waits until all slots are free.
// Nothing more is handed on once the job is asked to stop: those sets stay under way in the job
// record, so the continue point stays at or before them.
void runSecondChance();

struct FailureReportResult {
    size_t failed = 0;      // sets that failed for good
    std::string reportPath; // failures.txt when it holds this job's block, else ""
};

// The final status text of a job that was asked to stop: why, and where it stopped (the walk's
// day for a ban, the songs folder for a folder fault).
std::string jobStopText(JobStop stop, FileFault fault, const std::string& stoppedAt,
                        const std::string& folder);

// Prints one line per set that failed for good and puts the job's block at the top of the
// report file; `jobTitle` heads the block.
FailureReportResult reportJobFailures(const std::string& jobTitle);
