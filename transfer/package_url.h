// One package mirror's URL of one set: a settings entry (settings/url_template.h) filled in for a
// set and a variant, and the short host name a slot's line shows for the mirror. Builds text only:
// no request, no check of the entry (the settings have checked it).
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "settings/url_template.h"

// "full" for variant 0, "novideo" for 1, "mini" for any other.
const char* variantWord(int32_t packageVariant);
// True for the variants without video (all but full), which {nv:TEXT} serves TEXT for.
bool variantHasNoVideo(int32_t packageVariant);

// The built-in path: "/beatmaps/0/<id>/<word>" below 10000, else
// "/beatmaps/<id / 10000>/<id % 10000, 4 digits>/<word>".
std::string builtInPackagePath(uint32_t setId, int32_t packageVariant);

// The set's URL at `mirror`: a plain base followed by the built-in path, or the template with
// {id}, {word} and {nv:TEXT} filled in. A template without {word} serves mini as its no-video form.
std::string expandPackageUrl(const MirrorUrl& mirror, uint32_t setId, int32_t packageVariant);

// The longest name mirrorHostName gives.
constexpr size_t mirrorHostNameMax = 24;

// The host of a URL for a slot's line: no scheme, user or path; "www." dropped; the port kept (two
// mirrors may differ only there). Past mirrorHostNameMax characters its end is kept after "..",
// where a domain's own name is.
std::string mirrorHostName(std::string_view url);
