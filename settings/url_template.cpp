#include "settings/url_template.h"

namespace {

enum class Use { packages, lists };

// The same phrase also reports spaces, control bytes, '?' and '#', not only a bad scheme or a
// missing host.
std::string schemeRule(Use use) {
    return use == Use::lists ? "must be an https:// URL" : "must be an http:// or https:// URL";
}

// The length of the scheme and "://" when it is one `use` takes; 0 otherwise.
size_t schemeLength(std::string_view url, Use use) {
    return urlSchemeLength(url, use == Use::packages);
}

// Treats space, every byte below it and DEL as unusable. The cast to unsigned keeps bytes of 0x80
// and above out of the range, since as signed chars they would be negative and pass the <= test.
bool isControlOrSpace(char c) {
    const unsigned char byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7f;
}

// A failed read: url stays empty, so callers can test either url or problem.
MirrorUrlRead refused(std::string problem) {
    MirrorUrlRead read;
    read.problem = std::move(problem);
    return read;
}

// A plain base: the scheme, a host, and a path that the built-in paths are appended to.
MirrorUrlRead readBase(std::string_view entry, Use use) {
    std::string url(entry);
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    const size_t scheme = schemeLength(url, use);
    if (scheme == 0 || url.size() <= scheme || url[scheme] == '/') return refused(schemeRule(use));
    for (const char c : url)
        if (isControlOrSpace(c) || c == '?' || c == '#') return refused(schemeRule(use));
    // A base only gets here without the exact placeholder text, so any brace is refused with a
    // message naming the placeholder that would make it a template.
    if (url.find_first_of("{}") != std::string::npos)
        return refused(use == Use::packages ? "needs {id} after the host" : "needs {call} after the host");
    MirrorUrlRead read;
    read.url = MirrorUrl{url, false, false, {}};
    return read;
}

// Unlike readBase, the entry is not trimmed, and '?' is allowed because a template may carry its
// own query.
MirrorUrlRead readTemplate(std::string_view entry, Use use) {
    const size_t scheme = schemeLength(entry, use);
    if (scheme == 0 || entry.size() <= scheme || entry[scheme] == '/') return refused(schemeRule(use));
    for (const char c : entry)
        if (isControlOrSpace(c) || c == '#') return refused(schemeRule(use));
    // The host ends at the first '/' or '?' after the scheme; no placeholder may be part of it,
    // or the connection itself would depend on the set.
    const size_t hostEnd = entry.find_first_of("/?", scheme);
    const size_t firstBrace = entry.find_first_of("{}", scheme);
    if (hostEnd == std::string_view::npos || firstBrace < hostEnd)
        return refused(use == Use::packages ? "needs {id} after the host" : "needs {call} after the host");

    MirrorUrl url;
    url.entry = std::string(entry);
    url.isTemplate = true;
    // Counted so that packages need {id} at least once and lists need {call} exactly once.
    int ids = 0;
    int calls = 0;
    std::string text;
    // Literal characters gather until a placeholder or the end, so a run becomes one text piece
    // and no empty text piece is pushed.
    const auto flushText = [&] {
        if (!text.empty()) url.pieces.push_back({UrlPiece::text, text});
        text.clear();
    };
    for (size_t at = 0; at < entry.size();) {
        const char c = entry[at];
        // Only a stray '}' gets here: the closing brace of a placeholder is skipped by at = close
        // + 1.
        if (c == '}') return refused("has an unbalanced brace");
        if (c != '{') {
            text.push_back(c);
            ++at;
            continue;
        }
        const size_t close = entry.find('}', at + 1);
        const size_t nested = entry.find('{', at + 1);
        // Refuses a '{' with no '}' after it, and "{a{b}", where another '{' comes before the
        // close. A nested value of npos means there is no further '{'.
        if (close == std::string_view::npos || nested < close) return refused("has an unbalanced brace");
        // For "{nv:x}" starting at index 5, close is 10 and name is substr(6, 4), "nv:x".
        const std::string_view name = entry.substr(at + 1, close - at - 1);
        // Text before the placeholder is emitted first so the pieces keep the entry's order.
        flushText();
        if (use == Use::packages && name == "id") {
            url.pieces.push_back({UrlPiece::id, {}});
            ++ids;
        } else if (use == Use::packages && name == "word") {
            url.pieces.push_back({UrlPiece::word, {}});
            url.hasWord = true;
        } else if (use == Use::packages && name.substr(0, 3) == "nv:") {
            // The rest of the name becomes the piece's text and may be empty, as in {nv:}. The
            // brace checks keep '{' and '}' out of it.
            url.pieces.push_back({UrlPiece::noVideo, std::string(name.substr(3))});
        } else if (use == Use::lists && name == "call") {
            // The call brings its own query: before a '?' of the template it still starts one.
            if (entry.find('?') < at) return refused("has {call} after its query");
            url.pieces.push_back({UrlPiece::call, {}});
            ++calls;
        } else if (use == Use::lists && name == "key") {
            url.pieces.push_back({UrlPiece::key, {}});
        } else {
            // Covers misspelt names and placeholders of the other kind, such as {call} in a
            // package entry.
            return refused("has an unknown placeholder {" + std::string(name) + "}");
        }
        at = close + 1;
    }
    flushText();
    // Reached through readListUrl, the entry holds {call} as a whole placeholder, so calls is at
    // least 1 here.
    if (use == Use::lists && calls != 1) return refused("has {call} more than once");
    if (use == Use::packages && ids == 0) return refused("needs {id} after the host");
    MirrorUrlRead read;
    read.url = std::move(url);
    return read;
}

} // namespace

size_t urlSchemeLength(std::string_view url, bool httpToo) {
    const auto startsWithNoCase = [url](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    if (startsWithNoCase("https://")) return 8;
    if (httpToo && startsWithNoCase("http://")) return 7;
    return 0;
}

MirrorUrlRead readPackageUrl(std::string_view entry) {
    // The choice rests on the exact text "{id}": an entry holding only {word}, or "{Id}", goes to
    // readBase and is refused for its brace.
    if (entry.find("{id}") == std::string_view::npos) return readBase(entry, Use::packages);
    return readTemplate(entry, Use::packages);
}

MirrorUrlRead readListUrl(std::string_view entry) {
    // Same choice for lists on the exact text "{call}"; a lone {key} makes readBase refuse the
    // entry.
    if (entry.find("{call}") == std::string_view::npos) return readBase(entry, Use::lists);
    return readTemplate(entry, Use::lists);
}
