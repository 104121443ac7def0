// The ranked-date job: asks the list endpoint page by page for every set ranked since the chosen
// date and hands each available one to the download slots, with the progress panel and a way home.
// Threads: startRankedDateJob is a WidgetCallback (main thread); the job runs on its own thread.
#pragma once

#include <cstdint>
#include <string>

#include "ui/ui_context.h"

// The start Button's callback: clears the page and starts the job thread.
void startRankedDateJob(WidgetId id, int32_t argument, int32_t mouseButton);

// The job thread's body. Tests call it directly to run one job on their own thread; only one job
// may run at a time.
void rankedDateJob();

// The "approved_date" of the last record read, kept from one job to the next (job thread only).
extern std::string lastApprovedDate;
