// How every job ends once its list is walked: the second chance for the sets that failed for a
// passing reason, then the report of the sets that failed for good, on standard output and at the
// top of failures.txt in the state folder. Does not walk lists or choose the final status text.
// Threads: the job thread.
#pragma once

#include <string>

// Hands every set kept for a second chance to the slots again and waits until all slots are free.
// Nothing is handed on when the job was asked to stop.
void runSecondChance();

struct FailureReportResult {
    size_t failed = 0;      // sets that failed for good
    std::string reportPath; // failures.txt when it holds this job's block, else ""
};

// Prints one line per set that failed for good and puts the job's block at the top of the
// report file; `jobTitle` heads the block.
FailureReportResult reportJobFailures(const std::string& jobTitle);
