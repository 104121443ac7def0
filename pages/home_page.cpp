#include "pages/home_page.h"

#include <mutex>

#include "pages/game_folder.h"
#include "pages/wizard.h"
#include "ui/text_format.h"

WidgetId optionButtonIds[4] = {};
WidgetId markerButtonId = 0;
WidgetId actionButtonId = 0;
WidgetId dateButtonIds[31] = {};
WidgetId promptLabelId = 0;
char16_t promptText[32] = {};

const char* const modePrompts[4] = {
    "请输入起始日期 下载该日期后的Ranked地图 (年 月 日)",
    "我摆烂了，还没做",
    "我摆烂了，还没做",
    "你再想想？",
};

namespace {

const char16_t* const homeCaptions[4] = {u"Ranked日期", u"bp列表", u"指定麻婆", u"没了"};

} // namespace

void showHomePage() {
    // Held from the colour change until every id is stored: no click reaches a half-built page.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    uiContext->defaultButtonFill = UiColor{0.5f, 0.5f, 0.5f, 0.0f};
    uiContext->defaultButtonText = UiColor{1.0f, 1.0f, 1.0f, 0.0f};
    for (int32_t k = 0; k < 4; ++k)
        optionButtonIds[k] = addButton(100 + 150 * k, 100, 100, 100, homeCaptions[k], onModeChosen, k);
}

void enterHomePage(int, char**) {
    if (!findGameFolder()) return; // the not-found message stays on the status line
    showHomePage();
}

void onModeChosen(WidgetId, int32_t k, int32_t) {
    if (k < 0 || k > 3) return;
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removeButton(actionButtonId);
    removeButton(markerButtonId);
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
    markerButtonId = addButton(140 + 150 * k, 225, 20, 20, u"↑", nullptr, 0);
    formatText(promptText, sizeof promptText / sizeof promptText[0], "%s", modePrompts[k]);
    if (promptLabelId == 0) promptLabelId = addLabel(100, 300, 30, promptText);
    if (k == 0) showYearPage();
}

void clearPage() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removeButton(markerButtonId);
    removeButton(actionButtonId);
    for (WidgetId& id : optionButtonIds)
        removeButton(id);
    if (promptLabelId != 0) {
        removeLabel(promptLabelId);
        promptLabelId = 0;
    }
    for (WidgetId& id : dateButtonIds)
        removeButton(id);
}

void returnToHome(WidgetId, int32_t, int32_t) {
    clearPage();
    enterHomePage(); // discovery again, here on the main thread
}
