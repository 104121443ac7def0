/*
 * Paints one frame from the widget store under uiLock. Buttons go in store order, so a later one
 * covers an earlier one, then Adjusters, then Labels on top. quad maps window pixels to device
 * coordinates, and text goes to the text renderer.
 */
#include "ui/renderer.h"

#include "ui/device_coords.h"

#include "ui/gl.h"
#include "ui/text_render.h"
#include "ui/ui_context.h"

namespace {

void quad(float left, float top, float right, float bottom) {
    glBegin(GL_POLYGON);
    glVertex2f(deviceX(left), deviceY(bottom));
    glVertex2f(deviceX(left), deviceY(top));
    glVertex2f(deviceX(right), deviceY(top));
    glVertex2f(deviceX(right), deviceY(bottom));
    glEnd();
}

} // namespace

void drawFrame() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);

    for (const Button& button : uiContext->buttons) {
        // Only a visible value of exactly 1 is drawn, the same test the mouse hit test uses.
        if (button.visible != 1) continue;
        glColor4f(button.fill.r, button.fill.g, button.fill.b, button.fill.a);
        quad(static_cast<float>(button.left), static_cast<float>(button.top),
             static_cast<float>(button.right), static_cast<float>(button.bottom));
        // The text colour is set before the caption is drawn because the raster position latches
        // the current colour.
        glColor4f(button.textColor.r, button.textColor.g, button.textColor.b, button.textColor.a);
        if (button.hasCaption)
            drawCaption(button.caption.c_str(), deviceX(static_cast<float>(button.x + button.w / 2)),
                        deviceY(static_cast<float>(button.y + button.h / 2)));
    }

    for (const Adjuster& adjuster : uiContext->adjusters) {
        if (adjuster.visible != 1) continue;
        const float left = static_cast<float>(adjuster.x);
        const float top = static_cast<float>(adjuster.y);
        const float bottom = static_cast<float>(adjuster.y + adjuster.h);
        glColor4f(adjuster.track.r, adjuster.track.g, adjuster.track.b, adjuster.track.a);
        quad(left, top, static_cast<float>(adjuster.x + adjuster.w), bottom);
        glColor4f(adjuster.bar.r, adjuster.bar.g, adjuster.bar.b, adjuster.bar.a);
        // Not clamped and not snapped: a fraction above 1 runs past the track.
        if (adjuster.value) quad(left, top, left + adjuster.w * *adjuster.value, bottom);
    }

    for (Label& label : uiContext->labels)
        if (label.visible == 1) drawLabel(label);

    glFlush();
}
