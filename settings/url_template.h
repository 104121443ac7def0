// What a mirror entry of the settings may say: a plain base (the built-in paths are appended to it)
// or a template with placeholders ({id}, {word}, {nv:TEXT} for packages; {call}, {key} for lists).
// Reads and checks an entry once; does not fill a template in (transfer/package_url.h and
// transfer/list_url.h do) and never sees the API key.
// Threads: any (pure functions).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One piece of a template, in order.
enum class UrlPiece {
    text,    // literal text, as written
    id,      // {id}: the set id
    word,    // {word}: full, novideo or mini
    noVideo, // {nv:TEXT}: TEXT when the variant has no video, else nothing
    call,    // {call}: the list call with its query
    key,     // {key}: the API key, percent-encoded
};

struct UrlSegment {
    UrlPiece piece = UrlPiece::text;
    std::string text; // the literal text, or TEXT of {nv:TEXT}; empty for the others
};

struct MirrorUrl {
    std::string entry;              // as the settings gave it; a plain base loses trailing slashes
    bool isTemplate = false;        // false: a plain base
    bool hasWord = false;           // a package template naming the variant with {word}
    std::vector<UrlSegment> pieces; // a template's pieces; empty for a plain base
};

struct MirrorUrlRead {
    std::optional<MirrorUrl> url;
    // Why the entry is refused: one phrase to follow the entry's name ("must be an http:// or
    // https:// URL", "has an unknown placeholder {ids}"); empty when it is taken.
    std::string problem;
};

// The length of "https://" (8), or with `httpToo` of "http://" (7), at the start of `url` in any
// case of letters; 0 when the URL starts with neither.
size_t urlSchemeLength(std::string_view url, bool httpToo);

// A package mirror entry: a template when it holds {id}, else a plain base. Either is http:// or
// https:// with a host; a template holds only {id}, {word} and {nv:TEXT}, none of them in the host,
// and {id} at least once; a plain base holds no space, query, fragment or brace.
MirrorUrlRead readPackageUrl(std::string_view entry);

// A list source entry: a template when it holds {call}, else a plain base. Either is https:// with
// a host; a template holds {call} once in its path (before any '?') and may hold {key}; a plain
// base holds no space, query, fragment or brace.
MirrorUrlRead readListUrl(std::string_view entry);
