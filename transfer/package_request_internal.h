// What only the package transfer's own code and its tests see: the records handed to libcurl's
// callbacks and the callbacks themselves. Everything else uses transfer/package_request.h, which
// names no libcurl type.
// Threads: inside one transfer thread (the callbacks run inside curl_easy_perform).
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

#include <curl/curl.h>

#include "platform/file_fault.h"
#include "transfer/bandwidth_cap.h"

// Room left beyond a package's announced size before its body is taken when the disk reserve is
// off: the file system's own bookkeeping, and other programs writing meanwhile.
constexpr uint64_t freeSpaceMarginBytes = 1024 * 1024;

// The disk reserve every package transfer keeps (minFreeMegabytes of the settings, read at the
// first call; 0 is off). Tests set their own before a transfer starts.
int32_t packageDiskReserveMegabytes();
void setPackageDiskReserveMegabytes(int32_t megabytes);

// libcurl's low-speed limit (bytes per second) for a transfer under a bandwidth cap: the ten
// slots share the cap, so a transfer held back by it must not count as stalled. At most a
// quarter of a slot's share; 0 (libcurl's "off") when that is less than a byte.
int64_t stallLimitUnderCap(int64_t lowSpeedBytesPerSecond, int64_t capBytesPerSecond);

// What libcurl's progress callback gets: the two counts, and whether the final response's body
// is being written (before that, the sizes libcurl reports belong to redirects or error pages).
struct PackageProgressClient {
    std::atomic<uint32_t>* expected;
    std::atomic<int64_t>* received;
    bool bodyAccepted;
    curl_off_t lastTotal; // the announced size last written to standard output
    // Asked at every progress call; true ends the transfer. May be null or empty.
    const std::function<bool()>* stopRequested = nullptr;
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
    FileFault fault = FileFault::none; // why the file could not take the bytes
    // Whether the body's announced size is checked against the free space of `folder`'s
    // directory's file system before the first byte is written.
    bool checkFreeSpace = false;
    std::string folder; // the folder the package goes into; "" for the current directory
    // What must stay free beyond the announced size: the disk reserve, or with 0 freeSpaceMarginBytes.
    int32_t reserveMegabytes = 0;
    // Each write waits its turn under this cap (none when null).
    BandwidthCap* cap = nullptr;
};

// CURLOPT_XFERINFOFUNCTION: mirrors the counts into the client's pair, keeping `received` below
// an announced `expected` so that only the end of the transfer makes them meet. Returns 0, or 1
// (which ends the transfer) once the job has been asked to stop.
int onPackageProgress(void* client, curl_off_t downloadTotal, curl_off_t downloadNow, curl_off_t uploadTotal,
                      curl_off_t uploadNow);
// CURLOPT_WRITEFUNCTION: writes the bytes to the sink's file, then waits as the sink's cap asks
// (no lock held); returns fewer than given (which stops the transfer) when the final status is
// not 2xx, the announced body does not fit in the free space (when checked), the file cannot take
// them, or the body would pass 4294967295 bytes.
size_t onPackageData(char* data, size_t size, size_t count, void* sink);
