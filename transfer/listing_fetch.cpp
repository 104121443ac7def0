#include "transfer/listing_fetch.h"

#include <array>
#include <cstdio>
#include <new>

#include "transfer/retry_policy.h"
#include "settings/mirror_settings.h"
#include "platform/fs.h"

namespace {

// Size of one read while the body goes through the temporary file, and of its buffer.
constexpr size_t fileChunkBytes = 102400;
constexpr size_t fileBufferBytes = 102408;

const std::array<uint32_t, 256>& crcTable() {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> entries{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            entries[n] = c;
        }
        return entries;
    }();
    return table;
}

// The announced length: read straight into the final block, never past its end.
int32_t readAnnounced(HttpsResponse* response, uint32_t length, std::unique_ptr<char[]>& body) {
    if (length > listingBodyLimit) return listingFailed;
    std::unique_ptr<char[]> block(new (std::nothrow) char[size_t{length} + 1]);
    if (!block) return listingNoMemory;
    size_t received = 0;
    while (received < length) {
        const size_t got = httpsRead(response, block.get() + received, length - received);
        if (got == 0) break; // the end, or a failed read: the body ends here
        received += got;
    }
    block[received] = '\0';
    body = std::move(block);
    return listingOk;
}

// No announced length: the body goes through "%x.tmp" in `folder`, then into a block of exactly
// its size. The file never outlives the call.
int32_t readThroughFile(const char* url, const std::string& folder, HttpsResponse* response,
                        std::unique_ptr<char[]>& body) {
    const std::string name =
        folder.empty() ? listingTempName(url) : folder + pathSeparator + listingTempName(url);
    FILE* file = openFile(name, "wb");
    if (!file) return listingFailed;
    std::unique_ptr<char[]> chunk(new (std::nothrow) char[fileBufferBytes]);
    if (!chunk) {
        std::fclose(file);
        removeFile(name);
        return listingNoMemory;
    }
    size_t total = 0;
    bool written = true;
    for (;;) {
        const size_t got = httpsRead(response, chunk.get(), fileChunkBytes);
        if (got == 0) break;
        // A body past the limit, or one the disk does not take whole, is no page at all.
        if (got > listingBodyLimit - total || std::fwrite(chunk.get(), 1, got, file) != got) {
            written = false;
            break;
        }
        total += got;
    }
    if (std::fclose(file) != 0) written = false;
    chunk.reset();
    if (!written) {
        removeFile(name);
        return listingFailed;
    }

    file = openFile(name, "rb");
    if (!file) {
        removeFile(name);
        return listingFailed; // read, but it cannot be delivered: no page
    }
    std::unique_ptr<char[]> block(new (std::nothrow) char[total + 1]);
    if (!block) {
        std::fclose(file);
        removeFile(name);
        return listingNoMemory;
    }
    const size_t readBack = total ? std::fread(block.get(), 1, total, file) : 0;
    std::fclose(file);
    removeFile(name);
    if (readBack != total) return listingFailed;
    block[total] = '\0';
    body = std::move(block);
    return listingOk;
}

} // namespace

uint32_t urlChecksum(const std::string& text) {
    const auto& table = crcTable();
    uint32_t reg = 0;
    for (unsigned char byte : text)
        reg = (reg >> 8) ^ table[(reg ^ byte) & 0xFFu];
    return ~reg;
}

std::string listingTempName(const std::string& url) {
    char name[16];
    std::snprintf(name, sizeof name, "%x.tmp", static_cast<unsigned>(urlChecksum(url)));
    return name;
}

HttpsLimits listingLimits() {
    const RetryPolicy& policy = retryPolicy();
    HttpsLimits limits;
    limits.connectTimeoutMs = policy.connectTimeoutMs;
    limits.lowSpeedBytesPerSecond = policy.lowSpeedBytesPerSecond;
    limits.lowSpeedSeconds = policy.lowSpeedSeconds;
    limits.extraCaFile = mirrorSettings().caFile;
    return limits;
}

int32_t fetchListing(const char* url, std::unique_ptr<char[]>& body) {
    return fetchListing(url, body, listingLimits());
}

int32_t fetchListing(const char* url, std::unique_ptr<char[]>& body, const HttpsLimits& limits,
                     const std::string& folder) {
    body.reset();
    HttpsResponse* response = httpsOpen(url, limits);
    if (!response) return listingFailed;
    const uint32_t length = httpsContentLength(response);
    const int32_t result =
        length != 0 ? readAnnounced(response, length, body) : readThroughFile(url, folder, response, body);
    httpsClose(response);
    return result;
}
