// Frames drawn into a real GL context (Xvfb + Mesa here, Wine's GL on the Windows build) and
// read back with glReadPixels before the swap. Needs DISPLAY; the test scripts provide one.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ui/gl.h"
#include <GLFW/glfw3.h>

#include "ui/colour_rows.h"
#include "ui/renderer.h"
#include "ui/ui_context.h"

namespace {

GLFWwindow* window = nullptr;

struct Frame {
    std::vector<unsigned char> rgb; // rows bottom-up as GL gives them
    unsigned char channel(int x, int y, int c) const {
        return rgb[((windowHeight - 1 - y) * windowWidth + x) * 3 + c];
    }
    bool isInk(int x, int y, unsigned char r, unsigned char g, unsigned char b) const {
        return channel(x, y, 0) == r && channel(x, y, 1) == g && channel(x, y, 2) == b;
    }
};

Frame drawAndRead() {
    drawFrame();
    Frame frame;
    frame.rgb.resize(static_cast<size_t>(windowWidth) * windowHeight * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, windowWidth, windowHeight, GL_RGB, GL_UNSIGNED_BYTE, frame.rgb.data());
    glfwSwapBuffers(window);
    return frame;
}

class Render : public ::testing::Test {
  protected:
    // GoogleTest skips every test of a suite whose SetUpTestSuite records a failure, and CTest
    // then counts them as skipped, not failed: a set-up fault is kept here and fails each test.
    static std::string suiteFault;
    static void SetUpTestSuite() {
        // A display that refused one start (a busy shared X server) is asked once more; GLFW's
        // reasons are printed either way.
        suiteFault = openWindow();
        if (!suiteFault.empty()) {
            std::fprintf(stderr, "%s; trying once more\n", suiteFault.c_str());
            glfwTerminate(); // also destroys a window made before the fault
            window = nullptr;
            std::this_thread::sleep_for(std::chrono::seconds(1));
            suiteFault = openWindow();
        }
    }
    static std::string openWindow() {
        glfwSetErrorCallback(
            [](int code, const char* text) { std::fprintf(stderr, "GLFW %d: %s\n", code, text); });
        if (!glfwInit()) return "GLFW did not start (no display? the test scripts start Xvfb)";
        glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
        window = glfwCreateWindow(windowWidth, windowHeight, "render test", nullptr, nullptr);
        if (!window) return "no window";
        glfwMakeContextCurrent(window);
        glewExperimental = GL_TRUE;
        if (glewInit() != GLEW_OK) return "GLEW did not start";
        int w = 0, h = 0;
        glfwGetFramebufferSize(window, &w, &h);
        glViewport(0, 0, w, h);
        return "";
    }
    static void TearDownTestSuite() {
        if (window) glfwDestroyWindow(window);
        glfwTerminate();
    }
    void SetUp() override {
        ASSERT_EQ(suiteFault, "");
        createUiContext();
        uiContext->defaultButtonFill = {0.7f, 0.7f, 0.7f, 0.0f};
        addButton(0, 0, windowWidth, windowHeight, nullptr, nullptr, 0);
    }
};

std::string Render::suiteFault;

// 0.7 of 255 as the GL stack stores it in an 8-bit channel (178 or 179 depending on rounding).
bool isBackground(unsigned char value) {
    return value == 178 || value == 179;
}

} // namespace

TEST_F(Render, BackgroundFillsEveryPixel) {
    const Frame frame = drawAndRead();
    const unsigned char first = frame.rgb[0];
    EXPECT_TRUE(isBackground(first)) << int(first);
    size_t other = 0;
    for (unsigned char value : frame.rgb)
        other += value != first;
    EXPECT_EQ(other, 0u);
}

TEST_F(Render, AdjusterBarCoversItsFractionOfTheTrack) {
    float value = 0.5f;
    uiContext->defaultAdjusterTrack = {0.0f, 0.0f, 1.0f, 0.0f};
    uiContext->defaultAdjusterBar = {1.0f, 0.0f, 0.0f, 0.0f};
    addAdjuster(100, 200, 200, &value);
    Frame frame = drawAndRead();
    for (int y : {200, 210, 219}) {
        for (int x = 100; x < 200; ++x)
            ASSERT_TRUE(frame.isInk(x, y, 255, 0, 0)) << x << "," << y;
        for (int x = 200; x < 300; ++x)
            ASSERT_TRUE(frame.isInk(x, y, 0, 0, 255)) << x << "," << y;
    }
    EXPECT_TRUE(isBackground(frame.channel(99, 210, 0)));
    EXPECT_TRUE(isBackground(frame.channel(300, 210, 0)));
    EXPECT_TRUE(isBackground(frame.channel(150, 220, 0)));

    // Not clamped: above 1 the bar runs past the track; 0 leaves only the track.
    value = 1.25f;
    frame = drawAndRead();
    EXPECT_TRUE(frame.isInk(340, 210, 255, 0, 0));
    EXPECT_TRUE(isBackground(frame.channel(351, 210, 0)));
    value = 0.0f;
    frame = drawAndRead();
    EXPECT_TRUE(frame.isInk(100, 210, 0, 0, 255));
}

TEST_F(Render, CaptionIsCentredInItsButton) {
    uiContext->defaultButtonFill = {0.5f, 0.5f, 0.5f, 0.0f};
    uiContext->defaultButtonText = {1.0f, 1.0f, 1.0f, 0.0f};
    addButton(275, 300, 200, 100, u"开始下载！！！", nullptr, 0);
    const Frame frame = drawAndRead();
    int left = windowWidth, right = -1, top = windowHeight, bottom = -1;
    for (int y = 280; y < 420; ++y)
        for (int x = 255; x < 495; ++x)
            if (frame.isInk(x, y, 255, 255, 255)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no caption pixels";
    // Inside the button, and its ink box centred on (375, 350) within the glyphs' side bearings.
    EXPECT_GE(left, 275);
    EXPECT_LE(right, 475);
    EXPECT_GE(top, 300);
    EXPECT_LE(bottom, 400);
    EXPECT_NEAR((left + right) / 2.0, 375.0, 6.0);
    EXPECT_NEAR((top + bottom) / 2.0, 350.0, 6.0);
    EXPECT_GT(right - left, 140); // about 168 pixels of text
}

TEST_F(Render, LabelFollowsItsBufferFromTheNextFrame) {
    char16_t text[32] = u"1";
    uiContext->defaultLabelText = {0.0f, 0.0f, 0.0f, 0.0f};
    addLabel(20, 100, 30, text);
    auto inkIn = [](const Frame& frame) {
        int ink = 0, right = -1;
        for (int y = 70; y < 106; ++y)
            for (int x = 20; x < 400; ++x)
                if (frame.isInk(x, y, 0, 0, 0)) ++ink, right = std::max(right, x);
        return std::make_pair(ink, right);
    };
    const auto one = inkIn(drawAndRead());
    ASSERT_GT(one.first, 0);
    // The text's lower-left corner sits at (x + 5, y + 5): nothing below y 105, nothing left of 25.
    const Frame first = drawAndRead();
    for (int x = 0; x < 400; ++x)
        EXPECT_FALSE(first.isInk(x, 106, 0, 0, 0));
    for (int y = 70; y < 106; ++y)
        EXPECT_FALSE(first.isInk(24, y, 0, 0, 0));

    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        text[0] = u'1', text[1] = u'1', text[2] = u'1', text[3] = u'1', text[4] = 0;
    }
    const auto four = inkIn(drawAndRead());
    EXPECT_GT(four.first, 3 * one.first);
    EXPECT_GT(four.second, one.second + 30);
    EXPECT_EQ(uiContext->labels.back().shown, u"1111");
}
