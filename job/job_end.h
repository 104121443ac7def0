// How every job ends once its list is walked: the second chance for the sets that failed for a
// passing reason, then the report of the sets that failed for good, on standard output and at the
// top of failures.txt in the state folder. Does not walk lists or choose the final status text.
// Threads: the job thread.
#pragma once

#include <functional>
#include <string>

#include "job/job_record.h"
#include "job/job_request.h"

// The start every job shares: the job state opened, a fresh job record and pace, the library indexed.
void beginJob(const JobRequest& request);

// Publishes "正在等待下载完成…… <free>/<slots>" until every slot is free again.
void waitForDownloads();

// How a job's list ended, as the job tells endJob.
enum class ListEnd { complete, failed, stopped };

// The end every job shares once its list is over: waits for the slots, gives the kept sets their
// second chance (unless the job was asked to stop), calls `settled(stopped)` (may be empty: the
// job keeps what it must remember), reports the failures, shows the final line and closes the
// job state, after which the window offers the way home. The final line is "下载完毕！" for a complete list,
// the stop's text for a stopped job, else `listFailedText`; each names failures.txt when it lists sets.
void endJob(const std::string& jobTitle, ListEnd listEnd, const std::string& stoppedAt,
            const std::string& listFailedText, const std::function<void(bool stopped)>& settled);

// A job that ends before it hands anything on (nobody has that name): the final status, then the end.
void endJobEarly(const std::string& statusText);

// "<local time> <what>": the heading of a job's block in failures.txt.
std::string jobTitleNow(const std::string& what);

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
