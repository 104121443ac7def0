/*
 * Draws bitmaps from rasterizeText at a raster position. Captions are rasterised with the shared
 * caption font on every call and centred. Each Label caches its bitmap and is redrawn from the
 * cache until its watched text changes.
 */
#include "ui/text_render.h"

#include "ui/gl.h"
#include "ui/device_coords.h"

namespace {

void drawBitmapAt(const TextBitmap& bitmap, float px, float py) {
    // Bitmap rows are read byte-aligned, with no padding to four bytes.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    // The current colour is latched here and paints every set bit.
    glRasterPos2f(px, py);
    glBitmap(bitmap.width, bitmap.height, 0.0f, 0.0f, 0.0f, 0.0f,
             bitmap.bits.empty() ? nullptr : bitmap.bits.data());
}

} // namespace

void drawCaption(const char16_t* text, float centreX, float centreY) {
    const GLboolean lighting = glIsEnabled(GL_LIGHTING);
    const GLboolean texturing = glIsEnabled(GL_TEXTURE_2D);
    glPushMatrix();
    glDisable(GL_LIGHTING);
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_DEPTH_TEST);

    int32_t unpaddedWidth = 0;
    const TextBitmap bitmap = rasterizeText(uiContext->captionFont, text, &unpaddedWidth);
    // Half the text box left and down: one pixel spans 2 / view units.
    drawBitmapAt(bitmap, centreX - static_cast<float>(unpaddedWidth) / uiContext->viewWidth,
                 centreY - static_cast<float>(bitmap.height) / uiContext->viewHeight);

    if (lighting) glEnable(GL_LIGHTING);
    if (texturing) glEnable(GL_TEXTURE_2D);
    glPopMatrix();
}

void drawLabel(Label& label) {
    PlatformFont* font = nullptr;
    // A font is made only when the cache is empty or the text differs, and it is deleted after
    // drawing.
    if (label.bitmap.bits.empty() || label.shown != label.source) {
        label.shown = label.source;
        font = createPlatformFont(label.fontHeight);
        int32_t unpaddedWidth = 0;
        label.bitmap = rasterizeText(font, label.shown.c_str(), &unpaddedWidth);
    }
    glColor4f(label.textColor.r, label.textColor.g, label.textColor.b, label.textColor.a);
    // The bitmap's lower-left corner goes at the centre of the label box, with none of the
    // centring offset that captions get.
    drawBitmapAt(label.bitmap, deviceX(static_cast<float>(label.x + label.w / 2)),
                 deviceY(static_cast<float>(label.y + label.h / 2)));
    if (font) deletePlatformFont(font);
}
