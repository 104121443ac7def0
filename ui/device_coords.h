// Window pixels (origin top-left, y down) to normalised device coordinates, shared by the frame
// renderer and the text renderer; no matrix is set anywhere, so these are the only mapping.
// Threads: any (pure functions).
#pragma once

#include "ui/ui_context.h"

inline float deviceX(float x) {
    return x * (2.0f / windowWidth) - 1.0f;
}
inline float deviceY(float y) {
    return 1.0f - y * (2.0f / windowHeight);
}
