#include "ui/input.h"

#include <cstdio>

#include "ui/gl.h" // IWYU pragma: keep (GLEW before GLFW)
#include <GLFW/glfw3.h>

#include "platform/log.h"
#include "ui/text_field.h"
#include "ui/ui_context.h"

int32_t cursorX = 0;
int32_t cursorY = 0;

void onCursorPos(GLFWwindow*, double x, double y) {
    cursorX = static_cast<int32_t>(x);
    cursorY = static_cast<int32_t>(y);
}

void onMouseButton(GLFWwindow*, int button, int action, int) {
    if (action != GLFW_PRESS) return;
    WidgetCallback callback = nullptr;
    WidgetId id = 0;
    int32_t argument = 0;
    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        // Unsigned comparisons: a negative cursor coordinate never hits anything.
        const uint32_t cx = static_cast<uint32_t>(cursorX);
        const uint32_t cy = static_cast<uint32_t>(cursorY);
        for (auto it = uiContext->buttons.rbegin(); it != uiContext->buttons.rend(); ++it) {
            if (it->visible != 1) continue;
            if (static_cast<uint32_t>(it->left) <= cx && cx <= static_cast<uint32_t>(it->right) &&
                static_cast<uint32_t>(it->top) <= cy && cy <= static_cast<uint32_t>(it->bottom)) {
                // The first hit swallows the press, with or without a callback.
                callback = it->callback;
                id = it->id;
                argument = it->argument;
                break;
            }
        }
    }
    // Called without the lock: the callback may create and remove widgets, this one included.
    if (callback) callback(id, argument, button);
}

void onKey(GLFWwindow* window, int key, int scancode, int action, int mods) {
    // Held keys repeat into the text field (Backspace), not into the report below.
    if (action == GLFW_REPEAT && key == GLFW_KEY_BACKSPACE) textFieldKey(key, mods, nullptr);
    if (action != GLFW_PRESS) return;
    if (key == GLFW_KEY_ESCAPE) glfwSetWindowShouldClose(window, GLFW_TRUE);
    logLine("%d\t%d\t%d\t%d", key, scancode, action, mods);
    const bool paste = key == GLFW_KEY_V && (mods & GLFW_MOD_CONTROL) && textFieldOpen();
    textFieldKey(key, mods, paste && window ? glfwGetClipboardString(window) : nullptr);
}

void onCharacter(GLFWwindow*, unsigned int codePoint) {
    textFieldCharacter(codePoint);
}

void onScroll(GLFWwindow*, double, double) {}
