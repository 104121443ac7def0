/*
 * Asks osu!API v2 for the jobs' lists: the ranked-date walk, a mapper's sets and a player's best
 * scores. Each call builds a session that shares one process-wide token and one pace, then walks
 * search pages or makes single calls. Every record goes through handOn, which filters it like the
 * v1 walks, skips sets already handed on, notes the day and dispatches the set to the download
 * slots. The session's call and walk ends are folded into ApiListEnd. beginApiV2Job must run at a
 * job's start so the shared pace forgets the previous job.
 */
#include "job/api_v2_lists.h"

#include <chrono>
#include <thread>
#include <vector>

#include "job/download_slots.h"
#include "job/job_record.h"
#include "job/job_state.h"
#include "platform/log.h"
#include "settings/mirror_settings.h"
#include "transfer/api_v2_walk.h"
#include "transfer/listing_fetch.h"
#include "transfer/retry_policy.h"

namespace {

// Sets handed on between two saves of the continue point: about a search page's worth.
constexpr unsigned setsBetweenSaves = apiSearchPageSize;

// One token for the whole process: a job after the first needs no new one while it lasts.
OAuthToken& apiToken() {
    // Built once, on the first call, from the settings read at that moment; initialising a
    // function-local static is thread-safe in C++11.
    static OAuthToken token([] {
        const MirrorSettings& settings = mirrorSettings();
        return OAuthClient{settings.apiV2Url, settings.oauthClientId, settings.oauthClientSecret,
                           listingLimits()};
    }());
    return token;
}

MirrorPace& apiPace() {
    // Shared by every session of the process, so calls from consecutive sessions keep one spacing;
    // beginApiV2Job resets it for each job.
    static MirrorPace pace(1, apiPaceLimits(retryPolicy().maxRateLimitWaitMs));
    return pace;
}

ApiSession jobSession() {
    ApiSessionHooks hooks;
    hooks.stopRequested = [] { return jobStopRequested() != JobStop::none; };
    // A 2500 ms wait is shown as (2500 + 999) / 1000 = 3 seconds: rounding up means the shown time
    // is never shorter than the wait.
    hooks.onWait = [](int64_t ms) {
        // The pace's one-second spacing is no news; a longer wait (a 429, a retry) is.
        if (ms >= 2000)
            publishStatus("osu!API 要求等待，%lld 秒后继续", static_cast<long long>((ms + 999) / 1000));
    };
    // A new session for each job, but the token and the pace are the shared statics, so a valid
    // token carries over.
    return ApiSession(mirrorSettings().apiV2Url, listingLimits(), &apiToken(), &apiPace(), retryPolicy(),
                      std::move(hooks));
}

// notFound can only come from a single call; failed and any unlisted value fall through to failed
// after the switch.
ApiListEnd endOfCall(ApiCallEnd end) {
    switch (end) {
    case ApiCallEnd::ok:
        return ApiListEnd::complete;
    case ApiCallEnd::authFailed:
        return ApiListEnd::authFailed;
    case ApiCallEnd::notFound:
        return ApiListEnd::notFound;
    case ApiCallEnd::stopped:
        return ApiListEnd::stopped;
    case ApiCallEnd::failed:
        break;
    }
    return ApiListEnd::failed;
}

// A walk has no notFound end, so mapperOverApiV2 works out that case itself from the set count.
ApiListEnd endOfWalk(ApiWalkEnd end) {
    switch (end) {
    case ApiWalkEnd::complete:
        return ApiListEnd::complete;
    case ApiWalkEnd::authFailed:
        return ApiListEnd::authFailed;
    case ApiWalkEnd::stopped:
        return ApiListEnd::stopped;
    case ApiWalkEnd::failed:
        break;
    }
    return ApiListEnd::failed;
}

// What the v1 lists would have left out, as the v1 walks leave it out.
struct HandOnRules {
    int32_t ruleset = -1;    // only difficulties of this ruleset (a search brings every one of a set)
    bool listedOnly = false; // ranked, approved, qualified or loved only (the mapper job)
};

// Hands the record's set to the slots when it is available, passes the filter and was not handed
// on before; true when it was.
bool handOn(const ApiListRecord& record, const HandOnRules& rules, SetFilterTally& tally,
            ApiListResult* result) {
    // The checks run in the v1 order. The insert into setsHandedOn is reached only when tally.note
    // accepts the entry, and a set id already in it is not dispatched again.
    const BeatmapSetEntry entry = apiFilterEntry(record);
    if (!isAvailable(entry)) return false;
    if (rules.ruleset >= 0 && !isInRuleset(entry, rules.ruleset)) return false;
    if (rules.listedOnly && !isListedState(entry)) return false;
    if (!tally.note(entry) || !result->setsHandedOn.insert(entry.beatmapsetId).second) return false;
    // The first ten characters of the approved date, e.g. "2021-03-04T12:00:00+00:00" gives
    // "2021-03-04"; an empty date gives "" and lastDay keeps its previous value.
    const std::string day = entry.approvedDate.substr(0, 10);
    if (!day.empty()) result->lastDay = day;
    noteSetHandedOn(entry.beatmapsetId, day);
    dispatchDownload(SetRecord{entry.beatmapsetId, entry.artist, entry.title, day});
    // Each dispatch costs at least 20 ms, so handing on 100 sets takes at least two seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return true;
}

// The user's id and name as the site knows them.
ApiListEnd findUser(ApiSession& session, const std::string& typed, ApiUser* user) {
    // Any call end other than ok passes through endOfCall; a body that readApiUser rejects counts
    // as failed.
    const ApiCallResult call = session.get(apiUserUrl(session.apiBase(), typed));
    if (call.end != ApiCallEnd::ok) return endOfCall(call.end);
    return readApiUser(call.answer.body, user) == ApiRead::ok ? ApiListEnd::complete : ApiListEnd::failed;
}

// Empty text is not digits; leading zeros are accepted, unlike parseSetId.
bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

bool apiV2ListsSet() {
    return mirrorSettings().hasApiV2Client();
}

void beginApiV2Job() {
    apiPace().newJob();
}

// Starts from the record's v1 fields, then overlays the four the filter reads; the key count goes
// into diffSize.
BeatmapSetEntry apiFilterEntry(const ApiListRecord& record) {
    BeatmapSetEntry entry = record.entry;
    entry.mode = record.modeInt;
    entry.difficultyRating = record.difficultyRating;
    entry.totalLength = record.totalLength;
    entry.diffSize = record.keys;
    return entry;
}

// Example: ranked and loved chosen, {1,0,0,1}, makes ranked true with chosen[3] set, so no single
// status matches and "leaderboard" is returned; nothing chosen also gives "leaderboard".
std::string apiStatusFor(const SetFilter& filter) {
    const auto& chosen = filter.statuses; // ranked, approved, qualified, loved
    const bool ranked = chosen[0] || chosen[1];
    if (ranked && !chosen[2] && !chosen[3]) return "ranked";
    if (!ranked && chosen[2] && !chosen[3]) return "qualified";
    if (!ranked && !chosen[2] && chosen[3]) return "loved";
    return "leaderboard";
}

void reportApiAuthFailed(bool fallingBack) {
    publishStatus("%s", apiAuthFailedText);
    logLine("api v2: %s: the site refused the OAuth application at %s%s", apiAuthFailedText,
            mirrorSettings().apiV2Url.c_str(), fallingBack ? "; asking the v1 list sources instead" : "");
}

// `onPageStart` gets request.since once before the walk, then lastDay after every setsBetweenSaves
// sets handed on.
ApiListResult rankedDateOverApiV2(const JobRequest& request, SetFilterTally& tally,
                                  const std::function<void(const std::string& day)>& onPageStart) {
    ApiListResult result;
    ApiSession session = jobSession();
    ApiSearchQuery query;
    query.rankedSince = request.since;
    query.status = apiStatusFor(request.filter);
    query.ruleset = request.ruleset;
    HandOnRules rules;
    rules.ruleset = request.ruleset;
    if (onPageStart) onPageStart(request.since);
    unsigned sinceSave = 0;
    const ApiWalkResult walked = walkApiSearch(session, query, [&](const ApiListRecord& record) {
        // Returning false ends the walk, whose end then comes back as stopped or however
        // walkApiSearch reports it.
        if (jobStopRequested() != JobStop::none) return false;
        if (handOn(record, rules, tally, &result)) {
            publishStatus("目前进度 %s", result.lastDay.c_str());
            // Only sets handed on count toward a save, so a long run of filtered-out records does
            // not move the continue point.
            if (++sinceSave >= setsBetweenSaves && onPageStart) {
                sinceSave = 0;
                onPageStart(result.lastDay);
            }
        }
        return true;
    });
    // The walk's count of listed sets, including those the filter or the tally turned away.
    result.sets = walked.sets;
    result.end = endOfWalk(walked.end);
    logLine("api v2: ranked since %s: %u pages, %u sets, %zu handed on", request.since.c_str(), walked.pages,
            walked.sets, result.setsHandedOn.size());
    return result;
}

ApiListResult mapperOverApiV2(const JobRequest& request, SetFilterTally& tally) {
    ApiListResult result;
    ApiSession session = jobSession();
    std::string name = request.userText;
    // All-digit text is taken as a user id and turned into the name; if that lookup fails, its end
    // is returned and nothing is searched.
    if (isDigits(name)) {
        // The search knows mappers by name only.
        ApiUser user;
        result.end = findUser(session, name, &user);
        if (result.end != ApiListEnd::complete) return result;
        name = user.username;
    }
    ApiSearchQuery query;
    query.creator = name;
    query.status = apiStatusFor(request.filter);
    query.ruleset = request.ruleset;
    HandOnRules rules;
    rules.ruleset = request.ruleset;
    rules.listedOnly = true;
    const ApiWalkResult walked = walkApiSearch(session, query, [&](const ApiListRecord& record) {
        if (jobStopRequested() != JobStop::none) return false;
        if (handOn(record, rules, tally, &result))
            publishStatus("谱师 %s：目前进度 %s", request.userText.c_str(), result.lastDay.c_str());
        return true;
    });
    result.sets = walked.sets;
    result.end = endOfWalk(walked.end);
    // A complete walk that found no sets is reported as notFound, since the walk itself cannot say
    // the mapper is unknown.
    if (result.end == ApiListEnd::complete && walked.sets == 0) result.end = ApiListEnd::notFound;
    logLine("api v2: mapper %s: %u pages, %u sets, %zu handed on", request.userText.c_str(), walked.pages,
            walked.sets, result.setsHandedOn.size());
    return result;
}

ApiListResult bestOverApiV2(const JobRequest& request, SetFilterTally& tally) {
    ApiListResult result;
    ApiSession session = jobSession();
    ApiUser user;
    // Needs the user's numeric id for the best-scores URL, so the typed text is looked up first
    // even when it is already an id.
    result.end = findUser(session, request.userText, &user);
    if (result.end != ApiListEnd::complete) return result;
    const ApiCallResult call = session.get(apiBestUrl(session.apiBase(), user.id, request.ruleset));
    result.end = endOfCall(call.end);
    if (result.end != ApiListEnd::complete) return result;
    std::vector<ApiListRecord> scores;
    if (readApiBest(call.answer.body, &scores) != ApiRead::ok) {
        result.end = ApiListEnd::failed;
        return result;
    }
    if (scores.empty()) {
        result.end = ApiListEnd::notFound;
        return result;
    }
    HandOnRules rules; // a player's best list holds converts: every record counts
    for (const ApiListRecord& score : scores) {
        // Stop is checked before each score; without a stop, end stays complete from the call.
        if (jobStopRequested() != JobStop::none) {
            result.end = ApiListEnd::stopped;
            break;
        }
        // Several scores on one set dispatch it once, because setsHandedOn rejects the repeats.
        handOn(score, rules, tally, &result);
    }
    // The number of scores, not of distinct sets.
    result.sets = static_cast<unsigned>(scores.size());
    logLine("api v2: best of %s: %zu scores, %zu sets handed on", request.userText.c_str(), scores.size(),
            result.setsHandedOn.size());
    return result;
}
