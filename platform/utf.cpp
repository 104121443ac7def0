/*
 * Converts between UTF-8 and UTF-16 one code point at a time: decodeUtf8 and the surrogate-pair
 * check read a code point, while appendUtf8 and appendUtf16 write it. Malformed input becomes
 * U+FFFD and clears the returned flag, but conversion carries on to the end. The value-returning
 * overloads drop that flag.
 */
#include "platform/utf.h"

namespace {

void appendUtf16(std::u16string* out, char32_t cp) {
    // Example: U+1F600 minus 0x10000 is 0xF600, giving high unit 0xD83D and low unit 0xDE00.
    if (cp >= 0x10000) {
        cp -= 0x10000;
        out->push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
        out->push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
        out->push_back(static_cast<char16_t>(cp));
    }
}

void appendUtf8(std::string* out, char32_t cp) {
    // Example: U+00E9 takes the two-byte branch and becomes 0xC3 0xA9.
    if (cp < 0x80) {
        out->push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// Decodes one UTF-8 sequence at text[i]; returns its length, or 0 when it is malformed.
size_t decodeUtf8(std::string_view text, size_t i, char32_t* cp) {
    const unsigned char b0 = static_cast<unsigned char>(text[i]);
    size_t len;
    char32_t value;
    char32_t minimum;
    // The lead byte's top bits give the length, and the minimum rejects overlong forms: C0 80
    // decodes to 0, below 0x80, so it is refused.
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, value = b0 & 0x1F, minimum = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, value = b0 & 0x0F, minimum = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, value = b0 & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the text counts as malformed.
    if (i + len > text.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const unsigned char b = static_cast<unsigned char>(text[i + k]);
        if ((b & 0xC0) != 0x80) return 0;
        value = (value << 6) | (b & 0x3F);
    }
    // Values past U+10FFFF and surrogate code points are refused as well.
    if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    *cp = value;
    return len;
}

} // namespace

bool utf8ToUtf16(std::string_view text, std::u16string* out) {
    out->clear();
    out->reserve(text.size());
    bool clean = true;
    for (size_t i = 0; i < text.size();) {
        char32_t cp;
        size_t len = decodeUtf8(text, i, &cp);
        // Only the one bad byte is skipped, so decoding picks up again at the next byte.
        if (len == 0) {
            cp = 0xFFFD;
            len = 1;
            clean = false;
        }
        appendUtf16(out, cp);
        i += len;
    }
    return clean;
}

std::u16string utf8ToUtf16(std::string_view text) {
    std::u16string out;
    utf8ToUtf16(text, &out);
    return out;
}

bool utf16ToUtf8(std::u16string_view text, std::string* out) {
    out->clear();
    // Each UTF-16 unit needs at most three UTF-8 bytes; a surrogate pair's two units give four.
    out->reserve(text.size() * 3);
    bool clean = true;
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        // A high surrogate followed by a low one combines into one code point; any other surrogate
        // is lone.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
            text[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;
            clean = false;
        }
        appendUtf8(out, cp);
    }
    return clean;
}

std::string utf16ToUtf8(std::u16string_view text) {
    std::string out;
    utf16ToUtf8(text, &out);
    return out;
}

// The pointer must be non-null and NUL-terminated; the count excludes the NUL.
size_t textLength(const char16_t* text) {
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

size_t utf8CutPoint(std::string_view text, size_t maxBytes) {
    if (text.size() <= maxBytes) return text.size();
    // Example: "aé" (61 C3 A9) with maxBytes 2 finds A9 at index 2, a continuation byte, and cuts
    // at 1.
    size_t cut = maxBytes;
    // Step back over continuation bytes so the cut never splits a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return cut;
}
