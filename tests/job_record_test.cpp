/*
 * Tests the job record, which tracks beatmap sets as they are handed on (once per difficulty
 * record) and ended. It checks which day to continue from, which sets get a second chance, the
 * failure list, and that a stop request lasts only until the next job. Each test calls
 * beginJobRecord first to reset the record.
 */
#include "job/job_record.h"

#include <gtest/gtest.h>

TEST(JobRecord, TheContinueDayIsTheEarliestSetNotKnownToBeDone) {
    beginJobRecord();
    EXPECT_EQ(earliestUnfinishedDay(), "");
    // One set handed on once per difficulty record, as the list sends it.
    noteSetHandedOn("100", "2014-01-02");
    // Set 100 is handed on twice, so it needs two ends before it stops holding its day back.
    noteSetHandedOn("100", "2014-01-02");
    noteSetHandedOn("101", "2014-01-03");
    noteSetHandedOn("102", "2014-01-04");
    EXPECT_EQ(earliestUnfinishedDay(), "2014-01-02");
    noteSetEnded("100", "A", "B", SetEnd::done, "");
    EXPECT_EQ(earliestUnfinishedDay(), "2014-01-02") << "the second record of 100 is still under way";
    noteSetEnded("100", "A", "B", SetEnd::done, "");
    EXPECT_EQ(earliestUnfinishedDay(), "2014-01-03");
    // A set kept for its second chance still holds the day back; one failed for good does not.
    noteSetEnded("101", "A", "C", SetEnd::failedPassing, "tries");
    // A set that failed for good goes straight into the failure list and no longer holds any day
    // back.
    noteSetEnded("102", "A", "D", SetEnd::failedForGood, "404");
    EXPECT_EQ(earliestUnfinishedDay(), "2014-01-03");
    // Only 102 is listed; 101 failed in passing, so it waits for the second chance instead.
    EXPECT_EQ(jobFailures().size(), 1u);

    // Returns the sets that failed in passing, with their titles, and counts them as handed on
    // again.
    const std::vector<SetRecord> again = beginSecondChance();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].setIdText, "101");
    EXPECT_EQ(again[0].title, "C");
    EXPECT_EQ(earliestUnfinishedDay(), "2014-01-03") << "handed on again, it is under way";
    EXPECT_TRUE(secondChanceBegun());
    noteSetEnded("101", "A", "C", SetEnd::failedPassing, "tries again");
    // A second passing failure during the second chance settles 101, so no day is left unfinished.
    EXPECT_EQ(earliestUnfinishedDay(), "");
    const std::vector<JobFailure> failures = jobFailures();
    ASSERT_EQ(failures.size(), 2u);
    EXPECT_EQ(failures[1].set.setIdText, "101");
    EXPECT_EQ(failures[1].reason, "tries again");
    // The failure keeps the set's day from when it was first handed on.
    EXPECT_EQ(failures[1].set.day, "2014-01-03");
}

TEST(JobRecord, ASetSettledByAnotherRecordLeavesTheSecondChance) {
    beginJobRecord();
    noteSetHandedOn("7", "2015-05-05");
    noteSetHandedOn("7", "2015-05-05");
    noteSetHandedOn("8", "2015-05-06");
    noteSetEnded("7", "A", "B", SetEnd::failedPassing, "tries");
    // A later record of the same set that ends done settles the set, so it leaves the
    // second-chance list.
    noteSetEnded("7", "A", "B", SetEnd::done, ""); // the next record of the set got it
    noteSetEnded("8", "A", "C", SetEnd::failedPassing, "tries");
    // An end beyond the number of times the set was handed on changes nothing.
    noteSetEnded("8", "A", "C", SetEnd::failedPassing, "tries"); // a record not handed on: no harm
    const std::vector<SetRecord> again = beginSecondChance();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].setIdText, "8");
    EXPECT_EQ(again[0].day, "2015-05-06");
}

TEST(JobRecord, TheFirstStopReasonStaysUntilTheNextJob) {
    beginJobRecord();
    EXPECT_EQ(jobStopRequested(), JobStop::none);
    requestJobStop(JobStop::mirrorsBanned);
    EXPECT_EQ(jobStopRequested(), JobStop::mirrorsBanned);
    // Only a new job clears the stop reason.
    beginJobRecord();
    EXPECT_EQ(jobStopRequested(), JobStop::none);
}
