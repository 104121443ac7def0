// The pace all download slots keep together toward each package mirror. A mirror that asked for a
// wait (429, or 503 with Retry-After, or X-RateLimit-Remaining: 0) gets no request from any slot
// until the wait is over; a mirror that banned us (418, or 403 after a 429) gets none for the rest
// of the job; packagesPerMinute spaces request starts evenly; while a mirror's last answer said
// how many requests it has left (X-RateLimit-Remaining), no more than that are in flight at once;
// and after a 429 without Retry-After, one request at a time until an answer shows room again.
// Also chooses the mirror that can start a set soonest, and counts what each mirror did in a job.
// Does not send, sleep or read headers: a slot asks before each request (tryStart), sleeps outside,
// and reports each request's end (report), answered or not, exactly once.
// Threads: any. One mutex, held for a few comparisons; the clock is read outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// Milliseconds from any fixed start, never going back.
using MonotonicClock = std::function<int64_t()>;
int64_t steadyClockMs(); // std::chrono::steady_clock

struct MirrorPaceLimits {
    int32_t packagesPerMinute = 0; // per mirror; 0: unlimited
    int64_t maxWaitMs = 600000;    // cap on any wait a mirror asks for (RetryPolicy::maxRateLimitWaitMs)
    int64_t defaultWaitMs = 60000; // a mirror out of requests that does not say for how long
};

// What a mirror's answer said about its limits, as the slot read it.
struct MirrorAnswer {
    long status = 0;                    // HTTP status; 0 when no answer came
    int64_t retryAfterSeconds = -1;     // Retry-After; negative when absent
    int64_t rateLimitRemaining = -1;    // X-RateLimit-Remaining; negative when absent
    int64_t rateLimitResetSeconds = -1; // X-RateLimit-Reset as seconds from now; negative when absent
};

// X-RateLimit-Reset is seconds from now on some servers and a Unix time on others. Values above a
// year in seconds are taken as Unix times and turned into seconds from `nowUnixSeconds` (0 when
// already past); negative values stay negative (absent).
int64_t rateLimitResetFromHeader(int64_t headerValue, int64_t nowUnixSeconds);

// What one mirror did in a job, for the line at its end.
struct MirrorStats {
    int64_t sets = 0;            // sets it delivered
    int64_t bytes = 0;           // their bytes
    int64_t waits = 0;           // times a set waited for its pace
    int64_t waitMs = 0;          // how long, added up
    int64_t tooManyRequests = 0; // 429 answers
};

// "mirror <host>: <n> sets, <MB> MB, <w> waits (<s> s), <k> x 429" (MB of 1,000,000 bytes with one
// decimal, seconds rounded to the nearest).
std::string mirrorStatsLine(const std::string& host, const MirrorStats& stats);

class MirrorPace {
  public:
    MirrorPace(int mirrorCount, const MirrorPaceLimits& limits, MonotonicClock clock = steadyClockMs);

    int mirrorCount() const { return static_cast<int>(mirrors_.size()); }

    // Milliseconds until a request to `mirror` may start; 0 now, -1 never (banned, or no such mirror).
    int64_t msUntilAllowed(int mirror) const;

    // True when a request to `mirror` may start now; the start is then counted (the spacing of
    // packagesPerMinute runs from it, and it is in flight until reported). Else false with
    // `*waitMs` as msUntilAllowed gives it. `startedAtMs` (may be null) gets the start's time,
    // for report.
    bool tryStart(int mirror, int64_t* waitMs, int64_t* startedAtMs = nullptr);

    // Takes in the end of a started request: the wait its answer asks of every slot (capped at
    // maxWaitMs), a ban, or what the mirror says it has left. A 403 is a ban only for a request
    // started after a 429 had come in (`startedAtMs` from tryStart; negative: count it as such):
    // one already under way then was refused for its own sake.
    void report(int mirror, const MirrorAnswer& answer, int64_t startedAtMs = -1);

    bool banned(int mirror) const;

    // The first mirror at or after `from` that is not banned; -1 when there is none.
    int firstUsableMirror(int from) const;

    // Of `candidates` (mirror indices, e.g. those a set has not tried yet), the one not banned
    // whose next request may start soonest. On a tie: a mirror without a known pace before one
    // that keeps a pace (packagesPerMinute, a remaining count announced, or a 429 seen); of two
    // that keep one, the one with fewer requests under way; else the one earlier in the settings
    // (lower index). -1 when none is usable.
    // `waitMs` (may be null) gets its msUntilAllowed.
    int soonestMirror(const std::vector<int>& candidates, int64_t* waitMs = nullptr) const;

    // True while `mirror` gets one request at a time: after a 429 without Retry-After, until an
    // answer shows room (X-RateLimit-Remaining above 0, or a 2xx without that header).
    bool probing(int mirror) const;

    // Counts for the job's end: a set `mirror` delivered with its bytes, and one wait of a set for
    // its turn there (the whole wait, once it is over). 429s are counted by report.
    void countDelivered(int mirror, int64_t bytes);
    void countWait(int mirror, int64_t waitedMs);
    MirrorStats stats(int mirror) const; // all 0 for a mirror that does not exist

    // A new job: bans, the memory of 429s and the counts are forgotten; waits still running, a
    // mirror taken one request at a time and the spacing stay.
    void newJob();

  private:
    struct Mirror {
        int64_t blockedUntilMs = INT64_MIN; // no start before this (a wait the mirror asked for)
        int64_t nextStartMs = INT64_MIN;    // nor before this (packagesPerMinute spacing)
        int32_t inFlight = 0;               // started and not yet reported
        int64_t remaining = -1;             // X-RateLimit-Remaining of the last answer; -1 unknown
        bool saw429 = false;
        int64_t last429Ms = INT64_MIN; // when the last 429 came in
        bool banned = false;
        bool probing = false; // one request at a time (see probing())
        MirrorStats stats;
    };
    int64_t waitLocked(int mirror, int64_t nowMs) const;
    bool paced(const Mirror& m) const;            // under lock_
    bool betterOnTie(int mirror, int best) const; // under lock_; see soonestMirror

    const MirrorPaceLimits limits_;
    // While the in-flight requests use up what a mirror has left, the next start waits for one of
    // their answers; this is how often a waiting slot asks again.
    static constexpr int64_t answerPollMs = 100;
    const int64_t spacingMs_; // between starts to one mirror: 60000 / packagesPerMinute, rounded up
    const MonotonicClock clock_;
    mutable std::mutex lock_; // guards mirrors_
    std::vector<Mirror> mirrors_;
};
