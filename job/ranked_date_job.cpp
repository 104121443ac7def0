#include "job/ranked_date_job.h"

#include <cstdio>

#include "job/api_v2_lists.h"
#include "job/job_end.h"
#include "job/job_record.h"
#include "job/job_state.h"
#include "job/list_walk.h"
#include "job/set_filter.h"
#include "platform/log.h"
#include "settings/state_file.h"
#include "transfer/list_format.h"
#include "transfer/package_request.h"

namespace {

// Scheme and host of one list mirror, then path and query.
bool formatPageUrl(const std::string& listBase, const std::string& since, int32_t ruleset, char (&url)[256]) {
    const int written = std::snprintf(url, sizeof url, "%s/ppy/get_beatmaps?since=%s&m=%d", listBase.c_str(),
                                      since.c_str(), ruleset);
    return written > 0 && static_cast<size_t>(written) < sizeof url;
}

// The day a later job must start from so that nothing of this one is lost: the page being walked,
// or an earlier day whose sets are still under way or waiting for their second chance. The
// filter goes with the day: the sets it left out before that day were not missed, only passed over.
void keepContinuePoint(StateFile& state, int32_t ruleset, const std::string& since, const SetFilter& filter) {
    std::string day = since;
    const std::string unfinished = earliestUnfinishedDay();
    if (isSinceDate(unfinished) && (!isSinceDate(day) || unfinished < day)) day = unfinished;
    if (isSinceDate(day)) state.setContinueFrom(ruleset, day, filter);
}

} // namespace

void rankedDateJob(const JobRequest& request) {
    beginJob(request);
    const std::string firstSince = request.since;
    const char* first = firstSince.c_str();
    publishStatus("正在从osu!API获取信息...%s", first);

    StateFile& state = programStateFile();
    const int32_t ruleset = request.ruleset;
    const SetFilter& filter = request.filter;
    if (!isDefaultFilter(filter)) logText(describeSetFilter(filter, ruleset));
    SetFilterTally tally(filter, ruleset);
    ListWalkPlan plan;
    plan.firstSince = firstSince;
    plan.pageUrl = [&](const std::string& listBase, const std::string& since, char(&url)[256]) {
        return formatPageUrl(listBase, since, ruleset, url);
    };
    plan.onPageStart = [&](const std::string& since) { keepContinuePoint(state, ruleset, since, filter); };
    plan.onPageRead = [&] { publishStatus("%s 获取成功!", first); };
    plan.onRecord = [](const BeatmapSetEntry&) { publishStatus("目前进度 %s", lastApprovedDate.c_str()); };
    // The site's API v2 first when the player has an OAuth application; the v1 sources take over
    // from the last day it handed on when it cannot finish, skipping what it handed on.
    ApiListResult overV2;
    const bool triedV2 = apiV2ListsSet();
    if (triedV2) {
        beginApiV2Job();
        overV2 = rankedDateOverApiV2(
            request, tally, [&](const std::string& day) { keepContinuePoint(state, ruleset, day, filter); });
        if (overV2.end == ApiListEnd::authFailed)
            reportApiAuthFailed(true);
        else if (overV2.end == ApiListEnd::failed)
            logLine("api v2: the list could not be had; asking the v1 list sources");
        if (!overV2.lastDay.empty()) plan.firstSince = overV2.lastDay;
    }
    // Each passing record is handed on, as without a filter; the slots take a set once.
    plan.accept = [&](const BeatmapSetEntry& entry) {
        return tally.note(entry) && overV2.setsHandedOn.count(entry.beatmapsetId) == 0;
    };
    ListWalkResult walked;
    if (triedV2 && overV2.end == ApiListEnd::complete)
        walked = {ListWalkEnd::complete, plan.firstSince, overV2.sets};
    else if (triedV2 && overV2.end == ApiListEnd::stopped)
        walked = {ListWalkEnd::stopped, plan.firstSince, overV2.sets};
    else
        walked = walkList(plan);
    logText(tally.leftOutLine());

    char listFailed[192];
    const bool refused = overV2.end == ApiListEnd::authFailed;
    std::snprintf(listFailed, sizeof listFailed,
                  "%s%s获取谱面列表失败，下载停在 %s：这天及以后的谱面没有下完",
                  refused ? apiAuthFailedText : "", refused ? "，" : "", walked.stoppedAt.c_str());
    if (refused && walked.end == ListWalkEnd::pageUnavailable) logLine("job: %s", listFailed);
    char what[128];
    std::snprintf(what, sizeof what, "Ranked日期 since %s m=%d %s", first, static_cast<int>(ruleset),
                  packageVariantWord(request.packageVariant));
    endJob(jobTitleNow(what), listEndOf(walked.end), walked.stoppedAt, listFailed, [&](bool stopped) {
        // After a whole walk a later job starts at the last record's day; else at or before
        // the first set not known to be in place.
        if (walked.end == ListWalkEnd::complete && !stopped)
            state.setContinueFrom(ruleset, walked.stoppedAt, filter);
        else
            keepContinuePoint(state, ruleset, walked.stoppedAt, filter);
    });
}
