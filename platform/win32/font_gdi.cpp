// Text rasterising with GDI: the line is drawn white on black into a monochrome bitmap in a memory
// context and read back with GetDIBits, whose 1-bit rows (bottom-up, palette 0 black, 1 white) are
// already the layout glBitmap takes. Every GDI object is made and released within one call.
#include "platform/font.h"

#include <windows.h>

#include <string>

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 text is handed to GDI unchanged");

struct PlatformFont {
    HFONT handle; // null when the font could not be made: the context's default font is used
};

PlatformFont* createPlatformFont(int32_t height) {
    const HFONT handle = CreateFontW(height, 0, 0, 0, 400, FALSE, FALSE, FALSE, 134 /* GB2312 */,
                                     OUT_TT_PRECIS, CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, L"微软雅黑");
    return new PlatformFont{handle};
}

void deletePlatformFont(PlatformFont* font) {
    if (!font) return;
    if (font->handle) DeleteObject(font->handle);
    delete font;
}

TextBitmap rasterizeText(PlatformFont* font, const char16_t* text, int32_t* unpaddedWidth) {
    const wchar_t* wide = reinterpret_cast<const wchar_t*>(text);
    const int length = static_cast<int>(std::char_traits<char16_t>::length(text));

    const HDC dc = CreateCompatibleDC(nullptr);
    const HGDIOBJ oldFont = (font && font->handle) ? SelectObject(dc, font->handle) : nullptr;

    SIZE extent = {0, 0};
    GetTextExtentPoint32W(dc, wide, length, &extent);

    // A side of 0 makes GDI hand out a 1 x 1 bitmap instead; its real size is read back below.
    const HBITMAP bitmap = CreateBitmap(extent.cx, extent.cy, 1, 1, nullptr);
    const HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    // A new bitmap's contents are undefined: start from background so an empty text stays blank.
    PatBlt(dc, 0, 0, extent.cx > 0 ? extent.cx : 1, extent.cy > 0 ? extent.cy : 1, BLACKNESS);
    SetBkColor(dc, RGB(0, 0, 0));
    SetTextColor(dc, RGB(255, 255, 255));
    SetBkMode(dc, OPAQUE);
    TextOutW(dc, 0, 0, wide, length);

    BITMAP info = {};
    GetObjectW(bitmap, sizeof info, &info);

    TextBitmap result;
    result.width = (info.bmWidth + 31) & ~31;
    result.height = info.bmHeight;
    const DWORD byteCount = static_cast<DWORD>(result.width) * static_cast<DWORD>(info.bmHeight) / 8;
    result.bits.assign(byteCount, 0);

    struct {
        BITMAPINFOHEADER header;
        RGBQUAD palette[2]; // GetDIBits writes the two colours of a 1-bit image after the header
    } dib = {};
    dib.header.biSize = sizeof(BITMAPINFOHEADER);
    dib.header.biWidth = info.bmWidth;
    dib.header.biHeight = info.bmHeight; // positive: bottom row first
    dib.header.biPlanes = 1;
    dib.header.biBitCount = 1;
    dib.header.biCompression = BI_RGB;
    dib.header.biSizeImage = byteCount;
    dib.header.biXPelsPerMeter = 1;
    dib.header.biYPelsPerMeter = 1;
    dib.header.biClrUsed = 0;
    dib.header.biClrImportant = 0;

    // GetDIBits wants the bitmap out of any device context, so it is deselected first.
    SelectObject(dc, oldBitmap);
    if (byteCount > 0) {
        GetDIBits(dc, bitmap, 0, static_cast<UINT>(info.bmHeight), result.bits.data(),
                  reinterpret_cast<BITMAPINFO*>(&dib), DIB_RGB_COLORS);
    }
    if (oldFont) SelectObject(dc, oldFont);
    DeleteObject(bitmap);
    DeleteDC(dc);

    if (unpaddedWidth) *unpaddedWidth = info.bmWidth;
    return result;
}
