// One package transfer: fetches a beatmap set's package from the mirror's package endpoint with
// libcurl's easy interface, writes it under a temporary name and puts it in place as the package
// file only once it is complete and is a zip archive. Shows nothing: the worker polls the counts.
// Threads: fetchPackage is the body of a transfer thread; the callbacks run inside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>

#include <curl/curl.h>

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

// What libcurl's progress callback gets: the two counts, and whether the final response's body
// is being written (before that, the sizes libcurl reports belong to redirects or error pages).
struct PackageProgressClient {
    std::atomic<uint32_t>* expected;
    std::atomic<int64_t>* received;
    bool bodyAccepted;
    curl_off_t lastTotal; // the announced size last written to standard output
};

// Where libcurl's write callback puts the body: the temporary file, once the final status is 2xx.
struct PackageSink {
    FILE* file;
    CURL* handle;
    PackageProgressClient* client;
    bool statusChecked;
    bool statusRefused; // stopped because the final status was not 2xx
    bool writeFailed;   // stopped because the file could not take the bytes, or the body
                        // grew past what the 32-bit counts can report
    int64_t written;
};

// CURLOPT_XFERINFOFUNCTION: mirrors the counts into the client's pair, keeping `received` below
// an announced `expected` so that only the end of the transfer makes them meet. Returns 0.
int onPackageProgress(void* client, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                      curl_off_t uploadNow);
// CURLOPT_WRITEFUNCTION: writes the bytes to the sink's file; returns fewer than given (which
// stops the transfer) when the final status is not 2xx, the file cannot take them, or the body
// would pass 4294967295 bytes.
size_t onPackageData(char* data, size_t size, size_t count, void* sink);

// True when the file ends in a zip archive's end-of-central-directory record.
bool isZipArchive(const std::string& path);
