/*
 * Checks how a download slot and the job totals become text and bar values. slotLineText turns a
 * SlotState's phase, name, byte counts, mirror, wait and reason into a UTF-16 line, slotBarValue
 * says what that line's progress bar shows, and tallyLineText lays out the three job counts.
 * slotIn fills the fields every case shares.
 */
#include "pages/status_lines.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// received and expected default to 0, so phases that show no sizes need only a phase and a name.
SlotState slotIn(SlotPhase phase, const std::string& name, int64_t received = 0, uint32_t expected = 0) {
    SlotState slot;
    slot.phase = phase;
    slot.name = name;
    slot.received = received;
    slot.expected = expected;
    return slot;
}

} // namespace

// Megabytes are bytes over 1048576 with one decimal: 12345678 shows as 11.8, and 4294967295 as
// 4096.0. 52428 is about 0.049999 and shows 0.0, while 52429 is about 0.050000 and rounds up to
// 0.1. A failure puts 失败！ before the sizes, and -403 bytes shows as -0.0MB.
TEST(StatusLines, CountLinesShowMegabytesInSinglePrecision) {
    const struct {
        bool failure;
        int64_t received;
        uint32_t expected;
        const char16_t* text;
    } cases[] = {
        {false, 12345678, 12345678, u"123 A - T   (11.8MB/11.8MB)"},
        {false, 0, 0, u"123 A - T   (0.0MB/0.0MB)"},
        {false, 4294967295, 4294967295u, u"123 A - T   (4096.0MB/4096.0MB)"},
        {false, 52428, 1048576, u"123 A - T   (0.0MB/1.0MB)"},
        {false, 52429, 1048576, u"123 A - T   (0.1MB/1.0MB)"},
        {true, -403, 2097152, u"123 A - T   失败\uFF01(-0.0MB/2.0MB)"},
        {true, -403, 0, u"123 A - T   失败\uFF01(-0.0MB/0.0MB)"},
    };
    for (const auto& c : cases) {
        const SlotPhase phase = c.failure ? SlotPhase::failed : SlotPhase::progress;
        EXPECT_EQ(slotLineText(slotIn(phase, "123 A - T", c.received, c.expected)), c.text)
            << c.received << "/" << c.expected;
    }
}

// For progress the value is received over expected and is not clamped, so 200/100 gives 2.0. An
// expected size of 0 gives 0 whatever was received. Completed gives 1.0, and its 300 bytes show as
// 0.0MB. Skipped and failed lines are given 1.0 as the current value and must return it. Named,
// idle and waiting lines give 0.
TEST(StatusLines, ProgressFractionAndWhatEachLineDoesToTheBar) {
    EXPECT_FLOAT_EQ(slotBarValue(slotIn(SlotPhase::progress, "x", 25, 100), 0.0f), 0.25f);
    EXPECT_FLOAT_EQ(slotBarValue(slotIn(SlotPhase::progress, "x", 200, 100), 0.0f), 2.0f); // not clamped
    // No announced size yet: an empty bar, never NaN or infinity.
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::progress, "x", 0, 0), 0.5f), 0.0f);
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::progress, "x", 5000, 0), 0.5f), 0.0f);

    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::completed, "x", 300, 300), 0.0f), 1.0f);
    EXPECT_EQ(slotLineText(slotIn(SlotPhase::completed, "x", 300, 300)), u"x   (0.0MB/0.0MB)");
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::skipped, "x"), 1.0f), 1.0f) << "the skip line leaves the bar";
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::failed, "x", -403, 10), 1.0f), 1.0f)
        << "the failure line leaves the bar";
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::named, "x"), 1.0f), 0.0f);
    EXPECT_EQ(slotLineText(slotIn(SlotPhase::named, "x")), u"x");
    EXPECT_EQ(slotBarValue(SlotState{}, 0.5f), 0.0f) << "idle";
    EXPECT_EQ(slotBarValue(slotIn(SlotPhase::waiting, "x", 1, 2), 0.5f), 0.0f);
}

// The fixed texts use the full-width comma U+FF0C, and the idle line ends in two U+2026 ellipses.
// Waiting shows its wait in seconds, and retryLater shows its reason.
TEST(StatusLines, FixedTextsUseTheirFullWidthCharacters) {
    EXPECT_EQ(slotLineText(slotIn(SlotPhase::skipped, "42 歌手 - 曲名")),
              u"42 歌手 - 曲名   (已有\uFF0C跳过)");
    EXPECT_EQ(slotLineText(SlotState{}), u"空闲中\u2026\u2026");
    SlotState waiting = slotIn(SlotPhase::waiting, "7 A - T");
    waiting.wait = 12;
    EXPECT_EQ(slotLineText(waiting), u"7 A - T   (镜像限速\uFF0C等待 12 秒)");
    SlotState later = slotIn(SlotPhase::retryLater, "7 A - T");
    later.reason = "多次重试仍失败";
    EXPECT_EQ(slotLineText(later), u"7 A - T   (多次重试仍失败\uFF0C稍后再试一次)");
    EXPECT_EQ(slotLineText(slotIn(SlotPhase::stopped, "7 A - T")), u"7 A - T   (下载已停止)");
}

// A slot in progress adds "@" and its mirror after the name. A skipped slot leaves the mirror out.
TEST(StatusLines, ASlotAtWorkNamesItsMirrorWhenSeveralShareTheSets) {
    SlotState slot = slotIn(SlotPhase::progress, "7 A - T", 0, 1048576);
    slot.mirror = "b.mirror.example";
    EXPECT_EQ(slotLineText(slot), u"7 A - T @b.mirror.example   (0.0MB/1.0MB)");
    slot.phase = SlotPhase::skipped;
    EXPECT_EQ(slotLineText(slot), u"7 A - T   (已有\uFF0C跳过)") << "a skipped set asked no mirror";
}

// A line is cut to 255 UTF-16 units. Here the name alone fills them, so the size suffix of the
// progress line is lost as well.
TEST(StatusLines, LongNamesAreCutAtTheBufferEnd) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += "名";
    const std::u16string shown = slotLineText(slotIn(SlotPhase::progress, name, 1, 2));
    EXPECT_EQ(shown.size(), 255u);
    EXPECT_EQ(shown, std::u16string(255, u'名'));
    EXPECT_EQ(slotLineText(slotIn(SlotPhase::named, std::string(400, 'a'))), std::u16string(255, u'a'));
}

// Counts are padded on the left to six characters, and wider numbers lengthen the line rather than
// being cut. Even the extreme int values keep the line within 58 units.
TEST(StatusLines, TallySpacing) {
    EXPECT_EQ(tallyLineText(JobTally{3, 2, 0}), u"下载统计      成功      3   跳过      2  失败       0");
    const std::u16string wide = tallyLineText(JobTally{2147483647, -2147483647 - 1, 1234567});
    EXPECT_EQ(wide, u"下载统计      成功 2147483647   跳过 -2147483648  失败  1234567");
    EXPECT_LE(wide.size(), 58u);
}
