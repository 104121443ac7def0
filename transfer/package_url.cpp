/*
 * Turns a mirror entry into one set's package URL and turns any URL into a short host name. A
 * plain entry gets builtInPackagePath appended, while a template is filled piece by piece.
 * variantWord and variantHasNoVideo decide the pieces that depend on the variant.
 */
#include "transfer/package_url.h"

#include <cinttypes>
#include <cstdio>

const char* variantWord(int32_t packageVariant) {
    if (packageVariant == 0) return "full";
    if (packageVariant == 1) return "novideo";
    return "mini";
}

bool variantHasNoVideo(int32_t packageVariant) {
    return packageVariant != 0;
}

std::string builtInPackagePath(uint32_t setId, int32_t packageVariant) {
    char path[64];
    const char* word = variantWord(packageVariant);
    // Sets below 10000 go under folder 0, and larger ids split into id / 10000 and a four-digit
    // remainder: 123456 with variant 0 gives "/beatmaps/12/3456/full", and 42 with variant 1 gives
    // "/beatmaps/0/42/novideo".
    if (setId < 10000)
        std::snprintf(path, sizeof path, "/beatmaps/0/%" PRIu32 "/%s", setId, word);
    else
        std::snprintf(path, sizeof path, "/beatmaps/%" PRIu32 "/%04" PRIu32 "/%s", setId / 10000,
                      setId % 10000, word);
    return path;
}

std::string expandPackageUrl(const MirrorUrl& mirror, uint32_t setId, int32_t packageVariant) {
    if (!mirror.isTemplate) return mirror.entry + builtInPackagePath(setId, packageVariant);
    std::string url;
    for (const UrlSegment& segment : mirror.pieces) {
        switch (segment.piece) {
        case UrlPiece::text:
            url += segment.text;
            break;
        case UrlPiece::id:
            url += std::to_string(setId);
            break;
        case UrlPiece::word:
            url += variantWord(packageVariant);
            break;
        case UrlPiece::noVideo:
            // The text is added for variant 1 and every other non-zero variant, and dropped for
            // variant 0.
            if (variantHasNoVideo(packageVariant)) url += segment.text;
            break;
        case UrlPiece::call:
        case UrlPiece::key:
            break; // list placeholders; the settings refuse them in a package entry
        }
    }
    return url;
}

std::string mirrorHostName(std::string_view url) {
    const size_t scheme = url.find("://");
    if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
    url = url.substr(0, url.find_first_of("/?#"));
    const size_t user = url.rfind('@');
    // The user part is cut only after the path is gone, so an '@' in a path or query is never
    // taken for one.
    if (user != std::string_view::npos) url.remove_prefix(user + 1);
    std::string host(url);
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (host.compare(0, 4, "www.") == 0 && host.size() > 4) host.erase(0, 4);
    // A longer host keeps its last 22 characters behind "..", so the result is exactly 24
    // characters.
    if (host.size() > mirrorHostNameMax) host = ".." + host.substr(host.size() - (mirrorHostNameMax - 2));
    return host;
}
