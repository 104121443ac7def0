// The ranked-date job: asks the list endpoint page by page for every set ranked since the chosen
// date and hands each available one to the download slots, with the progress panel and a way home.
// Threads: startRankedDateJob is a WidgetCallback (main thread); the job runs on its own thread.
#pragma once

#include <cstdint>

#include "ui/ui_context.h"

// The start Button's callback: clears the page and starts the job thread.
void startRankedDateJob(WidgetId id, int32_t argument, int32_t mouseButton);
