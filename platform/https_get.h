// One blocking HTTPS GET for the beatmap-list endpoint, read by the caller in pieces.
// The request asks intermediate caches not to answer from their copies and names the program as
// its agent (platform/user_agent.h); certificates are always checked. What to do with the body is
// the caller's business.
// Threads: any; each HttpsResponse belongs to the thread that opened it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct HttpsResponse; // one open request, private to each platform

struct HttpsLimits {
    int32_t connectTimeoutMs = 30000;      // give up when no connection (TLS included) stands by then
    int32_t lowSpeedBytesPerSecond = 1024; // a response slower than this ...
    int32_t lowSpeedSeconds = 60;          // ... for this long counts as stalled (WinINet: no byte)
    std::string extraCaFile;               // PEM file trusted besides the system's store; empty: none.
                                           // Windows ignores it: there the system's store alone decides.
};

// Sends the GET and waits for the response head. Null when there is no connection, the URL or
// the certificate is refused, a limit runs out, or the status is anything but 200.
HttpsResponse* httpsOpen(const char* url, const HttpsLimits& limits);

// The announced Content-Length; 0 when it is absent, unreadable, 0, or does not fit 32 bits.
uint32_t httpsContentLength(HttpsResponse* response);

// Reads up to `room` bytes of the body into `buffer`. 0 at the end of the body, and also when a
// read fails (a reset, a stall past the limit): the body simply ends there.
size_t httpsRead(HttpsResponse* response, char* buffer, size_t room);

// Closes the request and frees everything it held. Null is allowed.
void httpsClose(HttpsResponse* response);
