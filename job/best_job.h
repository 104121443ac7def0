// The best-performance job ("bp列表"): the maps of one player's best 100 scores in the chosen
// ruleset. Asks for the best list, then for each distinct beatmap's record, one list request at a
// time, and hands each available set to the download slots once, in pp order, publishing its
// progress to the job state.
// Threads: the job's own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "job/job_request.h"

// The distinct "beatmap_id" values of a best-score list, in its order (highest pp first); ids that
// are not plain decimal numbers are left out.
std::vector<std::string> bestBeatmapIds(const Json::Value& bestList);

// The job thread's body; one job at a time.
void bestJob(const JobRequest& request);
