// The site's API v2 as the jobs' first list source when the player has set an OAuth application:
// the ranked-date walk, a mapper's sets and a player's best scores asked of v2, each record handed
// to the slots as the v1 walk would hand it. Does not fall back to the v1 sources itself: each
// result says how far it got, and the job goes on over v1 from there when v2 did not finish.
// Threads: the job thread (one job at a time); the token is shared by the whole process.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "job/job_request.h"
#include "job/set_filter.h"
#include "transfer/api_v2.h"

// The job's own status text when the site refuses the application's id and secret.
constexpr const char* apiAuthFailedText = "API 授权失败";

// Whether the settings name an OAuth application (list calls then go to v2 first).
bool apiV2ListsSet();

// The start of a job that may use v2: its pace forgets the last job's bans and counts.
void beginApiV2Job();

// How a v2 list ended for the job.
enum class ApiListEnd {
    complete,   // every page was read and handed on
    notFound,   // nobody has that name or id (mapper, best)
    authFailed, // the site refused the application: the job shows apiAuthFailedText
    failed,     // v2 could not give the list (a v1 source may)
    stopped,    // the job was asked to stop
};

struct ApiListResult {
    ApiListEnd end = ApiListEnd::failed;
    std::set<std::string> setsHandedOn; // set ids, so that a fallback over v1 skips them
    std::string lastDay;                // "YYYY-MM-DD" of the last set handed on; "" for none
    unsigned sets = 0;                  // sets the list held (every kind)
};

// The v1 shape of a v2 record, with the fields the filter reads ("mode", "difficultyrating",
// "total_length", and the key count as "diff_size" in mania).
BeatmapSetEntry apiFilterEntry(const ApiListRecord& record);

// The search's "s" for the filter's statuses: "ranked" when only ranked and approved (or one of
// them) are chosen, "qualified" or "loved" when only that one is, else "leaderboard" (all four).
std::string apiStatusFor(const SetFilter& filter);

// Prints that v2 refused the application (neither the id nor the secret) and shows
// apiAuthFailedText; `fallingBack` says a v1 source is asked next.
void reportApiAuthFailed(bool fallingBack);

// The ranked-date walk over v2 from request.since. `onPageStart` is told the day reached before
// each page is asked for (for the continue point).
ApiListResult rankedDateOverApiV2(const JobRequest& request, SetFilterTally& tally,
                                  const std::function<void(const std::string& day)>& onPageStart);

// The mapper's listed sets over v2: q=creator=<name>, an id turned into the name first.
ApiListResult mapperOverApiV2(const JobRequest& request, SetFilterTally& tally);

// The player's best scores over v2 (the user first, then up to 100 scores).
ApiListResult bestOverApiV2(const JobRequest& request, SetFilterTally& tally);
