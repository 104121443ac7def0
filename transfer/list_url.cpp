/*
 * Builds the URL of one list call at one list source and hides the API key in text that will be
 * printed. A plain base only gets "/ppy/<call>" appended. A template's segments are filled with
 * the call and the percent-encoded key, and joinQueries then merges their queries into one.
 * hideKey removes the key in its upper-hex, lower-hex and raw forms, and keyHidden does the same
 * using the key from the mirror settings.
 */
#include "transfer/list_url.h"

#include "settings/mirror_settings.h"

namespace {

// Keeps unreserved bytes and writes each other byte as '%' plus two digits from `hex`, so the
// table's case decides the output: byte 0x20 gives "%20".
std::string encodedWith(std::string_view text, const char* hex) {
    std::string out;
    for (const char c : text) {
        // The unsigned cast makes a byte above 0x7F shift to a nibble of 8 to 15 rather than a
        // sign-extended index into `hex`.
        const unsigned char byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 15]);
        }
    }
    return out;
}

void replaceAll(std::string* text, const std::string& what, std::string_view with) {
    if (what.empty()) return;
    // Each search resumes after the inserted text, so a replacement holding `what` is never
    // rescanned: "k=ab&ab" with "***" becomes "k=***&***". An empty `what` returns earlier because
    // it would match everywhere.
    for (size_t at = text->find(what); at != std::string::npos; at = text->find(what, at + with.size()))
        text->replace(at, what.size(), with);
}

// One query however the template and the call split it between them.
void joinQueries(std::string* url) {
    const size_t scheme = url->find("://");
    // The path starts at the first '/' after "://", so an '&' in the host part is never taken as
    // the query's start.
    const size_t pathStart = url->find('/', scheme == std::string::npos ? 0 : scheme + 3);
    const size_t query = url->find('?');
    if (query == std::string::npos) {
        const size_t ampersand =
            pathStart == std::string::npos ? std::string::npos : url->find('&', pathStart);
        // With no '?', "h/api/get_beatmaps&k=K" becomes "h/api/get_beatmaps?k=K"; without a path
        // nothing changes.
        if (ampersand != std::string::npos) (*url)[ampersand] = '?';
        return;
    }
    for (size_t at = url->find('?', query + 1); at != std::string::npos; at = url->find('?', at + 1))
        (*url)[at] = '&';
    // "get_beatmaps?" before "&k=..." or a template's "?&": no empty parameter between them.
    std::string joined = url->substr(0, query + 1);
    // After the extra '?' have become '&', repeated separators collapse: "a?m=0?&k=K" gives
    // "a?m=0&&k=K" and then "a?m=0&k=K".
    for (size_t at = query + 1; at < url->size(); ++at) {
        const char c = (*url)[at];
        if (c == '&' && (joined.back() == '&' || joined.back() == '?')) continue;
        joined.push_back(c);
    }
    // `joined` holds at least the '?', so back() is defined. "h/get_beatmaps?" loses its empty
    // query.
    if (joined.back() == '&' || joined.back() == '?') joined.pop_back();
    *url = std::move(joined);
}

} // namespace

std::string urlEncoded(std::string_view text) {
    return encodedWith(text, "0123456789ABCDEF");
}

std::string listCallUrl(const MirrorUrl& source, std::string_view call, std::string_view apiKey) {
    // A plain base carries no key, so no query merging is needed.
    if (!source.isTemplate) return source.entry + "/ppy/" + std::string(call);
    std::string url;
    for (const UrlSegment& segment : source.pieces) {
        switch (segment.piece) {
        case UrlPiece::text:
            url += segment.text;
            break;
        case UrlPiece::call:
            url += call;
            break;
        case UrlPiece::key:
            url += urlEncoded(apiKey);
            break;
        case UrlPiece::id:
        case UrlPiece::word:
        case UrlPiece::noVideo:
            break; // package placeholders; the settings refuse them in a list entry
        }
    }
    joinQueries(&url);
    return url;
}

std::string hideKey(std::string_view text, std::string_view apiKey) {
    std::string hidden(text);
    if (apiKey.empty()) return hidden;
    // The encoded forms first: the raw key may be a part of them, never the other way round.
    replaceAll(&hidden, encodedWith(apiKey, "0123456789ABCDEF"), "***");
    replaceAll(&hidden, encodedWith(apiKey, "0123456789abcdef"), "***");
    // For a key of only unreserved bytes, all three forms are equal; the first pass replaces it
    // and the later passes find nothing, because "***" cannot hold the key.
    replaceAll(&hidden, std::string(apiKey), "***");
    return hidden;
}

std::string keyHidden(std::string_view text) {
    return hideKey(text, mirrorSettings().apiKey);
}
