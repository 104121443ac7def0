#include "pages/wizard.h"

#include <ctime>
#include <mutex>

#include "pages/filter_page.h"
#include "pages/game_status.h"
#include "pages/selection.h"
#include "ui/text_field.h"
#include "settings/state_file.h"
#include "ui/text_format.h"

WidgetId optionButtonIds[4] = {};
WidgetId markerButtonId = 0;
WidgetId actionButtonId = 0;
WidgetId dateButtonIds[31] = {};
WidgetId continueButtonId = 0;
int32_t continueRuleset = -1;
WidgetId promptLabelId = 0;
char16_t promptText[32] = {};
WidgetCallback jobStarters[4] = {};
WidgetId filterButtonId = 0;

const char* const modePrompts[4] = {
    "请输入起始日期 下载该日期后的Ranked地图 (年 月 日)",
    "请输入玩家的名字或数字ID，按回车确定",
    "请输入谱师的名字或数字ID，按回车确定",
    "你再想想？",
};

namespace {

const char16_t* const rulesetCaptions[4] = {u"戳泡泡", u"太鼓", u"接水果", u"下落式"};
const char16_t* const variantCaptions[4] = {u"完整版", u"无视频", u"mini", u"没了"};

// The filter page's way back: the variant page as the chosen variant left it, start Button and all.
void backToStartButton() {
    showOptions(variantCaptions, onVariantChosen);
    onVariantChosen(0, selection.packageVariant, 0);
}

void onFilterChosen(WidgetId, int32_t, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    clearPage();
    showFilterPage(&chosenFilter(), selection.ruleset, backToStartButton);
}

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

// Date buttons 0 .. count - 1 in rows of ten, numbered from `firstNumber`, into dateButtonIds.
void showDateButtons(int32_t count, int32_t rowStep, int32_t height, int32_t firstNumber,
                     WidgetCallback callback) {
    for (int32_t i = 0; i < count; ++i)
        dateButtonIds[i] = addNumberButton(100 + 100 * (i % 10), 360 + rowStep * (i / 10), 80, height,
                                           firstNumber + i, callback, i);
}

} // namespace

int32_t lastOfferedYear(int32_t year) {
    if (year < lastYearAlwaysOffered) return lastYearAlwaysOffered;
    if (year > firstOfferedYear + mostYearButtons - 1) return firstOfferedYear + mostYearButtons - 1;
    return year;
}

int32_t currentYear() {
    // Main thread only: gmtime's result is a shared buffer.
    const std::time_t now = std::time(nullptr);
    const std::tm* parts = std::gmtime(&now);
    return parts ? parts->tm_year + 1900 : lastYearAlwaysOffered;
}

void showOptions(const char16_t* const captions[4], WidgetCallback callback) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    for (int32_t k = 0; k < 4; ++k)
        optionButtonIds[k] = addButton(100 + 150 * k, 100, 100, 100, captions[k], callback, k);
}

void showMarker(int32_t k) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removeButton(markerButtonId);
    markerButtonId = addButton(140 + 150 * k, 225, 20, 20, u"↑", nullptr, 0);
}

void showPrompt(int32_t mode) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    formatText(promptText, sizeof promptText / sizeof promptText[0], "%s", modePrompts[mode]);
    if (promptLabelId == 0) promptLabelId = addLabel(100, 300, 30, promptText);
}

void showYearPage() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    continueRuleset = -1;
    showDateButtons(lastOfferedYear(currentYear()) - firstOfferedYear + 1, 100, 80, firstOfferedYear,
                    onYearChosen);
    // Where the last job stopped, when one is kept: one Button below the year rows.
    const StateFile& state = programStateFile();
    const int ruleset = state.lastRuleset();
    if (ruleset < 0) return;
    char16_t caption[64];
    formatText(caption, sizeof caption / sizeof caption[0], "从上次停下的地方继续 %s%s",
               state.continueFrom(ruleset).c_str(), filterMark(state.continueFilter(ruleset)).c_str());
    continueButtonId = addButton(100, 560, 600, 60, caption, onContinueChosen, ruleset);
}

void removeDateButtons() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
    removeButton(continueButtonId);
}

void onContinueChosen(WidgetId, int32_t ruleset, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    const std::string date = programStateFile().continueFrom(ruleset);
    if (!isStateDate(date)) return;
    // A continued job takes the sets the job before it took.
    chosenFilter() = programStateFile().continueFilter(ruleset);
    // As if the year, month and day had been clicked.
    selection.year = (date[0] - '0') * 1000 + (date[1] - '0') * 100 + (date[2] - '0') * 10 + (date[3] - '0');
    selection.month = (date[5] - '0') * 10 + (date[6] - '0');
    selection.day = (date[8] - '0') * 10 + (date[9] - '0');
    continueRuleset = ruleset;
    removeDateButtons();
    formatText(promptText, sizeof promptText / sizeof promptText[0], "%d-%02d-%02d", selection.year,
               selection.month, selection.day);
    actionButtonId = addButton(250, 275, 40, 40, u"√", onDateConfirmed, 0);
}

void clearPage() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    closeTextField();
    closeFilterPage();
    removeTargetChoice();
    removeButton(markerButtonId);
    removeButton(actionButtonId);
    removeButton(filterButtonId);
    for (WidgetId& id : optionButtonIds)
        removeButton(id);
    if (promptLabelId != 0) {
        removeLabel(promptLabelId);
        promptLabelId = 0;
    }
    removeDateButtons();
}

void onYearChosen(WidgetId, int32_t i, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    continueRuleset = -1;
    selection.year = firstOfferedYear + i;
    removeDateButtons();
    showDateButtons(12, 100, 80, 1, onMonthChosen);
}

void onMonthChosen(WidgetId, int32_t m, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.month = m + 1;
    removeDateButtons();
    // Every month offers 31 days: the date is handed on as chosen.
    showDateButtons(31, 60, 40, 1, onDayChosen);
}

void onDayChosen(WidgetId, int32_t d, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.day = d + 1;
    removeDateButtons();
    formatText(promptText, sizeof promptText / sizeof promptText[0], "%d-%02d-%02d", selection.year,
               selection.month, selection.day);
    actionButtonId = addButton(250, 275, 40, 40, u"√", onDateConfirmed, 0);
}

void onDateConfirmed(WidgetId, int32_t, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    clearPage();
    showOptions(rulesetCaptions, onRulesetChosen);
    if (continueRuleset >= 0) showMarker(continueRuleset);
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
    removeButton(filterButtonId);
    showMarker(k);
    const int32_t mode = selection.mode >= 0 && selection.mode < 4 ? selection.mode : 0;
    actionButtonId = addButton(275, 300, 200, 100, u"开始下载！！！", jobStarters[mode], 0);
    // Beside the start Button, which stays where it was: clicking straight through starts the job
    // as before, with the settings' filter (none unless one is preset).
    filterButtonId = addButton(525, 300, 150, 100, u"筛选", onFilterChosen, 0);
}

void showNameField() {
    openTextField(100, 360, 30, onNameEntered);
}

void onNameEntered(const std::string& text) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    selection.userText = text;
    clearPage();
    showOptions(rulesetCaptions, onRulesetChosen);
}
