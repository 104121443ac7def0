// GDI-style text rasterising with FreeType + fontconfig.
// "微软雅黑" is rarely installed on Linux: fontconfig's sorted list is searched for the first face
// that covers Chinese text (WenQuanYi Micro Hei on Debian). GDI's rules are kept: a positive font
// height is the cell height (ascent + descent), the extent is the sum of the rounded advances
// without kerning, and the bitmap has one bit per pixel.
#include "platform/font.h"

#include <cmath>
#include <map>
#include <mutex>
#include <string>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_TRUETYPE_TABLES_H

struct PlatformFont {
    int32_t height;
};

namespace {

struct SizedFace {
    FT_Face face = nullptr;
    int ascent = 0; // pixels above the baseline; the cell is `height` tall
};

// FreeType's library and faces are not thread-safe; text is drawn on the main thread, but tests
// rasterise from others, so one lock serialises all FreeType use here.
std::mutex freetypeLock;
FT_Library library = nullptr;
std::string facePath;
int faceIndex = 0;
std::map<int32_t, SizedFace> faces; // by cell height; faces are kept for the whole run

void findFace() {
    FcInit();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("微软雅黑"));
    FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcFontSet* fonts = FcFontSort(nullptr, pattern, FcTrue, nullptr, &result);
    if (fonts) {
        for (int i = 0; i < fonts->nfont; ++i) {
            FcCharSet* charset = nullptr;
            FcChar8* file = nullptr;
            if (FcPatternGetCharSet(fonts->fonts[i], FC_CHARSET, 0, &charset) != FcResultMatch) continue;
            if (!FcCharSetHasChar(charset, 0x4E0B) || !FcCharSetHasChar(charset, 'A')) continue;
            if (FcPatternGetString(fonts->fonts[i], FC_FILE, 0, &file) != FcResultMatch) continue;
            int index = 0;
            FcPatternGetInteger(fonts->fonts[i], FC_INDEX, 0, &index);
            facePath = reinterpret_cast<const char*>(file);
            faceIndex = index;
            break;
        }
        if (facePath.empty() && fonts->nfont > 0) {
            FcChar8* file = nullptr;
            if (FcPatternGetString(fonts->fonts[0], FC_FILE, 0, &file) == FcResultMatch)
                facePath = reinterpret_cast<const char*>(file);
        }
        FcFontSetDestroy(fonts);
    }
    FcPatternDestroy(pattern);
}

// Called with freetypeLock held.
SizedFace* faceFor(int32_t height) {
    auto found = faces.find(height);
    if (found != faces.end()) return found->second.face ? &found->second : nullptr;
    SizedFace& sized = faces[height];
    if (!library) {
        if (FT_Init_FreeType(&library) != 0) return nullptr;
        findFace();
    }
    if (facePath.empty() || height <= 0) return nullptr;
    FT_Face face = nullptr;
    if (FT_New_Face(library, facePath.c_str(), faceIndex, &face) != 0) return nullptr;
    int winAscent = face->ascender, winDescent = -face->descender;
    if (const TT_OS2* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
        winAscent = os2->usWinAscent;
        winDescent = os2->usWinDescent;
    }
    if (winAscent + winDescent <= 0) winAscent = face->units_per_EM, winDescent = 0;
    const double cellUnits = winAscent + winDescent;
    const FT_UInt ppem = static_cast<FT_UInt>(std::lround(height * face->units_per_EM / cellUnits));
    FT_Set_Pixel_Sizes(face, 0, ppem > 0 ? ppem : 1);
    sized.face = face;
    sized.ascent = static_cast<int>(std::lround(height * winAscent / cellUnits));
    return &sized;
}

char32_t nextCodePoint(const char16_t*& text) {
    char32_t cp = *text++;
    if (cp >= 0xD800 && cp <= 0xDBFF && *text >= 0xDC00 && *text <= 0xDFFF)
        cp = 0x10000 + ((cp - 0xD800) << 10) + (*text++ - 0xDC00);
    return cp;
}

bool loadGlyph(FT_Face face, char32_t cp) {
    // Hinted outlines give whole-pixel advances, as GDI's extents have.
    return FT_Load_Char(face, cp, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0;
}

} // namespace

PlatformFont* createPlatformFont(int32_t height) {
    return new PlatformFont{height};
}

void deletePlatformFont(PlatformFont* font) {
    delete font;
}

TextBitmap rasterizeText(PlatformFont* font, const char16_t* text, int32_t* unpaddedWidth) {
    std::lock_guard<std::mutex> lock(freetypeLock);
    SizedFace* sized = font ? faceFor(font->height) : nullptr;

    // Extent: the sum of the advances, no kerning.
    int32_t cx = 0;
    const int32_t cy = font ? font->height : 0;
    if (sized) {
        for (const char16_t* p = text; *p;) {
            if (loadGlyph(sized->face, nextCodePoint(p)))
                cx += static_cast<int32_t>((sized->face->glyph->advance.x + 32) >> 6);
        }
    }
    // GDI substitutes a 1 x 1 bitmap when either side is 0.
    const int32_t bmWidth = (cx > 0 && cy > 0) ? cx : 1;
    const int32_t bmHeight = (cx > 0 && cy > 0) ? cy : 1;

    TextBitmap bitmap;
    bitmap.width = (bmWidth + 31) & ~31;
    bitmap.height = bmHeight;
    bitmap.bits.assign(static_cast<size_t>(bitmap.width) * bmHeight / 8, 0);
    if (unpaddedWidth) *unpaddedWidth = bmWidth;
    if (!sized || cx == 0 || cy == 0) return bitmap;

    const int32_t stride = bitmap.width / 8;
    int32_t penX = 0;
    for (const char16_t* p = text; *p;) {
        if (!loadGlyph(sized->face, nextCodePoint(p))) continue;
        const FT_GlyphSlot glyph = sized->face->glyph;
        const FT_Bitmap& source = glyph->bitmap;
        for (unsigned row = 0; row < source.rows; ++row) {
            const int32_t y = sized->ascent - glyph->bitmap_top + static_cast<int32_t>(row); // from the top
            if (y < 0 || y >= bmHeight) continue;
            const unsigned char* line = source.buffer + static_cast<ptrdiff_t>(row) * source.pitch;
            for (unsigned col = 0; col < source.width; ++col) {
                const int32_t x = penX + glyph->bitmap_left + static_cast<int32_t>(col);
                if (x < 0 || x >= bmWidth) continue;
                bool set;
                if (source.pixel_mode == FT_PIXEL_MODE_MONO)
                    set = (line[col >> 3] >> (7 - (col & 7))) & 1;
                else
                    set = line[col] >= 128; // one bit per pixel: coverage of half or more is ink
                if (!set) continue;
                const int32_t flipped = bmHeight - 1 - y; // rows go bottom-up
                bitmap.bits[static_cast<size_t>(flipped) * stride + x / 8] |=
                    static_cast<uint8_t>(0x80u >> (x % 8));
            }
        }
        penX += static_cast<int32_t>((glyph->advance.x + 32) >> 6);
    }
    return bitmap;
}
