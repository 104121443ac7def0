// Fetches one beatmap-list page over HTTPS and hands its body back as one NUL-terminated text.
// With an announced length the body goes straight into memory; without one it passes through a
// temporary file in the folder the caller names (the job's songs folder), deleted again in the call.
// Does not read the body: listing/list_format.h does that.
// Threads: the job thread, one call at a time (two calls for one URL would share the file name).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/https_get.h"

// Result codes.
constexpr int32_t listingOk = 0;
constexpr int32_t listingFailed = -1; // no session, no response, status not 200, file trouble
constexpr int32_t listingNoMemory = -999;

// A list page is a few hundred kilobytes; a body past this size is refused, not buffered.
constexpr uint32_t listingBodyLimit = 64u * 1024u * 1024u;

// CRC-32 (IEEE 802.3 table) over the text's bytes with the register starting at 0 and
// complemented once at the end. Names the temporary file.
uint32_t urlChecksum(const std::string& text);
// "%x.tmp" of urlChecksum(url): lower-case hexadecimal without leading zeros.
std::string listingTempName(const std::string& url);

// One GET of `url`. listingOk always comes with a body: `body` owns the bytes followed by a NUL;
// on every failure `body` is left empty, whatever it held before.
int32_t fetchListing(const char* url, std::unique_ptr<char[]>& body);
// The same with explicit limits (time-outs, extra CA); a body without an announced length passes
// through a temporary file in `folder` ("": the current directory).
int32_t fetchListing(const char* url, std::unique_ptr<char[]>& body, const HttpsLimits& limits,
                     const std::string& folder = std::string());

// The limits list requests run under: the retry policy's time-outs and the mirror's extra CA.
HttpsLimits listingLimits();
