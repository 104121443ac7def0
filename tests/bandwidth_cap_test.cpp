// The shared bandwidth cap's arithmetic on a clock of the test's own: takers that sleep exactly
// the waits they are given, one or many, never pass the cap by more than one burst over any
// stretch of time, and equal takers get equal shares.
#include "transfer/bandwidth_cap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include "settings/settings_file.h"

namespace {

constexpr int64_t second = 1000000000;

struct Release {
    int64_t at; // when the taker's wait ended: the bytes count from then
    uint64_t bytes;
    size_t taker;
};

// Takers that each take `chunks[i]` bytes, sleep the wait, and take again, until `until`.
// The earliest ready taker goes first (ties: the lower index), as threads woken in turn would.
std::vector<Release> simulate(int64_t bytesPerSecond, const std::vector<uint64_t>& chunks, int64_t until) {
    int64_t now = 0;
    BandwidthCap cap([&now] { return now; });
    cap.setBytesPerSecond(bytesPerSecond);
    std::vector<int64_t> readyAt(chunks.size(), 0);
    std::vector<Release> releases;
    for (;;) {
        const size_t next =
            static_cast<size_t>(std::min_element(readyAt.begin(), readyAt.end()) - readyAt.begin());
        now = readyAt[next];
        if (now >= until) break;
        const int64_t wait = cap.take(chunks[next]);
        EXPECT_GE(wait, 0);
        readyAt[next] = now + wait;
        releases.push_back({now + wait, chunks[next], next});
    }
    std::sort(releases.begin(), releases.end(),
              [](const Release& a, const Release& b) { return a.at < b.at; });
    return releases;
}

// The most bytes released in any stretch [a, b] beyond what the cap allows for b - a: the largest
// (bytes of releases i..j) - rate * (at_j - at_i), found in one pass as
// (before_j + bytes_j - rate * at_j) + the largest (rate * at_i - before_i) for i <= j.
double worstExcess(const std::vector<Release>& releases, int64_t bytesPerSecond) {
    const double rate = static_cast<double>(bytesPerSecond) / second;
    double worst = 0;
    double bestStart = -1e300;
    double before = 0; // bytes released before the current one
    for (const Release& r : releases) {
        bestStart = std::max(bestStart, rate * static_cast<double>(r.at) - before);
        before += static_cast<double>(r.bytes);
        worst = std::max(worst, before - rate * static_cast<double>(r.at) + bestStart);
    }
    return worst;
}

uint64_t totalBytes(const std::vector<Release>& releases) {
    uint64_t sum = 0;
    for (const Release& r : releases)
        sum += r.bytes;
    return sum;
}

} // namespace

TEST(BandwidthCap, NoCapNoWait) {
    int64_t now = 0;
    BandwidthCap cap([&now] { return now; });
    EXPECT_EQ(cap.bytesPerSecond(), 0);
    EXPECT_EQ(cap.burstBytes(), 0);
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(cap.take(1 << 20), 0);
    cap.setBytesPerSecond(-5);
    EXPECT_EQ(cap.bytesPerSecond(), 0);
    cap.setBytesPerSecond(int64_t{1} << 40);
    EXPECT_EQ(cap.bytesPerSecond(), INT32_MAX) << "the largest rate the settings can name";
}

TEST(BandwidthCap, ABurstPassesThenTheRateHolds) {
    int64_t now = 10 * second;
    BandwidthCap cap([&now] { return now; });
    cap.setBytesPerSecond(1000000);
    EXPECT_EQ(cap.burstBytes(), 250000);
    EXPECT_EQ(cap.take(0), 0);
    EXPECT_EQ(cap.take(250000), 0) << "a quarter of a second's bytes pass at once";
    EXPECT_EQ(cap.take(1000), 1000000) << "the next thousand bytes wait their millisecond";
    EXPECT_EQ(cap.take(3), 1003000) << "rounded up: never faster than the cap";
    // A pause pays the debt and refills the burst, but no more than the burst.
    now += 5 * second;
    EXPECT_EQ(cap.take(250000), 0);
    EXPECT_EQ(cap.take(500000), 500000000);
}

TEST(BandwidthCap, OneTakerNeverPassesTheCapByMoreThanABurst) {
    const struct {
        int64_t rate;
        uint64_t chunk;
    } cases[] = {{1000000, 16384}, {50000, 1024}, {123457, 16384}, {1024, 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rate);
        const int64_t until = 4 * second;
        const std::vector<Release> releases = simulate(c.rate, {c.chunk}, until);
        const double burst = static_cast<double>(c.rate) * capBurstNanoseconds / second;
        EXPECT_LE(worstExcess(releases, c.rate), burst + 1);
        // And the cap is used: within one burst and one chunk of the rate over the whole time.
        const double expected = static_cast<double>(c.rate) * until / second;
        EXPECT_GE(static_cast<double>(totalBytes(releases)), expected - static_cast<double>(c.chunk) - 1);
    }
}

TEST(BandwidthCap, TenTakersTogetherStayUnderTheCapAndShareEqually) {
    const int64_t rate = 800000;
    const int64_t until = 5 * second;
    const std::vector<uint64_t> chunks(10, 16384);
    const std::vector<Release> releases = simulate(rate, chunks, until);
    const double burst = static_cast<double>(rate) * capBurstNanoseconds / second;
    EXPECT_LE(worstExcess(releases, rate), burst + 1);

    // The first taker may have the burst to itself (its waits are 0 while it lasts); from then on
    // waits are handed out in turn.
    std::vector<uint64_t> perTaker(chunks.size(), 0);
    for (const Release& r : releases)
        if (r.at > second && r.at <= until) perTaker[r.taker] += r.bytes;
    const auto [least, most] = std::minmax_element(perTaker.begin(), perTaker.end());
    EXPECT_LE(*most - *least, 16384u) << "equal takers differ by one chunk at most";
    EXPECT_GE(static_cast<double>(*least), 0.9 * rate * (until - second) / second / chunks.size());
}

TEST(BandwidthCap, TakersOfDifferentChunksStayUnderTheCapToo) {
    const int64_t rate = 300000;
    const std::vector<Release> releases = simulate(rate, {16384, 1024, 4096, 16384, 512}, 6 * second);
    const double burst = static_cast<double>(rate) * capBurstNanoseconds / second;
    EXPECT_LE(worstExcess(releases, rate), std::max(burst, 16384.0) + 1);
}

TEST(BandwidthCap, TakesFromManyThreadsAreAllCounted) {
    BandwidthCap cap([] { return int64_t{0}; }); // time stands still: every take adds to the debt
    cap.setBytesPerSecond(1000000);
    constexpr int threads = 4;
    constexpr int takes = 2000;
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&cap] {
            for (int i = 0; i < takes; ++i)
                cap.take(1000); // a millisecond each
        });
    for (std::thread& thread : running)
        thread.join();
    const int64_t millisecond = 1000000;
    EXPECT_EQ(cap.take(1000), (threads * takes + 1) * millisecond - capBurstNanoseconds);
}

TEST(BandwidthCap, TheWriteCallbackSleepsItsWaitInShortStepsAndStopsOnRequest) {
    int64_t now = 0;
    BandwidthCap cap([&now] { return now; });
    cap.setBytesPerSecond(100000);
    std::vector<int64_t> steps;
    const auto sleep = [&](int64_t nanoseconds) {
        steps.push_back(nanoseconds);
        now += nanoseconds;
    };
    EXPECT_TRUE(waitForBandwidth(cap, 25000, {}, sleep)) << "inside the burst";
    EXPECT_TRUE(steps.empty());
    EXPECT_TRUE(waitForBandwidth(cap, 35000, {}, sleep));
    // 0.35 s of bytes beyond a 0.25 s burst: 0.35 s of waiting in steps of at most 0.1 s.
    EXPECT_EQ(steps, (std::vector<int64_t>{100000000, 100000000, 100000000, 50000000}));

    steps.clear();
    int asked = 0;
    EXPECT_FALSE(waitForBandwidth(
        cap, 100000, [&asked] { return ++asked == 3; }, sleep));
    EXPECT_EQ(steps.size(), 2u) << "the stop is seen before the third step";
    BandwidthCap none;
    EXPECT_TRUE(waitForBandwidth(none, 1 << 30, [] { return true; })) << "no cap: no wait at all";
}

TEST(BandwidthCap, TheSettingOrNone) {
    SettingsValues values;
    EXPECT_EQ(maxBytesPerSecondFrom(values), 0);
    values.maxBytesPerSecond = 2048;
    EXPECT_EQ(maxBytesPerSecondFrom(values), 2048);
}
