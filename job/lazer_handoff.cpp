/*
 * Collects staged package paths into batches under a small mutex and starts the game command with
 * a batch appended, counting each batch as handed on or not. add, poll and flush decide under the
 * lock whether the batch is due and take it out whole; handOn then starts the program and logs
 * after the lock is released, so a slow start does not block other callers. The free functions
 * list the staging folder: one deletes packages whose set the game already holds, one counts those
 * still there, and one turns that count into the end-of-job text.
 */
#include "job/lazer_handoff.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "game/library_index.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/log.h"

const char lazerStagingFolderName[] = "lazer-staging";

namespace {

const char* launchResultText(LaunchResult result) {
    switch (result) {
    case LaunchResult::started:
        return "started";
    case LaunchResult::notFound:
        return "not found";
    case LaunchResult::refused:
        return "could not be started";
    }
    // Reached only for a value outside the listed results.
    return "could not be started";
}

} // namespace

std::string lazerStagingFolder(const std::string& stateFolder) {
    return pathIn(stateFolder, lazerStagingFolderName);
}

// The clock reads steady_clock in milliseconds, which never go back, so batch ages are not upset
// by changes to wall time.
MillisecondClock steadyMilliseconds() {
    return [] {
        return static_cast<int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        std::chrono::steady_clock::now().time_since_epoch())
                                        .count());
    };
}

LazerBatcher::LazerBatcher(std::vector<std::string> command, ProgramStarter start, MillisecondClock clock)
    : command_(std::move(command)), start_(std::move(start)), clock_(std::move(clock)) {}

std::vector<std::string> LazerBatcher::takeBatchLocked(bool due) {
    std::vector<std::string> batch;
    // Swapping leaves batch_ empty, which makes the next add restart firstAt_; when not due, or
    // nothing is collected, an empty vector comes back and nothing is handed on.
    if (due && !batch_.empty()) batch.swap(batch_);
    return batch;
}

void LazerBatcher::add(const std::string& packagePath) {
    const int64_t now = clock_();
    std::vector<std::string> batch;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // Age counts from the batch's first package: with the first at 1000 ms, a package added at
        // 31000 ms hands on the batch even with fewer than 20 in it.
        if (batch_.empty()) firstAt_ = now;
        batch_.push_back(packagePath);
        batch =
            takeBatchLocked(batch_.size() >= lazerBatchPackages || now - firstAt_ >= lazerBatchMilliseconds);
    }
    if (!batch.empty()) handOn(std::move(batch));
}

void LazerBatcher::poll() {
    const int64_t now = clock_();
    std::vector<std::string> batch;
    {
        std::lock_guard<std::mutex> hold(lock_);
        // When nothing is collected, firstAt_ still holds an earlier batch's time, but
        // takeBatchLocked hands back nothing for an empty batch.
        batch = takeBatchLocked(now - firstAt_ >= lazerBatchMilliseconds);
    }
    if (!batch.empty()) handOn(std::move(batch));
}

void LazerBatcher::flush() {
    std::vector<std::string> batch;
    {
        std::lock_guard<std::mutex> hold(lock_);
        batch = takeBatchLocked(true);
    }
    if (!batch.empty()) handOn(std::move(batch));
}

LazerHandoffCounts LazerBatcher::counts() const {
    std::lock_guard<std::mutex> hold(lock_);
    return counts_;
}

void LazerBatcher::handOn(std::vector<std::string> batch) {
    const size_t packages = batch.size();
    // An empty command counts as not found, so the batch is tallied as failed and nothing here
    // touches its files.
    LaunchResult result = LaunchResult::notFound;
    if (!command_.empty()) {
        std::vector<std::string> argv = command_;
        argv.insert(argv.end(), batch.begin(), batch.end());
        // start_ runs without the lock, so another thread's add can go on meanwhile; the counts
        // are updated afterwards under it.
        result = start_(argv);
    }
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (result == LaunchResult::started) {
            ++counts_.batches;
            counts_.packagesHandedOn += packages;
        } else {
            ++counts_.failedBatches;
            counts_.packagesNotHandedOn += packages;
        }
    }
    // command_[0] is read on this branch only after a successful start, which needs a non-empty
    // command.
    if (result == LaunchResult::started)
        logLine("lazer: handed %zu packages to %s", packages, command_[0].c_str());
    else
        logLine("lazer: %s %s; %zu packages stay staged", command_.empty() ? "the game" : command_[0].c_str(),
                command_.empty() ? "was not found" : launchResultText(result), packages);
}

StagedPackages removeImportedPackages(const std::string& stagingFolder,
                                      const std::vector<int32_t>& heldSetIds) {
    StagedPackages staged;
    std::vector<std::string> imported;
    listFolder(stagingFolder, [&](std::string_view name, bool isFolder) {
        int32_t setId;
        // Folders and names that do not parse as a package are skipped and counted nowhere.
        if (isFolder || !setIdOfPackageName(name, &setId)) return;
        // heldSetIds must be sorted ascending for binary_search to find its sets.
        if (std::binary_search(heldSetIds.begin(), heldSetIds.end(), setId))
            imported.emplace_back(name);
        else
            ++staged.waiting;
    });
    // Deleted after the listing, so the walk never sees its own changes. One that cannot be
    // deleted still waits.
    for (const std::string& name : imported) {
        // A failed removal counts the package as waiting, so deleted plus waiting equals the
        // packages listed.
        if (removeFile(pathIn(stagingFolder, name)))
            ++staged.deleted;
        else
            ++staged.waiting;
    }
    return staged;
}

int stagedPackagesWaiting(const std::string& stagingFolder) {
    int waiting = 0;
    listFolder(stagingFolder, [&](std::string_view name, bool isFolder) {
        int32_t setId;
        if (!isFolder && setIdOfPackageName(name, &setId)) ++waiting;
    });
    return waiting;
}

std::string lazerWaitingText(int waiting) {
    // Zero or a negative count gives "" rather than a sentence.
    if (waiting <= 0) return "";
    char text[96];
    std::snprintf(text, sizeof text, "%d 个谱面包仍在等待 lazer 导入", waiting);
    return text;
}
