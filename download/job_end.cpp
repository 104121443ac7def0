/*
 * Closes a job after its list is walked. runSecondChance takes the sets kept for another try from
 * the job record and hands each to the download slots, showing a running count. It then waits for
 * every slot to empty. reportJobFailures collects the sets that failed for good, prints each one
 * and writes the job's block to the state file's failure report. jobStopText builds the Chinese
 * status text for a job that was stopped.
 */
#include "download/job_end.h"

#include <cstdio>

#include "download/download_panel.h"
#include "download/download_slots.h"
#include "download/job_record.h"
#include "download/package_name.h"
#include "settings/state_file.h"

void runSecondChance() {
    const std::vector<JobSet> sets = beginSecondChance();
    // With nothing kept for a second chance, nothing is printed and there is no wait.
    if (sets.empty()) return;
    std::printf("second chance: %zu sets\n", sets.size());
    std::fflush(stdout);
    size_t handed = 0;
    for (const JobSet& set : sets) {
        // A job asked to stop hands on nothing more; what is left stays under way in the record,
        // so the continue point stays at or before it.
        if (jobStopRequested() != JobStop::none) break;
        // The count goes up before the status is shown, so with 5 sets the third one reads 3/5.
        ++handed;
        showJobStatus("重试失败的谱面 %d/%d", static_cast<int>(handed), static_cast<int>(sets.size()));
        // dispatchDownload blocks until a slot is free, so this loop moves only as fast as slots
        // free up.
        dispatchDownload(set.setIdText, set.artist, set.title);
    }
    // The wait also runs after a stop, so sets already handed on finish before the job ends.
    waitForDownloads();
}

std::string jobStopText(JobStop stop, FileFault fault, const std::string& stoppedAt,
                        const std::string& folder) {
    // A ban uses only `stoppedAt`; the fault and the folder are ignored.
    if (stop == JobStop::mirrorsBanned) return "所有镜像都拒绝了下载请求，下载停在 " + stoppedAt;
    // Any fault the switch does not name keeps this generic cause.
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
    // `failed` counts every failure, even when the report cannot be written.
    result.failed = failures.size();
    if (failures.empty()) return result;
    std::vector<FailedSet> entries;
    for (const JobFailure& failure : failures) {
        const std::string name = failure.set.artist + " - " + failure.set.title;
        std::printf("failed: %s\t%s\t%s\n", failure.set.setIdText.c_str(), name.c_str(),
                    failure.reason.c_str());
        int32_t setId = 0; // stays 0 for an id that is not a plain number
        parseSetId(failure.set.setIdText, &setId);
        entries.push_back(FailedSet{setId, name, failure.reason});
    }
    StateFile& state = programStateFile();
    // `reportPath` is set only on success, so an empty path tells the caller the block is not in
    // the file.
    if (state.appendFailureReport(jobTitle, entries)) {
        result.reportPath = state.failuresPath();
        std::printf("failed: %zu sets, listed in %s\n", failures.size(), result.reportPath.c_str());
    } else {
        std::printf("failed: %zu sets; the report file %s could not be written\n", failures.size(),
                    state.failuresPath().c_str());
    }
    std::fflush(stdout);
    return result;
}
