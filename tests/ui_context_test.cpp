// Widget store, click dispatch and the colour rows, driven without a window.
#include <gtest/gtest.h>

#include <vector>

#include "ui/colour_rows.h"
#include "ui/input.h"
#include "ui/ui_context.h"

namespace {

// One recorded callback call, with the three values the dispatch passes.
struct Press {
    WidgetId id;
    int32_t argument;
    int32_t mouseButton;
};
// Filled by recordPress and cleared in SetUp, so each test sees only its own presses.
std::vector<Press> presses;

void recordPress(WidgetId id, int32_t argument, int32_t mouseButton) {
    presses.push_back({id, argument, mouseButton});
}

// Press at (x, y) the way GLFW reports it: cursor first, then the button.
void pressAt(double x, double y, int button = 0, int action = 1) {
    // The dispatch hits the position last given by onCursorPos, so the cursor must be set before
    // the button event.
    onCursorPos(nullptr, x, y);
    onMouseButton(nullptr, button, action, 0);
}

class WidgetStore : public ::testing::Test {
  protected:
    // A fresh store for each test, so ids start again at 1 and no widget is left from the previous
    // test.
    void SetUp() override {
        createUiContext();
        presses.clear();
    }
};

} // namespace

// Buttons, Adjusters and Labels each count their own ids. After id 2 is removed the next Button
// gets 3, not 2.
TEST_F(WidgetStore, IdsArePerKindFromOneAndNeverReused) {
    EXPECT_EQ(addButton(0, 0, 10, 10, nullptr, nullptr, 0), 1);
    EXPECT_EQ(addAdjuster(0, 0, 10, nullptr), 1);
    EXPECT_EQ(addLabel(0, 0, 20, u"x"), 1);
    WidgetId second = addButton(0, 0, 10, 10, u"b", nullptr, 0);
    EXPECT_EQ(second, 2);
    // removeButton takes the id variable by reference and sets it to 0.
    removeButton(second);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(addButton(0, 0, 10, 10, nullptr, nullptr, 0), 3);
    removeAdjuster(1);
    EXPECT_EQ(addAdjuster(0, 0, 10, nullptr), 2);
    // removeLabel returns 0 when it removed something; the next Label still gets a new id.
    EXPECT_EQ(removeLabel(1), 0);
    EXPECT_EQ(addLabel(0, 0, 20, u"y"), 2);
}

TEST_F(WidgetStore, StartUpWidgetsGetTheirIds) {
    buildBaseWidgets();
    EXPECT_EQ(backgroundId, 1);
    // buildBaseWidgets makes seven Buttons with ids 1 to 7 in store order and three Adjusters. The
    // third Adjuster is bound to backgroundColor[2].
    ASSERT_EQ(uiContext->buttons.size(), 7u);
    ASSERT_EQ(uiContext->adjusters.size(), 3u);
    int expectedId = 1;
    for (const Button& button : uiContext->buttons)
        EXPECT_EQ(button.id, expectedId++);
    EXPECT_EQ(uiContext->adjusters.back().id, 3);
    EXPECT_EQ(uiContext->adjusters.back().value, &backgroundColor[2]);
    // Later Adjusters (the download bars) are green on light grey.
    EXPECT_EQ(uiContext->defaultAdjusterBar.g, 1.0f);
    EXPECT_EQ(uiContext->defaultAdjusterTrack.r, 0.8f);
}

TEST_F(WidgetStore, RemoveResults) {
    WidgetId id = addButton(0, 0, 10, 10, nullptr, nullptr, 0);
    WidgetId stale = id;
    removeButton(id);
    EXPECT_TRUE(uiContext->buttons.empty());
    addButton(0, 0, 10, 10, nullptr, nullptr, 0);
    removeButton(stale); // already removed: removes nothing, still zeroes the variable
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(uiContext->buttons.size(), 1u);
    WidgetId none = 0;
    removeButton(none);
    EXPECT_EQ(uiContext->buttons.size(), 1u);

    const WidgetId label = addLabel(0, 0, 20, u"x");
    // A second remove of the same id, or an id never given out, returns -1. findButton gives null
    // for an unknown id.
    EXPECT_EQ(removeLabel(label), 0);
    EXPECT_EQ(removeLabel(label), -1);
    EXPECT_EQ(removeLabel(99), -1);
    EXPECT_EQ(findButton(99), nullptr);
}

// A widget keeps the default colours as they were when it was added; later changes to the defaults
// do not reach it.
TEST_F(WidgetStore, DefaultColoursAreCopiedAtCreation) {
    uiContext->defaultButtonFill = {0.1f, 0.2f, 0.3f, 0.0f};
    const WidgetId id = addButton(0, 0, 10, 10, nullptr, nullptr, 0);
    uiContext->defaultButtonFill = {0.9f, 0.9f, 0.9f, 0.0f};
    uiContext->defaultLabelText = {0.0f, 0.0f, 0.0f, 0.0f};
    EXPECT_EQ(findButton(id)->fill.g, 0.2f);
    addLabel(0, 0, 20, u"x");
    uiContext->defaultLabelText = {1.0f, 1.0f, 1.0f, 1.0f};
    EXPECT_EQ(uiContext->labels.back().textColor.r, 0.0f);
}

TEST_F(WidgetStore, PressGoesToTheNewestButtonUnderThePointerEdgesIncluded) {
    addButton(0, 0, 1280, 720, nullptr, nullptr, 0); // background swallows everything else
    const WidgetId older = addButton(990, 620, 20, 20, nullptr, recordPress, 7);
    WidgetId newer = addButton(1000, 620, 20, 20, nullptr, recordPress, 8);

    // The older Button spans x 990 to 1010 and the newer one 1000 to 1020, both y 620 to 640,
    // edges inclusive. At (1010, 640) both cover the point and the newer wins. Points just past an
    // edge fall to the full-window background, whose callback is null, so nothing is recorded.
    struct Case {
        double x, y;
        int32_t argument; // -1: no callback runs
    } cases[] = {
        {990, 620, 7},  {1010, 640, 8}, {1020, 640, 8}, {1021, 640, -1},
        {995, 641, -1}, {989, 630, -1}, {1005, 630, 8}, {990.9, 620.9, 7},
    };
    for (const Case& c : cases) {
        presses.clear();
        pressAt(c.x, c.y);
        if (c.argument < 0) {
            EXPECT_TRUE(presses.empty()) << c.x << "," << c.y;
        } else {
            ASSERT_EQ(presses.size(), 1u) << c.x << "," << c.y;
            EXPECT_EQ(presses[0].argument, c.argument);
        }
    }
    // With the newer one gone, the older one beneath answers there.
    removeButton(newer);
    presses.clear();
    pressAt(1005, 630);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].id, older);
}

// Right and middle presses reach the callback with their button number; a release (action 0) calls
// nothing.
TEST_F(WidgetStore, AnyMouseButtonPressesReleasesDoNothing) {
    addButton(100, 100, 20, 20, nullptr, recordPress, 1);
    pressAt(110, 110, 1 /* right */);
    pressAt(110, 110, 2 /* middle */);
    pressAt(110, 110, 0, 0 /* release */);
    ASSERT_EQ(presses.size(), 2u);
    EXPECT_EQ(presses[0].mouseButton, 1);
    EXPECT_EQ(presses[1].mouseButton, 2);
}

// A 0 by 0 Button still answers at exactly its own (x, y), but not one pixel right or below. A
// negative x or y misses even the Button at the origin.
TEST_F(WidgetStore, ZeroSizedButtonHasOnePixelAndNegativeCursorNeverHits) {
    addButton(50, 60, 0, 0, nullptr, recordPress, 3);
    addButton(0, 0, 10, 10, nullptr, recordPress, 4);
    pressAt(50, 60);
    pressAt(51, 60);
    pressAt(50, 61);
    pressAt(-1, 5);
    pressAt(5, -3);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].argument, 3);
}

TEST_F(WidgetStore, InvisibleButtonsAreSkipped) {
    addButton(0, 0, 100, 100, nullptr, recordPress, 1);
    const WidgetId top = addButton(0, 0, 100, 100, nullptr, recordPress, 2);
    // A visible value of 2 makes the dispatch pass over the top Button to the one beneath.
    findButton(top)->visible = 2;
    pressAt(10, 10);
    ASSERT_EQ(presses.size(), 1u);
    EXPECT_EQ(presses[0].argument, 1);
}

namespace {

// A callback that removes the Button it was called for: the dispatch must not touch it again.
WidgetId selfRemoving = 0;
// Zeroes selfRemoving through the reference removeButton takes, which the test then checks.
void removeSelf(WidgetId, int32_t, int32_t) {
    removeButton(selfRemoving);
}

} // namespace

TEST_F(WidgetStore, CallbackMayRemoveItsOwnButton) {
    selfRemoving = addButton(0, 0, 10, 10, u"x", removeSelf, 0);
    pressAt(5, 5);
    EXPECT_EQ(selfRemoving, 0);
    EXPECT_TRUE(uiContext->buttons.empty());
}

// In these calls, argument 1 raises component 0, 2 lowers component 1 and 5 raises component 2,
// each by 0.05 in float. Values stay within 0 to 1, and arguments 8 and -1 change nothing.
TEST_F(WidgetStore, ColourStepsDriftInSinglePrecision) {
    buildBaseWidgets();
    backgroundColor[0] = 0.7f;
    // From 0.7f the float sums give 0.95000005 on the fifth step; the sixth is held at 1 and the
    // seventh stays there.
    const float up[] = {0.75f, 0.8f, 0.85f, 0.9f, 0.95000005f, 1.0f, 1.0f};
    for (float expected : up) {
        adjustBackgroundColor(0, 1, 0);
        EXPECT_NEAR(backgroundColor[0], expected, 2e-7f);
    }
    EXPECT_GT(backgroundColor[0], 0.0f);
    EXPECT_EQ(backgroundColor[0], 1.0f);

    backgroundColor[1] = 0.7f;
    for (int i = 0; i < 13; ++i)
        adjustBackgroundColor(0, 2, 1);
    // Thirteen steps down from 0.7 leave 0.049999904 rather than 0.05. The next step would go
    // below zero and is held at 0, with either mouse button.
    EXPECT_EQ(backgroundColor[1], 0.049999904f);
    adjustBackgroundColor(0, 2, 0);
    EXPECT_EQ(backgroundColor[1], 0.0f);
    adjustBackgroundColor(0, 2, 0);
    EXPECT_EQ(backgroundColor[1], 0.0f);

    // Five up from 0.7 lands just above 0.95, so the sixth gives exactly 1.
    backgroundColor[2] = 0.7f;
    for (int i = 0; i < 5; ++i)
        adjustBackgroundColor(0, 5, 0);
    EXPECT_EQ(backgroundColor[2], 0.95000005f);

    // The background takes all four components, and its text colour is zeroed.
    const Button* background = findButton(backgroundId);
    EXPECT_EQ(background->fill.r, 1.0f);
    EXPECT_EQ(background->fill.g, 0.0f);
    EXPECT_EQ(background->fill.b, 0.95000005f);
    EXPECT_EQ(background->textColor.a, 0.0f);

    const float before[4] = {backgroundColor[0], backgroundColor[1], backgroundColor[2], backgroundColor[3]};
    adjustBackgroundColor(0, 8, 0);
    adjustBackgroundColor(0, -1, 0);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(backgroundColor[i], before[i]);
}

// Bitmaps hold one bit per pixel, with the width padded to a multiple of 32. Empty text still
// gives a 32 by 1 bitmap of four zero bytes.
TEST(TextBitmap, LayoutRules) {
    PlatformFont* font = createPlatformFont(28);
    int32_t unpadded = -1;
    const TextBitmap empty = rasterizeText(font, u"", &unpadded);
    EXPECT_EQ(empty.width, 32);
    EXPECT_EQ(empty.height, 1);
    ASSERT_EQ(empty.bits.size(), 4u);
    for (uint8_t byte : empty.bits)
        EXPECT_EQ(byte, 0);

    const TextBitmap start = rasterizeText(font, u"开始下载！！！", &unpadded);
    EXPECT_EQ(unpadded, 168); // seven full-width glyphs of 24 pixels at cell height 28
    EXPECT_EQ(start.height, 28);
    // The 168 drawn pixels are padded up to 192, six words of 32, giving 24 bytes per row over 28
    // rows.
    EXPECT_EQ(start.width, 192);
    EXPECT_EQ(start.bits.size(), 192u / 8 * 28);

    const TextBitmap plus = rasterizeText(font, u"+", &unpadded);
    EXPECT_GT(unpadded, 0);
    EXPECT_EQ(plus.width % 32, 0);
    EXPECT_GE(plus.width, unpadded);
    EXPECT_LT(plus.width - unpadded, 32);
    // The "+" has ink, and nothing past the unpadded width is set.
    int ink = 0;
    for (int row = 0; row < plus.height; ++row)
        for (int x = 0; x < plus.width; ++x) {
            // Rows are width / 8 bytes long, and the most significant bit of each byte is the
            // leftmost pixel.
            const bool set = (plus.bits[row * plus.width / 8 + x / 8] >> (7 - x % 8)) & 1;
            if (set) {
                ++ink;
                EXPECT_LT(x, unpadded);
            }
        }
    EXPECT_GT(ink, 10);
    deletePlatformFont(font);
}
