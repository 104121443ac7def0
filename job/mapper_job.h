// The mapper job ("指定麻婆"): every set of one mapper, named by the name or id the player typed,
// in the request's ruleset, walked page by page and handed to the download slots, each set once
// and only when it is ranked, approved, qualified or loved.
// Threads: the job's own thread; one job at a time.
#pragma once

#include "job/job_request.h"

void mapperJob(const JobRequest& request);
