// One package transfer: fetches a beatmap set's package from the mirror's package endpoint with
// libcurl's easy interface, writes it under a temporary name and puts it in place as the package
// file only once it is complete and is a zip archive. Shows nothing: the worker polls the counts.
// Threads: fetchPackage is the body of a transfer thread; the callbacks run inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// The two counts of one transfer, owned by the worker that starts it. The transfer makes them
// equal (and not 0) only when the package file is in place; a `received` of packageRefused
// reports a failure. Any other negative value asks the worker to start again; never sent here.
struct TransferProgress {
    std::atomic<uint32_t> expected{0}; // announced body size; 0 while unknown
    std::atomic<int64_t> received{0};  // body bytes so far
};

constexpr int64_t packageRefused = -403;

// Fetches set `setId` (variant from the current Selection) into `fileName` (relative to the
// current directory), trying again after passing faults as the retry policy allows. Returns 0.
int fetchPackage(uint32_t setId, std::string fileName, TransferProgress* progress);

// "full", "novideo", or "mini" for any other variant.
const char* packageVariantWord(int32_t packageVariant);
// "/beatmaps/0/<id>/<word>" below 10000, else "/beatmaps/<id / 10000>/<id % 10000, 4 digits>/<word>".
std::string packagePath(uint32_t setId, int32_t packageVariant);
// The package endpoint's URL of the set, and the referer line sent with it.
std::string packageUrl(uint32_t setId, int32_t packageVariant);
std::string packageRefererLine();

// True when the file ends in a zip archive's end-of-central-directory record.
bool isZipArchive(const std::string& path);
