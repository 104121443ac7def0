// Text rasterising: one line of UTF-16 text into a one-bit-per-pixel bitmap, GDI's way.
// Windows draws with GDI (win32/font_gdi.cpp); Linux with FreeType + fontconfig, following GDI's
// rules: the font height is the cell height, the extent is the sum of advances without kerning.
// Does not draw: ui/text_render.cpp hands the bits to glBitmap.
// Threads: any, but one PlatformFont is used by one thread at a time.
#pragma once

#include <cstdint>
#include <vector>

// A one-line text image. `width` is the pixel width raised to the next multiple of 32; rows of
// width / 8 bytes, bottom row first, most significant bit leftmost, a set bit is a text pixel.
// An empty `bits` means there is no image.
struct TextBitmap {
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> bits;
};

struct PlatformFont;

// The face "微软雅黑" with the given cell height in pixels (or the closest installed face that
// covers Chinese text). Never null: a font that cannot be made falls back to a default face.
PlatformFont* createPlatformFont(int32_t height);
void deletePlatformFont(PlatformFont* font);

// Rasterises `text` (NUL-terminated UTF-16). `unpaddedWidth` receives the bitmap's real width.
// Empty text gives GDI's 1 x 1 substitute: one blank row of 32 columns.
TextBitmap rasterizeText(PlatformFont* font, const char16_t* text, int32_t* unpaddedWidth);
