/*
 * Turns a --package-path template into concrete request shapes and later tells which variant a
 * request asks for. parsePackageTemplate expands the template once for each of variants 0 to 2
 * through expand, which fills {word} and {nv:...} but keeps {id}. makeForm then splits each
 * expansion at its first "?" into a path regex that captures the id and a list of literal query
 * pairs. Identical shapes are kept once, so the lowest variant producing a shape owns it.
 * matchPackageQuery takes the forms sharing a matched path pattern and picks the one whose query
 * pairs all hold, preferring more pairs.
 */
#include "local_mirror/package_template.h"

#include "local_mirror/package_bytes.h"

#include <algorithm>

namespace {

std::string regexEscape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        // Each regex metacharacter gets a backslash, so literal text such as "." matches only
        // itself.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// The template with {word} and {nv:...} filled in for one variant; {id} stays.
bool expand(const std::string& text, int variant, std::string& out, bool& hasWord, std::string& error) {
    out.clear();
    size_t ids = 0;
    for (size_t i = 0; i < text.size();) {
        // A "}" is only seen here outside a placeholder, because placeholder text is skipped up to
        // its first "}"; so {nv:...} text cannot itself contain "}".
        if (text[i] == '}') {
            error = "a \"}\" without its \"{\"";
            return false;
        }
        if (text[i] != '{') {
            out.push_back(text[i++]);
            continue;
        }
        const size_t close = text.find('}', i);
        if (close == std::string::npos) {
            error = "a \"{\" without its \"}\"";
            return false;
        }
        const std::string name = text.substr(i + 1, close - i - 1);
        if (name == "id") {
            ++ids;
            out += "{id}";
        } else if (name == "word") {
            hasWord = true;
            out += mirrorVariantWord(variant);
        } else if (name.rfind("nv:", 0) == 0 && name.size() > 3) {
            if (variant != 0) out += name.substr(3);
        } else {
            error = "unknown placeholder {" + name + "}";
            return false;
        }
        i = close + 1;
    }
    // This counts {id} anywhere, including after "?"; makeForm then rejects one in the query.
    if (ids != 1) {
        error = "needs {id} exactly once";
        return false;
    }
    return true;
}

bool makeForm(const std::string& expanded, int variant, PackageForm& form, std::string& error) {
    const size_t question = expanded.find('?');
    const std::string path = expanded.substr(0, question);
    const size_t id = path.find("{id}");
    if (id == std::string::npos) {
        error = "{id} belongs in the path, before any \"?\"";
        return false;
    }
    form.variant = variant;
    form.pathPattern =
        regexEscape(path.substr(0, id)) + "([1-9][0-9]{0,9})" + regexEscape(path.substr(id + 4));
    if (question == std::string::npos) return true;
    const std::string query = expanded.substr(question + 1);
    // The "<=" visits a final empty segment; empty pairs from "&&" or a trailing "&" are skipped,
    // and a pair without "=" gets an empty value.
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        if (!pair.empty()) {
            const size_t equals = pair.find('=');
            form.query.emplace_back(pair.substr(0, equals),
                                    equals == std::string::npos ? "" : pair.substr(equals + 1));
            if (form.query.back().first.empty()) {
                error = "a query parameter without a name";
                return false;
            }
        }
        start = end + 1;
    }
    return true;
}

} // namespace

bool parsePackageTemplate(const std::string& text, PackageTemplate& parsed, std::string& error) {
    parsed = PackageTemplate();
    parsed.text = text;
    auto fail = [&](const std::string& why) {
        error = "package path " + text + ": " + why;
        return false;
    };
    if (text.empty() || text[0] != '/') return fail("must start with \"/\"");
    bool hasWord = false;
    std::string expanded, why;
    // hasWord is set during variant 0 and stays set, so the break at variant 2 fires only for
    // templates without {word}; "/d/{id}{nv:n}" thus yields forms for variants 0 and 1.
    for (int variant = 0; variant < 3; ++variant) {
        if (!expand(text, variant, expanded, hasWord, why)) return fail(why);
        // Without {word}, mini has no form of its own: the no-video form serves novideo.
        if (variant == 2 && !hasWord) break;
        PackageForm form;
        if (!makeForm(expanded, variant, form, why)) return fail(why);
        // A template without {word} or {nv:...} has one shape for every variant: it serves full.
        const bool same =
            std::any_of(parsed.forms.begin(), parsed.forms.end(), [&form](const PackageForm& other) {
                return other.pathPattern == form.pathPattern && other.query == form.query;
            });
        // Keeping only the first of equal shapes means "/download/{id}" ends with a single form of
        // variant 0.
        if (!same) parsed.forms.push_back(std::move(form));
    }
    return true;
}

int matchPackageQuery(const PackageTemplate& parsed, const std::string& pathPattern,
                      const std::function<std::string(const std::string&)>& param) {
    int best = -1;
    size_t bestPairs = 0;
    for (const PackageForm& form : parsed.forms) {
        if (form.pathPattern != pathPattern) continue;
        bool holds = true;
        for (const auto& pair : form.query)
            holds = holds && param(pair.first) == pair.second;
        // For "/download/{id}{nv:?nv=1}" a request with nv=1 satisfies both forms and variant 1
        // wins on one pair; without nv only variant 0 holds. On equal pair counts the earlier form
        // stays.
        if (holds && (best < 0 || form.query.size() > bestPairs)) {
            best = form.variant;
            bestPairs = form.query.size();
        }
    }
    // Also -1 when no form has this path pattern.
    return best;
}
