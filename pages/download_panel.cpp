#include "pages/download_panel.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <mutex>
#include <thread>

#include "job/download_slots.h"
#include "pages/status_lines.h"
#include "game/game_folder.h"
#include "pages/wizard.h"
#include "ui/text_format.h"

namespace {

constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

void sleepMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace

void showJobStatus(const char* format, ...) {
    char16_t text[statusUnits] = {};
    va_list args;
    va_start(args, format);
    formatTextList(text, statusUnits, format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    std::copy(text, text + statusUnits, statusText);
}

void openDownloadPanel(DownloadPanel* panel) {
    showJobStatus("准备开始下载……");
    addLabel(20, 700, 30, downloadTally.tallyText);
    for (int k = 0; k < downloadSlotCount; ++k) {
        panel->slotLabelIds[k] = addLabel(20, 20 + 60 * k, 24, downloadSlots[k].slotText);
        panel->slotAdjusterIds[k] = addAdjuster(20, 30 + 60 * k, 600, &downloadSlots[k].progress);
    }
}

void waitForDownloads() {
    sleepMs(10);
    for (;;) {
        const int freeSlots = freeSlotCount();
        if (freeSlots == downloadSlotCount) break;
        showJobStatus("正在等待下载完成…… %d/%d", freeSlots, downloadSlotCount);
        sleepMs(10);
    }
}

void closeDownloadPanel(DownloadPanel* panel, WidgetCallback onReturn) {
    writeTally();
    for (int k = 0; k < downloadSlotCount; ++k) {
        removeLabel(panel->slotLabelIds[k]);
        removeAdjuster(panel->slotAdjusterIds[k]);
    }
    showReturnButton(onReturn);
}

void showReturnButton(WidgetCallback onReturn) {
    // Under uiLock until the id is stored, so that no click reaches the Button before the page
    // variable names it.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    actionButtonId = addButton(275, 300, 200, 100, u"-》返回主页-《", onReturn, 0);
}
