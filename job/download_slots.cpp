#include "job/download_slots.h"

#include <chrono>
#include <exception>
#include <thread>

#include "game/package_name.h"
#include "job/job_record.h"
#include "job/job_state.h"
#include "job/lazer_target.h"
#include "platform/app_paths.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/thread_start.h"
#include "settings/mirror_settings.h"
#include "transfer/package_request.h"
#include "transfer/package_url.h"

LibraryIndex libraryIndex;

namespace {

// Whether a slot's worker has taken its set (slotLock). A claim of 1 means "reserved" until then,
// and only then "set 1": without this, set 1 would look like a reservation to the duplicate check.
bool slotTaken[downloadSlotCount];

// Written by the job thread before its first worker starts; workers only read it.
JobRequest activeRequest;

constexpr auto pollInterval = std::chrono::milliseconds(10);
constexpr auto finishPause = std::chrono::milliseconds(1000);

void releaseSlot(uint32_t slot) {
    std::lock_guard<std::mutex> lock(slotLock);
    downloadSlots[slot].claim = 0;
    slotTaken[slot] = false;
}

std::string displayNameOf(const SetRecord& set) {
    return set.setIdText + " " + set.artist + " - " + set.title;
}

// The host a slot's line names when several package mirrors share the work; "" with one mirror.
std::string mirrorLabel(int mirror) {
    const MirrorSettings& settings = mirrorSettings();
    if (settings.packageMirrors.size() < 2 || mirror < 0 ||
        static_cast<size_t>(mirror) >= settings.packageMirrors.size())
        return std::string();
    return mirrorHostName(settings.packageMirrors[static_cast<size_t>(mirror)].entry);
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

// Every way a set can end, and what each means for the slot's line, the tally and the record.
enum class SetOutcome {
    placed,
    present,
    handledElsewhere,
    badId,
    notStarted,
    failedForGood,
    passing,
    interrupted
};

struct OutcomeRule {
    SlotPhase phase;
    bool counted; // whether the tally counts it (below: which counter)
    TallyCounter counter;
    SetEnd end;
};

OutcomeRule ruleFor(SetOutcome outcome) {
    switch (outcome) {
    case SetOutcome::placed:
        return {SlotPhase::completed, true, TallyCounter::succeeded, SetEnd::done};
    case SetOutcome::present:
        return {SlotPhase::skipped, true, TallyCounter::skipped, SetEnd::done};
    case SetOutcome::handledElsewhere:
        return {SlotPhase::idle, false, TallyCounter::skipped, SetEnd::done};
    case SetOutcome::badId:
    case SetOutcome::notStarted:
    case SetOutcome::failedForGood:
        return {SlotPhase::failed, true, TallyCounter::failed, SetEnd::failedForGood};
    case SetOutcome::passing:
        return {SlotPhase::retryLater, false, TallyCounter::failed, SetEnd::failedPassing};
    case SetOutcome::interrupted:
        return {SlotPhase::stopped, false, TallyCounter::failed, SetEnd::interrupted};
    }
    return {SlotPhase::failed, true, TallyCounter::failed, SetEnd::failedForGood};
}

// What a transfer's end means for the set: its outcome, and the reason the record keeps.
SetOutcome outcomeOfTransfer(const PackageOutcome& transfer) {
    if (transfer.failure == PackageFailure::none) return SetOutcome::placed;
    if (transfer.failure == PackageFailure::folderFault || transfer.failure == PackageFailure::stopped)
        return SetOutcome::interrupted; // not this set's failure: kept for the continue point
    if (isPassingFailure(transfer.failure) && !secondChanceBegun()) return SetOutcome::passing;
    return SetOutcome::failedForGood;
}

// The slot's final line goes into the job state first, then the tally and the record.
void settleSet(uint32_t slot, const SetRecord& set, SetOutcome outcome, SlotState line,
               const std::string& reason) {
    const OutcomeRule rule = ruleFor(outcome);
    if (outcome != SetOutcome::handledElsewhere) {
        line.phase = rule.phase;
        line.reason = reason;
        line.wait = 0;
        publishSlot(slot, line);
    }
    if (rule.counted) countInTally(rule.counter);
    noteSetEnded(set.setIdText, set.artist, set.title, rule.end, reason);
}

// The finished slot keeps its last line for a while, then goes idle and frees itself.
void finishSlot(uint32_t slot, std::thread* transfer) {
    std::this_thread::sleep_for(finishPause);
    if (transfer && transfer->joinable()) transfer->join();
    publishSlot(slot, SlotState{});
    releaseSlot(slot);
}

// The set is this slot's unless another slot already handles it; then the slot is freed again
// with nothing shown or counted. One step under slotLock.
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

// Whether the songs folder already holds the set, as a folder or as a package, or the game has it
// elsewhere (libraryIndex). A folder named by the id alone is renamed to the package name first.
// `packagePath` gets the package file's absolute path.
bool isSetPresent(const std::string& songs, int32_t setId, const SetRecord& set, std::string* packagePath) {
    const std::string idFolder = songs + pathSeparator + set.setIdText;
    bool haveFolder = pathKind(idFolder) == PathKind::directory;
    // In the songs folder itself, never beside the process's current folder (which need not be it).
    const std::string packageName =
        songs + pathSeparator + makePackageName(songs, set.setIdText, set.artist, set.title);
    if (haveFolder) renamePath(idFolder, packageName); // a failure leaves it found below or not at all
    if (pathKind(packageName) == PathKind::directory) haveFolder = true;

    *packagePath = packageName + packageFileSuffix;
    if (FILE* existing = openFile(*packagePath, "rb")) {
        std::fclose(existing);
        return true;
    }
    return haveFolder || libraryIndex.contains(setId) || isStagedForLazer(setId);
}

// Publishes the counts every 10 ms while the transfer runs, only when they changed.
void watchTransfer(uint32_t slot, const TransferProgress& progress, const std::atomic<bool>& finished) {
    bool shown = false;
    int64_t shownReceived = 0;
    uint32_t shownExpected = 0;
    int32_t shownWait = 0;
    int32_t shownMirror = -1;
    std::string mirrorName; // the host of shownMirror, worked out once when the mirror changes
    for (;;) {
        const bool done = finished.load();
        const int64_t received = progress.received.load();
        const uint32_t expected = progress.expected.load();
        const int32_t waitSeconds = progress.waitSeconds.load();
        const int32_t mirror = progress.mirror.load();
        if (done) return;
        if (!shown || received != shownReceived || expected != shownExpected || waitSeconds != shownWait ||
            mirror != shownMirror) {
            if (!shown || mirror != shownMirror) mirrorName = mirrorLabel(mirror);
            publishSlotCounts(slot, received, expected, waitSeconds, mirrorName);
            shown = true;
            shownReceived = received;
            shownExpected = expected;
            shownWait = waitSeconds;
            shownMirror = mirror;
        }
        std::this_thread::sleep_for(pollInterval);
    }
}

void stopCheckedByJob(PackageOrder* order) {
    order->stopRequested = [] { return jobStopRequested() != JobStop::none; };
}

} // namespace

void useRequest(const JobRequest& request) {
    activeRequest = request;
}

const JobRequest& slotsRequest() {
    return activeRequest;
}

void dispatchDownload(const SetRecord& set) {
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
        // Every slot busy: the job thread's wait is where a lazer batch's 30 s can run out.
        pollLazerHandoff();
        std::this_thread::sleep_for(pollInterval);
    }

    if (!startDetachedThread([slot, set] { downloadWorker(slot, set); })) {
        SlotState line;
        line.name = displayNameOf(set);
        settleSet(slot, set, SetOutcome::notStarted, line, "无法启动下载线程");
        releaseSlot(slot);
    }
}

void downloadWorker(uint32_t slot, const SetRecord& set) {
    SlotState line;
    line.name = displayNameOf(set);
    int32_t setId = 0;
    if (!parseSetId(set.setIdText, &setId)) {
        // The id names files: a record whose id is not a plain number is refused untouched.
        settleSet(slot, set, SetOutcome::badId, line, "谱面编号无效");
        finishSlot(slot, nullptr);
        return;
    }
    if (!claimSet(slot, setId)) {
        settleSet(slot, set, SetOutcome::handledElsewhere, line, "");
        return;
    }

    line.phase = SlotPhase::named;
    publishSlot(slot, line);
    const JobRequest& request = activeRequest;
    PackageOrder order;
    order.setId = static_cast<uint32_t>(setId);
    order.packageVariant = request.packageVariant;
    order.folder = request.songsFolder;
    stopCheckedByJob(&order);
    if (isSetPresent(request.songsFolder, setId, set, &order.packagePath)) {
        settleSet(slot, set, SetOutcome::present, line, "");
        releaseSlot(slot);
        return;
    }

    TransferProgress progress;
    PackageOutcome transfer;
    std::atomic<bool> finished{false};
    std::thread transferThread;
    try {
        transferThread = std::thread([&] {
            transfer = fetchPackage(order, &progress);
            finished = true;
        });
    } catch (const std::exception&) {
        settleSet(slot, set, SetOutcome::notStarted, line, "无法启动下载线程");
        finishSlot(slot, nullptr);
        return;
    }
    watchTransfer(slot, progress, finished);
    transferThread.join();

    line.mirror = mirrorLabel(transfer.mirror);
    line.received = progress.received.load();
    line.expected = progress.expected.load();
    const SetOutcome outcome = outcomeOfTransfer(transfer);
    if (outcome == SetOutcome::placed) {
        if (request.target == GameTarget::lazer)
            lazerPackagePlaced(setId, order.packagePath); // held once the game has imported it
        else
            libraryIndex.add(setId);
        settleSet(slot, set, outcome, line, "");
        finishSlot(slot, nullptr);
        return;
    }
    const std::string reason = failureReason(transfer.failure, transfer.httpStatus);
    if (transfer.failure == PackageFailure::banned && packagePace().firstUsableMirror(0) < 0)
        requestJobStop(JobStop::mirrorsBanned);
    if (transfer.failure == PackageFailure::folderFault) {
        logLine("songs folder: %s while writing set %s; the job stops", fileFaultName(transfer.fileFault),
                set.setIdText.c_str());
        requestJobStop(JobStop::folderFault, transfer.fileFault);
    }
    settleSet(slot, set, outcome, line, reason);
    finishSlot(slot, nullptr);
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

void prepareLibrary(const JobRequest& request) {
    activeRequest = request;
    const std::string& songs = request.songsFolder;
    // A game that has never been started has no Songs folder yet: the packages still belong there.
    if (!songs.empty() && pathKind(songs) == PathKind::missing) {
        // The staging folder sits in the state folder, which a first run has not made yet.
        if (request.target == GameTarget::lazer ? makeDirectories(songs) : makeDirectory(songs))
            logLine("songs folder: %s did not exist and was made", songs.c_str());
        else
            logLine("songs folder: %s does not exist and cannot be made (%s)", songs.c_str(),
                    fileFaultName(lastFileFault()));
    }
    const int removed = sweepStalePartFiles(songs, stalePartSeconds);
    libraryIndex.clear();
    if (request.target == GameTarget::lazer) {
        // The staging folder's packages are not the game's yet: only its store counts as held.
        beginLazerTarget(request, &libraryIndex);
        logLine("library: lazer's store, %zu sets; %d stale temporary files deleted", libraryIndex.size(),
                removed);
        return;
    }
    beginLazerTarget(request, &libraryIndex); // a stable job clears a lazer job's leftovers
    const std::string osuDb = request.gameFolder.empty() ? std::string() : request.gameFolder + "osu!.db";
    const LibraryScan scan = buildLibraryIndex(songs, osuDb, &libraryIndex);
    logLine("library: %u set folders, %u packages, %u sets in osu!.db (%s), %zu sets in all, "
            "%.0f ms; %d stale temporary files deleted",
            static_cast<unsigned>(scan.setFolders), static_cast<unsigned>(scan.packages),
            static_cast<unsigned>(scan.dbIds), osuDbStatusName(scan.dbStatus), scan.indexed,
            scan.milliseconds, removed);
}

int freeSlotCount() {
    std::lock_guard<std::mutex> lock(slotLock);
    int count = 0;
    for (const DownloadSlot& slot : downloadSlots)
        if (slot.claim == 0) ++count;
    return count;
}
