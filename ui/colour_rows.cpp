/*
 * Builds the background Button and the colour rows once, and handles their presses by stepping
 * backgroundColor and copying it into the background's fill. The default colours in uiContext are
 * set just before each widget is added so that each widget gets its own look.
 */
#include "ui/colour_rows.h"

float backgroundColor[4] = {0.7f, 0.7f, 0.7f, 0.0f};
WidgetId backgroundId = 0;

void buildBaseWidgets() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    uiContext->defaultButtonFill = {0.7f, 0.7f, 0.7f, 0.0f};
    uiContext->defaultButtonText = {0.0f, 0.0f, 0.0f, 0.5f};
    backgroundId = addButton(0, 0, windowWidth, windowHeight, nullptr, nullptr, 0);

    uiContext->defaultButtonFill = {0.9f, 0.9f, 0.9f, 0.0f};
    uiContext->defaultButtonText = {0.0f, 0.0f, 0.0f, 1.0f};
    const UiColor bars[3] = {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}};
    for (int row = 0; row < 3; ++row) {
        // Rows sit at y 620, 650 and 680. The row's "-" gets argument 2 * row and its "+" gets 2 *
        // row + 1, so red uses 0 and 1, green 2 and 3, and blue 4 and 5.
        const int32_t y = 620 + 30 * row;
        uiContext->defaultAdjusterTrack = {0.8f, 0.8f, 0.8f, 0.0f};
        uiContext->defaultAdjusterBar = bars[row];
        addAdjuster(1020, y, 200, &backgroundColor[row]);
        addButton(990, y, 20, 20, u"-", adjustBackgroundColor, 2 * row);
        addButton(1230, y, 20, 20, u"+", adjustBackgroundColor, 2 * row + 1);
    }
    uiContext->defaultAdjusterTrack = {0.8f, 0.8f, 0.8f, 0.0f};
    uiContext->defaultAdjusterBar = {0.0f, 1.0f, 0.0f, 0.0f};
}

void adjustBackgroundColor(WidgetId, int32_t argument, int32_t) {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    // An argument outside 0..7 changes nothing but still repaints the background.
    if (argument >= 0 && argument <= 7) {
        float& v = backgroundColor[argument / 2];
        // Tested and summed in double from the stored float, stored back as float: the drift
        // this gives (0.95000005 after five steps up from 0.7) is part of the behaviour.
        const double value = v;
        if (argument % 2 == 1)
            v = value <= 0.95 ? static_cast<float>(value + 0.05) : 1.0f;
        else
            v = value >= 0.05 ? static_cast<float>(value - 0.05) : 0.0f;
    }
    if (Button* background = findButton(backgroundId)) {
        background->fill = {backgroundColor[0], backgroundColor[1], backgroundColor[2], backgroundColor[3]};
        background->textColor = {0.0f, 0.0f, 0.0f, 0.0f};
    }
}
