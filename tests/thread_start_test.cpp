#include "platform/thread_start.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

// Waits up to ten seconds for `flag` to read `value`.
bool becomes(const std::atomic<int>& flag, int value) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (flag.load() != value) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace

// The download slots' rhythm: a thread is started, runs to its end, and the next is started as
// soon as it is seen to have run. A started thread that never runs leaves a slot taken for ever.
TEST(StartDetachedThread, EachOfThreeThousandThreadsStartedInTurnRunsItsBodyOnce) {
    std::atomic<int> reached{0};
    std::atomic<int> runs{0};
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<bool> ranOnCaller{false};
    for (int i = 1; i <= 3000; ++i) {
        ASSERT_TRUE(startDetachedThread([&reached, &runs, &ranOnCaller, caller, i] {
            if (std::this_thread::get_id() == caller) ranOnCaller = true;
            ++runs;
            reached = i;
        }));
        ASSERT_TRUE(becomes(reached, i)) << "thread " << i << " never ran";
    }
    EXPECT_EQ(runs.load(), 3000);
    EXPECT_FALSE(ranOnCaller.load());
}

// What the body holds is released on its thread once it has run, not leaked.
TEST(StartDetachedThread, TheBodysCapturesAreReleasedAfterItRuns) {
    auto held = std::make_shared<int>(7);
    std::weak_ptr<int> watch = held;
    std::atomic<int> seen{0};
    ASSERT_TRUE(startDetachedThread([held = std::move(held), &seen] { seen = *held; }));
    ASSERT_TRUE(becomes(seen, 7));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!watch.expired() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_TRUE(watch.expired());
}
