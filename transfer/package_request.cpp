#include "transfer/package_request.h"

#include "transfer/package_request_internal.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <cinttypes>
#include <sstream>
#include <thread>
#include <vector>

#include "game/package_name.h"
#include "platform/curl_global.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/socket_buffer.h"
#include "settings/mirror_settings.h"
#include "settings/settings_file.h"
#include "transfer/curl_share.h"
#include "transfer/disk_reserve.h"
#include "transfer/list_url.h"
#include "transfer/package_url.h"
#include "transfer/response_header.h"
#include "transfer/retry_policy.h"

namespace {

// The slots a cap is shared by at most (the job's ten rows).
constexpr int64_t transfersSharingTheCap = 10;

std::atomic<int32_t>& diskReserve() {
    static std::atomic<int32_t> reserve{minFreeMegabytesFrom(currentSettings())};
    return reserve;
}

// Whether the body announced in the sink's response may be taken: with the reserve, the announced
// size (0 when none) and the reserve must be free; without it, an announced size and the margin.
// A free space the system cannot tell lets the transfer go on: the write will say.
bool bodyFits(const PackageSink& sink) {
    curl_off_t announced = -1;
    if (curl_easy_getinfo(sink.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced) != CURLE_OK)
        announced = -1;
    const std::string folder = sink.folder.empty() ? "." : sink.folder;
    if (sink.reserveMegabytes > 0) {
        const uint64_t size = announced > 0 ? static_cast<uint64_t>(announced) : 0;
        return checkDiskRoom(folder, size, sink.reserveMegabytes) != DiskRoom::tooLittle;
    }
    uint64_t freeBytes = 0;
    if (announced <= 0 || !freeDiskBytes(folder, &freeBytes)) return true;
    return freeBytes >= static_cast<uint64_t>(announced) + freeSpaceMarginBytes;
}

// Whether the songs folder is no longer there (every later write into it would fail).
bool folderGone(const std::string& folder) {
    return !folder.empty() && pathKind(folder) != PathKind::directory;
}

bool stopAsked(const PackageOrder& order) {
    return order.stopRequested && order.stopRequested();
}

struct AttemptResult {
    AttemptVerdict verdict;
    int64_t retryAfterSeconds; // negative when the server named no wait
    int64_t bytes;             // body bytes written to the temporary file
    bool temporaryMade;        // this attempt made the temporary file, so it is ours to delete
    bool writeFailed;          // the file could not take the bytes
    FileFault fault;           // why, when the file system said
    MirrorAnswer answer;       // what the answer said about the mirror's limits
};

// Faults of the connection rather than of the request: worth another try.
bool passingFault(CURLcode code) {
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT: // also the low-speed limit
    case CURLE_PARTIAL_FILE:       // a body shorter than its Content-Length
    case CURLE_RECV_ERROR:         // a reset
    case CURLE_SEND_ERROR:
    case CURLE_GOT_NOTHING:
        return true;
    default:
        return false;
    }
}

void announceSize(curl_off_t total) {
    // The announced size in the stream's default floating-point format, once per response.
    std::ostringstream line;
    line << static_cast<double>(total);
    logText(line.str());
}

// CURLOPT_SOCKOPTFUNCTION under a cap: an eighth of a second of one slot's share of the cap (a
// window that still fills a distant mirror's line), between 8 KiB and 256 KiB.
int onPackageSocket(void* capData, curl_socket_t socket, curlsocktype purpose) {
    if (purpose != CURLSOCKTYPE_IPCXN) return CURL_SOCKOPT_OK;
    const int64_t perSecond = static_cast<BandwidthCap*>(capData)->bytesPerSecond();
    const int64_t bytes = std::clamp<int64_t>(perSecond / 80, 8 * 1024, 256 * 1024);
    limitReceiveBuffer(static_cast<intptr_t>(socket), static_cast<int32_t>(bytes));
    return CURL_SOCKOPT_OK; // a refusal leaves the system's buffer: the cap still holds on average
}

AttemptResult runAttempt(const PackageOrder& order, const std::string& url, curl_slist* headers,
                         const std::string& temporaryName, TransferProgress* progress) {
    const RetryPolicy& policy = retryPolicy();
    AttemptResult result{AttemptVerdict::fail, -1, 0, false, false, FileFault::none, MirrorAnswer()};
    // Held by this transfer until it is closed: another copy of the tool working on the same set in
    // the same folder keeps its file whole, and one left by a dead transfer (nobody holds it) is taken over.
    FILE* file = openFileHeld(temporaryName);
    if (!file) {
        result.fault = lastFileFault();
        // Windows answers "access denied" for a name a folder holds: that is this name's trouble.
        if (result.fault == FileFault::accessDenied && pathKind(temporaryName) == PathKind::directory)
            result.fault = FileFault::other;
        // A fault every file in the folder will meet is the folder's, not this set's.
        result.writeFailed = faultStopsEveryWrite(result.fault);
        std::fprintf(stderr, "package %s: %s cannot be made, or another transfer is writing it\n",
                     keyHidden(url).c_str(), temporaryName.c_str());
        return result;
    }
    result.temporaryMade = true;
    CURL* handle = curl_easy_init();
    // Kept connections, the agent string and the extra CA, as every package request has them.
    if (handle && !applySharedOptions(handle, url, mirrorSettings().caFile)) {
        curl_easy_cleanup(handle);
        handle = nullptr;
    }
    if (!handle) {
        std::fclose(file);
        return result;
    }

    PackageProgressClient client{&progress->expected, &progress->received, false, -1, &order.stopRequested};
    PackageSink sink{file, handle, &client, false, false, false, 0, FileFault::none, false, std::string()};
    sink.checkFreeSpace = true;
    sink.folder = order.folder;
    sink.reserveMegabytes = packageDiskReserveMegabytes();
    sink.cap = &packageBandwidthCap();
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, onPackageProgress);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &client);
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, static_cast<long>(policy.maxRedirects));
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, onPackageData);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L); // time-outs without signals: we run on many threads
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(policy.connectTimeoutMs));
    if (sink.cap->bytesPerSecond() > 0) {
        // New connections under a cap get a small receive buffer (kept by the connection when it
        // is used again): what the mirror has sent then stays close to what the cap let in.
        curl_easy_setopt(handle, CURLOPT_SOCKOPTFUNCTION, onPackageSocket);
        curl_easy_setopt(handle, CURLOPT_SOCKOPTDATA, sink.cap);
    }
    const int64_t lowSpeed = stallLimitUnderCap(policy.lowSpeedBytesPerSecond, sink.cap->bytesPerSecond());
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(lowSpeed));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(policy.lowSpeedSeconds));

    const CURLcode code = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t retryAfter = 0;
    curl_easy_getinfo(handle, CURLINFO_RETRY_AFTER, &retryAfter);
    result.answer.status = status;
    result.answer.retryAfterSeconds = retryAfter > 0 ? static_cast<int64_t>(retryAfter) : -1;
    result.answer.rateLimitRemaining = responseHeaderNumber(handle, "X-RateLimit-Remaining");
    result.answer.rateLimitResetSeconds = rateLimitResetFromHeader(
        responseHeaderNumber(handle, "X-RateLimit-Reset"), static_cast<int64_t>(std::time(nullptr)));
    curl_easy_cleanup(handle);
    const bool closed = std::fclose(file) == 0;
    if (!closed && sink.fault == FileFault::none) sink.fault = lastFileFault();

    result.bytes = sink.written;
    result.retryAfterSeconds = retryAfter > 0 ? static_cast<int64_t>(retryAfter) : -1;
    if (sink.writeFailed || !closed) {
        result.verdict = AttemptVerdict::fail; // the disk refused the bytes: another try will not help
        result.writeFailed = true;
        result.fault = sink.fault;
    } else if (code == CURLE_OK || (code == CURLE_WRITE_ERROR && sink.statusRefused)) {
        result.verdict = verdictForStatus(status);
        if (result.verdict == AttemptVerdict::done && !isZipArchive(temporaryName)) {
            result.verdict = AttemptVerdict::fail; // an error page sent as a success ...
            // ... unless the file cannot be read back because it is gone with its folder.
            if (pathKind(temporaryName) == PathKind::missing && folderGone(order.folder)) {
                result.writeFailed = true;
                result.fault = FileFault::folderGone;
            }
        }
    } else {
        result.verdict = passingFault(code) ? AttemptVerdict::retry : AttemptVerdict::fail;
    }
    if (result.verdict != AttemptVerdict::done)
        std::fprintf(stderr, "package %s: curl %d, HTTP %ld, %" PRId64 " bytes%s%s\n", keyHidden(url).c_str(),
                     static_cast<int>(code), status, result.bytes, result.writeFailed ? ", file: " : "",
                     result.writeFailed ? fileFaultName(result.fault) : "");
    return result;
}

} // namespace

const char* packageVariantWord(int32_t packageVariant) {
    return variantWord(packageVariant);
}

std::string packagePath(uint32_t setId, int32_t packageVariant) {
    return builtInPackagePath(setId, packageVariant);
}

std::string packageUrl(uint32_t setId, int32_t packageVariant) {
    return packageUrlAt(0, setId, packageVariant);
}

std::string packageUrlAt(size_t mirror, uint32_t setId, int32_t packageVariant) {
    const std::vector<MirrorUrl>& mirrors = mirrorSettings().packageMirrors;
    return expandPackageUrl(mirrors.at(mirror < mirrors.size() ? mirror : 0), setId, packageVariant);
}

bool isPassingFailure(PackageFailure failure) {
    return failure == PackageFailure::triesUsedUp || failure == PackageFailure::waitedTooLong ||
           failure == PackageFailure::banned || failure == PackageFailure::folderFault ||
           failure == PackageFailure::stopped;
}

MirrorPace& packagePace() {
    static MirrorPace pace = [] {
        MirrorPaceLimits limits;
        limits.packagesPerMinute = mirrorSettings().packagesPerMinute;
        limits.maxWaitMs = retryPolicy().maxRateLimitWaitMs;
        return MirrorPace(static_cast<int>(mirrorSettings().packageUrls.size()), limits);
    }();
    return pace;
}

std::string packageRefererLine() {
    return "referer: " + mirrorSettings().refererUrl + "/VantorMapsDownloader.exe";
}

int onPackageProgress(void* clientData, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t,
                      curl_off_t) {
    auto* client = static_cast<PackageProgressClient*>(clientData);
    if (client->stopRequested && *client->stopRequested && (*client->stopRequested)())
        return 1; // the job is ending: no more bytes
    // Before the final response's body arrives, the sizes are those of redirects or error pages.
    if (!client->bodyAccepted) return 0;
    if (downloadTotal != client->lastTotal) {
        client->lastTotal = downloadTotal;
        if (downloadTotal > 0) announceSize(downloadTotal);
    }
    const uint32_t expected = downloadTotal > 0 ? static_cast<uint32_t>(downloadTotal) : 0;
    int64_t received = downloadNow;
    // The counts meet only when the package is checked and in place (see fetchPackage).
    if (expected != 0 && received >= static_cast<int64_t>(expected))
        received = static_cast<int64_t>(expected) - 1;
    client->expected->store(expected);
    client->received->store(received);
    return 0;
}

size_t onPackageData(char* data, size_t size, size_t count, void* sinkData) {
    auto* sink = static_cast<PackageSink*>(sinkData);
    const size_t bytes = size * count;
    if (!sink->statusChecked) {
        // Only the body of a 2xx final response is the package; anything else stops here.
        sink->statusChecked = true;
        long status = 0;
        curl_easy_getinfo(sink->handle, CURLINFO_RESPONSE_CODE, &status);
        if (status < 200 || status > 299)
            sink->statusRefused = true;
        else
            sink->client->bodyAccepted = true;
        if (!sink->statusRefused && sink->checkFreeSpace && !bodyFits(*sink)) {
            // It cannot fit, or would eat into the reserve: stop before its bytes are fetched, as
            // the disk would stop it later.
            sink->fault = FileFault::noSpace;
            sink->writeFailed = true;
            return 0;
        }
    }
    if (sink->statusRefused) return 0;
    if (bytes > static_cast<uint64_t>(UINT32_MAX) - static_cast<uint64_t>(sink->written)) {
        // The counts are 32-bit: a longer body could never be reported complete. Taking it
        // anyway would let an endless one fill the disk and hold its slot for ever.
        sink->writeFailed = true;
        return 0;
    }
    const size_t written = std::fwrite(data, 1, bytes, sink->file);
    sink->written += static_cast<int64_t>(written);
    if (written != bytes) {
        sink->fault = lastFileFault();
        sink->writeFailed = true;
        return written;
    }
    // Holding back here holds back the connection. A stop asked for meanwhile ends the wait; the
    // progress callback then ends the transfer.
    if (sink->cap) {
        static const std::function<bool()> noStop;
        const PackageProgressClient* client = sink->client;
        waitForBandwidth(*sink->cap, written,
                         client && client->stopRequested ? *client->stopRequested : noStop);
    }
    return written;
}

int32_t packageDiskReserveMegabytes() {
    return diskReserve().load();
}

void setPackageDiskReserveMegabytes(int32_t megabytes) {
    diskReserve().store(megabytes);
}

int64_t stallLimitUnderCap(int64_t lowSpeedBytesPerSecond, int64_t capBytesPerSecond) {
    if (capBytesPerSecond <= 0) return lowSpeedBytesPerSecond;
    return std::min(lowSpeedBytesPerSecond, capBytesPerSecond / transfersSharingTheCap / 4);
}

bool isZipArchive(const std::string& path) {
    // The record is 22 bytes plus a comment of up to 65535 bytes, at the very end of the file.
    constexpr long recordSize = 22;
    constexpr long maxTail = recordSize + 65535;
    FILE* file = openFile(path, "rb");
    if (!file) return false;
    if (std::fseek(file, -maxTail, SEEK_END) != 0) std::rewind(file); // a file shorter than that
    std::vector<unsigned char> tail(static_cast<size_t>(maxTail));
    const size_t length = std::fread(tail.data(), 1, tail.size(), file);
    std::fclose(file);
    if (length < static_cast<size_t>(recordSize)) return false;
    for (size_t at = length - recordSize + 1; at-- > 0;) {
        if (tail[at] != 'P' || tail[at + 1] != 'K' || tail[at + 2] != 5 || tail[at + 3] != 6) continue;
        const size_t commentLength = tail[at + 20] | (static_cast<size_t>(tail[at + 21]) << 8);
        if (at + recordSize + commentLength == length) return true;
    }
    return false;
}

namespace {

void sleepMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Waits until the pace lets a request to `mirror` start, showing the wait in whole seconds.
// `waitedMs` adds up this set's waits on the mirror; past the cap the set gives up on it.
PackageFailure waitForTurn(const PackageOrder& order, int mirror, TransferProgress* progress,
                           int64_t* waitedMs, int64_t* startedAtMs) {
    MirrorPace& pace = packagePace();
    const int64_t cap = retryPolicy().maxRateLimitWaitMs;
    int64_t thisWaitMs = 0;
    for (;;) {
        if (stopAsked(order)) return PackageFailure::stopped;
        int64_t waitMs = 0;
        if (pace.tryStart(mirror, &waitMs, startedAtMs)) break;
        if (waitMs < 0) return PackageFailure::banned;
        if (*waitedMs + waitMs > cap) {
            progress->waitSeconds = 0;
            return PackageFailure::waitedTooLong;
        }
        progress->waitSeconds = static_cast<int32_t>((waitMs + 999) / 1000);
        // A second at a time: the line counts down, and a ban seen by another slot ends it.
        const int64_t step = std::min<int64_t>(waitMs, 1000);
        sleepMs(step);
        *waitedMs += step;
        thisWaitMs += step;
    }
    if (thisWaitMs > 0) pace.countWait(mirror, thisWaitMs);
    progress->waitSeconds = 0;
    return PackageFailure::none;
}

// Asks one mirror for the set until it gives it (none), refuses it, or no try is left there.
// `outcome` gets the mirror's last status, the file fault of a write that failed and the bytes.
PackageFailure fetchFromMirror(const PackageOrder& order, int mirror, const std::string& url,
                               curl_slist* headers, const std::string& temporaryName,
                               TransferProgress* progress, bool* temporaryOurs, PackageOutcome* outcome) {
    const RetryPolicy& policy = retryPolicy();
    MirrorPace& pace = packagePace();
    int64_t waitedMs = 0;
    for (int32_t attempts = 1;; ++attempts) {
        int64_t startedAtMs = 0;
        const PackageFailure turn = waitForTurn(order, mirror, progress, &waitedMs, &startedAtMs);
        if (turn != PackageFailure::none) return turn;
        const AttemptResult result = runAttempt(order, url, headers, temporaryName, progress);
        pace.report(mirror, result.answer, startedAtMs);
        if (result.answer.status != 0) outcome->httpStatus = result.answer.status;
        *temporaryOurs = result.temporaryMade;
        if (result.verdict == AttemptVerdict::done) {
            outcome->bytes = result.bytes;
            // The counts are 32-bit: a larger package could never be reported as complete.
            if (result.bytes > static_cast<int64_t>(UINT32_MAX)) return PackageFailure::writeFailed;
            if (renamePath(temporaryName, order.packagePath)) return PackageFailure::none;
            // The file just written is gone with its folder; else the name is this set's trouble.
            if (pathKind(temporaryName) == PathKind::missing && folderGone(order.folder))
                outcome->fileFault = FileFault::folderGone;
            return PackageFailure::writeFailed;
        }
        if (*temporaryOurs) removeFile(temporaryName);
        if (stopAsked(order)) return PackageFailure::stopped;
        if (pace.banned(mirror)) return PackageFailure::banned;
        if (result.writeFailed) {
            outcome->fileFault = result.fault;
            return PackageFailure::writeFailed;
        }
        if (result.verdict == AttemptVerdict::fail) return PackageFailure::refused;
        int64_t waitMs = retryWaitMs(policy, attempts, result.retryAfterSeconds);
        if (waitMs < 0) return PackageFailure::triesUsedUp;
        progress->received = 0;
        progress->expected = 0;
        // A wait the mirror asked of every slot is kept by waitForTurn, where the line shows it.
        waitMs -= std::max<int64_t>(pace.msUntilAllowed(mirror), 0);
        if (waitMs > 0) sleepMs(waitMs);
    }
}

int failureRank(PackageFailure failure) {
    switch (failure) {
    case PackageFailure::none:
        return 0;
    case PackageFailure::banned:
        return 1;
    case PackageFailure::refused:
    case PackageFailure::writeFailed:
        return 2;
    case PackageFailure::triesUsedUp:
    case PackageFailure::waitedTooLong:
        return 3;
    case PackageFailure::folderFault:
    case PackageFailure::stopped:
        return 4; // ends the set's way through the mirrors
    }
    return 0;
}

} // namespace

PackageOutcome fetchPackage(const PackageOrder& order, TransferProgress* progress) {
    const std::string temporaryName = order.packagePath + temporaryFileSuffix;
    MirrorPace& pace = packagePace();
    PackageOutcome outcome;
    progress->waitSeconds = 0;

    curl_slist* headers =
        curlGlobalReady() ? curl_slist_append(nullptr, packageRefererLine().c_str()) : nullptr;

    bool temporaryOurs = false; // never delete a temporary file another transfer is writing
    PackageFailure failure = headers ? PackageFailure::none : PackageFailure::refused;
    bool complete = false;
    // Every mirror may be asked once; each time the one that can start the set soonest under its
    // own pace goes first, so that several mirrors share the sets as their limits allow.
    std::vector<int> untried;
    for (int mirror = 0; mirror < pace.mirrorCount(); ++mirror)
        untried.push_back(mirror);
    for (int mirror = pace.soonestMirror(untried); headers && mirror >= 0;
         mirror = pace.soonestMirror(untried)) {
        untried.erase(std::remove(untried.begin(), untried.end(), mirror), untried.end());
        const std::string url = packageUrlAt(static_cast<size_t>(mirror), order.setId, order.packageVariant);
        outcome.mirror = mirror;
        progress->mirror = mirror;
        outcome.fileFault = FileFault::none;
        PackageFailure here =
            fetchFromMirror(order, mirror, url, headers, temporaryName, progress, &temporaryOurs, &outcome);
        if (here == PackageFailure::none) {
            complete = true;
            pace.countDelivered(mirror, outcome.bytes);
            break;
        }
        const bool writeFailed = here == PackageFailure::writeFailed;
        if (writeFailed && faultStopsEveryWrite(outcome.fileFault)) here = PackageFailure::folderFault;
        if (failureRank(here) > failureRank(failure)) failure = here;
        // The disk, not the mirror: another cannot help. Nor when the job is ending.
        if (writeFailed || here == PackageFailure::stopped) break;
        progress->received = 0;
        progress->expected = 0;
    }
    if (failure == PackageFailure::none) failure = PackageFailure::banned; // no mirror was left

    if (complete) {
        // Both counts become the bytes received, also when no length was announced.
        const uint32_t size = static_cast<uint32_t>(outcome.bytes);
        progress->expected = size;
        progress->received = static_cast<int64_t>(size);
        outcome.failure = PackageFailure::none;
        outcome.fileFault = FileFault::none;
    } else {
        if (temporaryOurs) removeFile(temporaryName);
        outcome.failure = failure;
        if (failure != PackageFailure::folderFault) outcome.fileFault = FileFault::none;
    }

    curl_slist_free_all(headers);
    return outcome;
}
