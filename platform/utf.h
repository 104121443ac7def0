// UTF-8 <-> UTF-16 conversion shared by every build.
// All narrow text inside the program is UTF-8; UI text buffers are UTF-16 (char16_t) on every build.
// Threads: any (pure functions).
#pragma once

#include <string>
#include <string_view>

// Decodes UTF-8 into UTF-16. Invalid bytes become U+FFFD; returns false when any were found.
bool utf8ToUtf16(std::string_view text, std::u16string* out);
std::u16string utf8ToUtf16(std::string_view text);

// Encodes UTF-16 as UTF-8. A lone surrogate has no UTF-8 form: it becomes U+FFFD and the
// result is false, so callers that need an exact round trip can refuse the text.
bool utf16ToUtf8(std::u16string_view text, std::string* out);
std::string utf16ToUtf8(std::u16string_view text);

// Length of a NUL-terminated UTF-16 text in code units.
size_t textLength(const char16_t* text);

// Longest prefix of `text` of at most `maxBytes` bytes that ends on a UTF-8 character boundary.
size_t utf8CutPoint(std::string_view text, size_t maxBytes);
