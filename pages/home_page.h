// The home page: game folder discovery, then the four mode Buttons; choosing a mode shows its
// prompt and, for the ranked-date mode, the wizard's year page. Also the way back from a job.
// Threads: enterHomePage first runs on the page thread, later on the main thread; every other
// function here is a WidgetCallback or is called from one (main thread).
#pragma once

#include <cstdint>

#include "job/job_request.h"
#include "ui/ui_context.h"

// The page entry: game folder discovery, then the four home Buttons. The arguments are ignored.
void enterHomePage(int argc = 0, char** argv = nullptr);
// The four home Buttons with the grey and white Button colours (the second half of enterHomePage).
void showHomePage();
void onModeChosen(WidgetId id, int32_t argument, int32_t mouseButton);
// WidgetCallback of the job's final Button: clearPage, then enterHomePage.
void returnToHome(WidgetId id, int32_t argument, int32_t mouseButton);

// The job the wizard's choices describe, with the songs folder discovery found.
JobRequest requestFromSelection();

// The start Button's callback for every mode with a job: the wizard's page goes, and the job
// starts on a thread of its own with the request built from the choices.
void startChosenJob(WidgetId id, int32_t argument, int32_t mouseButton);
