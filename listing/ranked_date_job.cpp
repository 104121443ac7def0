/*
 * Runs the ranked-date job on its own thread behind the download panel. It turns the wizard's
 * chosen date into the first "since" and walks the list. It then waits for the handed-on downloads
 * before showing the outcome and closing the panel.
 */
#include "listing/ranked_date_job.h"

#include <cstdio>
#include <system_error>
#include <thread>

#include "download/download_panel.h"
#include "download/download_slots.h"
#include "download/retry_policy.h"
#include "listing/list_format.h"
#include "mirror/mirror_settings.h"
#include "pages/home_page.h"
#include "pages/selection.h"
#include "pages/wizard.h"

namespace {

// Scheme and host from the settings, then path and query.
bool formatPageUrl(const std::string& since, int32_t ruleset, char (&url)[256]) {
    const int written = std::snprintf(url, sizeof url, "%s/ppy/get_beatmaps?since=%s&m=%d",
                                      mirrorSettings().listUrl.c_str(), since.c_str(), ruleset);
    return written > 0 && static_cast<size_t>(written) < sizeof url;
}

} // namespace

void rankedDateJob() {
    DownloadPanel panel;
    openDownloadPanel(&panel);
    prepareLibrary();
    // The wizard offers the 31st of every month; the mirror knows only real dates.
    Selection chosen = selection;
    rollOverMissingDay(chosen.year, chosen.month, chosen.day);
    // Three ints at most 11 characters each plus two dashes need 35 bytes with the terminator,
    // which fits in 40.
    char firstSince[40];
    std::snprintf(firstSince, sizeof firstSince, "%d-%02d-%02d", chosen.year, chosen.month, chosen.day);
    showJobStatus("正在从osu!API获取信息...%s", firstSince);

    ListWalkPlan plan;
    plan.firstSince = firstSince;
    plan.pageUrl = [&](const std::string& since, char(&url)[256]) {
        return formatPageUrl(since, chosen.ruleset, url);
    };
    plan.onPageRead = [&] { showJobStatus("%s 获取成功!", firstSince); };
    plan.onRecord = [](const BeatmapSetEntry&) { showJobStatus("目前进度 %s", lastApprovedDate.c_str()); };
    const ListWalkResult walked = walkList(plan);

    // The status line is only set once every download handed on by the walk has finished.
    waitForDownloads();
    if (walked.end == ListWalkEnd::complete) {
        showJobStatus("下载完毕！");
    } else {
        showJobStatus("获取谱面列表失败，下载停在 %s：这天及以后的谱面没有下完", walked.stoppedAt.c_str());
        std::printf("list: no page for %s after %d tries; job ended early\n", walked.stoppedAt.c_str(),
                    retryPolicy().maxAttempts);
        std::fflush(stdout);
    }
    closeDownloadPanel(&panel, returnToHome);
}

void startRankedDateJob(WidgetId, int32_t, int32_t) {
    clearPage();
    try {
        // The job outlives this call on a detached thread; if no thread can be started, the player
        // gets a message and a way back.
        std::thread(rankedDateJob).detach();
    } catch (const std::system_error&) {
        showJobStatus("无法启动下载任务");
        showReturnButton(returnToHome);
    }
}
