// The ranked-date job: every set ranked since the chosen date in the chosen ruleset, walked page
// by page and handed to the download slots, with the download panel and a way home.
// Threads: startRankedDateJob is a WidgetCallback (main thread); the job runs on its own thread.
#pragma once

#include <cstdint>
#include <string>

#include "job/list_walk.h"
#include "ui/ui_context.h"

// The start Button's callback: clears the page and starts the job thread.
void startRankedDateJob(WidgetId id, int32_t argument, int32_t mouseButton);

// The job thread's body. Tests call it directly to run one job on their own thread; only one job
// may run at a time.
void rankedDateJob();
