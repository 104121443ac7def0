#include "job/ranked_date_job.h"

#include <cstdio>
#include <ctime>
#include <system_error>
#include <thread>

#include "pages/download_panel.h"
#include "job/download_slots.h"
#include "job/job_end.h"
#include "job/job_record.h"
#include "transfer/package_request.h"
#include "transfer/retry_policy.h"
#include "transfer/list_format.h"
#include "settings/mirror_settings.h"
#include "game/game_folder.h"
#include "pages/home_page.h"
#include "pages/selection.h"
#include "pages/wizard.h"
#include "platform/local_time.h"
#include "settings/state_file.h"

namespace {

// Scheme and host of one list mirror, then path and query.
bool formatPageUrl(const std::string& listBase, const std::string& since, int32_t ruleset, char (&url)[256]) {
    const int written = std::snprintf(url, sizeof url, "%s/ppy/get_beatmaps?since=%s&m=%d", listBase.c_str(),
                                      since.c_str(), ruleset);
    return written > 0 && static_cast<size_t>(written) < sizeof url;
}

// The day a later job must start from so that nothing of this one is lost: the page being walked,
// or an earlier day whose sets are still under way or waiting for their second chance.
void keepContinuePoint(StateFile& state, int32_t ruleset, const std::string& since) {
    std::string day = since;
    const std::string unfinished = earliestUnfinishedDay();
    if (isSinceDate(unfinished) && (!isSinceDate(day) || unfinished < day)) day = unfinished;
    if (isSinceDate(day)) state.setContinueFrom(ruleset, day);
}

} // namespace

void rankedDateJob() {
    DownloadPanel panel;
    beginJob(&panel);
    // The wizard offers the 31st of every month; the mirror knows only real dates.
    Selection chosen = selection;
    rollOverMissingDay(chosen.year, chosen.month, chosen.day);
    char firstSince[40];
    std::snprintf(firstSince, sizeof firstSince, "%d-%02d-%02d", chosen.year, chosen.month, chosen.day);
    showJobStatus("正在从osu!API获取信息...%s", firstSince);

    StateFile& state = programStateFile();
    ListWalkPlan plan;
    plan.firstSince = firstSince;
    plan.pageUrl = [&](const std::string& listBase, const std::string& since, char(&url)[256]) {
        return formatPageUrl(listBase, since, chosen.ruleset, url);
    };
    plan.onPageStart = [&](const std::string& since) { keepContinuePoint(state, chosen.ruleset, since); };
    plan.onPageRead = [&] { showJobStatus("%s 获取成功!", firstSince); };
    plan.onRecord = [](const BeatmapSetEntry&) { showJobStatus("目前进度 %s", lastApprovedDate.c_str()); };
    const ListWalkResult walked = walkList(plan);

    char listFailed[160];
    std::snprintf(listFailed, sizeof listFailed, "获取谱面列表失败，下载停在 %s：这天及以后的谱面没有下完",
                  walked.stoppedAt.c_str());
    char what[128];
    std::snprintf(what, sizeof what, "Ranked日期 since %s m=%d %s", firstSince,
                  static_cast<int>(chosen.ruleset), packageVariantWord(chosen.packageVariant));
    endJob(
        &panel, jobTitleNow(what), listEndOf(walked.end), walked.stoppedAt, listFailed,
        [&](bool stopped) {
            // After a whole walk a later job starts at the last record's day; else at or before
            // the first set not known to be in place.
            if (walked.end == ListWalkEnd::complete && !stopped)
                state.setContinueFrom(chosen.ruleset, walked.stoppedAt);
            else
                keepContinuePoint(state, chosen.ruleset, walked.stoppedAt);
        },
        returnToHome);
}

void startRankedDateJob(WidgetId, int32_t, int32_t) {
    startJobThread(rankedDateJob);
}
