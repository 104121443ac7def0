/*
 * Turns a SlotState into its panel line and bar value, and a JobTally into the tally line. Each
 * function switches on the slot's phase and fills a fixed-size UTF-16 buffer through formatText.
 * Byte counts become megabytes through megabytes(), and the bar's share through fraction(). Phases
 * that bring no new measure hand back the caller's previous bar value.
 */
#include "pages/status_lines.h"

#include "ui/text_format.h"

namespace {

// Room for the 255 units the header promises for a slot line, plus the NUL.
constexpr size_t slotTextUnits = 256;
// A failed line shows the refused marker as its received count, as it always has.
constexpr int64_t refusedMarker = -403;

// One MB is 1048576 bytes; the arithmetic stays in single precision, as the bar's does.
double megabytes(float bytes) {
    float value = bytes;
    // Two multiplications by 1/1024 instead of one division: 1048576 bytes gives 1.0, and 5242880
    // gives 5.0.
    value *= 0.0009765625f;
    value *= 0.0009765625f;
    return value;
}

float fraction(int64_t received, uint32_t expected) {
    // Without an announced size there is nothing to measure against: the bar stays empty.
    if (expected == 0) return 0.0f;
    // Not clamped: 512 of 2048 gives 0.25, and 3000 of 2000 gives 1.5.
    return static_cast<float>(received) / static_cast<float>(expected);
}

std::string withMirror(const SlotState& slot) {
    return slot.mirror.empty() ? slot.name : slot.name + " @" + slot.mirror;
}

} // namespace

std::u16string slotLineText(const SlotState& slot) {
    char16_t text[slotTextUnits] = {};
    // Only the progress, completed and waiting lines use the mirror form; the other phases show
    // the bare name.
    const std::string name = withMirror(slot);
    switch (slot.phase) {
    case SlotPhase::idle:
        formatText(text, slotTextUnits, "空闲中……");
        break;
    case SlotPhase::named:
        formatText(text, slotTextUnits, "%s", slot.name.c_str());
        break;
    case SlotPhase::progress:
    case SlotPhase::completed:
        formatText(text, slotTextUnits, "%s   (%.1fMB/%.1fMB)", name.c_str(),
                   megabytes(static_cast<float>(slot.received)),
                   megabytes(static_cast<float>(slot.expected)));
        break;
    case SlotPhase::waiting:
        formatText(text, slotTextUnits, "%s   (镜像限速，等待 %d 秒)", name.c_str(),
                   static_cast<int>(slot.wait));
        break;
    case SlotPhase::skipped:
        formatText(text, slotTextUnits, "%s   (已有，跳过)", slot.name.c_str());
        break;
    case SlotPhase::failed:
        formatText(text, slotTextUnits, "%s   失败！(%.1fMB/%.1fMB)", slot.name.c_str(),
                   megabytes(static_cast<float>(refusedMarker)),
                   megabytes(static_cast<float>(slot.expected)));
        break;
    case SlotPhase::retryLater:
        formatText(text, slotTextUnits, "%s   (%s，稍后再试一次)", slot.name.c_str(), slot.reason.c_str());
        break;
    case SlotPhase::stopped:
        formatText(text, slotTextUnits, "%s   (下载已停止)", slot.name.c_str());
        break;
    }
    // Builds the string from the zero-filled array up to its first NUL.
    return text;
}

float slotBarValue(const SlotState& slot, float previous) {
    switch (slot.phase) {
    case SlotPhase::idle:
    case SlotPhase::named:
    case SlotPhase::waiting:
        return 0.0f;
    case SlotPhase::progress:
        return fraction(slot.received, slot.expected);
    case SlotPhase::completed:
        return 1.0f;
    case SlotPhase::skipped:
    case SlotPhase::failed:
    case SlotPhase::retryLater:
    case SlotPhase::stopped:
        break;
    }
    // Skipped, failed, retryLater and stopped leave the bar where the last call put it.
    return previous;
}

std::u16string tallyLineText(const JobTally& tally) {
    char16_t text[128] = {};
    formatText(text, 128, "下载统计      成功 %6d   跳过 %6d  失败  %6d", static_cast<int>(tally.succeeded),
               static_cast<int>(tally.skipped), static_cast<int>(tally.failed));
    return text;
}
