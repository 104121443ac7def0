// Package URL shapes other mirrors use, given as templates ("/d/{id}{nv:n}",
// "/beatmaps/download/{word}/{id}",
// "/download/{id}{nv:?nv=1}"): reading a template and telling which set and variant a request asks for.
// It knows nothing of HTTP servers; the package routes register what it matches.
// Threads: any (read once at start-up, then only read).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

// One concrete request shape of a template: the path as a regular expression whose one group is the set
// id, and the query parameters it requires, for one variant.
struct PackageForm {
    std::string pathPattern;
    std::vector<std::pair<std::string, std::string>> query; // key, value; an empty value: absent or empty
    int variant = 0;                                        // mirrorVariantIndex
};

struct PackageTemplate {
    std::string text;
    // Full first; without {word}, the no-video form serves novideo; with neither {word} nor {nv:...}, the
    // one form serves full.
    std::vector<PackageForm> forms;
};

// "{id}" once, in the path; "{word}" (full, novideo, mini) anywhere; "{nv:TEXT}" TEXT for the variants
// without video. The template starts with "/"; a "?" (also inside {nv:...}) begins the query, which holds
// literal key=value pairs. False with a message for anything else.
bool parsePackageTemplate(const std::string& text, PackageTemplate& parsed, std::string& error);

// Which variant a request on `form.pathPattern` asks for: among the template's forms with that path, the
// one whose query holds (the most required pairs wins). -1 when none does. `param` gives a query value
// ("" when absent).
int matchPackageQuery(const PackageTemplate& parsed, const std::string& pathPattern,
                      const std::function<std::string(const std::string&)>& param);
