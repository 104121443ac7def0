#include "pages/status_lines.h"

#include <gtest/gtest.h>

#include <string>

#include "job/download_slots.h"
#include "ui/ui_context.h"

namespace {

class StatusLines : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!uiContext) createUiContext();
    }
    static std::u16string line(uint32_t slot) { return downloadSlots[slot].slotText; }
    static std::u16string tally() { return downloadTally.tallyText; }
};

} // namespace

TEST_F(StatusLines, CountLinesShowMegabytesInSinglePrecision) {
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
        if (c.failure)
            showFailureLine(3, "123 A - T", c.received, c.expected);
        else
            showProgressLine(3, "123 A - T", c.received, c.expected);
        EXPECT_EQ(line(3), c.text) << c.received << "/" << c.expected;
    }
}

TEST_F(StatusLines, ProgressFractionAndWhatEachLineDoesToTheBar) {
    showProgressLine(0, "x", 25, 100);
    EXPECT_FLOAT_EQ(downloadSlots[0].progress, 0.25f);
    showProgressLine(0, "x", 200, 100); // not clamped
    EXPECT_FLOAT_EQ(downloadSlots[0].progress, 2.0f);
    // No announced size yet: an empty bar, never NaN or infinity.
    showProgressLine(0, "x", 0, 0);
    EXPECT_EQ(downloadSlots[0].progress, 0.0f);
    showProgressLine(0, "x", 5000, 0);
    EXPECT_EQ(downloadSlots[0].progress, 0.0f);

    showCompleted(0, "x", 300, 300);
    EXPECT_EQ(downloadSlots[0].progress, 1.0f);
    EXPECT_EQ(line(0), u"x   (0.0MB/0.0MB)");
    showSkipLine(0, "x");
    EXPECT_EQ(downloadSlots[0].progress, 1.0f) << "the skip line leaves the bar";
    showFailureLine(0, "x", -403, 10);
    EXPECT_EQ(downloadSlots[0].progress, 1.0f) << "the failure line leaves the bar";
    showNameLine(0, "x");
    EXPECT_EQ(downloadSlots[0].progress, 0.0f);
    EXPECT_EQ(line(0), u"x");
    showProgressLine(0, "x", 1, 2);
    showIdleLine(0);
    EXPECT_EQ(downloadSlots[0].progress, 0.0f);
}

TEST_F(StatusLines, FixedTextsUseTheirFullWidthCharacters) {
    showSkipLine(9, "42 歌手 - 曲名");
    EXPECT_EQ(line(9), u"42 歌手 - 曲名   (已有\uFF0C跳过)");
    showIdleLine(9);
    EXPECT_EQ(line(9), u"空闲中\u2026\u2026");
}

TEST_F(StatusLines, LongNamesAreCutAtTheBufferEnd) {
    std::string name;
    for (int i = 0; i < 300; ++i)
        name += "名";
    showProgressLine(1, name, 1, 2);
    const std::u16string shown = line(1);
    EXPECT_EQ(shown.size(), 255u);
    EXPECT_EQ(shown, std::u16string(255, u'名'));
    showNameLine(1, std::string(400, 'a'));
    EXPECT_EQ(line(1), std::u16string(255, u'a'));
    EXPECT_EQ(downloadSlots[1].slotText[255], 0);
}

TEST_F(StatusLines, TallySpacing) {
    downloadTally.succeeded = 3;
    downloadTally.skipped = 2;
    downloadTally.failed = 0;
    writeTally();
    EXPECT_EQ(tally(), u"下载统计      成功      3   跳过      2  失败       0");
    downloadTally.succeeded = 2147483647;
    downloadTally.skipped = -2147483647 - 1;
    downloadTally.failed = 1234567;
    writeTally();
    EXPECT_EQ(tally(), u"下载统计      成功 2147483647   跳过 -2147483648  失败  1234567");
    EXPECT_LE(tally().size(), 58u);
    downloadTally.succeeded = 0;
    downloadTally.skipped = 0;
    downloadTally.failed = 0;
}
