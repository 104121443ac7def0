/*
 * Reads Wine's text registry files: a header line, then "[key]" lines, each followed by
 * "name"=data or @=data value lines. walkRegistry goes through the lines with LineReader and hands
 * each normalised key path to a caller's test. It passes the values of accepted keys to a second
 * callback, with parseValueData and parseWineString decoding data and quoted names.
 * parseWineRegistry keeps every key in a map keyed by folded path, while readWineKey keeps the
 * values of one key only.
 */
#include "platform/wine_registry_file.h"

#include "platform/utf.h"

namespace {

// Returns the value of one hex digit in either case, or -1; callers use the sign to end a run of
// digits.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

std::string_view skipSpaces(std::string_view text) {
    size_t i = 0;
    while (i < text.size() && isSpace(text[i]))
        ++i;
    return text.substr(i);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text.compare(0, prefix.size(), prefix) == 0;
}

// Each UTF-16 unit is written low byte first, so "A" becomes 41 00 and the closing NUL adds 00 00.
void appendUnitsLe(std::vector<uint8_t>* data, const std::u16string& units) {
    for (char16_t unit : units) {
        data->push_back(static_cast<uint8_t>(unit & 0xFF));
        data->push_back(static_cast<uint8_t>(unit >> 8));
    }
    data->push_back(0); // strings are stored with their terminating NUL
    data->push_back(0);
}

// Comma-separated hex bytes; returns false on anything else. `rest` receives what follows them.
bool parseHexBytes(std::string_view text, std::vector<uint8_t>* data, std::string_view* rest) {
    size_t i = 0;
    while (i < text.size() && hexDigit(text[i]) >= 0) {
        unsigned value = 0;
        size_t digits = 0;
        while (i < text.size() && hexDigit(text[i]) >= 0) {
            value = value * 16 + static_cast<unsigned>(hexDigit(text[i]));
            ++i;
            // Each byte takes one or two digits, and a third digit, as in "123", fails the whole
            // value. Example: "01, ff,\" gives bytes 01 and ff and leaves "\" in rest.
            if (++digits > 2) return false;
        }
        data->push_back(static_cast<uint8_t>(value));
        while (i < text.size() && isSpace(text[i]))
            ++i;
        if (i < text.size() && text[i] == ',') ++i;
        while (i < text.size() && isSpace(text[i]))
            ++i;
    }
    *rest = text.substr(i);
    return true;
}

// Splits the text into lines without their line ends.
class LineReader {
  public:
    explicit LineReader(std::string_view text) : text_(text) {}
    bool next(std::string_view* line) {
        // pos_ moves one past the newline, so text ending in '\n' yields no empty last line, while
        // a final line without one is still returned.
        if (pos_ >= text_.size()) return false;
        size_t end = text_.find('\n', pos_);
        if (end == std::string_view::npos) end = text_.size();
        *line = text_.substr(pos_, end - pos_);
        if (!line->empty() && line->back() == '\r') line->remove_suffix(1);
        pos_ = end + 1;
        return true;
    }

  private:
    std::string_view text_;
    size_t pos_ = 0;
};

// Reads the data part of a value line (after "=") into `value`. Hex data may continue on the
// following lines after a trailing backslash. False when the data is malformed.
bool parseValueData(std::string_view text, LineReader* lines, WineRegistryData* value) {
    struct StringTag {
        std::string_view tag;
        uint32_t type;
    };
    // Each quoted-string prefix carries the type number stored with the value, and the first tag
    // whose prefix matches decides it. The data is the string's UTF-16 units, low byte first, with
    // a trailing NUL.
    static const StringTag stringTags[] = {{"\"", 1}, {"str:\"", 1}, {"str(2):\"", 2}, {"str(7):\"", 7}};
    for (const StringTag& tag : stringTags) {
        if (!startsWith(text, tag.tag)) continue;
        std::u16string units;
        if (parseWineString(text.substr(tag.tag.size()), '"', &units) == 0) return false;
        value->type = tag.type;
        appendUnitsLe(&value->data, units);
        return true;
    }
    if (startsWith(text, "dword:")) {
        text.remove_prefix(6);
        uint32_t number = 0;
        size_t digits = 0;
        // At most eight hex digits are read, and anything after them is not looked at. For
        // example, "dword:0000001f" stores 31 as 1f 00 00 00, low byte first.
        while (digits < text.size() && hexDigit(text[digits]) >= 0) {
            number = number * 16 + static_cast<uint32_t>(hexDigit(text[digits]));
            if (++digits > 8) return false;
        }
        if (digits == 0) return false;
        value->type = 4;
        for (int shift = 0; shift < 32; shift += 8)
            value->data.push_back(static_cast<uint8_t>(number >> shift));
        return true;
    }
    uint32_t type;
    if (startsWith(text, "hex:")) {
        type = 3;
        text.remove_prefix(4);
    } else if (startsWith(text, "hex(")) {
        text.remove_prefix(4);
        type = 0;
        size_t digits = 0;
        while (digits < text.size() && hexDigit(text[digits]) >= 0) {
            type = type * 16 + static_cast<uint32_t>(hexDigit(text[digits]));
            if (++digits > 8) return false;
        }
        if (digits == 0 || !startsWith(text.substr(digits), "):")) return false;
        text.remove_prefix(digits + 2);
    } else {
        return false;
    }
    // A line ending in a backslash continues on the next line of the same LineReader, so those
    // lines are consumed here and never reach walkRegistry's switch. A backslash on the file's
    // last line fails the value.
    for (;;) {
        std::string_view rest;
        if (!parseHexBytes(text, &value->data, &rest)) return false;
        rest = skipSpaces(rest);
        if (rest.empty()) break;
        if (rest.front() != '\\') return false;
        if (!lines->next(&text)) return false;
        text = skipSpaces(text);
    }
    value->type = type;
    return true;
}

void addKeyWithAncestors(WineRegistry* registry, const std::u16string& path) {
    // emplace leaves an existing key and its values alone, so adding "a\b\c" inserts "a" and "a\b"
    // only when they are new.
    for (size_t cut = path.find(u'\\'); cut != std::u16string::npos; cut = path.find(u'\\', cut + 1))
        registry->emplace(path.substr(0, cut), WineRegistryKey{});
    registry->emplace(path, WineRegistryKey{});
}

// Joins the non-empty components of a key path with single backslashes, folded.
std::u16string normaliseKeyPath(std::u16string_view path) {
    std::u16string out;
    size_t start = 0;
    // Empty components from doubled or edge backslashes are dropped, so "Software\\Classes\"
    // becomes "software\classes" and an empty path stays empty.
    while (start <= path.size()) {
        size_t end = path.find(u'\\', start);
        if (end == std::u16string_view::npos) end = path.size();
        if (end > start) {
            if (!out.empty()) out.push_back(u'\\');
            out += foldRegistryName(path.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

} // namespace

// Decodes text up to the unescaped `end` character into UTF-16 and returns how many characters
// were used, counting `end`. It returns 0 when `end` never comes; a found `end` always gives at
// least 1. Example: for ab\"c"x with end '"', the output is ab"c and the return is 6.
size_t parseWineString(std::string_view text, char end, std::u16string* out) {
    out->clear();
    size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == end) return i + 1;
        if (c == '\\' && i + 1 < text.size()) {
            const char e = text[i + 1];
            i += 2;
            switch (e) {
            case 'a':
                out->push_back(u'\a');
                continue;
            case 'b':
                out->push_back(u'\b');
                continue;
            case 'e':
                out->push_back(u'\x1b');
                continue;
            case 'f':
                out->push_back(u'\f');
                continue;
            case 'n':
                out->push_back(u'\n');
                continue;
            case 'r':
                out->push_back(u'\r');
                continue;
            case 't':
                out->push_back(u'\t');
                continue;
            case 'v':
                out->push_back(u'\v');
                continue;
            case 'x': {
                if (i >= text.size() || hexDigit(text[i]) < 0) {
                    out->push_back(u'x'); // Wine's reading of a bare "\x"
                    continue;
                }
                unsigned unit = 0;
                // \x takes one to four hex digits, so "\x41" and "\x0041" give the same unit.
                for (int n = 0; n < 4 && i < text.size() && hexDigit(text[i]) >= 0; ++n, ++i)
                    unit = unit * 16 + static_cast<unsigned>(hexDigit(text[i]));
                out->push_back(static_cast<char16_t>(unit));
                continue;
            }
            default:
                if (e >= '0' && e <= '7') {
                    unsigned unit = static_cast<unsigned>(e - '0');
                    // Octal takes the first digit plus up to two more: "\101" gives one unit, and
                    // a fourth digit stays plain text.
                    for (int n = 0; n < 2 && i < text.size() && text[i] >= '0' && text[i] <= '7'; ++n, ++i)
                        unit = unit * 8 + static_cast<unsigned>(text[i] - '0');
                    out->push_back(static_cast<char16_t>(unit));
                    continue;
                }
                // Any other escaped character stands for itself: \\ \" \] and the like.
                --i;
                break;
            }
        }
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out->push_back(static_cast<char16_t>(byte));
            ++i;
            continue;
        }
        // A UTF-8 sequence in a hand-edited file: decode the run of non-ASCII bytes.
        size_t run = i;
        // A whole run of bytes of 0x80 and above is decoded at once, so a multi-byte sequence is
        // never split.
        while (run < text.size() && static_cast<unsigned char>(text[run]) >= 0x80)
            ++run;
        *out += utf8ToUtf16(text.substr(i, run - i));
        i = run;
    }
    return 0;
}

std::u16string foldRegistryName(std::u16string_view name) {
    std::u16string out(name);
    for (char16_t& unit : out)
        if (unit >= u'A' && unit <= u'Z') unit = static_cast<char16_t>(unit - u'A' + u'a');
    return out;
}

const WineRegistryKey* findWineKey(const WineRegistry& registry, std::u16string_view path) {
    const auto it = registry.find(normaliseKeyPath(path));
    return it == registry.end() ? nullptr : &it->second;
}

namespace {

// Walks the file's lines. `keyLine` is told each key's normalised path and answers whether the
// values that follow are wanted; `value` receives the wanted ones. False: not a Wine registry file.
template <typename KeyLine, typename Value>
bool walkRegistry(std::string_view text, KeyLine keyLine, Value value) {
    LineReader lines(text);
    std::string_view line;
    // The header must be the exact first line, with no leading spaces; LineReader has already
    // removed a trailing '\r'.
    if (!lines.next(&line) || line != "WINE REGISTRY Version 2") return false;
    // Values before the first key line, after a malformed key line, or after a key the caller
    // declines are all skipped.
    bool wanted = false;
    while (lines.next(&line)) {
        line = skipSpaces(line);
        if (line.empty()) continue;
        switch (line.front()) {
        case '[': {
            // "[Software\\Classes\\osu] 1700000000": the name, then the modification time.
            std::u16string name;
            // A malformed key line: its values have nowhere to go.
            wanted = parseWineString(line.substr(1), ']', &name) != 0 && keyLine(normaliseKeyPath(name));
            break;
        }
        case '@':
        case '"': {
            if (!wanted) break;
            std::u16string name;
            std::string_view rest;
            if (line.front() == '@') {
                rest = line.substr(1);
            } else {
                const size_t used = parseWineString(line.substr(1), '"', &name);
                if (used == 0) break;
                rest = line.substr(1 + used);
            }
            rest = skipSpaces(rest);
            if (rest.empty() || rest.front() != '=') break;
            rest = skipSpaces(rest.substr(1));
            WineRegistryData data;
            // Like Wine, a value whose data cannot be read still exists, with type 0 and no data.
            if (!parseValueData(rest, &lines, &data)) data = WineRegistryData{};
            // A later line with the same name replaces the earlier value, in both callers' maps.
            value(foldRegistryName(name), std::move(data));
            break;
        }
        default:
            // "#time=", "#class=", "#link", "#arch=" options, ";" comments, and the continuation
            // lines of values that are not wanted carry nothing needed here.
            break;
        }
    }
    return true;
}

} // namespace

bool parseWineRegistry(std::string_view text, WineRegistry* out) {
    out->clear();
    // The root key exists even when a file has no key lines, so after a successful parse
    // findWineKey finds it for an empty path.
    out->emplace(std::u16string(), WineRegistryKey{}); // the file's root
    // key stays null until the first key line. Values seen before then never reach the value
    // callback, because walkRegistry's wanted flag starts false.
    WineRegistryKey* key = nullptr;
    const bool ok = walkRegistry(
        text,
        [&](const std::u16string& path) {
            addKeyWithAncestors(out, path);
            key = &(*out)[path]; // element pointers survive rehashing
            return true;
        },
        [&](std::u16string name, WineRegistryData data) { key->values[std::move(name)] = std::move(data); });
    // A file without the header leaves the map empty rather than holding only the root.
    if (!ok) out->clear();
    return ok;
}

bool readWineKey(std::string_view text, std::u16string_view path, WineRegistryKey* out) {
    const std::u16string wantedPath = normaliseKeyPath(path);
    // An empty path names the root, which exists in any file that has the header.
    bool exists = wantedPath.empty();
    WineRegistryKey found;
    const bool ok = walkRegistry(
        text,
        [&](const std::u16string& keyPath) {
            // Returning true for every section with this path merges their values, with later ones
            // winning.
            if (keyPath == wantedPath) {
                exists = true;
                return true;
            }
            // A key written only through its subkeys exists all the same.
            if (keyPath.size() > wantedPath.size() &&
                keyPath.compare(0, wantedPath.size(), wantedPath) == 0 && keyPath[wantedPath.size()] == u'\\')
                exists = true;
            return false;
        },
        [&](std::u16string name, WineRegistryData data) { found.values[std::move(name)] = std::move(data); });
    if (!ok || !exists) return false;
    *out = std::move(found);
    return true;
}
