#include "platform/win32/wide_text.h"

#include "platform/utf.h"

std::wstring wideText(std::string_view utf8) {
    return wideText(utf8ToUtf16(utf8));
}

std::wstring wideText(std::u16string_view utf16) {
    // wchar_t is a UTF-16 unit on Windows: the units carry over one for one.
    return std::wstring(utf16.begin(), utf16.end());
}
