#include "transfer/bandwidth_cap.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "settings/settings_file.h"

namespace {

constexpr int64_t nanosecondsPerSecond = 1000000000;
constexpr int64_t longestSleepStep = 100000000; // so that a stop is seen within 0.1 s

// The time `bytes` take at `rate` bytes a second, rounded up; in two parts so that nothing
// overflows for any rate an int32 setting can name.
int64_t costOf(uint64_t bytes, int64_t rate) {
    const uint64_t perSecond = static_cast<uint64_t>(rate);
    const uint64_t seconds = bytes / perSecond;
    const uint64_t rest = bytes % perSecond;
    const uint64_t restCost = (rest * nanosecondsPerSecond + perSecond - 1) / perSecond;
    const uint64_t longest = static_cast<uint64_t>(INT64_MAX / 4);
    if (seconds >= longest / nanosecondsPerSecond) return static_cast<int64_t>(longest);
    return static_cast<int64_t>(seconds * nanosecondsPerSecond + restCost);
}

} // namespace

int64_t steadyNanoseconds() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

BandwidthCap::BandwidthCap(CapClock clock) : clock_(std::move(clock)) {}

void BandwidthCap::setBytesPerSecond(int64_t bytesPerSecond) {
    std::lock_guard<std::mutex> hold(lock_);
    bytesPerSecond_ = std::clamp<int64_t>(bytesPerSecond, 0, INT32_MAX); // costOf stays within int64
}

int64_t BandwidthCap::bytesPerSecond() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytesPerSecond_;
}

int64_t BandwidthCap::burstBytes() const {
    std::lock_guard<std::mutex> hold(lock_);
    return bytesPerSecond_ * capBurstNanoseconds / nanosecondsPerSecond;
}

int64_t BandwidthCap::take(uint64_t bytes) {
    const int64_t now = clock_(); // read outside the lock
    std::lock_guard<std::mutex> hold(lock_);
    if (bytesPerSecond_ <= 0 || bytes == 0) return 0;
    // Time unused while nobody took anything is not saved up beyond the burst.
    paidUntil_ = std::max(paidUntil_, now) + costOf(bytes, bytesPerSecond_);
    return std::max<int64_t>(0, paidUntil_ - capBurstNanoseconds - now);
}

BandwidthCap& packageBandwidthCap() {
    static BandwidthCap cap;
    static const bool set = (cap.setBytesPerSecond(maxBytesPerSecondFrom(currentSettings())), true);
    (void)set;
    return cap;
}

int64_t maxBytesPerSecondFrom(const SettingsValues& values) {
    return values.maxBytesPerSecond.value_or(0);
}

bool waitForBandwidth(BandwidthCap& cap, uint64_t bytes, const std::function<bool()>& stopRequested,
                      const std::function<void(int64_t)>& sleep) {
    int64_t wait = cap.take(bytes);
    while (wait > 0) {
        if (stopRequested && stopRequested()) return false;
        const int64_t step = std::min(wait, longestSleepStep);
        if (sleep)
            sleep(step);
        else
            std::this_thread::sleep_for(std::chrono::nanoseconds(step));
        wait -= step;
    }
    return true;
}
