// The wizard's date, ruleset and package-variant steps, which fill in `selection`.
#include "pages/selection.h"

#include <chrono>
#include <mutex>

#include "listing/ranked_date_job.h"
#include "pages/wizard.h"
#include "ui/text_format.h"

Selection selection = {};

namespace {

const char16_t* const rulesetCaptions[4] = {u"戳泡泡", u"太鼓", u"接水果", u"下落式"};
const char16_t* const variantCaptions[4] = {u"完整版", u"无视频", u"mini", u"没了"};

// Two rows of ten fit below the prompt.
constexpr int32_t mostYearButtons = 20;
// The years offered before the clock was consulted; a clock set in the past offers no fewer.
constexpr int32_t lastYearAlwaysOffered = 2024;

// A Button whose caption is a plain decimal number.
WidgetId addNumberButton(int32_t x, int32_t y, int32_t w, int32_t h, int32_t number, WidgetCallback callback,
                         int32_t argument) {
    char16_t caption[12];
    formatText(caption, sizeof caption / sizeof caption[0], "%d", number);
    return addButton(x, y, w, h, caption, callback, argument);
}

void showOptions(const char16_t* const captions[4], WidgetCallback callback) {
    for (int32_t k = 0; k < 4; ++k)
        optionButtonIds[k] = addButton(100 + 150 * k, 100, 100, 100, captions[k], callback, k);
}

// The year of a count of days since 1970-01-01 in the proleptic Gregorian calendar.
int32_t yearOfDays(int64_t days) {
    days += 719468; // days from 0000-03-01 to 1970-01-01
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153; // 0 = March ... 11 = February
    return static_cast<int32_t>(yearOfEra + era * 400 + (monthIndex >= 10 ? 1 : 0));
}

} // namespace

int32_t lastOfferedYear(int32_t year) {
    if (year < lastYearAlwaysOffered) return lastYearAlwaysOffered;
    if (year > firstOfferedYear + mostYearButtons - 1) return firstOfferedYear + mostYearButtons - 1;
    return year;
}

int32_t currentYear() {
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const int64_t days = std::chrono::duration_cast<std::chrono::hours>(sinceEpoch).count() / 24;
    return yearOfDays(days);
}

void showYearPage() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    const int32_t count = lastOfferedYear(currentYear()) - firstOfferedYear + 1;
    for (int32_t i = 0; i < count; ++i)
        dateButtonIds[i] = addNumberButton(100 + 100 * (i % 10), 360 + 100 * (i / 10), 80, 80,
                                           firstOfferedYear + i, onYearChosen, i);
}

void onYearChosen(WidgetId, int32_t i, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.year = firstOfferedYear + i;
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
    for (int32_t m = 0; m < 12; ++m)
        dateButtonIds[m] =
            addNumberButton(100 + 100 * (m % 10), 360 + 100 * (m / 10), 80, 80, m + 1, onMonthChosen, m);
}

void onMonthChosen(WidgetId, int32_t m, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.month = m + 1;
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
    // Every month offers 31 days: the date is handed on as chosen.
    for (int32_t d = 0; d < 31; ++d)
        dateButtonIds[d] =
            addNumberButton(100 + 100 * (d % 10), 360 + 60 * (d / 10), 80, 40, d + 1, onDayChosen, d);
}

void onDayChosen(WidgetId, int32_t d, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.day = d + 1;
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
    formatText(promptText, sizeof promptText / sizeof promptText[0], "%d-%02d-%02d", selection.year,
               selection.month, selection.day);
    actionButtonId = addButton(250, 275, 40, 40, u"√", onDateConfirmed, 0);
}

void onDateConfirmed(WidgetId, int32_t, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    clearPage();
    showOptions(rulesetCaptions, onRulesetChosen);
}

void onRulesetChosen(WidgetId, int32_t k, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.ruleset = k;
    clearPage();
    showOptions(variantCaptions, onVariantChosen);
}

void onVariantChosen(WidgetId, int32_t k, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.packageVariant = k;
    removeButton(actionButtonId);
    removeButton(markerButtonId);
    markerButtonId = addButton(140 + 150 * k, 225, 20, 20, u"↑", nullptr, 0);
    actionButtonId = addButton(275, 300, 200, 100, u"开始下载！！！", startRankedDateJob, 0);
}
