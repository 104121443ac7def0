// The local mirror's per-client limit on package requests: fixed windows per client, a 429 for each request
// past the allowance, and a ban (418) for a client that keeps asking during its wait. It only decides; the
// servers set the headers and log. Header only and fed its clock, so the tests drive it without waiting.
// Threads: any; each call takes the limiter's own lock for a moment and does no I/O under it.
#pragma once

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>
#include <string>

struct RateLimitSettings {
    uint32_t perWindow = 0;   // requests a client may make per window; 0: no limit
    int64_t windowMs = 60000; // a window starts at a client's first request after the last one ended
    int64_t graceMs = 2000;   // after the first refusal has gone out, how long asking again is forgiven
    int64_t banMs = 3600000;  // how long a ban lasts
};

enum class RateVerdict {
    Allowed, // go on serving
    Limited, // 429 with Retry-After
    Banned,  // 418
};

struct RateDecision {
    RateVerdict verdict = RateVerdict::Allowed;
    // The first refusal of a wait: the server reports when it has gone out (refusalSent), and the grace
    // counts from then, so requests that arrive while it is still on its way are refused but forgiven.
    bool firstRefusal = false;
    uint32_t limit = 0;
    uint32_t remaining = 0;   // requests left in this window after this one
    int64_t resetSeconds = 0; // until the window ends (a ban: until it ends), rounded up
};

class RateLimiter {
  public:
    explicit RateLimiter(RateLimitSettings settings) : settings(settings) {}

    bool enabled() const { return settings.perWindow > 0; }

    // One package request of `client` (its address) arriving at `nowMs` on a steady clock.
    RateDecision decide(const std::string& client, int64_t nowMs) {
        RateDecision decision;
        decision.limit = settings.perWindow;
        std::lock_guard<std::mutex> guard(lock);
        forgetIdle(nowMs);
        Client& state = clients[client];
        if (state.bannedUntil > nowMs) {
            decision.verdict = RateVerdict::Banned;
            decision.resetSeconds = secondsUntil(state.bannedUntil, nowMs);
            return decision;
        }
        if (state.windowStart < 0 || nowMs >= state.windowStart + settings.windowMs) state = Client{nowMs};
        const int64_t windowEnd = state.windowStart + settings.windowMs;
        decision.resetSeconds = secondsUntil(windowEnd, nowMs);
        if (!state.waiting && state.used < settings.perWindow) {
            ++state.used;
            decision.remaining = settings.perWindow - state.used;
            return decision;
        }
        decision.verdict = RateVerdict::Limited;
        if (!state.waiting) {
            state.waiting = true;
            decision.firstRefusal = true;
        } else if (state.refusalSentAt >= 0 && nowMs > state.refusalSentAt + settings.graceMs) {
            // Past the grace and still asking: banned, and the ban's end starts a fresh window.
            state = Client{};
            state.bannedUntil = nowMs + settings.banMs;
            decision.verdict = RateVerdict::Banned;
            decision.resetSeconds = secondsUntil(state.bannedUntil, nowMs);
        }
        return decision;
    }

    // The first refusal of the client's wait has been answered at `nowMs`.
    void refusalSent(const std::string& client, int64_t nowMs) {
        std::lock_guard<std::mutex> guard(lock);
        const auto found = clients.find(client);
        if (found != clients.end() && found->second.waiting && found->second.refusalSentAt < 0)
            found->second.refusalSentAt = nowMs;
    }

  private:
    struct Client {
        int64_t windowStart = -1;
        uint32_t used = 0;
        bool waiting = false;       // refused in this window: waits for its end
        int64_t refusalSentAt = -1; // when the wait's first refusal went out; -1 while it is on its way
        int64_t bannedUntil = -1;
    };

    static int64_t secondsUntil(int64_t endMs, int64_t nowMs) {
        return endMs > nowMs ? (endMs - nowMs + 999) / 1000 : 0;
    }

    // Each address that ever asked keeps an entry; once there are many, drop those with nothing running.
    void forgetIdle(int64_t nowMs) {
        if (clients.size() < 4096) return;
        for (auto it = clients.begin(); it != clients.end();) {
            const bool idle =
                it->second.bannedUntil <= nowMs &&
                (it->second.windowStart < 0 || nowMs >= it->second.windowStart + settings.windowMs);
            it = idle ? clients.erase(it) : std::next(it);
        }
    }

    const RateLimitSettings settings;
    std::mutex lock;
    std::map<std::string, Client> clients;
};
