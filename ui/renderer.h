// The frame renderer: paints every Button, then every Adjuster, then every Label, with
// fixed-function OpenGL in immediate mode. Never clears: the full-window background Button,
// drawn first, repaints every pixel. Does no network or file work.
// Threads: main only (the thread whose GL context is current); holds uiLock for the whole frame.
#pragma once

#include "ui/ui_context.h"

// Window pixels (origin top-left, y down) to normalised device coordinates; no matrix is set.
inline float deviceX(float x) {
    return x * (2.0f / windowWidth) - 1.0f;
}
inline float deviceY(float y) {
    return 1.0f - y * (2.0f / windowHeight);
}

void drawFrame();
