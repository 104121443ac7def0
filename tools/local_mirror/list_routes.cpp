#include "local_mirror/list_routes.h"

#include "local_mirror/body_sender.h"
#include "local_mirror/fault_answers.h"
#include "local_mirror/json_text.h"

#include <openssl/crypto.h>

namespace {

enum class ListCall { Beatmaps, UserBest };

const char jsonType[] = "application/json; charset=utf-8";

// The answer of a list call without faults: status and body. Like the service: a missing or empty
// parameter means no filter (or its default), a malformed one is a 400 with an error object.
int listBody(const Mirror& mirror, const httplib::Request& req, ListCall call, std::string& body) {
    auto invalid = [&body](const char* what) {
        body = std::string("{\"error\":\"invalid ") + what + "\"}";
        return 400;
    };
    const std::string since = req.get_param_value("since"), mode = req.get_param_value("m");
    const std::string user = req.get_param_value("u"), type = req.get_param_value("type");
    int modeNumber = -1;
    UserQuery userQuery;
    if (call == ListCall::Beatmaps) {
        PageQuery query;
        // Some mirrors list a mapper's beatmaps whatever the since; a client walking them by date must
        // notice a page that brings nothing new.
        const bool ignoreSince = mirror.options.ignoreSinceForUsers && !user.empty();
        if (!ignoreSince && !since.empty() && !parseDateTime(since, query.since)) return invalid("since");
        if (!mode.empty() && !parseNumber(mode, 0, 3, modeNumber)) return invalid("m");
        if (!parseUserQuery(user, type, userQuery)) return invalid("type");
        query.mode = modeNumber;
        query.byMapper = !user.empty();
        query.mapper = userQuery;
        query.byBeatmap = !req.get_param_value("b").empty();
        query.beatmapId = req.get_param_value("b");
        body = cataloguePage(mirror.catalogue, query, mirror.options.pageSize);
        return 200;
    }
    // get_user_best: the osu! ruleset unless told otherwise, ten scores unless told, at most a hundred.
    size_t limit = 10;
    const std::string limitText = req.get_param_value("limit");
    modeNumber = 0;
    if (!mode.empty() && !parseNumber(mode, 0, 3, modeNumber)) return invalid("m");
    if (!parseUserQuery(user, type, userQuery)) return invalid("type");
    if (!limitText.empty() && !parseNumber(limitText, size_t(1), SIZE_MAX, limit)) return invalid("limit");
    body = userBestPage(mirror.players, userQuery, modeNumber, std::min<size_t>(limit, 100));
    return 200;
}

// A mirror with a key answers as the service does without a valid one. True when that is the answer.
bool answerWithoutKey(const Mirror& mirror, const httplib::Request& req, httplib::Response& res) {
    const std::string& expected = mirror.options.apiKey;
    if (expected.empty()) return false;
    const std::string given = req.get_param_value("k");
    if (given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0)
        return false;
    requestTrace().fault = given.empty() ? "no_key" : "wrong_key";
    res.status = 401;
    res.set_content("{\"error\":\"Please provide a valid API key.\"}", jsonType);
    return true;
}

void serveList(Mirror& mirror, const httplib::Request& req, httplib::Response& res, ListCall call) {
    if (answerWithoutKey(mirror, req, res)) return;
    const bool hasSince = req.has_param("since"), hasMode = req.has_param("m");
    const std::string since = req.get_param_value("since"), mode = req.get_param_value("m");
    const FaultRule rule = mirror.faults->pickList(hasSince, since, hasMode, mode);
    if (answerWithFaultPage(rule, res)) return;
    switch (rule.kind) {
    case FaultKind::Error:
        res.status = rule.status ? rule.status : 200;
        res.set_content("{\"error\":" + jsonString(rule.message) + "}", jsonType);
        return;
    case FaultKind::Empty:
        res.status = rule.status ? rule.status : 200;
        res.set_content("[]", jsonType);
        return;
    case FaultKind::Body:
        res.status = rule.status ? rule.status : 200;
        res.set_content(rule.body, rule.contentType);
        return;
    default:
        break;
    }

    std::string body;
    const int status = listBody(mirror, req, call, body);
    if (status != 200) {
        res.status = status;
        res.set_content(body, jsonType);
        return;
    }
    res.status = rule.status ? rule.status : 200;
    if (rule.kind == FaultKind::Cut)
        body.resize(rule.cutBytes >= 0 ? std::min<size_t>(static_cast<size_t>(rule.cutBytes), body.size())
                                       : body.size() / 2);
    if (rule.kind == FaultKind::None || rule.kind == FaultKind::Cut) {
        res.set_content(body, jsonType);
        return;
    }
    Framing framing = Framing::Length;
    const BodyPlan plan =
        faultBodyPlan(rule, std::make_shared<const std::string>(std::move(body)), req, framing);
    sendBody(res, jsonType, plan, framing);
}

} // namespace

void addListRoutes(httplib::Server& server, Mirror& mirror) {
    // Routes are regular expressions: the list path is taken literally.
    std::string base;
    for (const char c : mirror.options.listPath) {
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos) base.push_back('\\');
        base.push_back(c);
    }
    server.Get(base + "/get_beatmaps", [&mirror](const httplib::Request& req, httplib::Response& res) {
        serveList(mirror, req, res, ListCall::Beatmaps);
    });
    server.Get(base + "/get_user_best", [&mirror](const httplib::Request& req, httplib::Response& res) {
        serveList(mirror, req, res, ListCall::UserBest);
    });
}
