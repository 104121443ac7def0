// Drawing text bitmaps with glBitmap: Button captions (rasterised on every call) and Labels
// (rasterised once per text change and cached in the Label).
// Threads: main only, inside drawFrame with uiLock held.
#pragma once

#include "ui/ui_context.h"

// Draws `text` centred on the device-coordinate point (centreX, centreY) in the current colour.
void drawCaption(const char16_t* text, float centreX, float centreY);

// Brings the Label's bitmap up to date with its buffer and draws it at (x + 5, y + 5).
void drawLabel(Label& label);
