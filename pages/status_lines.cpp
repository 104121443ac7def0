#include "pages/status_lines.h"

#include <cstring>

#include "job/slot_table.h"
#include "ui/text_format.h"
#include "ui/ui_context.h"

DownloadTally downloadTally;

namespace {

constexpr size_t slotTextUnits = sizeof(downloadSlots[0].slotText) / sizeof(char16_t);

// One MB is 1048576 bytes; the arithmetic stays in single precision, as the bar's does.
double megabytes(float bytes) {
    float value = bytes;
    value *= 0.0009765625f;
    value *= 0.0009765625f;
    return value;
}

float fraction(int64_t received, uint32_t expected) {
    // Without an announced size there is nothing to measure against: the bar stays empty.
    if (expected == 0) return 0.0f;
    return static_cast<float>(received) / static_cast<float>(expected);
}

struct LineBuffer {
    char16_t text[slotTextUnits];
};

void formatCountsLine(LineBuffer* line, const char* format, const std::string& displayName, int64_t received,
                      uint32_t expected) {
    formatText(line->text, slotTextUnits, format, displayName.c_str(),
               megabytes(static_cast<float>(received)), megabytes(static_cast<float>(expected)));
}

// Copies a formatted line into the slot; the caller holds uiLock.
void copyLine(uint32_t slot, const LineBuffer& line) {
    std::memcpy(downloadSlots[slot].slotText, line.text, sizeof line.text);
}

} // namespace

void showNameLine(uint32_t slot, const std::string& displayName) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "%s", displayName.c_str());
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    copyLine(slot, line);
    downloadSlots[slot].progress = 0.0f;
}

void showProgressLine(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected) {
    LineBuffer line;
    formatCountsLine(&line, "%s   (%.1fMB/%.1fMB)", displayName, received, expected);
    const float value = fraction(received, expected);
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    downloadSlots[slot].progress = value;
    copyLine(slot, line);
}

void showCompleted(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected) {
    LineBuffer line;
    formatCountsLine(&line, "%s   (%.1fMB/%.1fMB)", displayName, received, expected);
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    downloadSlots[slot].progress = 1.0f;
    copyLine(slot, line);
}

void showSkipLine(uint32_t slot, const std::string& displayName) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "%s   (已有，跳过)", displayName.c_str());
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    copyLine(slot, line);
}

void showFailureLine(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected) {
    LineBuffer line;
    formatCountsLine(&line, "%s   失败！(%.1fMB/%.1fMB)", displayName, received, expected);
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    copyLine(slot, line);
}

void showRetryLaterLine(uint32_t slot, const std::string& displayName, const std::string& reason) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "%s   (%s，稍后再试一次)", displayName.c_str(), reason.c_str());
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    copyLine(slot, line);
}

void showStoppedLine(uint32_t slot, const std::string& displayName) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "%s   (下载已停止)", displayName.c_str());
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    copyLine(slot, line);
}

void showWaitLine(uint32_t slot, const std::string& displayName, int32_t seconds) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "%s   (镜像限速，等待 %d 秒)", displayName.c_str(),
               static_cast<int>(seconds));
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    downloadSlots[slot].progress = 0.0f;
    copyLine(slot, line);
}

void showIdleLine(uint32_t slot) {
    LineBuffer line;
    formatText(line.text, slotTextUnits, "空闲中……");
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    downloadSlots[slot].progress = 0.0f;
    copyLine(slot, line);
}

void writeTally() {
    constexpr size_t units = sizeof downloadTally.tallyText / sizeof(char16_t);
    // The counters are read under the lock, so the last writer always shows the newest figures.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    formatText(downloadTally.tallyText, units, "下载统计      成功 %6d   跳过 %6d  失败  %6d",
               static_cast<int>(downloadTally.succeeded.load()),
               static_cast<int>(downloadTally.skipped.load()), static_cast<int>(downloadTally.failed.load()));
}
