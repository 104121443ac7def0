#include "job/download_slots.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "job/job_record.h"
#include "game/package_name.h"
#include "transfer/package_request.h"
#include "pages/status_lines.h"
#include "game/game_folder.h"
#include "platform/fs.h"
#include "platform/thread_start.h"

LibraryIndex libraryIndex;

namespace {

// Whether a slot's worker has taken its set (slotLock). A claim of 1 means "reserved" until then,
// and only then "set 1": without this, set 1 would look like a reservation to the duplicate check.
bool slotTaken[downloadSlotCount];

constexpr auto pollInterval = std::chrono::milliseconds(10);
constexpr auto finishPause = std::chrono::milliseconds(1000);

// How a set's transfers ended.
enum class TransferEnd {
    completed,  // the package file is in place
    refused,    // the transfer gave up on the set
    notStarted, // no transfer thread could be started
};

void releaseSlot(uint32_t slot) {
    std::lock_guard<std::mutex> lock(slotLock);
    downloadSlots[slot].claim = 0;
    slotTaken[slot] = false;
}

// The finished slot keeps its last line for a while, then goes idle and frees itself.
void finishSlot(uint32_t slot, std::thread* transfer) {
    std::this_thread::sleep_for(finishPause);
    if (transfer && transfer->joinable()) transfer->join();
    releaseSlot(slot);
    showIdleLine(slot);
    writeTally();
}

void countFailure(uint32_t slot, const std::string& displayName, uint32_t expected) {
    showFailureLine(slot, displayName, packageRefused, expected);
    ++downloadTally.failed;
}

// Why a transfer gave up, as the failure report and the slot line say it.
std::string failureReason(PackageFailure failure, long lastStatus) {
    char status[48] = "";
    if (lastStatus != 0) std::snprintf(status, sizeof status, " (HTTP %ld)", lastStatus);
    switch (failure) {
    case PackageFailure::refused:
        return std::string("镜像没有这个谱面或给出的不是谱面包") + status;
    case PackageFailure::writeFailed:
        return "无法写入文件";
    case PackageFailure::triesUsedUp:
        return std::string("多次重试仍失败") + status;
    case PackageFailure::waitedTooLong:
        return "镜像限速等待过久";
    case PackageFailure::banned:
        return "所有镜像都已拒绝本机访问";
    case PackageFailure::folderFault:
        return "谱面文件夹无法写入";
    case PackageFailure::stopped:
        return "下载已停止";
    case PackageFailure::none:
        break;
    }
    return "下载失败";
}

// Step 1: the set is this slot's unless another slot already handles it; then the slot is freed
// again with nothing shown or counted. One step under slotLock.
bool claimSet(uint32_t slot, int32_t setId) {
    std::lock_guard<std::mutex> lock(slotLock);
    for (uint32_t i = 0; i < downloadSlotCount; ++i) {
        if (i != slot && slotTaken[i] && downloadSlots[i].claim == setId) {
            downloadSlots[slot].claim = 0;
            return false;
        }
    }
    downloadSlots[slot].claim = setId;
    slotTaken[slot] = true;
    return true;
}

// Step 2: whether the songs folder already holds the set, as a folder or as a package, or the game
// has it elsewhere (libraryIndex). A folder named by the id alone is renamed to the package name
// first. `fileName` gets the package file's name (relative to the songs folder, the current
// directory).
bool isSetPresent(int32_t setId, const std::string& setIdText, const std::string& artist,
                  const std::string& title, std::string* fileName) {
    const std::string idFolder = songsFolder + pathSeparator + setIdText;
    bool haveFolder = pathKind(idFolder) == PathKind::directory;
    const std::string packageName = makePackageName(songsFolder, setIdText, artist, title);
    if (haveFolder) renamePath(idFolder, packageName); // a failure leaves it found below or not at all
    if (pathKind(packageName) == PathKind::directory) haveFolder = true;

    *fileName = packageName + packageFileSuffix;
    if (FILE* existing = openFile(*fileName, "rb")) {
        std::fclose(existing);
        return true;
    }
    return haveFolder || libraryIndex.contains(setId);
}

// Polls the counts every 10 ms, showing them, until they meet (the package is in place) or turn
// negative (the transfer has ended without it). `received` and `expected` get the last counts.
void watchTransfer(uint32_t slot, const std::string& displayName, const TransferProgress& progress,
                   int64_t* received, uint32_t* expected) {
    *received = progress.received.load();
    *expected = progress.expected.load();
    // The line is formatted again only when what it shows has changed: most polls find the same
    // counts, and formatting costs more than the poll.
    bool shown = false;
    int64_t shownReceived = 0;
    uint32_t shownExpected = 0;
    int32_t shownWait = 0;
    while (*received >= 0) {
        const int32_t waitSeconds = progress.waitSeconds.load();
        if (!shown || *received != shownReceived || *expected != shownExpected || waitSeconds != shownWait) {
            if (waitSeconds > 0)
                showWaitLine(slot, displayName, waitSeconds);
            else
                showProgressLine(slot, displayName, *received, *expected);
            shown = true;
            shownReceived = *received;
            shownExpected = *expected;
            shownWait = waitSeconds;
        }
        std::this_thread::sleep_for(pollInterval);
        // received first: the transfer stores expected before it makes the counts meet.
        *received = progress.received.load();
        *expected = progress.expected.load();
        if (*received == static_cast<int64_t>(*expected) && *expected != 0) return;
    }
}

// Step 3: transfers of the set into `fileName` until one completes or gives up. A negative count
// other than packageRefused asks for a fresh attempt for the same file. `transfer` is left with
// the last transfer thread, which the finish step joins; `progress` must outlive it.
TransferEnd transferSet(uint32_t slot, int32_t setId, const std::string& fileName,
                        const std::string& displayName, TransferProgress* progress, std::thread* transfer) {
    for (;;) {
        progress->received = 0;
        progress->expected = 0;
        try {
            *transfer = std::thread(fetchPackage, static_cast<uint32_t>(setId), fileName, progress);
        } catch (const std::exception&) {
            return TransferEnd::notStarted;
        }
        int64_t received = 0;
        uint32_t expected = 0;
        watchTransfer(slot, displayName, *progress, &received, &expected);
        if (received >= 0) {
            showCompleted(slot, displayName, received, expected);
            return TransferEnd::completed;
        }
        if (received == packageRefused) return TransferEnd::refused;
        transfer->join();
    }
}

} // namespace

void dispatchDownload(std::string setIdText, std::string artist, std::string title) {
    uint32_t slot = 0;
    for (;;) {
        bool reserved = false;
        {
            std::lock_guard<std::mutex> lock(slotLock);
            for (uint32_t i = 0; i < downloadSlotCount; ++i) {
                if (downloadSlots[i].claim == 0) {
                    downloadSlots[i].claim = 1;
                    slotTaken[i] = false;
                    slot = i;
                    reserved = true;
                    break;
                }
            }
        }
        if (reserved) break;
        std::this_thread::sleep_for(pollInterval);
    }

    const std::string displayName = setIdText + " " + artist + " - " + title;
    const JobSet kept{std::move(setIdText), std::move(artist), std::move(title), ""};
    if (!startDetachedThread(
            [slot, kept] { downloadWorker(slot, kept.setIdText, kept.artist, kept.title); })) {
        countFailure(slot, displayName, 0);
        noteSetEnded(kept.setIdText, kept.artist, kept.title, SetEnd::failedForGood, "无法启动下载线程");
        releaseSlot(slot);
        writeTally();
    }
}

void downloadWorker(uint32_t slot, std::string setIdText, std::string artist, std::string title) {
    const std::string displayName = setIdText + " " + artist + " - " + title;
    int32_t setId = 0;
    if (!parseSetId(setIdText, &setId)) {
        // The id names files: a record whose id is not a plain number is refused untouched.
        showNameLine(slot, displayName);
        countFailure(slot, displayName, 0);
        noteSetEnded(setIdText, artist, title, SetEnd::failedForGood, "谱面编号无效");
        finishSlot(slot, nullptr);
        return;
    }
    if (!claimSet(slot, setId)) {
        noteSetEnded(setIdText, artist, title, SetEnd::done, "");
        return;
    }

    showNameLine(slot, displayName);
    std::string fileName;
    if (isSetPresent(setId, setIdText, artist, title, &fileName)) {
        ++downloadTally.skipped;
        noteSetEnded(setIdText, artist, title, SetEnd::done, "");
        releaseSlot(slot);
        showSkipLine(slot, displayName);
        writeTally();
        return;
    }

    TransferProgress progress;
    std::thread transfer;
    switch (transferSet(slot, setId, fileName, displayName, &progress, &transfer)) {
    case TransferEnd::completed:
        libraryIndex.add(setId);
        ++downloadTally.succeeded;
        noteSetEnded(setIdText, artist, title, SetEnd::done, "");
        break;
    case TransferEnd::refused: {
        const PackageFailure failure = progress.failure.load();
        const std::string reason = failureReason(failure, progress.lastStatus.load());
        if (failure == PackageFailure::banned && packagePace().firstUsableMirror(0) < 0)
            requestJobStop(JobStop::mirrorsBanned);
        if (failure == PackageFailure::folderFault) {
            const FileFault fault = progress.fileFault.load();
            std::printf("songs folder: %s while writing set %s; the job stops\n", fileFaultName(fault),
                        setIdText.c_str());
            std::fflush(stdout);
            requestJobStop(JobStop::folderFault, fault);
        }
        if (failure == PackageFailure::folderFault || failure == PackageFailure::stopped) {
            // Not this set's failure: kept, so that the continue point stays at or before it.
            showStoppedLine(slot, displayName);
            noteSetEnded(setIdText, artist, title, SetEnd::interrupted, reason);
        } else if (isPassingFailure(failure) && !secondChanceBegun()) {
            // Not counted yet: the job tries it once more before its end.
            showRetryLaterLine(slot, displayName, reason);
            noteSetEnded(setIdText, artist, title, SetEnd::failedPassing, reason);
        } else {
            showFailureLine(slot, displayName, packageRefused, progress.expected.load());
            ++downloadTally.failed;
            noteSetEnded(setIdText, artist, title, SetEnd::failedForGood, reason);
        }
        break;
    }
    case TransferEnd::notStarted:
        countFailure(slot, displayName, 0);
        noteSetEnded(setIdText, artist, title, SetEnd::failedForGood, "无法启动下载线程");
        break;
    }
    finishSlot(slot, &transfer);
}

namespace {

const char* osuDbStatusName(OsuDbStatus status) {
    switch (status) {
    case OsuDbStatus::ok:
        return "read";
    case OsuDbStatus::missing:
        return "none";
    case OsuDbStatus::unreadable:
        return "unreadable";
    case OsuDbStatus::damaged:
        return "damaged, not used";
    case OsuDbStatus::unknownVersion:
        return "unknown version, not used";
    }
    return "?";
}

} // namespace

void prepareLibrary() {
    const int removed = sweepStalePartFiles(songsFolder, stalePartSeconds);
    libraryIndex.clear();
    const LibraryScan scan = buildLibraryIndex(songsFolder, gameFolder + "osu!.db", &libraryIndex);
    std::printf("library: %u set folders, %u packages, %u sets in osu!.db (%s), %zu sets in all, "
                "%.0f ms; %d stale temporary files deleted\n",
                static_cast<unsigned>(scan.setFolders), static_cast<unsigned>(scan.packages),
                static_cast<unsigned>(scan.dbIds), osuDbStatusName(scan.dbStatus), scan.indexed,
                scan.milliseconds, removed);
    std::fflush(stdout);
}

int freeSlotCount() {
    std::lock_guard<std::mutex> lock(slotLock);
    int count = 0;
    for (const DownloadSlot& slot : downloadSlots)
        if (slot.claim == 0) ++count;
    return count;
}
