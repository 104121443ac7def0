// One package transfer: fetches a beatmap set's package from the package mirrors with libcurl's
// easy interface, the first mirror first and the next one where a mirror cannot give it, keeping
// the pace every slot shares toward each mirror (download/mirror_pace.h). Writes it under a
// temporary name and puts it in place as the package file only once it is complete and is a zip
// archive. Shows nothing: the worker polls the counts.
// Threads: fetchPackage is the body of a transfer thread; the callbacks run inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "transfer/mirror_pace.h"
#include "platform/file_fault.h"

// The two counts of one transfer, owned by the worker that starts it. The transfer makes them
// equal (and not 0) only when the package file is in place; a `received` of packageRefused
// reports a failure. Any other negative value asks the worker to start again; never sent here.
// Why a transfer gave up on its set, once `received` is packageRefused.
enum class PackageFailure : int32_t {
    none,
    refused,       // every mirror asked refused it (404/410/451 and other final answers, not a zip)
    writeFailed,   // the package could not be written or put in place
    triesUsedUp,   // passing faults until no try was left, on every mirror asked
    waitedTooLong, // a mirror's rate limit kept the set waiting past maxRateLimitWaitMs
    banned,        // no mirror left to ask: each has banned this client for the job
    folderFault,   // the songs folder takes no more writes (TransferProgress::fileFault says why)
    stopped,       // the job was asked to stop before the set was in place
};

// Failures that another try later may mend (a job that stops keeps those sets for the next one).
bool isPassingFailure(PackageFailure failure);

struct TransferProgress {
    std::atomic<uint32_t> expected{0}; // announced body size; 0 while unknown
    std::atomic<int64_t> received{0};  // body bytes so far
    // Whole seconds the transfer still waits for a mirror's rate limit before its next request;
    // 0 while it is not waiting.
    std::atomic<int32_t> waitSeconds{0};
    // Set before `received` becomes packageRefused.
    std::atomic<PackageFailure> failure{PackageFailure::none};
    std::atomic<long> lastStatus{0};                   // the last HTTP status any mirror answered; 0 for none
    std::atomic<FileFault> fileFault{FileFault::none}; // with PackageFailure::folderFault
};

constexpr int64_t packageRefused = -403;

// Fetches set `setId` (variant from the current Selection) into `fileName` (relative to the
// current directory), trying again after passing faults as the retry policy allows, then on the
// next package mirror. Returns 0.
int fetchPackage(uint32_t setId, std::string fileName, TransferProgress* progress);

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
