/*
 * Sends GET requests to the site's API v2 through ApiSession and walks a search's results page by
 * page. get loops: it asks the shared OAuthToken for a token, waits for a turn from the shared
 * MirrorPace, fetches through the hook, reports the answer back to the pace, and then ends or
 * tries again by status. Every wait goes through waitFor, which sleeps in pieces and checks the
 * stop hook between them. walkApiSearch builds each page's URL from the query and the latest
 * cursor, hands records to the caller, and stops on the last page, a repeated cursor or the page
 * cap.
 */
#include "transfer/api_v2_walk.h"

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

namespace {

// Every call uses slot 0, so all sessions sharing one MirrorPace draw on one 60-a-minute budget.
constexpr int apiPaceSlot = 0; // the pace knows one "mirror": the site

// Longest single sleep, so that a stop is seen within a second.
constexpr int64_t sleepPieceMs = 1000;

} // namespace

MirrorPaceLimits apiPaceLimits(int64_t maxWaitMs) {
    MirrorPaceLimits limits;
    // The pace's per-minute field is named for packages; here it limits API request starts.
    limits.packagesPerMinute = apiRequestsPerMinute;
    limits.maxWaitMs = maxWaitMs;
    return limits;
}

ApiSession::ApiSession(std::string apiBase, HttpsLimits limits, OAuthToken* token, MirrorPace* pace,
                       const RetryPolicy& policy, ApiSessionHooks hooks)
    : apiBase_(std::move(apiBase)), limits_(std::move(limits)), token_(token), pace_(pace), policy_(policy),
      hooks_(std::move(hooks)) {}

bool ApiSession::stopRequested() const {
    return hooks_.stopRequested && hooks_.stopRequested();
}

bool ApiSession::waitFor(int64_t ms) {
    // onWait hears the whole wait once; a 5000 ms wait then sleeps as five 1000 ms pieces,
    // checking for a stop before each.
    if (ms > 0 && hooks_.onWait) hooks_.onWait(ms);
    while (ms > 0) {
        if (stopRequested()) return false;
        const int64_t piece = std::min(ms, sleepPieceMs);
        if (hooks_.sleep)
            hooks_.sleep(piece);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(piece));
        ms -= piece;
    }
    // The final check reports a stop that came during the last piece.
    return !stopRequested();
}

ApiCallResult ApiSession::get(const std::string& url) {
    ApiCallResult result;
    int attempts = 0;
    bool renewedAfter401 = false;
    // Counts a failed try; false when none is left. The wait before the next one is taken here,
    // except where the pace already holds the wait the site asked for.
    const auto tryAgain = [&](bool paceHoldsTheWait) {
        ++attempts;
        // retryWaitMs decides from the policy, the failed tries so far and any Retry-After; a
        // negative wait ends the call as failed.
        const int64_t wait = retryWaitMs(policy_, attempts, result.answer.retryAfterSeconds);
        if (wait < 0) {
            result.end = ApiCallEnd::failed;
            return false;
        }
        if (!paceHoldsTheWait && !waitFor(wait)) {
            result.end = ApiCallEnd::stopped;
            return false;
        }
        return true;
    };

    for (;;) {
        if (stopRequested()) {
            result.end = ApiCallEnd::stopped;
            return result;
        }
        const TokenResult token = token_->current();
        // A refused or unconfigured id and secret ends the call at once; any other token failure
        // counts as a failed try and waits like one.
        if (token.outcome == TokenOutcome::authFailed || token.outcome == TokenOutcome::notConfigured) {
            result.end = ApiCallEnd::authFailed;
            result.answer = token.answer;
            return result;
        }
        if (token.outcome != TokenOutcome::ok) {
            result.answer = token.answer;
            if (!tryAgain(false)) return result;
            continue;
        }

        // The site's turn: the spacing of 60 a minute, and any wait a 429 asked for.
        int64_t startedAt = -1;
        for (;;) {
            int64_t wait = 0;
            // tryStart either grants the start and fills startedAt, or gives the wait until the
            // next turn, after which it is asked again.
            if (pace_->tryStart(apiPaceSlot, &wait, &startedAt)) break;
            if (wait < 0) { // banned for this job
                result.end = ApiCallEnd::failed;
                return result;
            }
            if (!waitFor(wait)) {
                result.end = ApiCallEnd::stopped;
                return result;
            }
        }

        HttpRequest request;
        request.url = url;
        request.headers = {"Accept: application/json", authorizationLine(token.accessToken)};
        request.limits = limits_;
        result.answer = hooks_.fetch(request);
        // Every answer, good or bad, is reported with its start time, so the pace sees each start
        // and any wait a 429 asked for.
        pace_->report(apiPaceSlot, result.answer.paceAnswer(), startedAt);

        const HttpResult& answer = result.answer;
        if (answer.answered() && answer.status == 200) {
            result.end = ApiCallEnd::ok;
            return result;
        }
        if (answer.answered() && answer.status == 401) {
            // The token ran out early or was revoked: one new token, one more try.
            token_->invalidate(token.accessToken);
            // invalidate runs before this check, so a second 401 also drops the token; the renewed
            // try is not counted in `attempts`.
            if (renewedAfter401) {
                result.end = ApiCallEnd::authFailed;
                return result;
            }
            renewedAfter401 = true;
            continue;
        }
        if (answer.answered() && answer.status == 404) {
            result.end = ApiCallEnd::notFound;
            return result;
        }
        // A ban on the slot ends the call whatever the status.
        if (pace_->banned(apiPaceSlot)) {
            result.end = ApiCallEnd::failed;
            return result;
        }
        // An answered request is tried again only when verdictForStatus says retry; one with no
        // answer only when the site was unreachable, so other transport errors fail at once.
        const bool passing = answer.answered() ? verdictForStatus(answer.status) == AttemptVerdict::retry
                                               : answer.error == HttpError::unreachable;
        if (!passing) {
            result.end = ApiCallEnd::failed;
            return result;
        }
        // For a 429 the pace already holds the site's wait, so tryAgain does not sleep; the next
        // tryStart waits instead.
        if (!tryAgain(answer.answered() && answer.status == 429)) return result;
    }
}

ApiWalkResult walkApiSearch(ApiSession& session, ApiSearchQuery query,
                            const std::function<bool(const ApiListRecord& record)>& onRecord) {
    ApiWalkResult walked;
    // Every cursor followed so far, to catch a page that points back to an earlier one.
    std::set<std::string> cursorsSeen;
    while (walked.pages < apiWalkMostPages) {
        // The cursor of the page about to be fetched is kept, so a failed walk reports which page
        // it could not get.
        walked.cursor = query.cursor;
        const ApiCallResult call = session.get(apiSearchUrl(session.apiBase(), query));
        if (call.end != ApiCallEnd::ok) {
            walked.lastStatus = call.answer.status;
            // notFound and failed calls both end the walk as failed.
            walked.end = call.end == ApiCallEnd::authFailed ? ApiWalkEnd::authFailed
                         : call.end == ApiCallEnd::stopped  ? ApiWalkEnd::stopped
                                                            : ApiWalkEnd::failed;
            return walked;
        }
        ApiSearchPage page;
        if (readApiSearchPage(call.answer.body, &page) != ApiRead::ok) {
            walked.lastStatus = call.answer.status;
            walked.end = ApiWalkEnd::failed;
            return walked;
        }
        ++walked.pages;
        walked.sets += page.setCount;
        for (const ApiListRecord& record : page.records) {
            // A false from onRecord ends the walk in the middle of a page; the records before it
            // were already handed over.
            if (!onRecord(record)) {
                walked.end = ApiWalkEnd::stopped;
                return walked;
            }
        }
        if (page.cursor.empty() || page.setCount == 0) {
            walked.end = ApiWalkEnd::complete;
            walked.cursor.clear();
            return walked;
        }
        // insert gives false for a cursor already followed; ending as failed stops a walk that
        // would cycle forever.
        if (!cursorsSeen.insert(page.cursor).second) {
            walked.cursor = page.cursor;
            walked.end = ApiWalkEnd::failed;
            return walked;
        }
        query.cursor = page.cursor;
    }
    // Reached only after apiWalkMostPages pages, which counts as failed.
    walked.end = ApiWalkEnd::failed;
    return walked;
}
