// The filter page, reached from the start Button's page: which sets the job takes, by stars (from
// and to, in steps of 0.5), longest length (any, or 1 to 10 minutes), status and, in the mania
// ruleset, key count. Big Buttons: "-" and "+" beside each number, a toggle for each choice, and
// "-》返回-《" back to the page it came from. It edits a SetFilter the caller holds (the pages
// hold chosenFilter()); starting a job is not its business.
// Threads: main only (WidgetCallbacks); every function here takes uiLock itself.
#pragma once

#include <cstdint>

#include "settings/filter_settings.h"

// What the back Button calls once the filter page's widgets are gone.
using FilterPageDone = void (*)();

// The filter the next job takes: the settings' preset (filter, VANTOR_FILTER) at the first call,
// then as the filter page leaves it. Main thread only; a job copies it when it starts.
SetFilter& chosenFilter();
// The settings' filter, or the default one.
SetFilter presetFilter();

// Shows the page over `filter` (which must outlive it) for `ruleset` (0..3; the key counts only
// for 3). The page's widgets replace any it showed before.
void showFilterPage(SetFilter* filter, int32_t ruleset, FilterPageDone done);
// Removes the page's widgets, if shown; the filter stays as edited.
void closeFilterPage();
bool filterPageOpen();

// The number steps the "-" and "+" Buttons make, each within its bounds: starsMin 0..starsMax,
// starsMax starsMin..12 (12: no upper limit), length 1..10 whole minutes then "any" (0) above 10.
void stepStarsMin(SetFilter* filter, int32_t direction);
void stepStarsMax(SetFilter* filter, int32_t direction);
void stepMaxLength(SetFilter* filter, int32_t direction);
// Turns a status (index 0..3) or key group (0..2) on or off; the last one on stays on, since a
// filter that takes nothing is no job.
void toggleStatus(SetFilter* filter, int32_t index);
void toggleManiaKeys(SetFilter* filter, int32_t index);
