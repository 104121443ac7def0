// Text for the wide (UTF-16) Windows APIs, made from the program's UTF-8 and char16_t text. Internal to
// the win32 files; the rest of the program never sees wchar_t. Invalid UTF-8 becomes U+FFFD.
// Threads: any (pure functions).
#pragma once

#include <string>
#include <string_view>

std::wstring wideText(std::string_view utf8);
std::wstring wideText(std::u16string_view utf16);
