// The ranked-date job: every set ranked since the request's day in its ruleset, walked page by
// page and handed to the download slots, publishing its progress to the job state.
// Threads: the job's own thread; only one job runs at a time.
#pragma once

#include <cstdint>
#include <string>

#include "job/job_request.h"

// The job thread's body. Tests call it directly to run one job on their own thread.
void rankedDateJob(const JobRequest& request);
