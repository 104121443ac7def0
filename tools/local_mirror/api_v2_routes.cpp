/*
 * Registers the mirror's OAuth token endpoint and its three v2 GET routes on a cpp-httplib server.
 * Each GET route first lets answerWithoutToken turn away a request without a valid bearer token,
 * then copies the query into V2Params and hands it to the catalogue call, which fills the status
 * and JSON body that answer sends. The token endpoint reads its fields from a JSON or form body,
 * passes them to answerTokenRequest, and records that call's fault in the per-thread request
 * trace. The order of registration matters, because the scores route must be matched before the
 * general user route.
 */
#include "local_mirror/api_v2_routes.h"

#include "local_mirror/body_sender.h"

#include <json/json.h>

#include <map>
#include <memory>

namespace {

// Every answer from these routes, the 401 included, carries this content type.
const char jsonType[] = "application/json; charset=utf-8";

// The token request's fields, from a form or a JSON body (the site takes both).
std::map<std::string, std::string> tokenFields(const httplib::Request& req) {
    std::map<std::string, std::string> fields;
    // rfind at position 0 is a prefix test, so "application/json; charset=utf-8" also counts as
    // JSON.
    if (req.get_header_value("Content-Type").rfind("application/json", 0) == 0) {
        Json::CharReaderBuilder builder;
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value value;
        std::string errors;
        // Only string or numeric members are kept, and numbers become their text. A body that
        // fails to parse, or is not an object, gives an empty map without falling back to form
        // parsing.
        if (reader->parse(req.body.data(), req.body.data() + req.body.size(), &value, &errors) &&
            value.isObject())
            for (const std::string& name : value.getMemberNames())
                if (value[name].isString() || value[name].isNumeric()) fields[name] = value[name].asString();
        return fields;
    }
    httplib::Params params;
    // The form body is decoded like a query string. emplace keeps the first value when a name
    // repeats.
    httplib::detail::parse_query_text(req.body, params);
    for (const auto& param : params)
        fields.emplace(param.first, param.second);
    return fields;
}

// A call without a valid bearer token gets what the site sends. True when that is the answer.
bool answerWithoutToken(Mirror& mirror, const httplib::Request& req, httplib::Response& res) {
    const TokenCheck check = mirror.tokens->check(req.get_header_value("Authorization"), steadyMs());
    if (check == TokenCheck::Valid) return false;
    // The reason is stored for the log line. Any result other than Missing or Expired is logged as
    // unknown_token.
    requestTrace().fault = check == TokenCheck::Missing   ? "no_token"
                           : check == TokenCheck::Expired ? "expired_token"
                                                          : "unknown_token";
    res.status = 401;
    res.set_content("{\"authentication\":\"basic\"}", jsonType);
    return true;
}

// A missing query parameter comes back as an empty string. The search cursor arrives under the
// name cursor_string.
V2Params readParams(const httplib::Request& req) {
    V2Params params;
    params.q = req.get_param_value("q");
    params.s = req.get_param_value("s");
    params.m = req.get_param_value("m");
    params.sort = req.get_param_value("sort");
    params.cursor = req.get_param_value("cursor_string");
    params.key = req.get_param_value("key");
    params.mode = req.get_param_value("mode");
    params.limit = req.get_param_value("limit");
    params.offset = req.get_param_value("offset");
    return params;
}

void answer(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_content(body, jsonType);
}

} // namespace

void addApiV2Routes(httplib::Server& server, Mirror& mirror) {
    // The lambdas capture mirror by reference, so it must outlive the server.
    server.Post("/oauth/token", [&mirror](const httplib::Request& req, httplib::Response& res) {
        const Options& options = mirror.options;
        std::string body, fault;
        const int status =
            answerTokenRequest(*mirror.tokens, options.oauthClientId, options.oauthClientSecret,
                               options.tokenSeconds, tokenFields(req), steadyMs(), body, fault);
        // The trace takes answerTokenRequest's fault so that the log line shows why a token
        // request failed.
        requestTrace().fault = fault;
        answer(res, status, body);
    });
    server.Get("/api/v2/beatmapsets/search", [&mirror](const httplib::Request& req, httplib::Response& res) {
        if (answerWithoutToken(mirror, req, res)) return;
        std::string body;
        const int status = searchBeatmapsets(mirror.v2, readParams(req), body);
        answer(res, status, body);
    });
    // The scores route first: the user route's pattern would take ".../scores" as a ruleset.
    server.Get(R"(/api/v2/users/([^/]+)/scores/best)",
               [&mirror](const httplib::Request& req, httplib::Response& res) {
                   if (answerWithoutToken(mirror, req, res)) return;
                   std::string body;
                   // matches[1] is the single path segment between users/ and /scores/best.
                   const int status = userBestScores(mirror.v2, req.matches[1], readParams(req), body);
                   answer(res, status, body);
               });
    server.Get(R"(/api/v2/users/([^/]+)(?:/([^/]+))?)", [&mirror](const httplib::Request& req,
                                                                  httplib::Response& res) {
        if (answerWithoutToken(mirror, req, res)) return;
        std::string body;
        // matches[2] is empty when the path has no second segment, and lookUpUser then receives an
        // empty mode.
        const int status = lookUpUser(mirror.v2, req.matches[1], req.matches[2], readParams(req), body);
        answer(res, status, body);
    });
}
