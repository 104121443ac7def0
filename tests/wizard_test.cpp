// The home page and the selection wizard, driven through the real click dispatch at the window
// positions of each page, against a fresh widget store.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <ctime>
#include <string>
#include <vector>

#include "ui/gl.h"
#include <GLFW/glfw3.h>

#include "job/ranked_date_job.h"
#include "pages/filter_page.h"
#include "pages/game_status.h"
#include "pages/home_page.h"
#include "pages/selection.h"
#include "pages/wizard.h"
#include "platform/fs.h"
#include "platform/host_command.h"
#include "settings/state_file.h"
#include "platform/utf.h"
#include "ui/input.h"
#include "ui/text_field.h"
#include "ui/ui_context.h"
#include "wine_prefix_fixture.h"

namespace {

// A copy of one Button's fields, taken under the UI lock so the checks run after the lock is
// released.
struct Shown {
    int32_t x, y, w, h;
    std::string caption;
    WidgetCallback callback;
    int32_t argument;
};

// Copies every Button in store order, with its caption turned from UTF-16 into UTF-8.
std::vector<Shown> buttons() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    std::vector<Shown> out;
    for (const Button& b : uiContext->buttons)
        out.push_back({b.x, b.y, b.w, b.h, utf16ToUtf8(b.caption), b.callback, b.argument});
    return out;
}

std::vector<std::string> captions() {
    std::vector<std::string> out;
    for (const Shown& b : buttons())
        out.push_back(b.caption);
    return out;
}

// Label text comes from each Label's source text.
std::vector<std::string> labelTexts() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    std::vector<std::string> out;
    for (const Label& l : uiContext->labels)
        out.push_back(utf16ToUtf8(l.source));
    return out;
}

// The first Button with exactly that caption, or null when none has it.
const Shown* buttonWithCaption(const std::vector<Shown>& shown, const std::string& caption) {
    for (const Shown& b : shown)
        if (b.caption == caption) return &b;
    return nullptr;
}

// A press of the left button at window pixel (x, y), as GLFW delivers it.
void clickAt(int32_t x, int32_t y, int button = GLFW_MOUSE_BUTTON_LEFT) {
    onCursorPos(nullptr, x, y);
    onMouseButton(nullptr, button, GLFW_PRESS, 0);
}

// Centres of the wizard's elements.
void clickOption(int32_t k) {
    // Option k is the 100 by 100 Button at x 100 + 150k, y 100, so its centre is (150 + 150k,
    // 150).
    clickAt(150 + 150 * k, 150);
}
void clickYearOrMonth(int32_t i) {
    // Year and month Buttons are 80 by 80, ten to a row, 100 apart, from (100, 360). Index 12, for
    // example, is clicked at (340, 500).
    clickAt(140 + 100 * (i % 10), 400 + 100 * (i / 10));
}
void clickDay(int32_t d) {
    // Day Buttons are 80 by 40, with rows 60 apart, so day index 30 (the 31st) is clicked at (140,
    // 560).
    clickAt(140 + 100 * (d % 10), 380 + 60 * (d / 10));
}
void clickConfirm() {
    // The centre of the 40 by 40 "√" at (250, 275).
    clickAt(270, 295);
}

std::string prompt() {
    return utf16ToUtf8(promptText);
}

// The current UTC year, held between 2024 and 2027 the way lastOfferedYear holds it (see the table
// in YearPageOffersEveryYearThroughThisOne).
int32_t expectedLastYear() {
    const std::time_t now = std::time(nullptr);
    const int32_t year = std::gmtime(&now)->tm_year + 1900;
    return year < 2024 ? 2024 : (year > 2027 ? 2027 : year);
}

// The state folder of this test process: empty until a test saves a continue point.
const std::string& testStateFolder() {
    // Made once per process. VANTOR_STATE_DIR must be set before the state file is first read, so
    // every SetUp calls this first.
    static const std::string folder = [] {
        const std::string made = makeTempFolder("vantor-wizard-state-").u8string();
        setEnvironment("VANTOR_STATE_DIR", made); // before the state is first read
        return made;
    }();
    return folder;
}

class Wizard : public ::testing::Test {
  protected:
    // Empties every ruleset's continue point, rebuilds the widget store and zeroes the page's kept
    // ids so none points at a widget of the previous test. It also restores the real job starter,
    // the selection and the filter, and remembers the working folder, which game discovery
    // changes.
    void SetUp() override {
        testStateFolder();
        for (int ruleset = 0; ruleset < rulesetCount; ++ruleset)
            programStateFile().setContinueFrom(ruleset, "");
        createUiContext();
        statusLabelId = 0;
        for (WidgetId& id : optionButtonIds)
            id = 0;
        for (WidgetId& id : dateButtonIds)
            id = 0;
        markerButtonId = actionButtonId = promptLabelId = 0;
        jobStarters[0] = startChosenJob;
        selection = Selection{};
        chosenFilter() = SetFilter();
        startDirectory = currentDirectory();
    }
    void TearDown() override {
        if (!startDirectory.empty()) setCurrentDirectory(startDirectory);
    }
    // The home page as enterHomePage builds it once the game is found.
    void home() { showHomePage(); }
    // Year index i means 2008 + i; month index m means month m + 1.
    void walkToDayPage(int32_t yearIndex, int32_t monthIndex) {
        home();
        clickOption(0);
        clickYearOrMonth(yearIndex);
        clickYearOrMonth(monthIndex);
    }
    std::string startDirectory;
};

TEST_F(Wizard, HomePageHasFourGreyModeButtons) {
    home();
    const std::vector<Shown> shown = buttons();
    ASSERT_EQ(shown.size(), 4u);
    const char* const names[] = {"Ranked日期", "bp列表", "指定麻婆", "没了"};
    for (int32_t k = 0; k < 4; ++k) {
        EXPECT_EQ(shown[k].caption, names[k]);
        EXPECT_EQ(shown[k].x, 100 + 150 * k);
        EXPECT_EQ(shown[k].y, 100);
        EXPECT_EQ(shown[k].w, 100);
        EXPECT_EQ(shown[k].h, 100);
        EXPECT_EQ(shown[k].callback, &onModeChosen);
        EXPECT_EQ(shown[k].argument, k);
    }
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    const Button& first = uiContext->buttons.front();
    // Grey fill with white text.
    EXPECT_EQ(first.fill.r, 0.5f);
    EXPECT_EQ(first.textColor.r, 1.0f);
    EXPECT_TRUE(uiContext->labels.empty()); // no prompt before a mode is chosen
}

TEST_F(Wizard, ModesShareOnePromptLabelAndMoveTheMarker) {
    home();
    struct Step {
        int32_t mode;
        const char* prompt;
        size_t dateButtons;
    };
    // One date Button for each year from 2008 through the last one offered.
    const size_t years = static_cast<size_t>(expectedLastYear() - 2008 + 1);
    const Step steps[] = {
        {1, "请输入玩家的名字或数字ID，按回车确定", 0},
        {2, "请输入谱师的名字或数字ID，按回车确定", 0},
        {3, "你再想想？", 0},
        {0, "请输入起始日期 下载该日期后的Ranked地图 (年 月 日)", years},
        {3, "你再想想？", 0},
        {0, "请输入起始日期 下载该日期后的Ranked地图 (年 月 日)", years},
    };
    // Going from mode 3 back to mode 0 brings the year Buttons back, and repeating the sequence
    // checks that switching never piles up widgets.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.mode);
        // Any mouse button chooses.
        clickAt(150 + 150 * step.mode, 150,
                step.mode == 2 ? GLFW_MOUSE_BUTTON_RIGHT : GLFW_MOUSE_BUTTON_LEFT);
        EXPECT_EQ(prompt(), step.prompt);
        // The name modes show an empty field with its caret below the prompt; the others none.
        const bool named = step.mode == 1 || step.mode == 2;
        const std::vector<std::string> expected =
            named ? std::vector<std::string>{step.prompt, "|"} : std::vector<std::string>{step.prompt};
        EXPECT_EQ(labelTexts(), expected);
        EXPECT_EQ(textFieldOpen(), named);
        const std::vector<Shown> shown = buttons();
        // Four mode Buttons, the marker, and the year Buttons of the date mode.
        ASSERT_EQ(shown.size(), 4 + 1 + step.dateButtons);
        const Shown* marker = buttonWithCaption(shown, "↑");
        ASSERT_NE(marker, nullptr);
        // The marker is a 20 by 20 Button below the chosen option, centred under it. Its null
        // callback makes a press on it do nothing.
        EXPECT_EQ(marker->x, 140 + 150 * step.mode);
        EXPECT_EQ(marker->y, 225);
        EXPECT_EQ(marker->w, 20);
        EXPECT_EQ(marker->h, 20);
        EXPECT_EQ(marker->callback, nullptr);
    }
    // After all the switches only the shared prompt Label is left; the name modes' field Label
    // went with their mode.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    EXPECT_EQ(uiContext->labels.size(), 1u);
    EXPECT_EQ(uiContext->labels.front().id, promptLabelId);
    EXPECT_EQ(uiContext->labels.front().x, 100);
    EXPECT_EQ(uiContext->labels.front().y, 300);
    EXPECT_EQ(uiContext->labels.front().fontHeight, 30);
}

TEST_F(Wizard, ANameModeWalksFromTheFieldToItsOwnStartButton) {
    // Starters that do nothing, so the start Button's callback can be compared without running a
    // job.
    jobStarters[1] = [](WidgetId, int32_t, int32_t) {};
    jobStarters[2] = [](WidgetId, int32_t, int32_t) {};
    const struct {
        int32_t mode;
        const char* typed;
        const char* name;
    } cases[] = {
        {2, "Pepper Mint[x]_-9", "Pepper Mint[x]_-9"},
        {1, "12\t3\xc3\xa9!4", "1234"}, // a tab, an accented letter and "!" are not taken
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        home();
        clickOption(c.mode);
        onKey(nullptr, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
        EXPECT_EQ(buttonWithCaption(buttons(), "戳泡泡"), nullptr) << "Enter on an empty field does nothing";
        // Typing "zz" and then two Backspaces, one a key repeat, empty the field; the third
        // Backspace finds nothing to erase.
        for (const unsigned char ch : std::string("zz"))
            onCharacter(nullptr, ch);
        onKey(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0);
        onKey(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_REPEAT, 0);
        onKey(nullptr, GLFW_KEY_BACKSPACE, 0, GLFW_PRESS, 0); // at empty: nothing
        for (const unsigned char ch : std::string(c.typed))
            onCharacter(nullptr, ch);
        // The field's Label shows the text with a "|" caret after it.
        EXPECT_EQ(labelTexts().back(), std::string(c.name) + "|");
        onKey(nullptr, GLFW_KEY_ENTER, 0, GLFW_PRESS, 0);
        EXPECT_EQ(selection.userText, c.name);
        EXPECT_FALSE(textFieldOpen());
        // Enter with text keeps the name in selection.userText, closes the field and shows the
        // four ruleset Buttons.
        EXPECT_EQ(captions(), (std::vector<std::string>{"戳泡泡", "太鼓", "接水果", "下落式"}));
        clickOption(3);
        EXPECT_EQ(selection.ruleset, 3);
        // The second click chooses the package variant, which brings the start Button for the
        // mode's own starter.
        clickOption(1);
        const Shown* start = buttonWithCaption(buttons(), "开始下载！！！");
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->callback, jobStarters[c.mode]);
        EXPECT_EQ(start->x, 275);
        EXPECT_EQ(start->y, 300);
        // Clears the page so the next case starts from a fresh home page.
        clearPage();
    }
}

TEST_F(Wizard, YearPageOffersEveryYearThroughThisOne) {
    home();
    clickOption(0);
    const std::vector<Shown> shown = buttons();
    const int32_t last = expectedLastYear();
    ASSERT_EQ(shown.size(), static_cast<size_t>(4 + 1 + last - 2008 + 1));
    for (int32_t i = 0; i <= last - 2008; ++i) {
        // The first five Buttons are the four modes and the marker.
        const Shown& b = shown[5 + i];
        EXPECT_EQ(b.caption, std::to_string(2008 + i));
        EXPECT_EQ(b.x, 100 + 100 * (i % 10));
        EXPECT_EQ(b.y, 360 + 100 * (i / 10));
        EXPECT_EQ(b.w, 80);
        EXPECT_EQ(b.h, 80);
        EXPECT_EQ(b.argument, i);
    }
    // Two rows of ten at most; a clock in the past still offers the years through 2024.
    const int32_t table[][2] = {{2000, 2024}, {2023, 2024}, {2024, 2024},
                                {2026, 2026}, {2027, 2027}, {2040, 2027}};
    for (const auto& row : table)
        EXPECT_EQ(lastOfferedYear(row[0]), row[1]) << row[0];
    EXPECT_EQ(currentYear(), [] {
        const std::time_t now = std::time(nullptr);
        return std::gmtime(&now)->tm_year + 1900;
    }());
}

TEST_F(Wizard, TheContinueButtonFillsInTheKeptDateAndMarksItsRuleset) {
    home();
    clickOption(0);
    EXPECT_EQ(buttonWithCaption(buttons(), "从上次停下的地方继续 2019-05-01"), nullptr) << "nothing kept yet";

    ASSERT_TRUE(programStateFile().setContinueFrom(1, "2016-02-29"));
    ASSERT_TRUE(programStateFile().setContinueFrom(2, "2019-05-01")); // the last job's ruleset
    home();
    clickOption(0);
    const Shown* shown = buttonWithCaption(buttons(), "从上次停下的地方继续 2019-05-01");
    ASSERT_NE(shown, nullptr);
    // The second year row starts at 460 and is 80 high, so the continue Button sits at 540 or
    // lower.
    EXPECT_GE(shown->y, 360 + 100 + 80) << "below the year rows";
    clickAt(shown->x + shown->w / 2, shown->y + shown->h / 2);
    EXPECT_EQ(selection.year, 2019);
    EXPECT_EQ(selection.month, 5);
    EXPECT_EQ(selection.day, 1);
    EXPECT_EQ(prompt(), "2019-05-01");
    std::vector<std::string> now = captions();
    // The kept date skips the month and day pages and goes straight to the single "√" step.
    EXPECT_EQ(std::count(now.begin(), now.end(), "√"), 1);
    EXPECT_EQ(buttonWithCaption(buttons(), "从上次停下的地方继续 2019-05-01"), nullptr);
    EXPECT_EQ(buttonWithCaption(buttons(), "2019"), nullptr) << "the year rows are gone";

    clickConfirm();
    const std::vector<Shown> rulesetPage = buttons();
    ASSERT_NE(buttonWithCaption(rulesetPage, "↑"), nullptr);
    // The continue point's ruleset is marked in advance.
    EXPECT_EQ(buttonWithCaption(rulesetPage, "↑")->x, 140 + 150 * 2) << "the kept ruleset is marked";
    clickOption(2);
    EXPECT_EQ(selection.ruleset, 2);

    // Clicking a year instead forgets the continue point's ruleset.
    home();
    clickOption(0);
    // Choosing the date by hand (2010, January, day 1) leaves the ruleset page without a marker.
    clickYearOrMonth(2);
    clickYearOrMonth(0);
    clickDay(0);
    clickConfirm();
    EXPECT_EQ(buttonWithCaption(buttons(), "↑"), nullptr);
}

TEST_F(Wizard, WalkFromHomeToTheStartButton) {
    home();
    clickOption(0);
    clickYearOrMonth(2); // 2010
    EXPECT_EQ(selection.year, 2010);
    std::vector<Shown> shown = buttons();
    // Four mode Buttons, the marker and twelve months.
    ASSERT_EQ(shown.size(), 4u + 1u + 12u);
    for (int32_t m = 0; m < 12; ++m) {
        EXPECT_EQ(shown[5 + m].caption, std::to_string(m + 1));
        EXPECT_EQ(shown[5 + m].x, 100 + 100 * (m % 10));
        EXPECT_EQ(shown[5 + m].y, 360 + 100 * (m / 10));
    }

    clickYearOrMonth(2); // March
    EXPECT_EQ(selection.month, 3);
    shown = buttons();
    // March shows 31 day Buttons, on rows 60 apart.
    ASSERT_EQ(shown.size(), 4u + 1u + 31u);
    for (int32_t d = 0; d < 31; ++d) {
        EXPECT_EQ(shown[5 + d].caption, std::to_string(d + 1));
        EXPECT_EQ(shown[5 + d].x, 100 + 100 * (d % 10));
        EXPECT_EQ(shown[5 + d].y, 360 + 60 * (d / 10));
        EXPECT_EQ(shown[5 + d].w, 80);
        EXPECT_EQ(shown[5 + d].h, 40);
    }

    clickDay(6);
    EXPECT_EQ(selection.day, 7);
    EXPECT_EQ(prompt(), "2010-03-07");
    EXPECT_EQ(labelTexts(), std::vector<std::string>{"2010-03-07"});
    shown = buttons();
    // The date pages are gone and the prompt now shows the chosen date.
    ASSERT_EQ(shown.size(), 4u + 1u + 1u); // home buttons, marker, "√"
    const Shown* confirm = buttonWithCaption(shown, "√");
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->x, 250);
    EXPECT_EQ(confirm->y, 275);
    EXPECT_EQ(confirm->w, 40);
    EXPECT_EQ(confirm->h, 40);

    // The marker spans (140, 225) to (160, 245), above the mode Button's lower edge there, so it
    // takes the press instead of "Ranked日期".
    clickAt(150, 235); // the marker under "Ranked日期" swallows the press and does nothing
    EXPECT_EQ(buttons().size(), 6u);

    // The "√" replaces the page with the four ruleset Buttons and leaves no Label.
    clickConfirm();
    EXPECT_EQ(captions(), (std::vector<std::string>{"戳泡泡", "太鼓", "接水果", "下落式"}));
    EXPECT_TRUE(labelTexts().empty());

    clickOption(1);
    EXPECT_EQ(selection.ruleset, 1);
    // The ruleset choice turns the same four positions into the package variants.
    EXPECT_EQ(captions(), (std::vector<std::string>{"完整版", "无视频", "mini", "没了"}));

    // Each variant moves the marker and replaces the start Button; "没了" is a choice like the others.
    for (int32_t k : {1, 3, 0, 2, 3}) {
        SCOPED_TRACE(k);
        clickOption(k);
        EXPECT_EQ(selection.packageVariant, k);
        shown = buttons();
        // Four variants, the marker, one start Button and the filter Button: a new choice replaces
        // the start Button rather than adding another.
        ASSERT_EQ(shown.size(), 7u);
        int starts = 0;
        for (const Shown& b : shown)
            starts += b.caption == "开始下载！！！";
        EXPECT_EQ(starts, 1);
        const Shown* start = buttonWithCaption(shown, "开始下载！！！");
        ASSERT_NE(start, nullptr);
        EXPECT_EQ(start->x, 275);
        EXPECT_EQ(start->y, 300);
        EXPECT_EQ(start->w, 200);
        EXPECT_EQ(start->h, 100);
        EXPECT_EQ(start->callback, &startChosenJob);
        EXPECT_EQ(buttonWithCaption(shown, "↑")->x, 140 + 150 * k);
        const Shown* filter = buttonWithCaption(shown, "筛选");
        ASSERT_NE(filter, nullptr);
        EXPECT_GE(filter->x, start->x + start->w) << "beside the start Button, not over it";
        EXPECT_EQ(filter->y, 300);
    }
    // Choosing variants leaves the date and ruleset as they were.
    EXPECT_EQ(selection.year, 2010);
    EXPECT_EQ(selection.month, 3);
    EXPECT_EQ(selection.day, 7);
    EXPECT_EQ(selection.ruleset, 1);
    EXPECT_EQ(selection.packageVariant, 3);
}

TEST_F(Wizard, TheFilterPageIsASideTripFromTheStartButton) {
    // The replaced date starter does nothing, so no job runs on this page.
    jobStarters[0] = [](WidgetId, int32_t, int32_t) {};
    // Walks 2010-03-07, the given ruleset and variant 1 up to the start Button.
    const auto walkToStart = [this](int32_t ruleset) {
        home();
        clickOption(0);
        clickYearOrMonth(2);
        clickYearOrMonth(2);
        clickDay(6);
        clickConfirm();
        clickOption(ruleset);
        clickOption(1);
    };
    walkToStart(0);
    const std::vector<Shown> before = buttons();
    ASSERT_NE(buttonWithCaption(before, "开始下载！！！"), nullptr);
    EXPECT_TRUE(isDefaultFilter(chosenFilter())) << "straight through: the filter is untouched";

    // There and back without a change: the same page, the same filter.
    clickAt(600, 350); // "筛选"
    EXPECT_TRUE(filterPageOpen());
    EXPECT_EQ(buttonWithCaption(buttons(), "开始下载！！！"), nullptr);
    EXPECT_EQ(buttonWithCaption(buttons(), "完整版"), nullptr);
    const Shown* back = buttonWithCaption(buttons(), "-》返回-《");
    ASSERT_NE(back, nullptr);
    clickAt(back->x + back->w / 2, back->y + back->h / 2);
    EXPECT_FALSE(filterPageOpen());
    const std::vector<Shown> after = buttons();
    // Coming back rebuilds the same Buttons in the same order, with the same callbacks.
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        EXPECT_EQ(after[i].caption, before[i].caption);
        EXPECT_EQ(after[i].x, before[i].x) << after[i].caption;
        EXPECT_EQ(after[i].y, before[i].y) << after[i].caption;
        EXPECT_EQ(after[i].callback, before[i].callback) << after[i].caption;
    }
    EXPECT_TRUE(isDefaultFilter(chosenFilter()));
    EXPECT_EQ(selection.packageVariant, 1);

    // Stars up twice, one down; qualified off.
    clickAt(600, 350);
    clickAt(590, 130);
    clickAt(590, 130);
    clickAt(590, 130);
    clickAt(330, 130);
    // While a status is chosen its caption starts with "√ ".
    const Shown* qualified = buttonWithCaption(buttons(), "√ Qualified");
    ASSERT_NE(qualified, nullptr);
    clickAt(qualified->x + qualified->w / 2, qualified->y + qualified->h / 2);
    EXPECT_EQ(buttonWithCaption(buttons(), "√ 4K"), nullptr) << "no key counts outside mania";
    back = buttonWithCaption(buttons(), "-》返回-《");
    ASSERT_NE(back, nullptr);
    clickAt(back->x + back->w / 2, back->y + back->h / 2);
    EXPECT_EQ(chosenFilter().starsMin, 1.0);
    // Only the third status, Qualified, is now off.
    EXPECT_EQ(chosenFilter().statuses, (std::array<bool, 4>{{true, true, false, true}}));
    const Shown* start = buttonWithCaption(buttons(), "开始下载！！！");
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->x, 275);
    EXPECT_EQ(start->y, 300);
    EXPECT_EQ(buttonWithCaption(buttons(), "↑")->x, 140 + 150 * 1) << "the variant is still marked";

    // The mania ruleset offers the key counts; the filter chosen before is still there.
    clearPage();
    walkToStart(3);
    clickAt(600, 350);
    EXPECT_NE(buttonWithCaption(buttons(), "√ 4K"), nullptr);
    EXPECT_NE(buttonWithCaption(buttons(), "Qualified"), nullptr);
    clearPage();
    EXPECT_FALSE(filterPageOpen()) << "clearing the page also closes the filter page";
    EXPECT_TRUE(buttons().empty());
}

// The day page offers 31 days for any month, and the date is taken as chosen without being
// checked.
TEST_F(Wizard, TheThirtyFirstOfFebruaryIsOfferedAndAccepted) {
    walkToDayPage(4, 1); // 2012, February
    ASSERT_NE(buttonWithCaption(buttons(), "31"), nullptr);
    clickDay(30);
    EXPECT_EQ(prompt(), "2012-02-31");
    EXPECT_EQ(selection.day, 31);
    clickConfirm();
    // Only the four ruleset Buttons are left after the confirmation.
    EXPECT_EQ(buttons().size(), 4u);
}

TEST_F(Wizard, ChoosingAModeMidwayStartsOver) {
    walkToDayPage(2, 2);
    clickOption(2); // "指定麻婆" on the day page
    EXPECT_EQ(prompt(), "请输入谱师的名字或数字ID，按回车确定");
    // Choosing a mode mid-way drops the date Buttons, leaving the four modes and the marker.
    EXPECT_EQ(buttons().size(), 5u);
    EXPECT_TRUE(textFieldOpen());
    onCharacter(nullptr, 'x');
    EXPECT_EQ(textFieldText(), "x");

    clickOption(0);
    EXPECT_FALSE(textFieldOpen()) << "the field goes with its mode";
    // 2013, December, day 1.
    clickYearOrMonth(5);
    clickYearOrMonth(11);
    clickDay(0);
    EXPECT_NE(buttonWithCaption(buttons(), "√"), nullptr);
    clickOption(0); // on the confirmation step: the "√" goes, the year page comes back
    EXPECT_EQ(buttonWithCaption(buttons(), "√"), nullptr);
    EXPECT_EQ(buttons().size(), static_cast<size_t>(4 + 1 + expectedLastYear() - 2008 + 1));
    // The "√" id is zeroed along with its Button.
    EXPECT_EQ(actionButtonId, 0);
    // The date chosen before stays until it is chosen again.
    EXPECT_EQ(selection.year, 2013);
    EXPECT_EQ(selection.month, 12);
    EXPECT_EQ(selection.day, 1);
}

// Widgets added outside the pages, a full-window Button and a Label, survive clearPage. Every id
// the pages keep is zeroed.
TEST_F(Wizard, ClearPageLeavesWidgetsItDoesNotOwn) {
    const WidgetId background = addButton(0, 0, 1280, 720, nullptr, nullptr, 0);
    static char16_t other[8] = u"other";
    const WidgetId otherLabel = addLabel(10, 10, 20, other);
    walkToDayPage(0, 0);
    clearPage();
    const std::vector<Shown> shown = buttons();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].w, 1280);
    EXPECT_EQ(labelTexts(), std::vector<std::string>{"other"});
    EXPECT_EQ(markerButtonId, 0);
    EXPECT_EQ(promptLabelId, 0);
    for (WidgetId id : dateButtonIds)
        EXPECT_EQ(id, 0);
    for (WidgetId id : optionButtonIds)
        EXPECT_EQ(id, 0);
    (void)background;
    (void)otherLabel;
}

// Discovery reads the registry: only the Linux build can be given a prefix of the test's own.
class WizardWithGame : public Wizard {
  protected:
    // The registry names the game at C:\Games\osu!\osu!.exe and the prefix has a Songs folder
    // beside it. WINEPREFIX is set last, once the prefix is complete.
    void SetUp() override {
        if (!registryIsWinePrefix()) GTEST_SKIP() << "the Windows build reads the Windows registry";
        prefix = std::make_unique<TempWinePrefix>();
        Wizard::SetUp();
        prefix->writeSystem("[Software\\\\Classes\\\\osu\\\\DefaultIcon] "
                            "1\n@=\"\\\"C:\\\\Games\\\\osu!\\\\osu!.exe\\\",1\"\n");
        prefix->makeFolder("drive_c/Games/osu!/Songs");
        prefix->use();
    }
    std::unique_ptr<TempWinePrefix> prefix;
};

TEST_F(WizardWithGame, ReturnToHomeRunsDiscoveryAgain) {
    enterHomePage();
    EXPECT_EQ(captions(), (std::vector<std::string>{"Ranked日期", "bp列表", "指定麻婆", "没了"}));
    clickOption(0);
    // Year 2009, January, day 1, then ruleset 3 and variant 2.
    clickYearOrMonth(1);
    clickYearOrMonth(0);
    clickDay(0);
    clickConfirm();
    clickOption(3);
    clickOption(2);
    ASSERT_NE(buttonWithCaption(buttons(), "开始下载！！！"), nullptr);

    // The job's way home: its Button sits in actionButtonId.
    setCurrentDirectory(startDirectory);
    removeButton(actionButtonId);
    // A return Button of 200 by 100 at (500, 500), clicked at its centre.
    actionButtonId = addButton(500, 500, 200, 100, u"-》返回主页-《", returnToHome, 0);
    clickAt(600, 550);

    EXPECT_EQ(captions(), (std::vector<std::string>{"Ranked日期", "bp列表", "指定麻婆", "没了"}));
    EXPECT_EQ(actionButtonId, 0);
    const std::vector<std::string> labels = labelTexts();
    ASSERT_EQ(labels.size(), 1u); // the one status Label, no prompt
    // The status Label names the Songs folder found through the prefix's drive C link.
    EXPECT_EQ(labels[0], "检测到osu文件夹 " + prefix->path() +
                             "/drive_c/Games/osu!/Songs/ 下载后的谱面将会保存到该目录下，请注意！");
    EXPECT_EQ(currentDirectory(), prefix->path() + "/drive_c/Games/osu!/Songs");
    // The previous job's choices are still there.
    EXPECT_EQ(selection.year, 2009);
    EXPECT_EQ(selection.month, 1);
    EXPECT_EQ(selection.day, 1);
    EXPECT_EQ(selection.ruleset, 3);
    EXPECT_EQ(selection.packageVariant, 2);
}

TEST_F(WizardWithGame, NoGameNoHomePage) {
    // A prefix folder that does not exist has no registry, so discovery fails and the home page
    // shows only the error Label.
    setTestEnvironment("WINEPREFIX", (prefix->root() / "none").u8string());
    enterHomePage();
    EXPECT_TRUE(buttons().empty());
    EXPECT_EQ(labelTexts(),
              std::vector<std::string>{"未找到osu!的注册表数据！请尝试重新安装osu!或尝试使用管理员权限运行"});
}

} // namespace
