// The bandwidth cap all package transfers share (maxBytesPerSecond): one token bucket, so that
// ten transfers together stay under the cap however many run. A transfer takes the bytes it has
// just received and sleeps the wait it is given (in libcurl's write callback), which holds back
// its connection. Waits are handed out in the order bytes were taken, so transfers share fairly.
// Does not sleep while it holds its lock, and does not know about slots or mirrors.
// Threads: any; the lock is held for a few arithmetic steps only.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>

struct SettingsValues;

// Monotonic nanoseconds (steady_clock); tests give their own.
using CapClock = std::function<int64_t()>;
int64_t steadyNanoseconds();

// How much the cap lets through at once after a pause: a quarter of a second of bytes.
constexpr int64_t capBurstNanoseconds = 250000000;

class BandwidthCap {
  public:
    // No cap until one is set.
    explicit BandwidthCap(CapClock clock = steadyNanoseconds);

    // 0 (or less): no cap; at most INT32_MAX. A new rate applies from the next take.
    void setBytesPerSecond(int64_t bytesPerSecond);
    int64_t bytesPerSecond() const;
    // The bytes the cap lets through at once after a pause (0 without a cap).
    int64_t burstBytes() const;

    // Takes `bytes` and returns how many nanoseconds the caller waits before it goes on (0 with
    // no cap, or while the burst lasts). Over any stretch of time, the bytes whose waits end
    // inside it are at most the cap's share of it plus one burst (or one take, if larger).
    int64_t take(uint64_t bytes);

  private:
    CapClock clock_;
    mutable std::mutex lock_; // guards the two fields below
    int64_t bytesPerSecond_ = 0;
    // When the bytes taken so far will have been paid for at the cap's rate: the bucket's debt as
    // a time ("theoretical arrival time").
    int64_t paidUntil_ = 0;
};

// The cap the package transfers share, made at the first call with maxBytesPerSecond of the
// settings (none when unset).
BandwidthCap& packageBandwidthCap();
// maxBytesPerSecond of the settings, 0 when unset.
int64_t maxBytesPerSecondFrom(const SettingsValues& values);

// For libcurl's write path: takes `bytes` from `cap` and sleeps its wait in steps of at most
// 100 ms, no lock held, asking `stopRequested` (may be empty) between steps. Returns false when it
// stopped waiting early because a stop was asked for (the progress callback then ends the
// transfer). `sleep` (nanoseconds) is std::this_thread::sleep_for unless a test gives its own.
bool waitForBandwidth(BandwidthCap& cap, uint64_t bytes, const std::function<bool()>& stopRequested,
                      const std::function<void(int64_t)>& sleep = {});
