#include "platform/user_name.h"

#include <windows.h>

#include "platform/utf.h"

std::string userName() {
    // A user name holds at most 256 characters (UNLEN); the size counts the NUL.
    wchar_t name[257];
    DWORD size = sizeof name / sizeof name[0];
    if (!GetUserNameW(name, &size) || size == 0) return std::string();
    const char16_t* units = reinterpret_cast<const char16_t*>(name);
    std::string text;
    // A name with no UTF-8 form names no file this tool could open.
    if (!utf16ToUtf8(std::u16string_view(units, textLength(units)), &text)) return std::string();
    return text;
}
