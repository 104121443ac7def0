#include "job/job_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "pages/status_lines.h"

// Workers publish while the window reads snapshots: every snapshot must be whole (a slot's counts
// from one publication, never half of two), the tally must only grow, and nothing may race (the
// ThreadSanitizer build runs this).
TEST(JobState, SnapshotsTakenWhileTenWorkersPublishAreWhole) {
    openJobState();
    const JobTally before = jobTally();
    constexpr int rounds = 2000;
    std::atomic<bool> done{false};
    std::vector<std::thread> workers;
    for (uint32_t slot = 0; slot < downloadSlotCount; ++slot) {
        workers.emplace_back([slot] {
            SlotState line;
            line.name = std::to_string(slot) + " A - T";
            for (int i = 1; i <= rounds; ++i) {
                line.phase = SlotPhase::named;
                publishSlot(slot, line);
                // received and expected always agree on i, so a torn read shows as a mismatch.
                publishSlotCounts(slot, i, static_cast<uint32_t>(i), 0, "");
                countInTally(TallyCounter::succeeded);
            }
            line.phase = SlotPhase::completed;
            line.received = rounds;
            line.expected = rounds;
            publishSlot(slot, line);
        });
    }
    std::thread status([&] {
        for (int i = 0; i < rounds; ++i)
            publishStatus("目前进度 %d", i);
    });

    int32_t lastSucceeded = before.succeeded;
    uint64_t lastSerial = 0;
    int torn = 0, backwards = 0, snapshots = 0;
    std::thread reader([&] {
        while (!done) {
            const JobSnapshot snapshot = jobSnapshot();
            ++snapshots;
            if (snapshot.serial < lastSerial || snapshot.tally.succeeded < lastSucceeded) ++backwards;
            lastSerial = snapshot.serial;
            lastSucceeded = snapshot.tally.succeeded;
            for (const SlotState& slot : snapshot.slots) {
                if (slot.phase == SlotPhase::progress && slot.received != static_cast<int64_t>(slot.expected))
                    ++torn;
                (void)slotLineText(slot); // the window formats every snapshot it takes
            }
        }
    });
    for (std::thread& worker : workers)
        worker.join();
    status.join();
    done = true;
    reader.join();

    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_GT(snapshots, 0);
    const JobSnapshot last = jobSnapshot();
    EXPECT_EQ(last.tally.succeeded, before.succeeded + rounds * downloadSlotCount);
    for (uint32_t slot = 0; slot < downloadSlotCount; ++slot) {
        EXPECT_EQ(last.slots[slot].phase, SlotPhase::completed) << slot;
        EXPECT_EQ(last.slots[slot].name, std::to_string(slot) + " A - T");
    }
    EXPECT_EQ(last.status, "目前进度 " + std::to_string(rounds - 1));
}

// The phases the window follows: a new job gets its own number, a refused start has no rows, and
// going home leaves nothing to draw.
TEST(JobState, EachJobIsNumberedAndARefusedStartHasNoRows) {
    openJobState();
    const JobSnapshot running = jobSnapshot();
    EXPECT_EQ(running.phase, JobPhase::running);
    EXPECT_TRUE(running.panel);
    EXPECT_EQ(running.status, "准备开始下载……");
    endJobState();
    EXPECT_EQ(jobSnapshot().phase, JobPhase::ended);
    EXPECT_EQ(jobSnapshot().jobNumber, running.jobNumber);

    refuseJobStart("无法启动下载任务");
    const JobSnapshot refused = jobSnapshot();
    EXPECT_EQ(refused.phase, JobPhase::ended);
    EXPECT_FALSE(refused.panel);
    EXPECT_EQ(refused.jobNumber, running.jobNumber + 1);
    EXPECT_EQ(refused.status, "无法启动下载任务");

    clearJobState();
    EXPECT_EQ(jobSnapshot().phase, JobPhase::none);
}
