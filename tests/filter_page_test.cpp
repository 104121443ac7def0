// The filter page driven through the real click dispatch, against a fresh widget store: its
// number steps and toggles edit the filter it is given, and its back Button hands control back.
#include "pages/filter_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/gl.h"
#include <GLFW/glfw3.h>

#include "platform/utf.h"
#include "ui/input.h"
#include "ui/ui_context.h"

namespace {

// A copy of one Button's fields, taken under uiLock so a test can inspect it after the lock is
// released.
struct Shown {
    int32_t x, y, w, h;
    std::string caption;
    bool clickable;
    UiColor fill;
};

// uiLock is recursive, so this can run even while the calling thread already holds it.
std::vector<Shown> buttons() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    std::vector<Shown> out;
    for (const Button& b : uiContext->buttons)
        out.push_back({b.x, b.y, b.w, b.h, utf16ToUtf8(b.caption), b.callback != nullptr, b.fill});
    return out;
}

// Returns the first match as a pointer into the given vector, which must outlive the pointer.
const Shown* find(const std::vector<Shown>& shown, const std::string& caption) {
    for (const Shown& b : shown)
        if (b.caption == caption) return &b;
    return nullptr;
}

// The caption of the value Button of row 0 (stars from), 1 (stars to) or 2 (longest length).
std::string valueOfRow(int32_t row) {
    for (const Shown& b : buttons())
        if (b.x == 380 && b.y == 100 + 80 * row) return b.caption;
    return "(none)";
}

// Moves the cursor first because the press acts at the last cursor position; no window is passed.
void clickAt(int32_t x, int32_t y) {
    onCursorPos(nullptr, x, y);
    onMouseButton(nullptr, GLFW_MOUSE_BUTTON_LEFT, GLFW_PRESS, 0);
}
void clickMinus(int32_t row) {
    // The minus and plus Buttons flank the value Button at x 330 and x 590, 30 pixels below its
    // top: row 1's minus is hit at (330, 210).
    clickAt(330, 130 + 80 * row);
}
void clickPlus(int32_t row) {
    clickAt(590, 130 + 80 * row);
}
void clickCaption(const std::string& caption) {
    const std::vector<Shown> shown = buttons();
    const Shown* b = find(shown, caption);
    // A failed assertion here returns only from this helper, and the test then goes on without the
    // click.
    ASSERT_NE(b, nullptr) << caption;
    // Clicks the Button's centre, so any hit test within its bounds takes it.
    clickAt(b->x + b->w / 2, b->y + b->h / 2);
}

// Counts calls of the back callback; SetUp resets it for each test.
int backCalls = 0;
void countBack() {
    ++backCalls;
}

class FilterPageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fresh widget store, so no Button is left over from an earlier test.
        createUiContext();
        backCalls = 0;
        filter = SetFilter();
    }
    // Closing here leaves no page open for the next test, even one that failed halfway.
    void TearDown() override { closeFilterPage(); }
    SetFilter filter;
};

} // namespace

TEST_F(FilterPageTest, TheDefaultPageShowsEveryChoiceOn) {
    showFilterPage(&filter, 0, countBack);
    EXPECT_TRUE(filterPageOpen());
    // The lowest star value shows as a number, while an open upper bound and length show as the
    // no-limit caption.
    EXPECT_EQ(valueOfRow(0), "0.0");
    EXPECT_EQ(valueOfRow(1), "不限");
    EXPECT_EQ(valueOfRow(2), "不限");
    const std::vector<Shown> shown = buttons();
    for (const char* status : {"√ Ranked", "√ Approved", "√ Qualified", "√ Loved"})
        EXPECT_NE(find(shown, status), nullptr) << status;
    // Ruleset 0 is passed here, so the key count toggles are not shown.
    EXPECT_EQ(find(shown, "√ 4K"), nullptr) << "key counts only for mania";
    const Shown* back = find(shown, "-》返回-《");
    ASSERT_NE(back, nullptr);
    EXPECT_GE(back->w, 150) << "a big Button";
    // Every Button must fit the 1280 by 720 window.
    for (const Shown& b : shown) {
        EXPECT_GE(b.x, 0);
        EXPECT_LE(b.x + b.w, 1280) << b.caption;
        EXPECT_LE(b.y + b.h, 720) << b.caption;
    }
    // Leaving without a click changes nothing.
    clickCaption("-》返回-《");
    EXPECT_EQ(backCalls, 1);
    EXPECT_FALSE(filterPageOpen());
    EXPECT_TRUE(buttons().empty()) << "every widget of the page is gone";
    // Labels are read straight from the store, so the lock is held for that read.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    EXPECT_TRUE(uiContext->labels.empty());
    EXPECT_TRUE(isDefaultFilter(filter));
}

TEST_F(FilterPageTest, StarsStepByHalvesAndNeverCross) {
    showFilterPage(&filter, 0, countBack);
    for (int i = 0; i < 7; ++i)
        clickPlus(0);
    EXPECT_EQ(filter.starsMin, 3.5);
    EXPECT_EQ(valueOfRow(0), "3.5");
    clickMinus(0);
    EXPECT_EQ(filter.starsMin, 3.0);
    // The open bound is 12.0, so 13 half-star steps down give 5.5.
    for (int i = 0; i < 13; ++i)
        clickMinus(1); // from "no limit" down to 5.5
    EXPECT_EQ(filter.starsMax, 5.5);
    EXPECT_EQ(valueOfRow(1), "5.5");
    // Ten steps from 3.0 would reach 8.0, but the lower bound is clamped at 5.5.
    for (int i = 0; i < 10; ++i)
        clickPlus(0); // stops at starsMax
    EXPECT_EQ(filter.starsMin, 5.5);
    for (int i = 0; i < 3; ++i)
        clickMinus(1); // and starsMax stops at starsMin
    EXPECT_EQ(filter.starsMax, 5.5);
    for (int i = 0; i < 20; ++i)
        clickMinus(0);
    EXPECT_EQ(filter.starsMin, 0.0);
    for (int i = 0; i < 20; ++i)
        clickPlus(1);
    // Twenty steps up from 5.5 stop at 12.0, which is the open bound again.
    EXPECT_EQ(filter.starsMax, 12.0);
    EXPECT_TRUE(isDefaultFilter(filter)) << "back where it started";
}

TEST_F(FilterPageTest, LengthRunsFromOneToTenMinutesThenAny) {
    const struct {
        int32_t from;
        int32_t direction;
        int32_t to;
    } steps[] = {
        {0, -1, 600}, {600, -1, 540}, {120, -1, 60}, {60, -1, 60}, {90, -1, 60},  {0, 1, 0},
        {60, 1, 120}, {540, 1, 600},  {600, 1, 0},   {90, 1, 120}, {599, 1, 600}, {301, -1, 300},
    };
    for (const auto& s : steps) {
        SetFilter f;
        f.maxLengthSeconds = s.from;
        stepMaxLength(&f, s.direction);
        EXPECT_EQ(f.maxLengthSeconds, s.to) << s.from << " " << s.direction;
    }
    showFilterPage(&filter, 0, countBack);
    // One minus from any length gives 600 seconds; five more give 300.
    clickMinus(2);
    EXPECT_EQ(valueOfRow(2), "10 分钟");
    for (int i = 0; i < 5; ++i)
        clickMinus(2);
    EXPECT_EQ(filter.maxLengthSeconds, 300);
    EXPECT_EQ(valueOfRow(2), "5 分钟");
    filter.maxLengthSeconds = 90; // as a preset may say
    showFilterPage(&filter, 0, countBack);
    // A value off the minute grid is shown as minutes and seconds.
    EXPECT_EQ(valueOfRow(2), "1:30");
}

TEST_F(FilterPageTest, StatusesToggleAndOneStaysOn) {
    showFilterPage(&filter, 0, countBack);
    clickCaption("√ Qualified");
    // The status order is Ranked, Approved, Qualified, Loved; turning one off drops the tick from
    // its caption.
    EXPECT_EQ(filter.statuses, (std::array<bool, 4>{{true, true, false, true}}));
    std::vector<Shown> shown = buttons();
    const Shown* off = find(shown, "Qualified");
    ASSERT_NE(off, nullptr);
    const Shown* on = find(shown, "√ Ranked");
    ASSERT_NE(on, nullptr);
    EXPECT_LT(off->fill.r, on->fill.r) << "an off toggle is darker";
    // An on toggle's red channel is 0.5, and an off toggle's is lower.
    EXPECT_EQ(on->fill.r, 0.5f) << "an on toggle has the wizard's grey";
    clickCaption("Qualified");
    EXPECT_TRUE(filter.statuses[2]);

    for (const char* status : {"√ Ranked", "√ Approved", "√ Qualified"})
        clickCaption(status);
    EXPECT_EQ(filter.statuses, (std::array<bool, 4>{{false, false, false, true}}));
    // Clicking the only status still on leaves it on, and its ticked Button stays.
    clickCaption("√ Loved"); // the last one on stays on
    EXPECT_EQ(filter.statuses, (std::array<bool, 4>{{false, false, false, true}}));
    EXPECT_NE(find(buttons(), "√ Loved"), nullptr);
}

TEST_F(FilterPageTest, KeyCountsInTheManiaRuleset) {
    // Ruleset 3 shows the key count toggles.
    showFilterPage(&filter, 3, countBack);
    clickCaption("√ 其他键数");
    clickCaption("√ 4K");
    // Turning off the other-counts and 4K toggles leaves only 7K on.
    EXPECT_EQ(filter.maniaKeys, (std::array<bool, 3>{{false, true, false}}));
    clickCaption("√ 7K");
    EXPECT_TRUE(filter.maniaKeys[sevenKeys]) << "the last key count on stays on";
    clickCaption("4K");
    EXPECT_EQ(filter.maniaKeys, (std::array<bool, 3>{{true, true, false}}));
    // Any choice off the defaults makes filterMark return the filtered mark.
    EXPECT_EQ(filterMark(filter), " (已筛选)");
}

TEST_F(FilterPageTest, ShowingAgainReplacesThePage) {
    showFilterPage(&filter, 3, countBack);
    const size_t count = buttons().size();
    showFilterPage(&filter, 3, countBack);
    // Showing the page again replaces its Buttons instead of adding a second set.
    EXPECT_EQ(buttons().size(), count);
    closeFilterPage();
    EXPECT_TRUE(buttons().empty());
    EXPECT_FALSE(filterPageOpen());
}
