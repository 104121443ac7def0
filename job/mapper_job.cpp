#include "job/mapper_job.h"

#include <cstdio>
#include <cstring>

#include "job/api_v2_lists.h"
#include "job/job_end.h"
#include "job/job_state.h"
#include "job/list_walk.h"
#include "job/set_filter.h"
#include "job/user_query.h"
#include "platform/log.h"
#include "transfer/package_request.h"

void mapperJob(const JobRequest& request) {
    beginJob(request);
    const std::string& mapper = request.userText;
    const int32_t ruleset = request.ruleset;
    publishStatus("正在从osu!API获取谱师 %s 的谱面...", mapper.c_str());
    if (!isDefaultFilter(request.filter)) logText(describeSetFilter(request.filter, ruleset));
    SetFilterTally tally(request.filter, ruleset);

    ListWalkPlan plan;
    plan.firstSince = ""; // from the mapper's first set
    plan.pageUrl = [&](const std::string& listBase, const std::string& since, char(&url)[256]) {
        const std::string text = mapperPageUrl(listBase, mapper, ruleset, since);
        if (text.size() >= sizeof url) return false;
        std::memcpy(url, text.c_str(), text.size() + 1);
        return true;
    };
    plan.onPageRead = [&] { publishStatus("谱师 %s 的谱面获取成功!", mapper.c_str()); };
    plan.onRecord = [&](const BeatmapSetEntry&) {
        publishStatus("谱师 %s：目前进度 %s", mapper.c_str(), lastApprovedDate.c_str());
    };
    // The site's API v2 first when the player has an OAuth application; the v1 sources take over
    // when it cannot finish, skipping the sets it handed on.
    ApiListResult overV2;
    const bool triedV2 = apiV2ListsSet();
    if (triedV2) {
        beginApiV2Job();
        overV2 = mapperOverApiV2(request, tally);
        if (overV2.end == ApiListEnd::authFailed)
            reportApiAuthFailed(true);
        else if (overV2.end == ApiListEnd::failed)
            logLine("api v2: the mapper's sets could not be had; asking the v1 list sources");
    }
    // A set is handed on at its first listed record that passes the filter.
    plan.accept = [&](const BeatmapSetEntry& entry) {
        return isListedState(entry) && tally.note(entry) &&
               overV2.setsHandedOn.count(entry.beatmapsetId) == 0;
    };
    plan.eachSetOnce = true;
    // Some mirrors ignore "since" for a mapper and send the first page again.
    plan.endWhenNothingNew = true;
    ListWalkResult walked;
    if (triedV2 && (overV2.end == ApiListEnd::complete || overV2.end == ApiListEnd::notFound))
        walked = {ListWalkEnd::complete, overV2.lastDay,
                  overV2.end == ApiListEnd::notFound ? 0u : overV2.sets};
    else if (triedV2 && overV2.end == ApiListEnd::stopped)
        walked = {ListWalkEnd::stopped, overV2.lastDay, overV2.sets};
    else
        walked = walkList(plan);

    char what[128];
    std::snprintf(what, sizeof what, "指定麻婆 %s m=%d %s", mapper.c_str(), static_cast<int>(ruleset),
                  packageVariantWord(request.packageVariant));
    if (walked.end == ListWalkEnd::complete && walked.recordsRead == 0 && overV2.setsHandedOn.empty()) {
        // Nobody has that name or id: nothing was handed on, nothing is asked of the package mirror.
        logLine("mapper: no beatmaps for %s", mapper.c_str());
        endJobEarly("没有找到这个谱师");
        return;
    }
    logText(tally.leftOutLine());
    char listFailed[224];
    const bool refused = overV2.end == ApiListEnd::authFailed;
    std::snprintf(listFailed, sizeof listFailed, "%s%s获取谱师 %s 的谱面列表失败，下载停在 %s",
                  refused ? apiAuthFailedText : "", refused ? "，" : "", mapper.c_str(),
                  walked.stoppedAt.empty() ? "开头" : walked.stoppedAt.c_str());
    if (refused && walked.end == ListWalkEnd::pageUnavailable) logLine("job: %s", listFailed);
    endJob(jobTitleNow(what), listEndOf(walked.end), walked.stoppedAt, listFailed, nullptr);
}
