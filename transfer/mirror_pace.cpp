#include "transfer/mirror_pace.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>

namespace {

constexpr int64_t secondsInAYear = 366LL * 24 * 3600;

// `seconds` in milliseconds, capped at `capMs` without overflowing on a huge value.
int64_t cappedMs(int64_t seconds, int64_t capMs) {
    if (seconds >= capMs / 1000 + 1) return capMs;
    return std::min(seconds * 1000, capMs);
}

} // namespace

int64_t steadyClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t rateLimitResetFromHeader(int64_t headerValue, int64_t nowUnixSeconds) {
    if (headerValue < 0 || headerValue <= secondsInAYear) return headerValue;
    return headerValue > nowUnixSeconds ? headerValue - nowUnixSeconds : 0;
}

MirrorPace::MirrorPace(int mirrorCount, const MirrorPaceLimits& limits, MonotonicClock clock)
    : limits_(limits), spacingMs_(limits.packagesPerMinute > 0
                                      ? (60000 + limits.packagesPerMinute - 1) / limits.packagesPerMinute
                                      : 0),
      clock_(std::move(clock)), mirrors_(mirrorCount > 0 ? static_cast<size_t>(mirrorCount) : 0) {}

int64_t MirrorPace::waitLocked(int mirror, int64_t nowMs) const {
    if (mirror < 0 || mirror >= mirrorCount() || mirrors_[mirror].banned) return -1;
    const Mirror& m = mirrors_[mirror];
    const int64_t allowedAt = std::max(m.blockedUntilMs, m.nextStartMs);
    if (allowedAt > nowMs) return allowedAt - nowMs;
    // Requests already under way may take what is left; one more could be refused.
    if (m.remaining > 0 && m.inFlight >= m.remaining) return answerPollMs;
    // A mirror that said nothing of its window may still be out of requests: one finds out.
    if (m.probing && m.inFlight > 0) return answerPollMs;
    return 0;
}

bool MirrorPace::paced(const Mirror& m) const {
    return spacingMs_ > 0 || m.remaining >= 0 || m.saw429;
}

// Of two mirrors that can start a set as soon: one without a known pace before one with (its window
// opens, or its limit is spared, while the other's runs); two with a pace by fewer requests under
// way, so that their windows fill together; else the earlier one in the settings, so that mirrors
// without any pace are used in their order, the later ones taking what the earlier refuse or lack.
bool MirrorPace::betterOnTie(int mirror, int best) const {
    const Mirror& a = mirrors_[mirror];
    const Mirror& b = mirrors_[best];
    if (paced(a) != paced(b)) return !paced(a);
    if (paced(a) && a.inFlight != b.inFlight) return a.inFlight < b.inFlight;
    return mirror < best;
}

int64_t MirrorPace::msUntilAllowed(int mirror) const {
    const int64_t now = clock_();
    std::lock_guard<std::mutex> hold(lock_);
    return waitLocked(mirror, now);
}

bool MirrorPace::tryStart(int mirror, int64_t* waitMs, int64_t* startedAtMs) {
    const int64_t now = clock_();
    if (startedAtMs) *startedAtMs = now;
    std::lock_guard<std::mutex> hold(lock_);
    const int64_t wait = waitLocked(mirror, now);
    *waitMs = wait;
    if (wait != 0) return false;
    if (spacingMs_ > 0) mirrors_[mirror].nextStartMs = now + spacingMs_;
    ++mirrors_[mirror].inFlight;
    return true;
}

void MirrorPace::report(int mirror, const MirrorAnswer& answer, int64_t startedAtMs) {
    // Which wait the answer asks for, if any; decided before taking the lock.
    const int64_t cap = std::max<int64_t>(limits_.maxWaitMs, 0);
    const int64_t fallback = std::min(std::max<int64_t>(limits_.defaultWaitMs, 0), cap);
    int64_t waitMs = -1;
    if (answer.rateLimitRemaining == 0 || answer.status == 429) {
        // Out of requests: the mirror's own word on how long, else a wait long enough that a
        // per-minute limit has certainly passed.
        if (answer.retryAfterSeconds >= 0)
            waitMs = cappedMs(answer.retryAfterSeconds, cap);
        else if (answer.rateLimitResetSeconds >= 0)
            waitMs = cappedMs(answer.rateLimitResetSeconds, cap);
        else
            waitMs = fallback;
    } else if (answer.status == 503 && answer.retryAfterSeconds >= 0) {
        waitMs = cappedMs(answer.retryAfterSeconds, cap);
    }
    const int64_t now = clock_();

    std::lock_guard<std::mutex> hold(lock_);
    if (mirror < 0 || mirror >= mirrorCount()) return;
    Mirror& m = mirrors_[mirror];
    if (m.inFlight > 0) --m.inFlight;
    if (answer.rateLimitRemaining >= 0) m.remaining = answer.rateLimitRemaining;
    const bool startedAfter429 = m.saw429 && (startedAtMs < 0 || startedAtMs >= m.last429Ms);
    if (answer.status == 418 || (answer.status == 403 && startedAfter429)) m.banned = true;
    if (answer.status == 429) {
        m.saw429 = true;
        m.last429Ms = now;
        ++m.stats.tooManyRequests;
        if (answer.retryAfterSeconds < 0) m.probing = true;
    } else if (answer.rateLimitRemaining > 0 ||
               (answer.rateLimitRemaining < 0 && answer.status >= 200 && answer.status <= 299)) {
        m.probing = false;
    }
    if (waitMs > 0) m.blockedUntilMs = std::max(m.blockedUntilMs, now + waitMs);
}

bool MirrorPace::banned(int mirror) const {
    std::lock_guard<std::mutex> hold(lock_);
    return mirror < 0 || mirror >= mirrorCount() || mirrors_[mirror].banned;
}

int MirrorPace::firstUsableMirror(int from) const {
    std::lock_guard<std::mutex> hold(lock_);
    for (int mirror = std::max(from, 0); mirror < mirrorCount(); ++mirror)
        if (!mirrors_[mirror].banned) return mirror;
    return -1;
}

int MirrorPace::soonestMirror(const std::vector<int>& candidates, int64_t* waitMs) const {
    const int64_t now = clock_();
    std::lock_guard<std::mutex> hold(lock_);
    int best = -1;
    int64_t bestWait = -1;
    for (const int mirror : candidates) {
        const int64_t wait = waitLocked(mirror, now);
        if (wait < 0) continue;
        if (best < 0 || wait < bestWait || (wait == bestWait && betterOnTie(mirror, best))) {
            best = mirror;
            bestWait = wait;
        }
    }
    if (waitMs) *waitMs = bestWait;
    return best;
}

bool MirrorPace::probing(int mirror) const {
    std::lock_guard<std::mutex> hold(lock_);
    return mirror >= 0 && mirror < mirrorCount() && mirrors_[mirror].probing;
}

void MirrorPace::countDelivered(int mirror, int64_t bytes) {
    std::lock_guard<std::mutex> hold(lock_);
    if (mirror < 0 || mirror >= mirrorCount()) return;
    ++mirrors_[mirror].stats.sets;
    mirrors_[mirror].stats.bytes += std::max<int64_t>(bytes, 0);
}

void MirrorPace::countWait(int mirror, int64_t waitedMs) {
    std::lock_guard<std::mutex> hold(lock_);
    if (mirror < 0 || mirror >= mirrorCount()) return;
    ++mirrors_[mirror].stats.waits;
    mirrors_[mirror].stats.waitMs += std::max<int64_t>(waitedMs, 0);
}

MirrorStats MirrorPace::stats(int mirror) const {
    std::lock_guard<std::mutex> hold(lock_);
    if (mirror < 0 || mirror >= mirrorCount()) return MirrorStats();
    return mirrors_[mirror].stats;
}

std::string mirrorStatsLine(const std::string& host, const MirrorStats& stats) {
    char line[256];
    const int64_t tenthsOfMb = (stats.bytes + 50000) / 100000;
    std::snprintf(line, sizeof line,
                  "mirror %s: %" PRId64 " sets, %" PRId64 ".%" PRId64 " MB, %" PRId64 " waits (%" PRId64
                  " s), %" PRId64 " x 429",
                  host.c_str(), stats.sets, tenthsOfMb / 10, tenthsOfMb % 10, stats.waits,
                  (stats.waitMs + 500) / 1000, stats.tooManyRequests);
    return line;
}

void MirrorPace::newJob() {
    std::lock_guard<std::mutex> hold(lock_);
    for (Mirror& m : mirrors_) {
        m.saw429 = false;
        m.banned = false;
        m.stats = MirrorStats();
        m.inFlight = 0; // the last job's requests have all ended
    }
}
