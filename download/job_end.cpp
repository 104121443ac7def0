#include "download/job_end.h"

#include <cstdio>

#include "download/download_panel.h"
#include "download/download_slots.h"
#include "download/job_record.h"
#include "download/package_name.h"
#include "settings/state_file.h"

void runSecondChance() {
    const std::vector<JobSet> sets = beginSecondChance();
    if (sets.empty()) return;
    std::printf("second chance: %zu sets\n", sets.size());
    std::fflush(stdout);
    size_t handed = 0;
    for (const JobSet& set : sets) {
        if (jobStopRequested() != JobStop::none) {
            // Not tried again: it ends as failed, and the continue point stays at or before it.
            noteSetEnded(set.setIdText, set.artist, set.title, SetEnd::failedForGood, "下载已停止，未能重试");
            continue;
        }
        ++handed;
        showJobStatus("重试失败的谱面 %d/%d", static_cast<int>(handed), static_cast<int>(sets.size()));
        dispatchDownload(set.setIdText, set.artist, set.title);
    }
    waitForDownloads();
}

FailureReportResult reportJobFailures(const std::string& jobTitle) {
    FailureReportResult result;
    const std::vector<JobFailure> failures = jobFailures();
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
