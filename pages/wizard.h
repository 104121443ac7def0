// The pages of the selection wizard: home modes, year, month, day, the date confirmation, ruleset
// and package variant. The page variables hold the WidgetIds of what is on screen (0: nothing).
// Threads: main only (WidgetCallbacks), except for the first home page built on the page thread.
// Every function here takes uiLock itself.
#pragma once

#include <cstdint>

#include "pages/home_page.h"
#include "ui/ui_context.h"

extern WidgetId optionButtonIds[4]; // the big option Buttons of the page, index = option
extern WidgetId markerButtonId;     // the "↑" under the chosen option
extern WidgetId dateButtonIds[31];  // year, month or day Buttons, index = the Button's argument
extern WidgetId promptLabelId;
// The prompt Label's text: the mode's prompt, later the chosen date. Room for 31 units and the NUL.
extern char16_t promptText[32];
extern const char* const modePrompts[4]; // UTF-8

// The first year offered and the last one for a given current year: 2008 through the current
// year, at most two rows of ten buttons, never fewer than the years up to 2024.
constexpr int32_t firstOfferedYear = 2008;
int32_t lastOfferedYear(int32_t currentYear);
// The current calendar year (UTC) from the system clock.
int32_t currentYear();

// The four home Buttons with the grey and white Button colours (the second half of enterHomePage).
void showHomePage();
// The year page below the home Buttons.
void showYearPage();

void onModeChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onYearChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onMonthChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onDayChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onDateConfirmed(WidgetId id, int32_t argument, int32_t mouseButton);
void onRulesetChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onVariantChosen(WidgetId id, int32_t argument, int32_t mouseButton);
