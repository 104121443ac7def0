// The widget store: one UiContext owning three lists (Buttons, Adjusters, Labels) and the
// operations that create, find and remove widgets. No layout, no drawing (ui/renderer.h does that).
// UI text is UTF-16 (char16_t) on every build; buffer sizes are counted in UTF-16 code units.
// Threads: any; every operation takes uiLock for its whole duration.
#pragma once

#include <cstdint>
#include <list>
#include <mutex>
#include <string>

#include "platform/font.h"

using WidgetId = int32_t; // per kind, from 1 up, never reused; 0 means "no widget"

// Called on the main thread with (id, argument, mouse button) when a Button is pressed.
using WidgetCallback = void (*)(WidgetId id, int32_t argument, int32_t mouseButton);

struct UiColor {
    float r, g, b, a;
};

extern const int32_t windowWidth;  // 1280
extern const int32_t windowHeight; // 720

struct Button {
    int32_t x, y, w, h;
    bool hasCaption;
    std::u16string caption;
    WidgetId id;
    int32_t argument;
    int32_t visible;
    UiColor fill;
    UiColor textColor;
    WidgetCallback callback;
    int32_t left, right, top, bottom;
};

struct Adjuster {
    int32_t x, y, w;
    int32_t h; // always 20
    WidgetId id;
    int32_t visible;
    UiColor track;
    UiColor bar;
    const float* value; // caller's fraction, read every frame, may be null
};

struct Label {
    int32_t x, y;
    int32_t w, h;           // always 10: the text's lower-left corner is at (x + 5, y + 5)
    const char16_t* source; // caller's buffer, must outlive the Label
    std::u16string shown;   // what `bitmap` was made from
    WidgetId id;
    int32_t visible;
    UiColor textColor;
    TextBitmap bitmap; // empty: rasterise before drawing
    int32_t fontHeight;
};

struct UiContext {
    UiColor defaultButtonFill{0.8f, 0.8f, 0.8f, 0.0f};
    UiColor defaultButtonText{0.2f, 0.2f, 0.2f, 0.0f};
    std::list<Button> buttons; // creation order; std::list is doubly linked with a known tail
    UiColor defaultAdjusterTrack{0.3f, 0.3f, 0.3f, 1.0f};
    UiColor defaultAdjusterBar{0.0f, 0.8f, 0.0f, 1.0f};
    std::list<Adjuster> adjusters;
    UiColor defaultLabelText{0.8f, 0.8f, 0.8f, 1.0f};
    std::list<Label> labels;
    int32_t nextButtonId = 0;
    int32_t nextAdjusterId = 0;
    int32_t nextLabelId = 0;
    int32_t viewWidth = 1280;
    int32_t viewHeight = 720;
    PlatformFont* captionFont = nullptr;
    std::recursive_mutex uiLock;
};

// The one context every operation uses; set by createUiContext.
extern UiContext* uiContext;

// Makes the context with its 28-pixel caption font and stores it in `uiContext`.
// Start-up calls it once; tests may call it again for a fresh, empty store.
UiContext* createUiContext();

WidgetId addButton(int32_t x, int32_t y, int32_t w, int32_t h, const char16_t* caption,
                   WidgetCallback callback, int32_t argument);
WidgetId addAdjuster(int32_t x, int32_t y, int32_t w, const float* value);
WidgetId addLabel(int32_t x, int32_t y, int32_t fontHeight, const char16_t* source);

// Removes the Button named by `id` (if any) and sets `id` to 0 in every case.
void removeButton(WidgetId& id);
void removeAdjuster(WidgetId id);
// 0 when a Label was removed, -1 when no Label has that id.
int32_t removeLabel(WidgetId id);
// The Button with that id, or null. Only valid while the caller holds uiLock.
Button* findButton(WidgetId id);
