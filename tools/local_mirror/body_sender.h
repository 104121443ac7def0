// How the local mirror's bodies go out: at a pace, with a stall, cut short, reset or without a length, and
// the per-request trace its log line is made from. It does not decide which fault applies.
// Threads: any server thread; the trace is per thread (a connection's request runs on one thread).
#pragma once

#include <httplib.h>

#include <cstdint>
#include <memory>
#include <string>

// What one request has done so far, for its log line. A connection's requests all run on one thread, from
// the pre-routing handler through the body to the logger, so a thread-local record is enough.
struct RequestTrace {
    int64_t startMs = 0;
    uint64_t bytes = 0;
    bool streamed = false; // body sent by a content provider, counted in `bytes`
    std::string fault;
    bool firstRefusal = false; // the rate limit's first 429 of a client's wait
};
RequestTrace& requestTrace();

// Once set, every running body ends at its next step and no stall waits on.
void stopSending();

// How a body goes out: the bytes, how many of them to send, where to stall, the pace, and how to end.
struct BodyPlan {
    enum class End { Complete, Close, Reset };
    std::shared_ptr<const std::string> data;
    uint64_t sendBytes = 0;
    uint64_t stallAt = UINT64_MAX;
    double stallSeconds = 0;
    uint64_t bytesPerSecond = 0;
    End end = End::Complete;
    int localPort = 0;
    int remotePort = 0;
};

enum class Framing { Length, Chunked, Close };

void sendBody(httplib::Response& res, const char* contentType, BodyPlan plan, Framing framing);
