// Input dispatch: the GLFW callbacks. A press of any mouse button goes to the newest visible
// Button under the pointer; Escape closes the window; every key press is reported on stdout;
// typed characters and the editing keys go to the open text field (ui/text_field.h).
// Threads: main only (GLFW calls these inside event polling).
#pragma once

#include <cstdint>

struct GLFWwindow;

extern int32_t cursorX;
extern int32_t cursorY;

void onCursorPos(GLFWwindow* window, double x, double y);
void onMouseButton(GLFWwindow* window, int button, int action, int mods);
void onKey(GLFWwindow* window, int key, int scancode, int action, int mods);
void onCharacter(GLFWwindow* window, unsigned int codePoint);
void onScroll(GLFWwindow* window, double xOffset, double yOffset);
