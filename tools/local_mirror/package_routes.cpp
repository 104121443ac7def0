/*
 * Registers the mirror's package routes on one server: templated paths, the built-in
 * /beatmaps/<high>/<low>/<word> path and /d/ on the list and TLS servers, and /d/ and /storage/ on
 * the alternate one. Each handler except /storage/ first passes through answerWithRateLimit, then
 * parses the set id and variant, then calls servePackage. servePackage checks the catalogue and
 * missing list, picks a fault rule, and answers with a fault page, a redirect or the cached
 * package bytes. PackageAnswer carries the per-route choices: whether faults apply, whether to
 * redirect to storage, and the scheme for redirects back to the same server.
 */
#include "local_mirror/package_routes.h"

#include "local_mirror/body_sender.h"
#include "local_mirror/fault_answers.h"
#include "local_mirror/package_bytes.h"

#include <algorithm>

namespace {

// Rows are indexed by the RateHeaderStyle value (Canonical 0, Lower 1, AllLower 2); columns are
// limit, remaining and reset.
const char* const rateHeaderNames[][3] = {
    {"X-RateLimit-Limit", "X-RateLimit-Remaining", "X-RateLimit-Reset"},
    {"X-Ratelimit-Limit", "X-Ratelimit-Remaining", "X-Ratelimit-Reset"},
    {"x-ratelimit-limit", "x-ratelimit-remaining", "x-ratelimit-reset"},
};

// The rate limit, ahead of everything else a package request meets: every answer of a limited mirror
// carries the rate headers, and a refusal or ban is the answer. True when it is.
bool answerWithRateLimit(Mirror& mirror, const httplib::Request& req, httplib::Response& res) {
    if (!mirror.limiter->enabled()) return false;
    const Options& options = mirror.options;
    // The decision is keyed by the client's address and the steady clock in milliseconds.
    const RateDecision decision = mirror.limiter->decide(req.remote_addr, steadyMs());
    const char* const* names = rateHeaderNames[static_cast<int>(options.rateHeaders)];
    res.set_header(names[0], std::to_string(decision.limit));
    res.set_header(names[1], std::to_string(decision.remaining));
    if (options.sendRateReset) res.set_header(names[2], std::to_string(decision.resetSeconds));
    // Floored at 1 so Retry-After and the message never say 0 s; a resetSeconds of 0 gives a wait
    // of 1.
    const int64_t wait = std::max<int64_t>(1, decision.resetSeconds);
    switch (decision.verdict) {
    case RateVerdict::Allowed:
        return false;
    case RateVerdict::Limited:
        requestTrace().fault = "rate_limit";
        requestTrace().firstRefusal = decision.firstRefusal;
        res.status = 429;
        if (options.sendRetryAfter) res.set_header("Retry-After", std::to_string(wait));
        // The window is shown in whole seconds by truncation, so a 1500 ms window reads as "1 s".
        res.set_content("Too many requests: at most " + std::to_string(decision.limit) + " packages per " +
                            std::to_string(options.rateLimit.windowMs / 1000) + " s. Wait " +
                            std::to_string(wait) + " s; asking sooner gets you banned.\n",
                        "text/plain");
        return true;
    case RateVerdict::Banned:
        requestTrace().fault = "banned";
        // The ban message uses resetSeconds as it is, without the floor of 1.
        res.status = 418;
        res.set_content("Banned for asking during the wait; try again in " +
                            std::to_string(decision.resetSeconds) + " s.\n",
                        "text/plain");
        return true;
    }
    // Reached only for a verdict outside the three handled cases.
    return false;
}

// "/beatmaps/0/<id>" for ids below 10000, "/beatmaps/<id / 10000>/<id % 10000, four digits>" otherwise.
bool parsePackagePath(const std::string& high, const std::string& low, uint32_t& setId) {
    // Rejects empty text and leading zeros, except for the text "0" itself.
    auto plain = [](const std::string& text) { return !text.empty() && (text == "0" || text[0] != '0'); };
    uint32_t a = 0, b = 0;
    // Ids below 10000 must use "0" as the high part, e.g. "0"/"42" gives 42, while "0"/"0042"
    // fails on its leading zero.
    if (high == "0") {
        if (!plain(low) || !parseNumber<uint32_t>(low, 1, 9999, b)) return false;
        setId = b;
        return true;
    }
    // The low part must be exactly four digits: "12"/"0345" gives 120345, but "12"/"345" fails.
    if (!plain(high) || low.size() != 4 || !parseNumber<uint32_t>(high, 1, 214748, a) ||
        !parseNumber<uint32_t>(low, 0, 9999, b))
        return false;
    const uint64_t id = static_cast<uint64_t>(a) * 10000 + b;
    // The high bound alone still allows 214748/9999 = 2147489999, so this keeps ids within
    // 2147483647.
    if (id > 2147483647u) return false;
    setId = static_cast<uint32_t>(id);
    return true;
}

// How a package request is answered beside the set and variant it asks for.
struct PackageAnswer {
    bool withFaults = true;
    bool toStorage = false; // a 302 to the storage address instead of the bytes (when no fault applies)
    const char* scheme = "http";
};

void servePackage(Mirror& mirror, const httplib::Request& req, httplib::Response& res, uint32_t setId,
                  int variant, const PackageAnswer& answer) {
    const auto set = mirror.catalogue.sets.find(setId);
    // Unknown or unavailable sets get a bare 404 with no fault trace.
    if (set == mirror.catalogue.sets.end() || !set->second.available) {
        res.status = 404;
        return;
    }
    // Sets drawn as missing also 404, but are marked "missing" in the request trace.
    if (mirror.missing.count(setId)) {
        requestTrace().fault = "missing";
        res.status = 404;
        return;
    }
    // With faults off, a default FaultRule is used instead of asking the fault table.
    const FaultRule rule = answer.withFaults ? mirror.faults->pickPackage(setId, variant) : FaultRule();
    // A fault page ends the request here; other kinds go on to the redirect handling below.
    if (answerWithFaultPage(rule, res)) return;
    const std::string word = mirrorVariantWord(variant);
    const std::string origin = std::string(answer.scheme) + "://127.0.0.1:";
    const std::string altOrigin = "http://127.0.0.1:" + std::to_string(mirror.altPort);
    switch (rule.kind) {
    case FaultKind::Redirect:
        // With no explicit location, a "port" target points at the alternate server's /d/ path,
        // and any other target points back at this server's port using the route's scheme; the
        // status falls back to 302 when the rule gives 0.
        res.set_redirect(rule.location.empty()
                             ? (rule.to == "port" ? altOrigin : origin + std::to_string(req.local_port)) +
                                   "/d/" + std::to_string(setId) + "/" + word
                             : rule.location,
                         rule.status ? rule.status : 302);
        return;
    case FaultKind::RedirectLoop:
        // Redirects to the exact target that was requested, so a client that follows it loops.
        res.set_redirect(origin + std::to_string(req.local_port) + req.target,
                         rule.status ? rule.status : 302);
        return;
    case FaultKind::None:
        if (answer.toStorage) {
            res.set_redirect(altOrigin + "/storage/" + std::to_string(setId) + "/" + word, 302);
            return;
        }
        break;
    default:
        break;
    }

    // framing starts as Length and is passed by reference to faultBodyPlan with the rule, so a
    // fault can choose how sendBody frames the bytes. The bytes come from the shared cache, sized
    // from the catalogue's fullBytes.
    Framing framing = Framing::Length;
    const BodyPlan plan =
        faultBodyPlan(rule, mirror.packages.get(setId, variant, set->second.fullBytes), req, framing);
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"" + std::to_string(setId) + ".osz\"");
    sendBody(res, "application/x-osu-beatmap-archive", plan, framing);
}

// The id and word of the plain /d/ and /storage/ paths.
bool readIdAndWord(const httplib::Request& req, uint32_t& setId, int& variant) {
    // The route regex already restricts the characters, but ten digits can exceed 2147483647, so
    // parseNumber still enforces the bound.
    variant = mirrorVariantIndex(req.matches[2]);
    return variant >= 0 && parseNumber<uint32_t>(req.matches[1], 1, 2147483647u, setId);
}

void addTemplateRoutes(httplib::Server& server, Mirror& mirror, const PackageAnswer& answer) {
    // The handlers capture shape by reference into packageTemplates, so that vector must not
    // change after the routes are registered.
    for (const PackageTemplate& shape : mirror.packageTemplates) {
        std::vector<std::string> paths;
        // Several forms can share one path pattern; one route is registered per distinct pattern,
        // and matchPackageQuery picks the variant from the query parameters.
        for (const PackageForm& form : shape.forms)
            if (std::find(paths.begin(), paths.end(), form.pathPattern) == paths.end())
                paths.push_back(form.pathPattern);
        for (const std::string& path : paths) {
            server.Get(path,
                       [&mirror, &shape, path, answer](const httplib::Request& req, httplib::Response& res) {
                           if (answerWithRateLimit(mirror, req, res)) return;
                           uint32_t setId = 0;
                           const int variant = matchPackageQuery(shape, path, [&req](const std::string& key) {
                               return req.get_param_value(key.c_str());
                           });
                           if (variant < 0 || !parseNumber<uint32_t>(req.matches[1], 1, 2147483647u, setId)) {
                               res.status = 404;
                               return;
                           }
                           servePackage(mirror, req, res, setId, variant, answer);
                       });
        }
    }
}

} // namespace

void addPackageRoutes(httplib::Server& server, Mirror& mirror, PackageServer kind) {
    // The alternate server gets only /d/ and /storage/.
    if (kind != PackageServer::Alt) {
        PackageAnswer answer;
        answer.scheme = kind == PackageServer::Tls ? "https" : "http";
        // The templates come first: the built-in path's pattern would take "/beatmaps/download/full/1".
        answer.toStorage = mirror.options.packageRedirect;
        addTemplateRoutes(server, mirror, answer);
        // The built-in path always serves bytes or faults and never redirects to storage.
        answer.toStorage = false;
        server.Get(R"(/beatmaps/([^/]+)/([^/]+)/([^/]+))",
                   [&mirror, answer](const httplib::Request& req, httplib::Response& res) {
                       if (answerWithRateLimit(mirror, req, res)) return;
                       uint32_t setId = 0;
                       const int variant = mirrorVariantIndex(req.matches[3]);
                       if (variant < 0 || !parsePackagePath(req.matches[1], req.matches[2], setId)) {
                           res.status = 404;
                           return;
                       }
                       servePackage(mirror, req, res, setId, variant, answer);
                   });
    }
    // Where redirect faults point: the plain package, never a fault.
    PackageAnswer plain;
    plain.withFaults = false;
    // servePlain itself does no rate check: /d/ adds one and /storage/ does not.
    const auto servePlain = [&mirror, plain](const httplib::Request& req, httplib::Response& res) {
        uint32_t setId = 0;
        int variant = 0;
        if (!readIdAndWord(req, setId, variant)) {
            res.status = 404;
            return;
        }
        servePackage(mirror, req, res, setId, variant, plain);
    };
    // Up to ten digits and any lowercase word match here; readIdAndWord answers 404 for an
    // out-of-range id or an unknown word.
    server.Get(R"(/d/([1-9][0-9]{0,9})/([a-z]+))",
               [&mirror, servePlain](const httplib::Request& req, httplib::Response& res) {
                   if (answerWithRateLimit(mirror, req, res)) return;
                   servePlain(req, res);
               });
    if (kind != PackageServer::Alt) return;
    // The storage address --package-redirect points to: another host in real life, so the mirror's limit
    // has already counted the request that was redirected here.
    server.Get(R"(/storage/([1-9][0-9]{0,9})/([a-z]+))", servePlain);
}
