/*
 * Keeps the single UiContext's three widget lists. Each add function builds a widget from its
 * arguments and the context's default colours, appends it, and returns a fresh id for that kind.
 * Each remove or find function looks a widget up by that id. createUiContext must run before any
 * of them, because they all dereference uiContext.
 */
#include "ui/ui_context.h"

const int32_t windowWidth = 1280;
const int32_t windowHeight = 720;

UiContext* uiContext = nullptr;

UiContext* createUiContext() {
    // Never freed: widgets and the threads that use them live until the process ends.
    UiContext* context = new UiContext();
    context->captionFont = createPlatformFont(28);
    // A later call replaces the global, so every operation after it sees only the new, empty
    // lists.
    uiContext = context;
    return context;
}

WidgetId addButton(int32_t x, int32_t y, int32_t w, int32_t h, const char16_t* caption,
                   WidgetCallback callback, int32_t argument) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    Button button{};
    button.x = x;
    button.y = y;
    button.w = w;
    button.h = h;
    button.hasCaption = caption != nullptr;
    if (caption) button.caption = caption;
    button.argument = argument;
    button.visible = 1;
    button.fill = uiContext->defaultButtonFill;
    button.textColor = uiContext->defaultButtonText;
    button.callback = callback;
    // The edges are derived from the position and size: x = 10, w = 100 gives left 10, right 110;
    // y = 5, h = 30 gives top 5, bottom 35.
    button.left = x;
    button.right = x + w;
    button.top = y;
    button.bottom = y + h;
    // Pre-increment makes the first Button id 1, which leaves 0 free. The counter is returned
    // under the same lock, so it is this Button's id.
    button.id = ++uiContext->nextButtonId;
    uiContext->buttons.push_back(std::move(button));
    return uiContext->nextButtonId;
}

WidgetId addAdjuster(int32_t x, int32_t y, int32_t w, const float* value) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    Adjuster adjuster{};
    adjuster.x = x;
    adjuster.y = y;
    adjuster.w = w;
    adjuster.h = 20;
    adjuster.visible = 1;
    adjuster.track = uiContext->defaultAdjusterTrack;
    adjuster.bar = uiContext->defaultAdjusterBar;
    // Only the pointer is stored, so the caller's float must outlive the Adjuster.
    adjuster.value = value;
    adjuster.id = ++uiContext->nextAdjusterId;
    uiContext->adjusters.push_back(adjuster);
    return uiContext->nextAdjusterId;
}

WidgetId addLabel(int32_t x, int32_t y, int32_t fontHeight, const char16_t* source) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    Label label{};
    label.x = x;
    label.y = y;
    label.w = 10;
    label.h = 10;
    label.source = source;
    // shown copies the text now, while source keeps only the pointer.
    label.shown = source;
    label.visible = 1;
    label.textColor = uiContext->defaultLabelText;
    label.fontHeight = fontHeight;
    label.id = ++uiContext->nextLabelId;
    uiContext->labels.push_back(std::move(label));
    return uiContext->nextLabelId;
}

namespace {

// Unlinks the oldest entry with that id; false when there is none.
template <typename T> bool removeById(std::list<T>& list, WidgetId id) {
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->id == id) {
            list.erase(it);
            return true;
        }
    }
    return false;
}

} // namespace

void removeButton(WidgetId& id) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    // Id 0 skips the search, so clearing an already-cleared handle changes nothing.
    if (id != 0) removeById(uiContext->buttons, id);
    id = 0;
}

void removeAdjuster(WidgetId id) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    // An unknown id leaves the list unchanged and reports nothing.
    removeById(uiContext->adjusters, id);
}

int32_t removeLabel(WidgetId id) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    return removeById(uiContext->labels, id) ? 0 : -1;
}

Button* findButton(WidgetId id) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    for (Button& button : uiContext->buttons)
        if (button.id == id) return &button;
    // The pointer outlives the lock taken here. std::list keeps it valid across later adds, but
    // not once that Button is erased.
    return nullptr;
}
