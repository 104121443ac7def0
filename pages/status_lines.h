// The slots' status lines and bars, and the tally of downloaded, skipped and failed packages.
// Threads: any; every write of a line, a bar or the tally line is made under uiLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

struct DownloadTally {
    std::atomic<int32_t> succeeded{0};
    std::atomic<int32_t> skipped{0};
    std::atomic<int32_t> failed{0};
    char16_t tallyText[128] = {};
};

extern DownloadTally downloadTally;

void showNameLine(uint32_t slot, const std::string& displayName);
void showProgressLine(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected);
void showCompleted(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected);
void showSkipLine(uint32_t slot, const std::string& displayName);
void showFailureLine(uint32_t slot, const std::string& displayName, int64_t received, uint32_t expected);
// The set failed for a reason that may pass; it is tried again before the job ends.
void showRetryLaterLine(uint32_t slot, const std::string& displayName, const std::string& reason);
// The job stopped before the set was in place; it is left for the next job.
void showStoppedLine(uint32_t slot, const std::string& displayName);
// The transfer waits `seconds` for a mirror's rate limit.
void showWaitLine(uint32_t slot, const std::string& displayName, int32_t seconds);
void showIdleLine(uint32_t slot);
void writeTally();
