// JSON text pieces for the local mirror: string quoting for list records, the request log and the ports
// file. Writing only; parsing goes through jsoncpp.
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string>

enum class JsonEscape {
    Utf8,  // non-ASCII text goes out as it is
    Ascii, // every character above U+007F becomes a \uXXXX escape (surrogate pairs above U+FFFF)
    Php,   // Ascii, and "/" becomes "\/", as PHP's json_encode writes by default
};

// Appends `text` (UTF-8) as a quoted JSON string. With Ascii or Php, bytes that are not valid UTF-8 become
// U+FFFD.
inline void appendJsonString(std::string& out, const std::string& text, JsonEscape mode = JsonEscape::Utf8) {
    const bool asciiOnly = mode != JsonEscape::Utf8;
    static const char hex[] = "0123456789abcdef";
    auto escape = [&](uint32_t unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out.push_back(hex[(unit >> shift) & 0xF]);
    };
    out.push_back('"');
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '/':
            out += mode == JsonEscape::Php ? "\\/" : "/";
            continue;
        default:
            break;
        }
        if (c < 0x20) {
            escape(c);
        } else if (c < 0x80 || !asciiOnly) {
            out.push_back(static_cast<char>(c));
        } else {
            // Decode one UTF-8 sequence.
            int extra = c >= 0xF0 && c < 0xF5 ? 3 : c >= 0xE0 ? 2 : c >= 0xC2 && c < 0xE0 ? 1 : -1;
            uint32_t code = extra == 3 ? c & 0x07u : extra == 2 ? c & 0x0Fu : c & 0x1Fu;
            bool valid = extra > 0;
            for (int k = 1; valid && k <= extra; ++k) {
                if (i + k >= text.size()) {
                    valid = false;
                    break;
                }
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) valid = false;
                code = (code << 6) | (next & 0x3Fu);
            }
            if (valid &&
                ((extra == 2 && code < 0x800) || (extra == 3 && (code < 0x10000 || code > 0x10FFFF)) ||
                 (code >= 0xD800 && code <= 0xDFFF)))
                valid = false;
            if (!valid) {
                escape(0xFFFD);
                continue;
            }
            i += static_cast<size_t>(extra);
            if (code >= 0x10000) {
                code -= 0x10000;
                escape(0xD800 + (code >> 10));
                escape(0xDC00 + (code & 0x3FF));
            } else {
                escape(code);
            }
        }
    }
    out.push_back('"');
}

inline std::string jsonString(const std::string& text, JsonEscape mode = JsonEscape::Utf8) {
    std::string out;
    appendJsonString(out, text, mode);
    return out;
}
