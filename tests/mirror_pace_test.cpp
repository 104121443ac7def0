#include "transfer/mirror_pace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

namespace {

// A clock the test moves by hand.
struct FakeClock {
    std::shared_ptr<std::atomic<int64_t>> now = std::make_shared<std::atomic<int64_t>>(1000000);
    MonotonicClock function() const {
        auto shared = now;
        return [shared] { return shared->load(); };
    }
    void advance(int64_t ms) const { *now += ms; }
};

MirrorPaceLimits limits(int32_t perMinute = 0, int64_t maxWaitMs = 600000) {
    MirrorPaceLimits result;
    result.packagesPerMinute = perMinute;
    result.maxWaitMs = maxWaitMs;
    result.defaultWaitMs = 60000;
    return result;
}

MirrorAnswer answer(long status, int64_t retryAfter = -1, int64_t remaining = -1, int64_t reset = -1) {
    MirrorAnswer result;
    result.status = status;
    result.retryAfterSeconds = retryAfter;
    result.rateLimitRemaining = remaining;
    result.rateLimitResetSeconds = reset;
    return result;
}

} // namespace

TEST(MirrorPace, AMirrorThatNeverComplainsIsNeverWaitedFor) {
    FakeClock clock;
    MirrorPace pace(2, limits(), clock.function());
    for (int i = 0; i < 500; ++i) {
        int64_t wait = -2;
        EXPECT_TRUE(pace.tryStart(i % 2, &wait));
        EXPECT_EQ(wait, 0);
        pace.report(i % 2, answer(i % 3 == 0 ? 404 : 200, -1, 50));
    }
    EXPECT_EQ(pace.msUntilAllowed(0), 0);
    EXPECT_EQ(pace.msUntilAllowed(1), 0);
    EXPECT_FALSE(pace.banned(0));
}

TEST(MirrorPace, TheWaitAnAnswerAsksOfEverySlot) {
    const struct {
        const char* what;
        MirrorAnswer answer;
        int64_t waitMs;
    } cases[] = {
        {"429 with Retry-After", answer(429, 30), 30000},
        {"429 with Retry-After 0", answer(429, 0), 0},
        {"429 with a reset only", answer(429, -1, -1, 20), 20000},
        {"429 saying nothing", answer(429), 60000},
        {"503 with Retry-After", answer(503, 10), 10000},
        {"503 without", answer(503), 0},
        {"500 with Retry-After", answer(500, 10), 0},
        {"200, none remaining", answer(200, -1, 0), 60000},
        {"200, none remaining, reset", answer(200, -1, 0, 5), 5000},
        {"Retry-After comes before the reset", answer(200, 7, 0, 5), 7000},
        {"200, some remaining", answer(200, 30, 3, 40), 0},
        {"404, none remaining", answer(404, -1, 0, 12), 12000},
        {"over the cap", answer(429, 5000), 600000},
        {"far over the cap", answer(429, INT64_MAX), 600000},
        {"reset far over the cap", answer(200, -1, 0, INT64_MAX), 600000},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        MirrorPace pace(2, limits(), clock.function());
        pace.report(1, c.answer);
        EXPECT_EQ(pace.msUntilAllowed(1), c.waitMs) << c.what;
        EXPECT_EQ(pace.msUntilAllowed(0), 0) << c.what << ": another mirror is not held up";
        EXPECT_FALSE(pace.banned(1)) << c.what;
    }
}

TEST(MirrorPace, EverySlotSeesTheWaitUntilItIsOver) {
    FakeClock clock;
    MirrorPace pace(1, limits(), clock.function());
    int64_t wait = 0;
    ASSERT_TRUE(pace.tryStart(0, &wait));  // slot A
    ASSERT_TRUE(pace.tryStart(0, &wait));  // slot B
    pace.report(0, answer(429, 30));       // A's answer
    EXPECT_FALSE(pace.tryStart(0, &wait)); // B's next request
    EXPECT_EQ(wait, 30000);
    clock.advance(10000);
    EXPECT_FALSE(pace.tryStart(0, &wait)); // A after its own retry wait
    EXPECT_EQ(wait, 20000);
    pace.report(0, answer(200)); // B's answer to its earlier request does not lift it
    EXPECT_EQ(pace.msUntilAllowed(0), 20000);
    pace.report(0, answer(429, 5)); // nor does a shorter wait shorten it
    EXPECT_EQ(pace.msUntilAllowed(0), 20000);
    clock.advance(19999);
    EXPECT_FALSE(pace.tryStart(0, &wait));
    EXPECT_EQ(wait, 1);
    clock.advance(1);
    EXPECT_TRUE(pace.tryStart(0, &wait));
    EXPECT_TRUE(pace.tryStart(0, &wait));
    pace.report(0, answer(429, 120)); // a longer wait does lengthen it
    EXPECT_EQ(pace.msUntilAllowed(0), 120000);
}

TEST(MirrorPace, TheCapComesFromTheLimits) {
    FakeClock clock;
    MirrorPace pace(1, limits(0, 45000), clock.function());
    pace.report(0, answer(429, 3600));
    EXPECT_EQ(pace.msUntilAllowed(0), 45000);
    MirrorPace noWaits(1, limits(0, 0), clock.function());
    noWaits.report(0, answer(429));
    EXPECT_EQ(noWaits.msUntilAllowed(0), 0);
}

TEST(MirrorPace, BanRules) {
    const struct {
        const char* what;
        std::vector<std::pair<int, long>> answers; // mirror, status
        bool mirror0Banned;
        bool mirror1Banned;
    } cases[] = {
        {"418", {{0, 418}}, true, false},
        {"403 alone", {{0, 403}, {0, 403}}, false, false},
        {"403 after a 429", {{0, 429}, {0, 403}}, true, false},
        {"403 after a 429 and successes", {{0, 429}, {0, 200}, {0, 200}, {0, 403}}, true, false},
        {"429 after a 403", {{0, 403}, {0, 429}}, false, false},
        {"429 from another mirror", {{1, 429}, {0, 403}}, false, false},
        {"both", {{1, 429}, {0, 418}, {1, 403}}, true, true},
        {"429s alone", {{0, 429}, {0, 429}, {0, 429}}, false, false},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        MirrorPace pace(3, limits(), clock.function());
        for (const auto& [mirror, status] : c.answers)
            pace.report(mirror, answer(status));
        EXPECT_EQ(pace.banned(0), c.mirror0Banned) << c.what;
        EXPECT_EQ(pace.banned(1), c.mirror1Banned) << c.what;
        EXPECT_FALSE(pace.banned(2)) << c.what;
    }
}

TEST(MirrorPace, ABannedMirrorGetsNothingMoreInThisJob) {
    FakeClock clock;
    MirrorPace pace(3, limits(), clock.function());
    pace.report(0, answer(418, 10));
    clock.advance(24LL * 3600 * 1000);
    int64_t wait = 0;
    EXPECT_FALSE(pace.tryStart(0, &wait));
    EXPECT_EQ(wait, -1);
    EXPECT_EQ(pace.msUntilAllowed(0), -1);
    EXPECT_EQ(pace.firstUsableMirror(0), 1);
    pace.report(1, answer(429));
    pace.report(1, answer(403));
    EXPECT_EQ(pace.firstUsableMirror(0), 2);
    EXPECT_EQ(pace.firstUsableMirror(2), 2);
    EXPECT_EQ(pace.firstUsableMirror(3), -1);
    pace.report(2, answer(418));
    EXPECT_EQ(pace.firstUsableMirror(0), -1);

    // Mirrors that do not exist are never usable.
    EXPECT_TRUE(pace.banned(-1));
    EXPECT_TRUE(pace.banned(3));
    EXPECT_FALSE(pace.tryStart(7, &wait));
    EXPECT_EQ(wait, -1);

    // A new job tries them again, and a 403 then needs a 429 of that job to ban.
    pace.report(1, answer(429, 0));
    pace.newJob();
    EXPECT_EQ(pace.firstUsableMirror(0), 0);
    pace.report(1, answer(403));
    EXPECT_FALSE(pace.banned(1));
}

TEST(MirrorPace, ANewJobKeepsAWaitStillRunning) {
    FakeClock clock;
    MirrorPace pace(1, limits(), clock.function());
    pace.report(0, answer(429, 90));
    clock.advance(30000);
    pace.newJob();
    EXPECT_EQ(pace.msUntilAllowed(0), 60000);
}

TEST(MirrorPace, PackagesPerMinuteSpacesTheStarts) {
    const struct {
        int32_t perMinute;
        int64_t spacingMs;
    } cases[] = {{1, 60000}, {4, 15000}, {7, 8572}, {60, 1000}, {120, 500}, {60000, 1}};
    for (const auto& c : cases) {
        FakeClock clock;
        MirrorPace pace(2, limits(c.perMinute), clock.function());
        int64_t wait = 0;
        ASSERT_TRUE(pace.tryStart(0, &wait)) << c.perMinute;
        EXPECT_FALSE(pace.tryStart(0, &wait)) << c.perMinute;
        EXPECT_EQ(wait, c.spacingMs) << c.perMinute;
        EXPECT_TRUE(pace.tryStart(1, &wait)) << c.perMinute << ": each mirror has its own pace";
        clock.advance(c.spacingMs - 1);
        EXPECT_EQ(pace.msUntilAllowed(0), 1) << c.perMinute;
        clock.advance(1);
        EXPECT_TRUE(pace.tryStart(0, &wait)) << c.perMinute;
    }
}

TEST(MirrorPace, NoRollingMinuteHoldsMoreThanPackagesPerMinute) {
    const int32_t perMinute = 7;
    FakeClock clock;
    MirrorPace pace(1, limits(perMinute), clock.function());
    // Four slots asking every 250 ms for ten minutes.
    std::vector<int64_t> starts;
    for (int64_t t = 0; t < 600000; t += 250) {
        for (int slot = 0; slot < 4; ++slot) {
            int64_t wait = 0;
            if (pace.tryStart(0, &wait)) starts.push_back(clock.now->load());
        }
        clock.advance(250);
    }
    for (size_t i = 0; i + perMinute < starts.size(); ++i)
        EXPECT_GE(starts[i + perMinute] - starts[i], 60000) << "start " << i;
    EXPECT_GE(starts.size(), static_cast<size_t>(perMinute * 10 - 1)) << "the pace must not starve the slots";
}

TEST(MirrorPace, AWaitAndTheSpacingTogether) {
    FakeClock clock;
    MirrorPace pace(1, limits(2), clock.function()); // 30 s apart
    int64_t wait = 0;
    ASSERT_TRUE(pace.tryStart(0, &wait));
    pace.report(0, answer(503, 10));
    EXPECT_EQ(pace.msUntilAllowed(0), 30000); // the spacing is the longer
    pace.report(0, answer(429, 45));
    EXPECT_EQ(pace.msUntilAllowed(0), 45000); // now the wait is
}

TEST(MirrorPace, OneStartPerSpacingEvenWhenSlotsRace) {
    // Every slot asks at the same instant; the reservation must let exactly one of them go.
    FakeClock clock;
    MirrorPace pace(1, limits(1), clock.function());
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> started{0};
        std::vector<std::thread> slots;
        for (int slot = 0; slot < 8; ++slot)
            slots.emplace_back([&] {
                int64_t wait = 0;
                if (pace.tryStart(0, &wait)) ++started;
            });
        for (std::thread& slot : slots)
            slot.join();
        EXPECT_EQ(started.load(), 1) << "round " << round;
        clock.advance(60000);
    }
}

TEST(MirrorPace, RateLimitResetHeaderForms) {
    const int64_t now = 1700000000;
    const struct {
        int64_t header;
        int64_t seconds;
    } cases[] = {
        {-1, -1},       {0, 0},       {30, 30}, {366LL * 24 * 3600, 366LL * 24 * 3600},
        {now + 45, 45}, {now - 5, 0}, {now, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(rateLimitResetFromHeader(c.header, now), c.seconds) << c.header;
}

TEST(MirrorPace, NoMoreInFlightThanTheMirrorSaysItHasLeft) {
    FakeClock clock;
    MirrorPace pace(2, limits(), clock.function());
    int64_t wait = 0;
    // Unknown until an answer says: ten slots may start at once.
    for (int i = 0; i < 10; ++i)
        ASSERT_TRUE(pace.tryStart(0, &wait));
    // An answer says 3 are left while 9 are still under way: nobody starts until answers free room.
    pace.report(0, answer(200, -1, 3));
    EXPECT_FALSE(pace.tryStart(0, &wait));
    EXPECT_GT(wait, 0);
    EXPECT_TRUE(pace.tryStart(1, &wait)) << "the other mirror keeps its own count";
    for (int i = 0; i < 6; ++i)
        pace.report(0, answer(200, -1, 3));
    EXPECT_FALSE(pace.tryStart(0, &wait)) << "3 in flight, 3 left";
    pace.report(0, answer(200, -1, 3));
    EXPECT_TRUE(pace.tryStart(0, &wait));
    EXPECT_FALSE(pace.tryStart(0, &wait));
    // A request that ended without an answer frees its place too.
    pace.report(0, answer(0));
    EXPECT_TRUE(pace.tryStart(0, &wait));
    // The last of the window: every slot waits for the reset the mirror named, then starts again.
    pace.report(0, answer(200, -1, 0, 20));
    EXPECT_FALSE(pace.tryStart(0, &wait));
    EXPECT_EQ(wait, 20000);
    clock.advance(20000);
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(pace.tryStart(0, &wait)) << i;
}

TEST(MirrorPace, A403ForARequestUnderWayBeforeThe429IsNoBan) {
    FakeClock clock;
    MirrorPace pace(1, limits(), clock.function());
    int64_t wait = 0, earlyStart = 0, lateStart = 0;
    ASSERT_TRUE(pace.tryStart(0, &wait, &earlyStart));
    clock.advance(10);
    pace.report(0, answer(429, 1));
    clock.advance(5);
    pace.report(0, answer(403), earlyStart); // that set is forbidden; the mirror did not ban us
    EXPECT_FALSE(pace.banned(0));
    clock.advance(1000);
    ASSERT_TRUE(pace.tryStart(0, &wait, &lateStart));
    pace.report(0, answer(403), lateStart);
    EXPECT_TRUE(pace.banned(0));
}

// A 429 that names no wait: nothing until the window has passed, then one request at a time
// until an answer shows room.
TEST(MirrorPace, After429WithoutRetryAfterOneRequestAtATime) {
    const struct {
        const char* what;
        MirrorAnswer tooMany; // the 429
        int64_t windowMs;     // the wait it sets
        MirrorAnswer probe;   // the answer to the one request after the window
        bool roomAgain;       // whether that answer lifts the one-at-a-time rule
    } cases[] = {
        {"reset named, room left", answer(429, -1, 0, 20), 20000, answer(200, -1, 5), true},
        {"reset named, a 2xx without the header", answer(429, -1, -1, 20), 20000, answer(200), true},
        {"nothing named, 60 s", answer(429), 60000, answer(206), true},
        {"a 404 without the header shows no room", answer(429), 60000, answer(404), false},
        {"none remaining shows no room", answer(429), 60000, answer(200, -1, 0, 1), false},
        {"no answer shows no room", answer(429), 60000, answer(0), false},
        {"another 429 shows no room", answer(429), 60000, answer(429, -1, -1, 1), false},
        {"room left on an error page counts", answer(429), 60000, answer(404, -1, 3), true},
    };
    for (const auto& c : cases) {
        FakeClock clock;
        MirrorPace pace(2, limits(), clock.function());
        int64_t wait = 0;
        pace.report(0, c.tooMany);
        EXPECT_TRUE(pace.probing(0)) << c.what;
        EXPECT_FALSE(pace.probing(1)) << c.what;
        EXPECT_EQ(pace.msUntilAllowed(0), c.windowMs) << c.what;
        clock.advance(c.windowMs);
        ASSERT_TRUE(pace.tryStart(0, &wait)) << c.what;
        EXPECT_FALSE(pace.tryStart(0, &wait)) << c.what << ": a second one while the first is out";
        EXPECT_GT(wait, 0) << c.what;
        EXPECT_TRUE(pace.tryStart(1, &wait)) << c.what << ": the other mirror is not held up";
        pace.report(0, c.probe);
        EXPECT_EQ(pace.probing(0), !c.roomAgain) << c.what;
        clock.advance(c.windowMs + 60000); // past any wait the probe's answer set
        ASSERT_TRUE(pace.tryStart(0, &wait)) << c.what;
        EXPECT_EQ(pace.tryStart(0, &wait), c.roomAgain) << c.what;
    }
}

TEST(MirrorPace, A429WithRetryAfterKeepsTheUsualPace) {
    FakeClock clock;
    MirrorPace pace(1, limits(), clock.function());
    pace.report(0, answer(429, 5));
    EXPECT_FALSE(pace.probing(0));
    clock.advance(5000);
    int64_t wait = 0;
    EXPECT_TRUE(pace.tryStart(0, &wait));
    EXPECT_TRUE(pace.tryStart(0, &wait));
}

TEST(MirrorPace, TheSoonestMirrorOfASet) {
    FakeClock clock;
    MirrorPace pace(4, limits(), clock.function());
    pace.report(0, answer(429, 30)); // 30 s
    pace.report(1, answer(429, 10)); // 10 s
    pace.report(2, answer(418));     // banned
    // Mirror 3 can start now.
    const struct {
        const char* what;
        std::vector<int> candidates;
        int mirror;
        int64_t waitMs;
    } cases[] = {
        {"all", {0, 1, 2, 3}, 3, 0},
        {"the free one already tried", {0, 1, 2}, 1, 10000},
        {"order given does not matter", {2, 0, 1}, 1, 10000},
        {"only a banned one", {2}, -1, -1},
        {"none", {}, -1, -1},
        {"no such mirror", {7, -1}, -1, -1},
        {"one waiting", {0}, 0, 30000},
    };
    for (const auto& c : cases) {
        int64_t wait = -2;
        EXPECT_EQ(pace.soonestMirror(c.candidates, &wait), c.mirror) << c.what;
        EXPECT_EQ(wait, c.waitMs) << c.what;
    }
    // Equal waits between mirrors that all keep a pace, none under way: the earlier one in the
    // settings.
    pace.report(3, answer(200, -1, 5));
    clock.advance(30000);
    EXPECT_EQ(pace.soonestMirror({3, 1, 0}), 0);
    int64_t wait = 0;
    ASSERT_TRUE(pace.tryStart(0, &wait));
    pace.report(0, answer(200, -1, 1)); // one left, none in flight: still free
    EXPECT_EQ(pace.soonestMirror({3, 0}), 0);
    ASSERT_TRUE(pace.tryStart(0, &wait)); // now its one is in flight
    EXPECT_EQ(pace.soonestMirror({3, 0}), 3);

    // Equal waits between mirrors without a pace: the settings' order however many are under way,
    // the second one only taking what the first refuses or lacks.
    MirrorPace plain(2, limits(), clock.function());
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(plain.tryStart(0, &wait));
    EXPECT_EQ(plain.soonestMirror({1, 0}), 0);

    // Equal waits between mirrors that announce what they have left, requests under way at one:
    // the other, so that a job's sets open both mirrors' windows together rather than filling the
    // first one's alone.
    MirrorPace two(2, limits(), clock.function());
    two.report(0, answer(200, -1, 50));
    two.report(1, answer(200, -1, 50));
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(two.tryStart(0, &wait));
    EXPECT_EQ(two.soonestMirror({0, 1}), 1);
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(two.tryStart(1, &wait));
    EXPECT_EQ(two.soonestMirror({0, 1}), 0) << "as many under way at each: the earlier one";
    ASSERT_TRUE(two.tryStart(1, &wait));
    EXPECT_EQ(two.soonestMirror({1, 0}), 0);

    // One mirror has announced what it has left, the other has not: the other, under way or not,
    // so that its window opens before the first one's runs out (or its limit is spared).
    MirrorPace halfKnown(2, limits(), clock.function());
    halfKnown.report(0, answer(200, -1, 50));
    EXPECT_EQ(halfKnown.soonestMirror({0, 1}), 1);
    ASSERT_TRUE(halfKnown.tryStart(1, &wait));
    ASSERT_TRUE(halfKnown.tryStart(1, &wait));
    EXPECT_EQ(halfKnown.soonestMirror({0, 1}), 1);
    MirrorPace secondKnown(2, limits(), clock.function());
    secondKnown.report(1, answer(200, -1, 50));
    EXPECT_EQ(secondKnown.soonestMirror({1, 0}), 0);

    // A pace of packagesPerMinute counts from the first request on.
    MirrorPace perMinute(2, limits(600), clock.function());
    ASSERT_TRUE(perMinute.tryStart(0, &wait));
    clock.advance(100);
    EXPECT_EQ(perMinute.soonestMirror({0, 1}), 1);
}

TEST(MirrorPace, EachMirrorsCountsForTheJobsEnd) {
    FakeClock clock;
    MirrorPace pace(2, limits(), clock.function());
    pace.countDelivered(0, 1500000);
    pace.countDelivered(0, 250000);
    pace.countWait(0, 1200);
    pace.countWait(0, 2400);
    pace.report(0, answer(429, 1));
    pace.report(0, answer(200));
    pace.report(0, answer(429));
    pace.countDelivered(1, 999);
    pace.countDelivered(5, 1000); // no such mirror: nothing
    pace.countWait(-1, 1000);
    const MirrorStats first = pace.stats(0);
    EXPECT_EQ(first.sets, 2);
    EXPECT_EQ(first.bytes, 1750000);
    EXPECT_EQ(first.waits, 2);
    EXPECT_EQ(first.waitMs, 3600);
    EXPECT_EQ(first.tooManyRequests, 2);
    EXPECT_EQ(pace.stats(1).sets, 1);
    EXPECT_EQ(pace.stats(1).tooManyRequests, 0);
    EXPECT_EQ(pace.stats(5).sets, 0);

    const struct {
        MirrorStats stats;
        const char* line;
    } lines[] = {
        {first, "mirror mirror.example: 2 sets, 1.8 MB, 2 waits (4 s), 2 x 429"},
        {MirrorStats(), "mirror mirror.example: 0 sets, 0.0 MB, 0 waits (0 s), 0 x 429"},
        {MirrorStats{240, 251658240, 3, 61499, 0},
         "mirror mirror.example: 240 sets, 251.7 MB, 3 waits (61 s), 0 x 429"},
    };
    for (const auto& l : lines)
        EXPECT_EQ(mirrorStatsLine("mirror.example", l.stats), l.line);

    pace.newJob();
    EXPECT_EQ(pace.stats(0).sets, 0);
    EXPECT_EQ(pace.stats(0).tooManyRequests, 0);
    EXPECT_TRUE(pace.probing(0)) << "the mirror has not shown room yet";
}
