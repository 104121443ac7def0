// One package transfer: fetches a beatmap set's package from the package mirrors with libcurl's
// easy interface, the first mirror first and the next one where a mirror cannot give it, keeping
// the pace every slot shares toward each mirror (download/mirror_pace.h). Writes it under a
// temporary name and puts it in place as the package file only once it is complete and is a zip
// archive. Shows nothing: the worker polls the counts.
// Threads: fetchPackage is the body of a transfer thread; the callbacks run inside it.
#pragma once

#include <atomic>
#include <functional>
#include <cstdint>
#include <string>

#include "transfer/mirror_pace.h"
#include "platform/file_fault.h"

// Why a transfer ended: every kind of end a set's package can meet, the one outcome the worker
// maps to its line, its tally counter and its record entry.
enum class PackageFailure : int32_t {
    none,          // the package is in place
    refused,       // every mirror asked refused it (404/410/451 and other final answers, not a zip)
    writeFailed,   // the package could not be written or put in place
    triesUsedUp,   // passing faults until no try was left, on every mirror asked
    waitedTooLong, // a mirror's rate limit kept the set waiting past maxRateLimitWaitMs
    banned,        // no mirror left to ask: each has banned this client for the job
    folderFault,   // the songs folder takes no more writes (PackageOutcome::fileFault says why)
    stopped,       // the job was asked to stop before the set was in place
};

// Failures that another try later may mend (a job that stops keeps those sets for the next one).
bool isPassingFailure(PackageFailure failure);

// What one set's transfer asks for: the set, its variant, where the package goes, and how to
// know the job wants no more bytes.
struct PackageOrder {
    uint32_t setId = 0;
    int32_t packageVariant = 0;
    std::string packagePath;             // the package file, absolute: "<songs folder>/<name>.osz"
    std::string folder;                  // the folder it goes into (free space, a folder gone)
    std::function<bool()> stopRequested; // may be empty
};

// How the transfer ended.
struct PackageOutcome {
    PackageFailure failure = PackageFailure::none; // none: the package file is in place
    long httpStatus = 0;                           // the last HTTP status a mirror answered; 0 for none
    FileFault fileFault = FileFault::none;         // with folderFault
    int mirror = -1;                               // the mirror asked last; -1 when none was
    int64_t bytes = 0;                             // the package's size when in place
};

// The counts of one transfer, owned by the worker that starts it and polled while it runs.
struct TransferProgress {
    std::atomic<uint32_t> expected{0}; // announced body size; 0 while unknown
    std::atomic<int64_t> received{0};  // body bytes so far, kept below `expected` until the end
    // Whole seconds the transfer still waits for a mirror's rate limit before its next request;
    // 0 while it is not waiting.
    std::atomic<int32_t> waitSeconds{0};
    std::atomic<int32_t> mirror{-1}; // the mirror being asked; -1 before the first
};

// Fetches the ordered set into `order.packagePath`, trying again after passing faults as the
// retry policy allows, then on the next package mirror. On success the counts meet.
PackageOutcome fetchPackage(const PackageOrder& order, TransferProgress* progress);

// The pace every transfer keeps toward the package mirrors of the settings, made at the first
// call. A job calls newJob() on it before its first set.
MirrorPace& packagePace();

// "full", "novideo", or "mini" for any other variant.
const char* packageVariantWord(int32_t packageVariant);
// "/beatmaps/0/<id>/<word>" below 10000, else "/beatmaps/<id / 10000>/<id % 10000, 4 digits>/<word>".
std::string packagePath(uint32_t setId, int32_t packageVariant);
// The first package endpoint's URL of the set, and the referer line sent with it.
std::string packageUrl(uint32_t setId, int32_t packageVariant);
// The same at package mirror `mirror` (an index into the settings' packageUrls).
std::string packageUrlAt(size_t mirror, uint32_t setId, int32_t packageVariant);
std::string packageRefererLine();

// True when the file ends in a zip archive's end-of-central-directory record.
bool isZipArchive(const std::string& path);
