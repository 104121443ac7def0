// The site's API v2 token for the player's own OAuth application: asked for with the
// client-credentials grant, kept in memory only, and asked for again shortly before it runs out or
// after the site refused it (a 401). Neither the secret nor the token is written anywhere: the one
// line printed for a failure names only the address and the status. Does not call the API itself.
// Threads: any. One mutex guards the token in memory; it is never held while the token is asked for.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>

#include "transfer/http_request.h"
#include "transfer/mirror_pace.h"

struct OAuthClient {
    std::string apiV2Url; // the site: the token is asked of <apiV2Url>/oauth/token
    std::string clientId;
    std::string clientSecret;
    HttpsLimits limits;
};

enum class TokenOutcome {
    ok,
    notConfigured, // no id or no secret
    authFailed,    // the site refused the id and secret (400 or 401 from the token endpoint)
    unreachable,   // no answer, or any other status (the site is down or busy): may pass
    badAnswer,     // a 200 without a token in it
};

struct TokenResult {
    TokenOutcome outcome = TokenOutcome::unreachable;
    std::string accessToken; // with ok only
    long status = 0;         // the token endpoint's status; 0 when none came or none was asked
    HttpResult answer;       // the token endpoint's answer (body cleared: it holds the token)
};

// "Bearer <token>" as a whole header line.
std::string authorizationLine(const std::string& accessToken);

// What may be printed of a secret or a token: its length only ("<hidden, 40 characters>").
std::string maskedSecret(std::string_view secret);

// The form of the client-credentials grant (the secret percent-encoded in it).
std::string tokenRequestForm(const OAuthClient& client);

class OAuthToken {
  public:
    // `fetch` sends the token request; `clock` says when the token runs out.
    explicit OAuthToken(OAuthClient client, HttpFetch fetch = performHttpRequest,
                        MonotonicClock clock = steadyClockMs);

    // A token good for now: the one in memory while it has more than its renewal margin left
    // (60 s, or half its life for a short-lived one), else a new one asked of the site.
    TokenResult current();

    // The site answered 401 to a call made with `accessToken`: it is dropped, unless it has
    // already been replaced by a newer one, so that the next current() asks for a new one.
    void invalidate(const std::string& accessToken);

    // How many times a token was asked of the site (tests).
    int requestsMade() const;

  private:
    TokenResult requestToken();

    const OAuthClient client_;
    const HttpFetch fetch_;
    const MonotonicClock clock_;
    mutable std::mutex lock_; // guards the three below
    std::string token_;
    int64_t renewAtMs_ = 0;
    int requests_ = 0;
};
