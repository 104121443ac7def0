/*
 * Carries a job from its start to its final status line. beginJob opens the job state, starts a
 * fresh record and mirror pace and prepares the library. endJob waits until every download slot is
 * free, runs the second chance unless a stop was asked for, and calls the job's settled callback.
 * It then closes the lazer target, writes the failure report and per-mirror lines, and publishes
 * one final status chosen by the stop, the list end and whether a report was written. endJobEarly
 * only publishes a status and closes the job state.
 */
#include "job/job_end.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

#include "game/package_name.h"
#include "job/download_slots.h"
#include "job/job_record.h"
#include "job/job_state.h"
#include "job/lazer_target.h"
#include "platform/local_time.h"
#include "platform/log.h"
#include "settings/state_file.h"
#include "settings/mirror_settings.h"
#include "transfer/package_request.h"
#include "transfer/package_url.h"
#include "transfer/retry_policy.h"

namespace {

void sleepMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// One line per package mirror: what it gave this job and how often it made the slots wait.
void reportMirrors() {
    const MirrorSettings& settings = mirrorSettings();
    MirrorPace& pace = packagePace();
    // Bounded by both the configured mirrors and the pace's mirror count, so only mirrors the pace
    // keeps stats for get a line.
    for (size_t i = 0; i < settings.packageMirrors.size() && static_cast<int>(i) < pace.mirrorCount(); ++i)
        logText(mirrorStatsLine(mirrorHostName(settings.packageMirrors[i].entry),
                                pace.stats(static_cast<int>(i))));
}

} // namespace

// Polls the slot claims every 10 ms, giving pollLazerHandoff its turn each round; a slot counts as
// free only once its worker has released it.
void waitForDownloads() {
    sleepMs(10);
    for (;;) {
        const int freeSlots = freeSlotCount();
        if (freeSlots == downloadSlotCount) break;
        publishStatus("正在等待下载完成…… %d/%d", freeSlots, downloadSlotCount);
        pollLazerHandoff();
        sleepMs(10);
    }
}

void runSecondChance() {
    const std::vector<SetRecord> sets = beginSecondChance();
    // With nothing kept there is nothing to wait for, so the slot wait is skipped too.
    if (sets.empty()) return;
    logLine("second chance: %zu sets", sets.size());
    size_t handed = 0;
    for (const SetRecord& set : sets) {
        // A job asked to stop hands on nothing more; what is left stays under way in the record,
        // so the continue point stays at or before it.
        if (jobStopRequested() != JobStop::none) break;
        // handed counts from 1, so the first set shows as 1/N.
        ++handed;
        publishStatus("重试失败的谱面 %d/%d", static_cast<int>(handed), static_cast<int>(sets.size()));
        dispatchDownload(set);
    }
    // Runs even after a stop breaks the loop, so the sets already dispatched finish before the
    // job's end is reported.
    waitForDownloads();
}

std::string jobStopText(JobStop stop, FileFault fault, const std::string& stoppedAt,
                        const std::string& folder) {
    // A ban names where the walk stopped; any other stop is taken as a folder fault that names the
    // songs folder, with a general cause for faults not listed below.
    if (stop == JobStop::mirrorsBanned) return "所有镜像都拒绝了下载请求，下载停在 " + stoppedAt;
    const char* cause = "谱面文件夹无法写入";
    switch (fault) {
    case FileFault::noSpace:
        cause = "磁盘空间不足";
        break;
    case FileFault::folderGone:
        cause = "谱面文件夹不见了";
        break;
    case FileFault::accessDenied:
        cause = "没有写入谱面文件夹的权限";
        break;
    case FileFault::readOnly:
        cause = "谱面文件夹是只读的";
        break;
    case FileFault::deviceGone:
        cause = "谱面文件夹所在的设备已不可用";
        break;
    default:
        break;
    }
    return std::string(cause) + "，下载已停止：" + folder;
}

FailureReportResult reportJobFailures(const std::string& jobTitle) {
    FailureReportResult result;
    const std::vector<JobFailure> failures = jobFailures();
    result.failed = failures.size();
    if (failures.empty()) return result;
    std::vector<FailedSet> entries;
    for (const JobFailure& failure : failures) {
        const std::string name = failure.set.artist + " - " + failure.set.title;
        logLine("failed: %s\t%s\t%s", failure.set.setIdText.c_str(), name.c_str(), failure.reason.c_str());
        int32_t setId = 0; // stays 0 for an id that is not a plain number
        parseSetId(failure.set.setIdText, &setId);
        entries.push_back(FailedSet{setId, name, failure.reason});
    }
    StateFile& state = programStateFile();
    // reportPath is set only when the block was written, so endJob names failures.txt only then;
    // failed holds the count either way.
    if (state.appendFailureReport(jobTitle, entries)) {
        result.reportPath = state.failuresPath();
        logLine("failed: %zu sets, listed in %s", failures.size(), result.reportPath.c_str());
    } else {
        logLine("failed: %zu sets; the report file %s could not be written", failures.size(),
                state.failuresPath().c_str());
    }
    return result;
}

// Every job calls this first; prepareLibrary sets the request the slot workers follow, so it must
// come before any dispatchDownload.
void beginJob(const JobRequest& request) {
    openJobState();
    beginJobRecord();
    packagePace().newJob();
    prepareLibrary(request);
}

std::string jobTitleNow(const std::string& what) {
    char when[32] = "";
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    // When the local time cannot be had, when stays empty and the title starts with a space.
    if (localTime(now, &parts)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &parts);
    return std::string(when) + " " + what;
}

void endJob(const std::string& jobTitle, ListEnd listEnd, const std::string& stoppedAt,
            const std::string& listFailedText, const std::function<void(bool stopped)>& settled) {
    waitForDownloads();
    // stop is read again afterwards because second-chance downloads can themselves ask for a stop,
    // such as a ban or a folder fault.
    if (jobStopRequested() == JobStop::none) runSecondChance();
    const JobStop stop = jobStopRequested();
    // A complete list whose last set hit a full disk still ends as stopped.
    const bool stopped = listEnd == ListEnd::stopped || stop != JobStop::none;
    if (settled) settled(stopped);
    const std::string lazerWaiting = endLazerTarget(); // "" for stable

    const FailureReportResult report = reportJobFailures(jobTitle);
    reportMirrors();
    const char* reportPath = report.reportPath.c_str();
    const bool named = !report.reportPath.empty();
    const std::string& songsFolder = slotsRequest().songsFolder;
    if (stopped) {
        const std::string why = jobStopText(stop, jobStopFault(), stoppedAt, songsFolder);
        if (named)
            publishStatus("%s；失败的谱面见 %s", why.c_str(), reportPath);
        else
            publishStatus("%s", why.c_str());
        if (stop == JobStop::mirrorsBanned)
            logLine("job: every package mirror has banned this client; job stopped at %s", stoppedAt.c_str());
        else
            logLine("job: the songs folder %s takes no more writes (%s); job stopped at %s",
                    songsFolder.c_str(), fileFaultName(jobStopFault()), stoppedAt.c_str());
    } else if (listEnd == ListEnd::complete) {
        if (named)
            publishStatus("下载完毕！有 %d 个谱面没有下载成功，见 %s", static_cast<int>(report.failed),
                          reportPath);
        else
            publishStatus("下载完毕！");
    } else {
        // Only a failed list reaches here: with a report the status names stoppedAt and the file,
        // otherwise the job's own listFailedText is shown.
        if (named)
            publishStatus("获取谱面列表失败，下载停在 %s，失败的谱面见 %s", stoppedAt.c_str(), reportPath);
        else
            publishStatus("%s", listFailedText.c_str());
        logLine("list: no page for %s after %d tries on each list mirror; job ended early", stoppedAt.c_str(),
                retryPolicy().maxAttempts);
    }
    if (!lazerWaiting.empty()) {
        // The lazer wait is appended to whichever final status was just published, read back
        // through jobStatusText.
        publishStatus("%s；%s", jobStatusText().c_str(), lazerWaiting.c_str());
        logLine("lazer: %s", lazerWaiting.c_str());
    }
    endJobState();
}

// Neither waits for the slots nor runs the second chance or the failure report.
void endJobEarly(const std::string& statusText) {
    publishStatus("%s", statusText.c_str());
    endJobState();
}
