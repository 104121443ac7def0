#include "job/mapper_job.h"

#include <cstdio>
#include <cstring>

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
    // A set is handed on at its first listed record that passes the filter.
    plan.accept = [&](const BeatmapSetEntry& entry) { return isListedState(entry) && tally.note(entry); };
    plan.eachSetOnce = true;
    // Some mirrors ignore "since" for a mapper and send the first page again.
    plan.endWhenNothingNew = true;
    const ListWalkResult walked = walkList(plan);

    char what[128];
    std::snprintf(what, sizeof what, "指定麻婆 %s m=%d %s", mapper.c_str(), static_cast<int>(ruleset),
                  packageVariantWord(request.packageVariant));
    if (walked.end == ListWalkEnd::complete && walked.recordsRead == 0) {
        // Nobody has that name or id: nothing was handed on, nothing is asked of the package mirror.
        logLine("mapper: no beatmaps for %s", mapper.c_str());
        endJobEarly("没有找到这个谱师");
        return;
    }
    logText(tally.leftOutLine());
    char listFailed[160];
    std::snprintf(listFailed, sizeof listFailed, "获取谱师 %s 的谱面列表失败，下载停在 %s", mapper.c_str(),
                  walked.stoppedAt.empty() ? "开头" : walked.stoppedAt.c_str());
    endJob(jobTitleNow(what), listEndOf(walked.end), walked.stoppedAt, listFailed, nullptr);
}
