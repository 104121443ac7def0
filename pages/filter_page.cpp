/*
 * Builds and rebuilds the filter page over a SetFilter the caller owns, and holds the stepping and
 * toggling rules that edit it. showFilterPage stores the filter, ruleset and done callback in the
 * single page record and calls buildPage, which removes every widget it made before and lays out
 * the three number rows, the status toggles, the key toggles for ruleset 3 and the back Button.
 * Each click goes to onFilterButton, which edits the filter and rebuilds the whole page so
 * captions and colours follow; the back Button closes the page before calling done.
 */
#include "pages/filter_page.h"

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <vector>

#include "settings/settings_file.h"
#include "ui/text_format.h"
#include "ui/ui_context.h"

namespace {

// Arguments of the page's Buttons: the steps (direction in the low bit), then the toggles.
enum : int32_t {
    starsMinDown = 0,
    starsMinUp = 1,
    starsMaxDown = 2,
    starsMaxUp = 3,
    lengthDown = 4,
    lengthUp = 5,
    // Toggle arguments start at 10 and 20, clear of the step arguments 0..5, and add the choice's
    // index: Loved is 13, 7K is 21.
    firstStatusToggle = 10,
    firstKeysToggle = 20,
};

const char16_t* const rowTitles[3] = {u"最低星数", u"最高星数", u"最长时长"};
const char* const statusCaptions[filterStatusCount] = {"Ranked", "Approved", "Qualified", "Loved"};
const char* const keyCaptions[maniaKeyGroupCount] = {"4K", "7K", "其他键数"};
const char16_t titleText[] = u"筛选：谱面里有一个难度符合就下载";
const char16_t statusTitle[] = u"状态";
const char16_t keysTitle[] = u"键数";

constexpr UiColor onFill{0.5f, 0.5f, 0.5f, 0.0f}; // the wizard's grey
// The darker fill marks a toggle that is off.
constexpr UiColor offFill{0.25f, 0.25f, 0.25f, 0.0f};

// What the page shows and edits (main thread only).
struct FilterPage {
    // Null while the page is closed; filterPageOpen and onFilterButton test it.
    SetFilter* filter = nullptr;
    int32_t ruleset = 0;
    FilterPageDone done = nullptr;
    std::vector<WidgetId> buttons;
    std::vector<WidgetId> labels;
};
FilterPage page;

void onFilterButton(WidgetId id, int32_t argument, int32_t mouseButton);
void onFilterBack(WidgetId id, int32_t argument, int32_t mouseButton);

void addPageButton(int32_t x, int32_t y, int32_t w, int32_t h, const char16_t* caption,
                   WidgetCallback callback, int32_t argument) {
    // Every id is kept so that the next rebuild or closeFilterPage can remove it.
    page.buttons.push_back(addButton(x, y, w, h, caption, callback, argument));
}

// A row: its title, "-", the value (a Button without callback), "+".
void addNumberRow(int32_t row, const char* value, int32_t downArgument) {
    // Rows are 80 apart from 100, so row 2's Buttons sit at 260 and its title 40 lower.
    const int32_t y = 100 + 80 * row;
    page.labels.push_back(addLabel(100, y + 40, 30, rowTitles[row]));
    addPageButton(300, y, 60, 60, u"-", onFilterButton, downArgument);
    char16_t caption[24];
    formatText(caption, sizeof caption / sizeof caption[0], "%s", value);
    addPageButton(380, y, 160, 60, caption, nullptr, 0);
    // The "+" argument is the "-" one plus one, so odd means up, as onFilterButton reads it.
    addPageButton(560, y, 60, 60, u"+", onFilterButton, downArgument + 1);
}

// A toggle: "√ " before the caption and the wizard's grey while on, darker while off.
void addToggle(int32_t x, int32_t y, const char* name, bool on, int32_t argument) {
    char16_t caption[32];
    formatText(caption, sizeof caption / sizeof caption[0], "%s%s", on ? "√ " : "", name);
    // The default fill is swapped only around this addButton and restored at once, so no other
    // Button takes the toggle's colour.
    const UiColor kept = uiContext->defaultButtonFill;
    uiContext->defaultButtonFill = on ? onFill : offFill;
    addPageButton(x, y, 150, 60, caption, onFilterButton, argument);
    uiContext->defaultButtonFill = kept;
}

void removePageWidgets() {
    for (WidgetId& id : page.buttons)
        removeButton(id);
    for (WidgetId id : page.labels)
        removeLabel(id);
    page.buttons.clear();
    page.labels.clear();
}

void buildPage() {
    // Removing first makes each call replace the page instead of stacking a second copy over it.
    removePageWidgets();
    const SetFilter& filter = *page.filter;
    char value[24];
    page.labels.push_back(addLabel(100, 60, 30, titleText));
    std::snprintf(value, sizeof value, "%.1f", filter.starsMin);
    addNumberRow(0, value, starsMinDown);
    // A maximum at or above highestStars means no upper limit and shows "不限".
    if (filter.starsMax >= highestStars)
        std::snprintf(value, sizeof value, "不限");
    else
        std::snprintf(value, sizeof value, "%.1f", filter.starsMax);
    addNumberRow(1, value, starsMaxDown);
    // Zero means any length; whole minutes show as minutes (300 as "5 分钟"), others as m:ss (150 as
    // "2:30").
    if (filter.maxLengthSeconds == 0)
        std::snprintf(value, sizeof value, "不限");
    else if (filter.maxLengthSeconds % 60 == 0)
        std::snprintf(value, sizeof value, "%d 分钟", static_cast<int>(filter.maxLengthSeconds / 60));
    else
        std::snprintf(value, sizeof value, "%d:%02d", static_cast<int>(filter.maxLengthSeconds / 60),
                      static_cast<int>(filter.maxLengthSeconds % 60));
    addNumberRow(2, value, lengthDown);

    page.labels.push_back(addLabel(100, 380, 30, statusTitle));
    for (int32_t k = 0; k < filterStatusCount; ++k)
        addToggle(300 + 170 * k, 340, statusCaptions[k], filter.statuses[k], firstStatusToggle + k);
    // Key toggles exist only for ruleset 3.
    if (page.ruleset == 3) {
        page.labels.push_back(addLabel(100, 460, 30, keysTitle));
        for (int32_t k = 0; k < maniaKeyGroupCount; ++k)
            addToggle(300 + 170 * k, 420, keyCaptions[k], filter.maniaKeys[k], firstKeysToggle + k);
    }
    addPageButton(300, 540, 200, 100, u"-》返回-《", onFilterBack, 0);
}

void onFilterButton(WidgetId, int32_t argument, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    // A click that arrives after the page closed finds no filter and changes nothing.
    if (!page.filter) return;
    SetFilter* filter = page.filter;
    // Odd arguments step up, even ones down; toggle arguments pass through here too but the
    // toggles ignore direction.
    const int32_t direction = argument % 2 == 1 ? 1 : -1;
    if (argument == starsMinDown || argument == starsMinUp)
        stepStarsMin(filter, direction);
    else if (argument == starsMaxDown || argument == starsMaxUp)
        stepStarsMax(filter, direction);
    else if (argument == lengthDown || argument == lengthUp)
        stepMaxLength(filter, direction);
    else if (argument >= firstStatusToggle && argument < firstStatusToggle + filterStatusCount)
        toggleStatus(filter, argument - firstStatusToggle);
    else if (argument >= firstKeysToggle && argument < firstKeysToggle + maniaKeyGroupCount)
        toggleManiaKeys(filter, argument - firstKeysToggle);
    // Rebuilt after each click so captions and toggle colours show the edited filter.
    buildPage();
}

void onFilterBack(WidgetId, int32_t, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    // Copied first because closeFilterPage clears page.done; done runs after the widgets are gone,
    // still holding the recursive uiLock, so it may take the lock again.
    const FilterPageDone done = page.done;
    closeFilterPage();
    if (done) done();
}

template <size_t count> void toggleKeepingOneOn(std::array<bool, count>* on, int32_t index) {
    // An index outside the array is ignored.
    if (index < 0 || index >= static_cast<int32_t>(count)) return;
    bool& choice = (*on)[static_cast<size_t>(index)];
    // Turning off the only choice still on is refused: with statuses {false,false,true,false},
    // clicking index 2 leaves it true.
    if (choice && std::count(on->begin(), on->end(), true) == 1) return;
    choice = !choice;
}

} // namespace

SetFilter presetFilter() {
    return currentSettings().filter.value_or(SetFilter());
}

SetFilter& chosenFilter() {
    // Initialised from the preset on the first call only; later calls return the same object the
    // page edits.
    static SetFilter filter = presetFilter();
    return filter;
}

void showFilterPage(SetFilter* filter, int32_t ruleset, FilterPageDone done) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    page.filter = filter;
    page.ruleset = ruleset;
    page.done = done;
    buildPage();
}

void closeFilterPage() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removePageWidgets();
    page.filter = nullptr;
    page.done = nullptr;
}

bool filterPageOpen() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    return page.filter != nullptr;
}

void stepStarsMin(SetFilter* filter, int32_t direction) {
    // Clamped to lowestStars..starsMax, so the minimum never passes the maximum; with both at 5.0,
    // "+" leaves it at 5.0.
    filter->starsMin = std::clamp(filter->starsMin + starsStep * direction, lowestStars, filter->starsMax);
}

void stepStarsMax(SetFilter* filter, int32_t direction) {
    // Clamped to starsMin..highestStars; reaching highestStars is what the page shows as no upper
    // limit.
    filter->starsMax = std::clamp(filter->starsMax + starsStep * direction, filter->starsMin, highestStars);
}

void stepMaxLength(SetFilter* filter, int32_t direction) {
    int32_t& seconds = filter->maxLengthSeconds;
    if (direction > 0) {
        // "Any" is above ten minutes; a length from the settings goes to the next whole minute.
        if (seconds == 0) return;
        // With 150 seconds "+" gives 180, since 150/60 is 2; at or past longestLengthLimit it
        // becomes 0, and 0 stays 0 because nothing lies above it.
        seconds = seconds >= longestLengthLimit ? 0 : (seconds / 60 + 1) * 60;
    } else if (seconds == 0) {
        // Down from any length lands on the longest limit.
        seconds = longestLengthLimit;
    } else {
        // The -1 makes a whole minute step down a full minute: 180 gives 120, 150 also gives 120,
        // never below shortestLengthLimit.
        seconds = std::max(shortestLengthLimit, (seconds - 1) / 60 * 60);
    }
}

void toggleStatus(SetFilter* filter, int32_t index) {
    toggleKeepingOneOn(&filter->statuses, index);
}

void toggleManiaKeys(SetFilter* filter, int32_t index) {
    toggleKeepingOneOn(&filter->maniaKeys, index);
}
