/*
 * Obtains and caches an OAuth client-credentials access token. current hands back the held token
 * until its renewal time. After that, requestToken posts the client's form to apiV2Url +
 * "/oauth/token" through the injected fetch, reads the JSON answer and stores the token and its
 * renewal time under lock_. invalidate drops a token a caller saw refused, so the next current
 * asks again, and every failure is logged with the secret masked.
 */
#include "transfer/oauth_token.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>

#include "platform/log.h"
#include "settings/json_text.h"

namespace {

// A token is renewed this long before it expires, but at most half its lifetime early.
constexpr int64_t renewalMarginMs = 60000;
// A token whose answer names no lifetime is renewed after this long.
constexpr int64_t assumedLifetimeSeconds = 3600;
// Longer lifetimes are taken as this (a day): no overflow from a wild number.
constexpr int64_t longestLifetimeSeconds = 366LL * 24 * 3600;

// An array or a scalar counts as a parse failure, so the find calls below only ever run on an
// object.
bool parseJsonObject(const std::string& text, Json::Value* value) {
    return parseJsonText(text, value, answerJsonRules) && value->isObject();
}

void printFailure(const OAuthClient& client, const TokenResult& result) {
    const char* why = result.outcome == TokenOutcome::authFailed ? "the site refused the client id and secret"
                      : result.outcome == TokenOutcome::badAnswer ? "the answer held no token"
                                                                  : "no usable answer";
    logLine("api: token from %s/oauth/token: %s (HTTP %ld, %s; client %s, secret %s)",
            client.apiV2Url.c_str(), why, result.status, httpErrorName(result.answer.error),
            client.clientId.c_str(), maskedSecret(client.clientSecret).c_str());
}

} // namespace

std::string authorizationLine(const std::string& accessToken) {
    return "Authorization: Bearer " + accessToken;
}

// Only the secret's length reaches the log. 48 bytes fit the text for any size_t length.
std::string maskedSecret(std::string_view secret) {
    char text[48];
    std::snprintf(text, sizeof text, "<hidden, %zu characters>", secret.size());
    return text;
}

std::string tokenRequestForm(const OAuthClient& client) {
    return "client_id=" + formEncoded(client.clientId) +
           "&client_secret=" + formEncoded(client.clientSecret) +
           "&grant_type=client_credentials&scope=public";
}

OAuthToken::OAuthToken(OAuthClient client, HttpFetch fetch, MonotonicClock clock)
    : client_(std::move(client)), fetch_(std::move(fetch)), clock_(std::move(clock)) {}

TokenResult OAuthToken::current() {
    // The clock is read before taking the lock, which is then held only for the check.
    const int64_t now = clock_();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (!token_.empty() && now < renewAtMs_) {
            TokenResult held;
            held.outcome = TokenOutcome::ok;
            held.accessToken = token_;
            return held;
        }
    }
    // Two callers that both find no token may both ask; the later answer is kept. A token is
    // asked for once a day, so that costs nothing worth a wait under the lock.
    return requestToken();
}

void OAuthToken::invalidate(const std::string& accessToken) {
    std::lock_guard<std::mutex> hold(lock_);
    // Only the token currently held is dropped, so a caller reporting an older token after a
    // renewal leaves the new one in place.
    if (!accessToken.empty() && accessToken == token_) {
        token_.clear();
        renewAtMs_ = 0;
    }
}

// Counts attempts, answered or not; an unconfigured client adds none.
int OAuthToken::requestsMade() const {
    std::lock_guard<std::mutex> hold(lock_);
    return requests_;
}

TokenResult OAuthToken::requestToken() {
    TokenResult result;
    // Without an id or a secret, no request is sent and requests_ is not counted.
    if (client_.clientId.empty() || client_.clientSecret.empty()) {
        result.outcome = TokenOutcome::notConfigured;
        return result;
    }
    HttpRequest request;
    request.method = HttpMethod::post;
    request.url = client_.apiV2Url + "/oauth/token";
    request.headers = {"Accept: application/json", "Content-Type: application/x-www-form-urlencoded"};
    request.formBody = tokenRequestForm(client_);
    request.limits = client_.limits;
    request.bodyLimit = 64 * 1024;

    const int64_t askedAt = clock_(); // the lifetime counts from the question, not the answer
    {
        std::lock_guard<std::mutex> hold(lock_);
        ++requests_;
    }
    HttpResult answer = fetch_(request);
    std::string body;
    // Moving the body out leaves the copy in result.answer without the token text.
    body.swap(answer.body);
    result.status = answer.answered() ? answer.status : 0;
    result.answer = answer;

    if (!answer.answered()) {
        result.outcome = TokenOutcome::unreachable;
    } else if (answer.status == 400 || answer.status == 401) {
        result.outcome = TokenOutcome::authFailed;
    } else if (answer.status != 200) {
        result.outcome = TokenOutcome::unreachable;
    } else {
        Json::Value document;
        const Json::Value* token = nullptr;
        // The key is passed as a begin and end pointer pair; 12 is its length.
        if (parseJsonObject(body, &document)) token = document.find("access_token", "access_token" + 12);
        if (!token || !token->isString() || token->asString().empty()) {
            result.outcome = TokenOutcome::badAnswer;
        } else {
            int64_t lifetimeSeconds = assumedLifetimeSeconds;
            const Json::Value* expires = document.find("expires_in", "expires_in" + 10);
            // A missing, non-integer or non-positive expires_in keeps the assumed hour.
            if (expires && expires->isInt64() && expires->asInt64() > 0)
                lifetimeSeconds = std::min<int64_t>(expires->asInt64(), longestLifetimeSeconds);
            const int64_t lifetimeMs = lifetimeSeconds * 1000;
            // With expires_in 3600, lifetimeMs is 3,600,000 and the margin is 60,000, so renewal
            // comes at askedAt + 3,540,000. With expires_in 1, the margin is 500 and renewal comes
            // at askedAt + 500.
            const int64_t margin = std::min(renewalMarginMs, lifetimeMs / 2);
            result.outcome = TokenOutcome::ok;
            result.accessToken = token->asString();
            std::lock_guard<std::mutex> hold(lock_);
            token_ = result.accessToken;
            renewAtMs_ = askedAt + lifetimeMs - margin;
        }
    }
    // Only failures are logged, including notConfigured.
    if (result.outcome != TokenOutcome::ok) printFailure(client_, result);
    return result;
}
