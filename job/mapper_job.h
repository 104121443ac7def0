// The mapper job ("指定麻婆"): every set of one mapper, named by the name or id the player typed,
// in the chosen ruleset, walked page by page and handed to the download slots, each set once and
// only when it is ranked, approved, qualified or loved; with the download panel and a way home.
// Threads: startMapperJob is a WidgetCallback (main thread); the job runs on its own thread.
#pragma once

#include <cstdint>

#include "ui/ui_context.h"

// The start Button's callback: clears the page and starts the job thread.
void startMapperJob(WidgetId id, int32_t argument, int32_t mouseButton);

// The job thread's body; one job at a time.
void mapperJob();
