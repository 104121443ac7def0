#include "download/download_slots.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>

#include "download/package_name.h"
#include "download/package_request.h"
#include "download/status_lines.h"
#include "pages/game_folder.h"
#include "platform/fs.h"

DownloadSlot downloadSlots[downloadSlotCount];
std::mutex slotLock;

namespace {

// Whether a slot's worker has taken its set (slotLock). A claim of 1 means "reserved" until then,
// and only then "set 1": without this, set 1 would look like a reservation to the duplicate check.
bool slotTaken[downloadSlotCount];

constexpr auto pollInterval = std::chrono::milliseconds(10);
constexpr auto finishPause = std::chrono::milliseconds(1000);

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

    // Kept apart: the thread takes the strings over even when it cannot be started.
    const std::string displayName = setIdText + " " + artist + " - " + title;
    try {
        std::thread(downloadWorker, slot, std::move(setIdText), std::move(artist), std::move(title)).detach();
    } catch (const std::exception&) {
        countFailure(slot, displayName, 0);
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
        finishSlot(slot, nullptr);
        return;
    }

    {
        std::lock_guard<std::mutex> lock(slotLock);
        for (uint32_t i = 0; i < downloadSlotCount; ++i) {
            if (i != slot && slotTaken[i] && downloadSlots[i].claim == setId) {
                downloadSlots[slot].claim = 0;
                return;
            }
        }
        downloadSlots[slot].claim = setId;
        slotTaken[slot] = true;
    }

    showNameLine(slot, displayName);
    const std::string songsFolder = gameFolder + "Songs";
    const std::string idFolder = songsFolder + pathSeparator + setIdText;
    bool haveFolder = pathKind(idFolder) == PathKind::directory;
    const std::string packageName = makePackageName(songsFolder, setIdText, artist, title);
    if (haveFolder) renamePath(idFolder, packageName); // a failure leaves it found below or not at all
    if (pathKind(packageName) == PathKind::directory) haveFolder = true;

    const std::string fileName = packageName + packageFileSuffix;
    bool present = haveFolder;
    if (FILE* existing = openFile(fileName, "rb")) {
        std::fclose(existing);
        present = true;
    }
    if (present) {
        ++downloadTally.skipped;
        releaseSlot(slot);
        showSkipLine(slot, displayName);
        writeTally();
        return;
    }

    TransferProgress progress;
    for (;;) {
        progress.received = 0;
        progress.expected = 0;
        std::thread transfer;
        try {
            transfer = std::thread(fetchPackage, static_cast<uint32_t>(setId), fileName, &progress);
        } catch (const std::exception&) {
            countFailure(slot, displayName, 0);
            finishSlot(slot, nullptr);
            return;
        }

        int64_t received = progress.received.load();
        uint32_t expected = progress.expected.load();
        while (received >= 0) {
            showProgressLine(slot, displayName, received, expected);
            std::this_thread::sleep_for(pollInterval);
            // received first: the transfer stores expected before it makes the counts meet.
            received = progress.received.load();
            expected = progress.expected.load();
            if (received == static_cast<int64_t>(expected) && expected != 0) break;
        }
        if (received >= 0) {
            showCompleted(slot, displayName, received, expected);
            ++downloadTally.succeeded;
            finishSlot(slot, &transfer);
            return;
        }
        if (received == packageRefused) {
            showFailureLine(slot, displayName, received, expected);
            ++downloadTally.failed;
            finishSlot(slot, &transfer);
            return;
        }
        transfer.join(); // another negative count: a fresh attempt for the same file
    }
}

int freeSlotCount() {
    std::lock_guard<std::mutex> lock(slotLock);
    int count = 0;
    for (const DownloadSlot& slot : downloadSlots)
        if (slot.claim == 0) ++count;
    return count;
}
