/*
 * Drives the paged search walk, the API session and the OAuth token against FakeSite, a site in
 * memory whose clock moves only when the test or a sleep hook moves it. Each scenario gets a new
 * site and token, but the fixture's MirrorPace is kept, so pacing holds across calls. Sleeping
 * adds to the site's clock, so waits cost no real time and their lengths can be read from
 * pageTimesMs. The tests cover cursor paging and how it fails, stopping, renewing a token before
 * it runs out and after a 401, authorization failures, Retry-After, and a 418 ban.
 */
#include "transfer/api_v2_walk.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

// A site in memory: a token endpoint and recorded pages, on a clock the test moves. Each token it
// issues is "t1", "t2", ... and lives `tokenSeconds`; a page asked with any other token is a 401.
struct FakeSite {
    // Milliseconds on the fake clock; validUntilMs and pageTimesMs share this scale.
    int64_t nowMs = 1000000;
    std::string goodSecret = "secret";
    int64_t tokenSeconds = 86400;
    int tokensIssued = 0;
    std::string validToken;
    int64_t validUntilMs = 0;
    bool revokeNextPage = false;                          // the next page call finds its token revoked
    std::map<std::string, std::vector<HttpResult>> pages; // by cursor: answers in turn, the last repeats
    // How often each cursor has been asked, used to pick that cursor's next answer.
    std::map<std::string, int> pageCalls;
    std::vector<std::string> log; // "token", "page <cursor> <token>"
    // Clock time of every page request, refused ones included, so the pacing gaps can be measured.
    std::vector<int64_t> pageTimesMs;
    int tokenAnswerStatus = 200; // a token endpoint that is down answers 503

    // Takes everything after "cursor_string=" to the end of the URL. The request URL tests show
    // the cursor as the last parameter.
    static std::string cursorOf(const std::string& url) {
        const std::string key = "cursor_string=";
        const size_t at = url.find(key);
        return at == std::string::npos ? "" : url.substr(at + key.size());
    }

    // Routes by URL. A token request checks the method and the secret in the form body, then
    // issues the next "tN". Any other URL is a page, which checks the Bearer header against the
    // valid token and its expiry before answering from pages.
    HttpResult fetch(const HttpRequest& request) {
        HttpResult result;
        if (request.url.find("/oauth/token") != std::string::npos) {
            log.push_back("token");
            EXPECT_EQ(request.method, HttpMethod::post);
            if (tokenAnswerStatus != 200) {
                result.status = tokenAnswerStatus;
                return result;
            }
            // Requiring '&' after the secret matches it as a whole field, so a prefix such as
            // "sec" does not pass.
            if (request.formBody.find("client_secret=" + goodSecret + "&") == std::string::npos) {
                result.status = 401;
                result.body = R"({"error": "invalid_client"})";
                return result;
            }
            validToken = "t" + std::to_string(++tokensIssued);
            validUntilMs = nowMs + tokenSeconds * 1000;
            result.status = 200;
            result.body = "{\"token_type\": \"Bearer\", \"expires_in\": " + std::to_string(tokenSeconds) +
                          ", \"access_token\": \"" + validToken + "\"}";
            return result;
        }
        EXPECT_EQ(request.method, HttpMethod::get);
        std::string token;
        for (const std::string& line : request.headers)
            if (line.rfind("Authorization: Bearer ", 0) == 0) token = line.substr(22);
        const std::string cursor = cursorOf(request.url);
        // The first page has an empty cursor, which gives the double space in "page  t1".
        log.push_back("page " + cursor + " " + token);
        pageTimesMs.push_back(nowMs);
        // Revoked after logging, so the refused try still shows in log and pageTimesMs.
        if (revokeNextPage) {
            revokeNextPage = false;
            validToken.clear();
        }
        // A nowMs equal to validUntilMs already counts as expired, which one scenario uses to make
        // the site forget a token.
        if (token.empty() || token != validToken || nowMs >= validUntilMs) {
            result.status = 401;
            return result;
        }
        const auto found = pages.find(cursor);
        // An unknown cursor, or one with no answers, gets a 404.
        if (found == pages.end() || found->second.empty()) {
            result.status = 404;
            return result;
        }
        const int call = pageCalls[cursor]++;
        const std::vector<HttpResult>& answers = found->second;
        // Answers come in turn and the last repeats: with {503, no answer, 200}, the third call
        // and every later one get the 200.
        return answers[std::min<size_t>(call, answers.size() - 1)];
    }
};

HttpResult ok(const std::string& body) {
    HttpResult result;
    result.status = 200;
    result.body = body;
    return result;
}

HttpResult status(long code, int64_t retryAfter = -1) {
    HttpResult result;
    result.status = code;
    result.retryAfterSeconds = retryAfter;
    return result;
}

HttpResult noAnswer() {
    HttpResult result;
    // Only the error is set, as when the connection drops.
    result.error = HttpError::unreachable;
    return result;
}

// A page of sets `ids` (one difficulty each) with `cursor` ("" for the last page: null).
std::string page(const std::vector<int>& ids, const std::string& cursor, const std::string& extra = "") {
    // Each set gets one difficulty whose id is ten times the set id, so set 3 has beatmap 30. The
    // ranked day is id % 9 + 1, and extra is spliced in before beatmaps.
    std::string sets;
    for (const int id : ids) {
        if (!sets.empty()) sets += ",";
        sets += "{\"id\": " + std::to_string(id) + ", \"ranked_date\": \"2020-01-0" +
                std::to_string(id % 9 + 1) + "T00:00:00Z\", \"status\": \"ranked\"" + extra +
                ", \"beatmaps\": [{\"id\": " + std::to_string(id * 10) + "}]}";
    }
    return "{\"beatmapsets\": [" + sets +
           "], \"cursor_string\": " + (cursor.empty() ? std::string("null") : "\"" + cursor + "\"") + "}";
}

class ApiWalk : public ::testing::Test {
  protected:
    // The pace is built once per fixture and reads the site's clock through the hook, so it
    // survives resetSite.
    ApiWalk() : pace(1, apiPaceLimits(600000), clockHook()) { resetSite(); }

    // A fresh site, and a client that has no token of it yet. The clock goes on (the pace's
    // memory of earlier calls stays true) and an hour passes.
    void resetSite() {
        // FakeSite() would set nowMs back to 1000000, behind calls the pace remembers, so the
        // current time is saved first.
        const int64_t now = site.nowMs;
        site = FakeSite();
        site.nowMs = now + 3600000;
        tokenHolder = std::make_unique<OAuthToken>(
            OAuthClient{"https://site.example", "42", "secret", HttpsLimits()}, fetchHook(), clockHook());
    }

    // The lambdas capture this and read site at call time, so they see the site that resetSite
    // puts in place.
    HttpFetch fetchHook() {
        return [this](const HttpRequest& request) { return site.fetch(request); };
    }
    MonotonicClock clockHook() {
        return [this] { return site.nowMs; };
    }

    // Three tries with waits from 2 s up to 60 s; stop and waits are fixture members that the
    // hooks read and fill.
    ApiSession session() {
        ApiSessionHooks hooks;
        hooks.fetch = fetchHook();
        hooks.sleep = [this](int64_t ms) { site.nowMs += ms; }; // waiting is moving the clock
        hooks.stopRequested = [this] { return stop; };
        hooks.onWait = [this](int64_t ms) { waits.push_back(ms); };
        RetryPolicy policy;
        policy.maxAttempts = 3;
        policy.firstWaitMs = 2000;
        policy.maxWaitMs = 60000;
        return ApiSession("https://site.example", HttpsLimits(), tokenHolder.get(), &pace, policy, hooks);
    }

    // Walks the first ranked-date query; the set ids handed on, in order.
    ApiWalkResult walk(std::vector<std::string>* handed, int stopAfter = -1) {
        ApiSession api = session();
        return walkApiSearch(api, {"2020-01-01", "", "ranked", 0, ""}, [&](const ApiListRecord& record) {
            // Unavailable records still reach the callback but are not recorded. The return value
            // ends the walk once stopAfter ids have been handed on.
            if (isAvailable(record.entry)) handed->push_back(record.entry.beatmapsetId);
            return stopAfter < 0 || static_cast<int>(handed->size()) < stopAfter;
        });
    }

    FakeSite site;
    std::unique_ptr<OAuthToken> tokenHolder;
    MirrorPace pace;
    bool stop = false;
    std::vector<int64_t> waits;
};

// Follows each item with ';', so an empty list gives an empty text.
std::string joined(const std::vector<std::string>& items) {
    std::string text;
    for (const std::string& item : items)
        text += item + ";";
    return text;
}

} // namespace

TEST_F(ApiWalk, PagesByCursor) {
    const struct {
        const char* what;
        std::map<std::string, std::vector<HttpResult>> pages;
        ApiWalkEnd end;
        const char* handed;
        // Pages read in full; a failed page is not counted, so it is 1 when the second page fails.
        unsigned pagesRead;
        // The cursor of the page that failed or came back again; empty for a complete walk.
        const char* failedCursor;
    } cases[] = {
        {"three pages, the last without a cursor",
         {{"", {ok(page({1, 2}, "c1"))}}, {"c1", {ok(page({3}, "c2"))}}, {"c2", {ok(page({4}, ""))}}},
         ApiWalkEnd::complete,
         "1;2;3;4;",
         3,
         ""},
        {"an empty first page", {{"", {ok(page({}, ""))}}}, ApiWalkEnd::complete, "", 1, ""},
        {"an empty page that still has a cursor ends the walk",
         {{"", {ok(page({1}, "c1"))}}, {"c1", {ok(page({}, "c2"))}}},
         ApiWalkEnd::complete,
         "1;",
         2,
         ""},
        {"an unavailable set is read but not handed on",
         {{"", {ok(page({1}, "c1"))}},
          {"c1", {ok(page({2}, "", ", \"availability\": {\"download_disabled\": true}"))}}},
         ApiWalkEnd::complete,
         "1;",
         2,
         ""},
        {"sets with fields missing",
         {{"", {ok(R"({"beatmapsets": [{"id": 5}, {"title": "no id"}, {"id": 6, "beatmaps": null}],
                       "cursor_string": "c1"})")}},
          {"c1", {ok(R"({"beatmapsets": [{"id": 7, "availability": {}}]})")}}},
         ApiWalkEnd::complete,
         "5;6;7;",
         2,
         ""},
        {"a page that passes after a 503 and a dropped connection",
         {{"", {ok(page({1}, "c1"))}}, {"c1", {status(503), noAnswer(), ok(page({2}, ""))}}},
         ApiWalkEnd::complete,
         "1;2;",
         2,
         ""},
        {"a page that never comes",
         {{"", {ok(page({1}, "c1"))}}, {"c1", {status(500)}}},
         ApiWalkEnd::failed,
         "1;",
         1,
         "c1"},
        {"a page that is not JSON",
         {{"", {ok(page({1}, "c1"))}}, {"c1", {ok("<html>maintenance</html>")}}},
         ApiWalkEnd::failed,
         "1;",
         1,
         "c1"},
        {"a cursor that comes back again",
         {{"", {ok(page({1}, "c1"))}}, {"c1", {ok(page({2}, "c2"))}}, {"c2", {ok(page({3}, "c1"))}}},
         ApiWalkEnd::failed,
         "1;2;3;",
         3,
         "c1"},
        {"a page the site does not have", {{"", {ok(page({1}, "c1"))}}}, ApiWalkEnd::failed, "1;", 1, "c1"},
    };
    for (const auto& c : cases) {
        // Each case starts on a fresh site and token while the pace is kept, and an hour passes
        // between cases.
        resetSite();
        site.pages = c.pages;
        std::vector<std::string> handed;
        const ApiWalkResult walked = walk(&handed);
        EXPECT_EQ(walked.end, c.end) << c.what;
        EXPECT_EQ(joined(handed), c.handed) << c.what;
        EXPECT_EQ(walked.pages, c.pagesRead) << c.what;
        EXPECT_EQ(walked.cursor, c.failedCursor) << c.what;
    }
    // Checked against the last case's site only, since resetSite starts tokensIssued again at 0.
    EXPECT_LE(site.tokensIssued, 1) << "one token serves a whole walk";
}

TEST_F(ApiWalk, StoppingBetweenRecordsAndWhileWaiting) {
    site.pages = {{"", {ok(page({1, 2, 3}, "c1"))}}, {"c1", {ok(page({4}, ""))}}};
    std::vector<std::string> handed;
    // With stopAfter 2, the callback returns false on the second id, so set 3 and the next page
    // are never handed on.
    ApiWalkResult walked = walk(&handed, 2);
    EXPECT_EQ(walked.end, ApiWalkEnd::stopped);
    EXPECT_EQ(joined(handed), "1;2;");

    // The site keeps saying "later": without a stop the tries run out; a stop asked for during
    // the wait ends the call at once, with no further request.
    resetSite();
    site.pages = {{"", {status(503)}}};
    ApiSession api = session();
    // maxAttempts is 3: three 503s mean three requests, then failed.
    EXPECT_EQ(api.get(apiSearchUrl("https://site.example", {})).end, ApiCallEnd::failed);
    EXPECT_EQ(site.pageTimesMs.size(), 3u) << "the policy's three tries";

    resetSite();
    site.pages = {{"", {status(503)}}};
    ApiSessionHooks stopping;
    stopping.fetch = fetchHook();
    // Setting stop inside the sleep makes the stop visible after the first wait and before a
    // second request.
    stopping.sleep = [this](int64_t ms) {
        site.nowMs += ms;
        stop = true;
    };
    stopping.stopRequested = [this] { return stop; };
    ApiSession stoppable("https://site.example", HttpsLimits(), tokenHolder.get(), &pace, RetryPolicy(),
                         stopping);
    EXPECT_EQ(stoppable.get(apiSearchUrl("https://site.example", {})).end, ApiCallEnd::stopped);
    EXPECT_EQ(site.pageTimesMs.size(), 1u);
}

TEST_F(ApiWalk, TheTokenIsRenewedBeforeItRunsOut) {
    site.tokenSeconds = 3600;
    site.pages = {{"", {ok(page({1}, ""))}}};
    ApiSession api = session();
    const std::string url = apiSearchUrl("https://site.example", {"2020-01-01", "", "", -1, ""});
    ASSERT_EQ(api.get(url).end, ApiCallEnd::ok);
    EXPECT_EQ(site.tokensIssued, 1);
    // With a 3600 s token, this trace puts the renewal threshold between 59 and 61 seconds left.
    site.nowMs += 3600 * 1000 - 61000; // 61 s left: still kept
    ASSERT_EQ(api.get(url).end, ApiCallEnd::ok);
    EXPECT_EQ(site.tokensIssued, 1);
    site.nowMs += 2000; // 59 s left: renewed before the call
    ASSERT_EQ(api.get(url).end, ApiCallEnd::ok);
    EXPECT_EQ(site.tokensIssued, 2);
    EXPECT_EQ(joined(site.log), "token;page  t1;page  t1;token;page  t2;") << "no call was refused";

    // A short-lived token is renewed at half its life, not at every call.
    resetSite();
    // Traced: the token is issued at 0, kept at 4 s and replaced at 6 s, with 5 s being half of
    // 10.
    site.tokenSeconds = 10;
    site.pages = {{"", {ok(page({1}, ""))}}};
    OAuthToken shortLived({"https://site.example", "42", "secret", HttpsLimits()}, fetchHook(), clockHook());
    EXPECT_EQ(shortLived.current().accessToken, "t1");
    site.nowMs += 4000;
    EXPECT_EQ(shortLived.current().accessToken, "t1");
    site.nowMs += 2000;
    EXPECT_EQ(shortLived.current().accessToken, "t2");
}

TEST_F(ApiWalk, A401RenewsTheTokenOnceAndTriesAgain) {
    site.pages = {{"", {ok(page({1}, "c1"))}}, {"c1", {ok(page({2}, ""))}}};
    site.tokenSeconds = 86400;
    std::vector<std::string> handed;
    ApiSession api = session();
    // The token is revoked between the two pages: the second page's first try is refused.
    ASSERT_EQ(api.get(apiSearchUrl("https://site.example", {"2020-01-01", "", "ranked", 0, ""})).end,
              ApiCallEnd::ok);
    // The revocation takes effect inside the next page call, so the first try with t1 is logged
    // and refused before the renewal.
    site.revokeNextPage = true;
    const ApiCallResult second =
        api.get(apiSearchUrl("https://site.example", {"2020-01-01", "", "ranked", 0, "c1"}));
    EXPECT_EQ(second.end, ApiCallEnd::ok);
    // The log shows one renewal and a single retry of the same cursor with t2.
    EXPECT_EQ(joined(site.log), "token;page  t1;page c1 t1;token;page c1 t2;");

    // A token that runs out on the site's clock earlier than it said: the same.
    resetSite();
    site.pages = {{"", {ok(page({1}, ""))}}};
    ApiSession fresh = session();
    ASSERT_EQ(tokenHolder->current().accessToken, "t1");
    // The client still counts a day left, so only the 401 can cause this renewal.
    site.validUntilMs = site.nowMs; // the site forgot it
    EXPECT_EQ(fresh.get(apiSearchUrl("https://site.example", {})).end, ApiCallEnd::ok);
    EXPECT_EQ(site.tokensIssued, 2);
}

TEST_F(ApiWalk, AuthorizationFailures) {
    // A wrong secret: the token endpoint refuses, no page is asked for, and that is its own end.
    OAuthToken wrong({"https://site.example", "42", "not-the-secret", HttpsLimits()}, fetchHook(),
                     clockHook());
    ApiSessionHooks hooks;
    hooks.fetch = fetchHook();
    hooks.sleep = [this](int64_t ms) { site.nowMs += ms; };
    site.pages = {{"", {ok(page({1}, ""))}}};
    ApiSession api("https://site.example", HttpsLimits(), &wrong, &pace, RetryPolicy(), hooks);
    // Stdout is captured to check that the failure is reported with its 401 and without the
    // secret.
    testing::internal::CaptureStdout();
    const ApiWalkResult walked =
        walkApiSearch(api, {"2020-01-01", "", "", -1, ""}, [](const ApiListRecord&) { return true; });
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(walked.end, ApiWalkEnd::authFailed);
    EXPECT_EQ(joined(site.log), "token;") << "one question, no retries of a refused secret";
    EXPECT_EQ(printed.find("not-the-secret"), std::string::npos) << printed;
    EXPECT_NE(printed.find("401"), std::string::npos) << "the failure is told: " << printed;

    // No secret at all: the same end, and nothing is asked.
    resetSite();
    OAuthToken none({"https://site.example", "42", "", HttpsLimits()}, fetchHook(), clockHook());
    // An empty secret ends as notConfigured, and the token endpoint is never called.
    EXPECT_EQ(none.current().outcome, TokenOutcome::notConfigured);
    EXPECT_TRUE(site.log.empty());

    // A token the site keeps refusing even when new: auth failed after one renewal.
    resetSite();
    // Every page answers 401: one renewal is tried, so two tokens are issued before authFailed.
    site.pages = {{"", {status(401)}}};
    ApiSession refusing = session();
    EXPECT_EQ(refusing.get(apiSearchUrl("https://site.example", {})).end, ApiCallEnd::authFailed);
    EXPECT_EQ(site.tokensIssued, 2);

    // A token endpoint that is down is no authorization failure: it passes as a failed page.
    resetSite();
    site.tokenAnswerStatus = 503;
    OAuthToken down({"https://site.example", "42", "secret", HttpsLimits()}, fetchHook(), clockHook());
    EXPECT_EQ(down.current().outcome, TokenOutcome::unreachable);
    // A copy of the earlier hooks, so sleeps still move the site's clock; the captured output is
    // discarded.
    ApiSessionHooks downHooks = hooks;
    ApiSession waiting("https://site.example", HttpsLimits(), &down, &pace, RetryPolicy(), downHooks);
    testing::internal::CaptureStdout();
    EXPECT_EQ(waiting.get(apiSearchUrl("https://site.example", {})).end, ApiCallEnd::failed);
    testing::internal::GetCapturedStdout();
}

// Five requests for four pages: c2 is asked twice, first getting a 429 with Retry-After 30, then
// the page.
TEST_F(ApiWalk, ThePaceKeepsSixtyAMinuteAndHonoursRetryAfter) {
    site.pages = {{"", {ok(page({1}, "c1"))}},
                  {"c1", {ok(page({2}, "c2"))}},
                  {"c2", {status(429, 30), ok(page({3}, "c3"))}},
                  {"c3", {ok(page({4}, ""))}}};
    std::vector<std::string> handed;
    const ApiWalkResult walked = walk(&handed);
    ASSERT_EQ(walked.end, ApiWalkEnd::complete);
    EXPECT_EQ(joined(handed), "1;2;3;4;");
    ASSERT_EQ(site.pageTimesMs.size(), 5u);
    for (size_t i = 1; i < site.pageTimesMs.size(); ++i)
        EXPECT_GE(site.pageTimesMs[i] - site.pageTimesMs[i - 1], 1000) << "call " << i << ": 60 a minute";
    // Indexes 2 and 3 are the two requests for c2, so their gap is the Retry-After wait.
    EXPECT_GE(site.pageTimesMs[3] - site.pageTimesMs[2], 30000) << "the 429's Retry-After";
    EXPECT_LT(site.pageTimesMs[3] - site.pageTimesMs[2], 60000) << "and no more than it asked";

    // 418 bans the client for the job: no further call, the walk fails.
    resetSite();
    site.pages = {{"", {status(418)}}};
    std::vector<std::string> none;
    EXPECT_EQ(walk(&none).end, ApiWalkEnd::failed);
    EXPECT_EQ(site.pageTimesMs.size(), 1u);
    // The second walk builds a new ApiSession over the same token and pace, and still sends no
    // request.
    EXPECT_EQ(walk(&none).end, ApiWalkEnd::failed);
    EXPECT_EQ(site.pageTimesMs.size(), 1u) << "banned: not asked again in this job";
}
