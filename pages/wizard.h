// The pages of the selection wizard: year, month, day, the date confirmation, ruleset and package
// variant, below the home page's mode Buttons. The page variables hold the WidgetIds of what is on
// screen (0: nothing). Starting a job is not the wizard's business: the start Button calls the
// job starter the program registered for the mode.
// Threads: main only (WidgetCallbacks), except for the first home page built on the page thread.
// Every function here takes uiLock itself.
#pragma once

#include <cstdint>
#include <string>

#include "ui/ui_context.h"

extern WidgetId optionButtonIds[4]; // the big option Buttons of the page, index = option
extern WidgetId markerButtonId;     // the "↑" under the chosen option
extern WidgetId dateButtonIds[31];  // year, month or day Buttons, index = the Button's argument
// "从上次停下的地方继续 <date>" on the year page, when a continue point is kept; its argument is
// the ruleset.
extern WidgetId continueButtonId;
// The ruleset the continue Button chose, marked on the ruleset page; -1 when the date was clicked.
extern int32_t continueRuleset;
extern WidgetId promptLabelId;
// The single action Button: "√", then "开始下载！！！", then the job's "-》返回主页-《".
extern WidgetId actionButtonId;
// "筛选" beside the start Button: the filter page (pages/filter_page.h), and back.
extern WidgetId filterButtonId;
// The prompt Label's text: the mode's prompt, later the chosen date. Room for 31 units and the NUL.
extern char16_t promptText[32];
extern const char* const modePrompts[4]; // UTF-8

// The start Button's callback for each home mode; null where the mode has no job. Set once at
// start-up by the program, before the first page is shown.
extern WidgetCallback jobStarters[4];

// The first year offered and the last one for a given current year: 2008 through the current
// year, at most two rows of ten buttons, never fewer than the years up to 2024.
constexpr int32_t firstOfferedYear = 2008;
int32_t lastOfferedYear(int32_t currentYear);
// The current calendar year (UTC) from the system clock.
int32_t currentYear();

// The big option Buttons 0..3 with the given captions at the home Buttons' places.
void showOptions(const char16_t* const captions[4], WidgetCallback callback);
// The "↑" under option k, replacing the one shown.
void showMarker(int32_t k);
// The chosen mode's prompt in the prompt Label (made on first use).
void showPrompt(int32_t mode);
// The year page below the home Buttons, with the continue Button when a point is kept.
void showYearPage();
// Removes the year, month or day Buttons shown, and the continue Button.
void removeDateButtons();
// Removes every wizard widget (not the status line, the colour rows or the job's panel).
void clearPage();

void onYearChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onMonthChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onDayChosen(WidgetId id, int32_t argument, int32_t mouseButton);
// The continue Button: the kept date as if clicked, then the date's confirmation.
void onContinueChosen(WidgetId id, int32_t ruleset, int32_t mouseButton);
void onDateConfirmed(WidgetId id, int32_t argument, int32_t mouseButton);
void onRulesetChosen(WidgetId id, int32_t argument, int32_t mouseButton);
void onVariantChosen(WidgetId id, int32_t argument, int32_t mouseButton);

// The name page of "bp列表" and "指定麻婆": the text field below the prompt.
void showNameField();
// Enter on a name: it goes into the selection, and the ruleset page follows.
void onNameEntered(const std::string& text);
