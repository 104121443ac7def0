// Entry point and render loop: the window, the GL loader, the UI store with its lasting widgets,
// the page thread, then poll / draw / swap / sleep until the window is asked to close.
// Threads: main (the page thread is started here and never waited for).
#include <chrono>
#include <cstdio>
#include <thread>

#include "ui/gl.h"
#include <GLFW/glfw3.h>

#include "pages/download_panel.h"
#include "pages/home_page.h"
#include "pages/wizard.h"
#include "platform/curl_global.h"
#include "platform/log.h"
#include "platform/thread_start.h"
#include "settings/mirror_settings.h"
#include "settings/state_file.h"
#include "transfer/retry_policy.h"
#include "ui/colour_rows.h"
#include "ui/input.h"
#include "ui/renderer.h"
#include "ui/ui_context.h"

namespace {

// GLFW's own word on what went wrong (no display, no GL driver), beside the program's lines.
void onGlfwError(int code, const char* text) {
    std::fprintf(stderr, "GLFW error %d: %s\n", code, text ? text : "");
}

} // namespace

int main(int argc, char** argv) {
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit()) {
        logText("Failed to initialize GLFW");
        return -1;
    }
    // Before any thread can start a transfer.
    if (!curlGlobalReady()) logText("Failed to initialize libcurl: every download will fail");
    // The settings file and the state folder are read here, once, so that what they say about
    // themselves comes first on standard output.
    mirrorSettings();
    retryPolicy();
    programStateFile();
    glfwWindowHint(GLFW_RESIZABLE, GLFW_FALSE);
    GLFWwindow* window =
        glfwCreateWindow(windowWidth, windowHeight, "VantorMapsDownloader b3.1", nullptr, nullptr);
    if (!window) {
        logText("Failed to create GLFW window");
        glfwTerminate();
        return -1;
    }
    glfwMakeContextCurrent(window);
    glfwSetCursorPosCallback(window, onCursorPos);
    glfwSetMouseButtonCallback(window, onMouseButton);
    glfwSetScrollCallback(window, onScroll);
    glfwSetKeyCallback(window, onKey);
    glfwSetCharCallback(window, onCharacter);

    glewExperimental = GL_TRUE;
    if (glewInit() != GLEW_OK) {
        logText("Failed to initialize GLEW");
        return -1;
    }
    int framebufferWidth = 0, framebufferHeight = 0;
    glfwGetFramebufferSize(window, &framebufferWidth, &framebufferHeight);
    glViewport(0, 0, framebufferWidth, framebufferHeight);

    createUiContext();
    buildBaseWidgets();
    jobStarters[0] = startChosenJob;
    jobStarters[1] = startChosenJob;
    jobStarters[2] = startChosenJob;

    if (!startDetachedThread([argc, argv] { enterHomePage(argc, argv); })) {
        logText("Failed to start the page thread");
        glfwTerminate();
        return -1;
    }

    while (!glfwWindowShouldClose(window)) {
        glfwPollEvents();    // every callback, and every widget callback, runs in here
        syncDownloadPanel(); // what the job published since the last frame
        drawFrame();
        glfwSwapBuffers(window);
        // GLFW has no portable sleep; the loop polls, so labels written by other threads show.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    glfwTerminate();
    return 0;
}
