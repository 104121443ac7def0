// Calls to the site's API v2 as a job makes them: each with the token's Authorization header, at
// the pace the site asks of API clients (at most 60 a minute, kept by a MirrorPace of its own,
// which also holds the waits a 429 asks for), the token renewed once after a 401, and passing
// faults tried again as the retry policy says; and the walk over a search's pages by cursor.
// Reads no job state and shows nothing: what to fetch, how to wait and whether to stop are handed
// in, and the records are handed out.
// Threads: one ApiSession per job thread; it may share its OAuthToken and MirrorPace with others.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "transfer/api_v2.h"
#include "transfer/http_request.h"
#include "transfer/mirror_pace.h"
#include "transfer/oauth_token.h"
#include "transfer/retry_policy.h"

// The site asks API clients to stay at or under this many requests a minute.
constexpr int32_t apiRequestsPerMinute = 60;

// The pace for API calls: one "mirror" (the site), 60 starts a minute.
MirrorPaceLimits apiPaceLimits(int64_t maxWaitMs);

enum class ApiCallEnd {
    ok,         // a 200 answer; its body is in `answer`
    authFailed, // the site refused the id and secret, or a renewed token too ("API 授权失败")
    notFound,   // 404: no such user (or page)
    failed,     // no usable answer after every try (unreachable, 5xx, 429 past the tries, a ban)
    stopped,    // `stopRequested` said so while waiting
};

struct ApiCallResult {
    ApiCallEnd end = ApiCallEnd::failed;
    HttpResult answer; // the last answer (or failure) the site gave
};

struct ApiSessionHooks {
    HttpFetch fetch = performHttpRequest;
    // Sleeps for up to `ms` (the session sleeps in pieces of at most a second, asking
    // `stopRequested` between them).
    std::function<void(int64_t ms)> sleep;
    std::function<bool()> stopRequested; // may be empty: never
    // Told of each wait before it starts (may be empty): for a status line.
    std::function<void(int64_t ms)> onWait;
};

class ApiSession {
  public:
    // `apiBase` is the site (apiV2Url); `limits` go into every request.
    ApiSession(std::string apiBase, HttpsLimits limits, OAuthToken* token, MirrorPace* pace,
               const RetryPolicy& policy, ApiSessionHooks hooks);

    const std::string& apiBase() const { return apiBase_; }

    // One GET of `url` (a whole URL at the site) with the token; see ApiCallEnd.
    ApiCallResult get(const std::string& url);

  private:
    bool waitFor(int64_t ms); // false: asked to stop
    bool waitForTurn();       // the pace's turn; false: asked to stop, or banned
    bool stopRequested() const;

    const std::string apiBase_;
    const HttpsLimits limits_;
    OAuthToken* const token_;
    MirrorPace* const pace_;
    const RetryPolicy policy_;
    const ApiSessionHooks hooks_;
};

enum class ApiWalkEnd {
    complete,   // the last page (one without a cursor, or without sets) was read
    authFailed, // the site refused the application ("API 授权失败")
    failed,     // a page could not be had, or could not be read
    stopped,    // asked to stop (by the hooks, or by onRecord)
};

struct ApiWalkResult {
    ApiWalkEnd end = ApiWalkEnd::failed;
    unsigned pages = 0;  // pages read
    unsigned sets = 0;   // sets on them
    std::string cursor;  // the cursor of the page that could not be had or read ("" for the first)
    long lastStatus = 0; // the last HTTP status of a page that failed
};

// A cap on pages in one walk: 20000 pages of 50 sets is far past every set the site has.
constexpr unsigned apiWalkMostPages = 20000;

// Walks a search from its first page (query.cursor as given) to its last, handing every record of
// each page to `onRecord` in order; onRecord returns false to stop the walk. A page that repeats
// an earlier cursor ends the walk as failed (a loop would never end).
ApiWalkResult walkApiSearch(ApiSession& session, ApiSearchQuery query,
                            const std::function<bool(const ApiListRecord& record)>& onRecord);
