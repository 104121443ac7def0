// The widgets that live for the whole run: the full-window background Button and the three
// colour rows ("-", bar, "+") that step the background's red, green and blue by 0.05.
// Threads: buildBaseWidgets on the main thread at start-up; adjustBackgroundColor is a
// WidgetCallback (main thread) and takes uiLock.
#pragma once

#include "ui/ui_context.h"

extern float backgroundColor[4]; // starts 0.7, 0.7, 0.7, 0.0
extern WidgetId backgroundId;

// Creates the background (Button id 1 in a fresh store) and the three rows, and leaves the
// Adjuster defaults at green on light grey for the Adjusters made later.
void buildBaseWidgets();

// argument / 2 is the component (0 red .. 3 alpha); odd steps up, even steps down.
void adjustBackgroundColor(WidgetId id, int32_t argument, int32_t mouseButton);
