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
void showIdleLine(uint32_t slot);
void writeTally();
