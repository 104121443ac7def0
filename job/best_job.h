// The best-performance job ("bp列表"): the maps of one player's best 100 scores in the chosen
// ruleset. Asks for the best list, then for each distinct beatmap's record, one list request at a
// time, and hands each available set to the download slots once, in pp order; with the download
// panel and a way home.
// Threads: startBestJob is a WidgetCallback (main thread); the job runs on its own thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <json/json.h>

#include "ui/ui_context.h"

// The distinct "beatmap_id" values of a best-score list, in its order (highest pp first); ids that
// are not plain decimal numbers are left out.
std::vector<std::string> bestBeatmapIds(const Json::Value& bestList);

// The start Button's callback: clears the page and starts the job thread.
void startBestJob(WidgetId id, int32_t argument, int32_t mouseButton);

// The job thread's body; one job at a time.
void bestJob();
