/*
 * Holds the running lazer job's batcher and the sorted ids of staged sets under one mutex, with
 * the request kept aside for the job thread. beginLazerTarget clears both, then for a lazer
 * request scans the store, deletes packages the game already imported, adds the store's sets to
 * the held index, and only then publishes the staged ids and a new batcher together. Workers check
 * and extend the staged ids and pass finished packages to a copy of the batcher pointer, so the
 * game is never started under the lock. endLazerTarget takes the batcher out, flushes it, scans
 * the store again, deletes what was imported and returns the text for what still waits.
 */
#include "job/lazer_target.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>
#include <vector>

#include "game/lazer_index.h"
#include "game/library_index.h"
#include "job/lazer_handoff.h"
#include "platform/dir_list.h"
#include "platform/log.h"
#include "platform/process_launch.h"

namespace {

// The running lazer job's hand-off (null for stable and between jobs) and its staged sets.
std::mutex targetLock;
// A shared_ptr so a worker holding a copy can finish add while endLazerTarget swaps it out; the
// batcher lives until the last copy goes.
std::shared_ptr<LazerBatcher> activeBatcher;
std::vector<int32_t> stagedIds; // sorted, each once
// Written by beginLazerTarget and read by endLazerTarget and logScan, so the end scans the same
// data and staging folders as the start.
JobRequest lazerRequest;        // job thread only

std::shared_ptr<LazerBatcher> currentBatcher() {
    std::lock_guard<std::mutex> hold(targetLock);
    return activeBatcher;
}

std::vector<int32_t> stagedSetIds(const std::string& stagingFolder) {
    std::vector<int32_t> ids;
    listFolder(stagingFolder, [&](std::string_view name, bool isFolder) {
        int32_t setId;
        if (!isFolder && setIdOfPackageName(name, &setId)) ids.push_back(setId);
    });
    // Sorted and made unique so the binary searches in isStagedForLazer and lazerPackagePlaced
    // work; a set with two package files counts once.
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

void logScan(const char* when, const LazerContents& contents) {
    const LazerScan& scan = contents.scan;
    logLine("lazer: %s %s: %u files (%u read, %u from the cache, %u unreadable), %u sets, %.0f ms%s", when,
            lazerRequest.lazerDataFolder.c_str(), static_cast<unsigned>(scan.filesSeen),
            static_cast<unsigned>(scan.filesRead), static_cast<unsigned>(scan.fromCache),
            static_cast<unsigned>(scan.unreadable), static_cast<unsigned>(scan.sets), scan.milliseconds,
            scan.storeListed ? "" : "; its files folder could not be listed");
}

} // namespace

void beginLazerTarget(const JobRequest& request, LibraryIndex* held) {
    {
        std::lock_guard<std::mutex> hold(targetLock);
        // Cleared first even for stable, so no batcher or staged ids from an earlier job carry
        // into this one.
        activeBatcher.reset();
        stagedIds.clear();
    }
    // Copied before the target check, so endLazerTarget always reads this job's request.
    lazerRequest = request;
    if (request.target != GameTarget::lazer) return;

    const LazerContents contents = scanLazerStore(request.lazerDataFolder, request.lazerIndexCache);
    logScan("store", contents);
    // What the game took after the last job ended is deleted now, before it could count as staged.
    const StagedPackages staged = removeImportedPackages(request.songsFolder, contents.setIds);
    // held must not be null for a lazer request.
    held->addAll(contents.setIds);
    std::vector<int32_t> waiting = stagedSetIds(request.songsFolder);
    logLine("lazer: %d staged packages were imported and deleted, %d still wait", staged.deleted,
            staged.waiting);
    // The batcher is still made without a command; each batch it takes then counts as not handed
    // on and its packages stay staged.
    if (request.lazerCommand.empty())
        logLine("lazer: no command to start the game; packages stay in %s", request.songsFolder.c_str());

    auto batcher = std::make_shared<LazerBatcher>(request.lazerCommand, startProgram, steadyMilliseconds());
    // The ids and the batcher are set together under one lock, so a worker sees both or neither.
    std::lock_guard<std::mutex> hold(targetLock);
    stagedIds = std::move(waiting);
    activeBatcher = std::move(batcher);
}

bool isStagedForLazer(int32_t setId) {
    std::lock_guard<std::mutex> hold(targetLock);
    return std::binary_search(stagedIds.begin(), stagedIds.end(), setId);
}

void lazerPackagePlaced(int32_t setId, const std::string& packagePath) {
    std::shared_ptr<LazerBatcher> batcher;
    {
        std::lock_guard<std::mutex> hold(targetLock);
        const auto at = std::lower_bound(stagedIds.begin(), stagedIds.end(), setId);
        // Inserted at its lower bound only when absent, which keeps the vector sorted and each id
        // once.
        if (at == stagedIds.end() || *at != setId) stagedIds.insert(at, setId);
        batcher = activeBatcher;
    }
    // The copy keeps the batcher alive even if endLazerTarget has swapped it out meanwhile.
    if (batcher) batcher->add(packagePath); // may start the game: no lock held
}

void pollLazerHandoff() {
    if (const std::shared_ptr<LazerBatcher> batcher = currentBatcher()) batcher->poll();
}

std::string endLazerTarget() {
    std::shared_ptr<LazerBatcher> batcher;
    {
        std::lock_guard<std::mutex> hold(targetLock);
        batcher.swap(activeBatcher);
        stagedIds.clear();
    }
    // No batcher means a stable job or no lazer begin; nothing is flushed or scanned and the text
    // is empty.
    if (!batcher) return "";
    batcher->flush();
    // Read after flush so the counts include the final batch.
    const LazerHandoffCounts counts = batcher->counts();
    // The game imports on its own time: what it has not taken yet is deleted by a later job.
    const LazerContents contents = scanLazerStore(lazerRequest.lazerDataFolder, lazerRequest.lazerIndexCache);
    logScan("store after the job", contents);
    const StagedPackages staged = removeImportedPackages(lazerRequest.songsFolder, contents.setIds);
    logLine("lazer: %zu packages handed on in %zu batches, %zu not handed on; %d imported and deleted, "
            "%d waiting in %s",
            counts.packagesHandedOn, counts.batches, counts.packagesNotHandedOn, staged.deleted,
            staged.waiting, lazerRequest.songsFolder.c_str());
    return lazerWaitingText(staged.waiting);
}
