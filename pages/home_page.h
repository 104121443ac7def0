// The home page and the selection wizard: pages of big Buttons built and torn down through the
// WidgetIds kept in the page variables.
// Threads: enterHomePage first runs on the page thread, later on the main thread; every other
// function here is a WidgetCallback or is called from one (main thread).
#pragma once

#include <cstdint>

#include "ui/ui_context.h"

// The single action Button: "√", then "开始下载！！！", then the job's "-》返回主页-《".
extern WidgetId actionButtonId;

// The page entry: game folder discovery, then the four home Buttons. The arguments are ignored.
void enterHomePage(int argc = 0, char** argv = nullptr);
// Removes every wizard widget (not the status line, the colour rows or the job's panel).
void clearPage();
// WidgetCallback of the job's final Button: clearPage, then enterHomePage.
void returnToHome(WidgetId id, int32_t argument, int32_t mouseButton);
