/*
 * Checks how search results are joined to the set filter. apiStatusFor picks the single status
 * word a search asks for from the filter's four status choices. apiFilterEntry turns a search
 * record into a BeatmapSetEntry that the existing difficulty and ruleset checks then judge.
 */
#include "job/api_v2_lists.h"

#include <gtest/gtest.h>

namespace {

// Builds a default filter in which only the four status flags differ, in the order ranked,
// approved, qualified, loved.
SetFilter withStatuses(bool ranked, bool approved, bool qualified, bool loved) {
    SetFilter filter;
    filter.statuses = {{ranked, approved, qualified, loved}};
    return filter;
}

TEST(ApiV2Lists, SearchStatusFollowsTheFilter) {
    struct Case {
        bool ranked, approved, qualified, loved;
        const char* status;
    };
    // The cases show the grouping. Ranked, approved, or both ask "ranked"; qualified alone and
    // loved alone ask for themselves. Any mix crossing those groups, or all four, asks
    // "leaderboard".
    const Case cases[] = {
        {true, true, true, true, "leaderboard"},   {true, true, false, false, "ranked"},
        {true, false, false, false, "ranked"},     {false, true, false, false, "ranked"},
        {false, false, true, false, "qualified"},  {false, false, false, true, "loved"},
        {true, false, false, true, "leaderboard"}, {false, false, true, true, "leaderboard"},
        {true, true, true, false, "leaderboard"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(apiStatusFor(withStatuses(c.ranked, c.approved, c.qualified, c.loved)), c.status)
            << c.ranked << c.approved << c.qualified << c.loved;
    }
}

TEST(ApiV2Lists, FilterEntryCarriesWhatTheFilterReads) {
    ApiListRecord record;
    record.entry.beatmapsetId = "123";
    record.entry.approved = "1";
    record.modeInt = "3";
    record.difficultyRating = "5.27";
    record.totalLength = "187";
    record.keys = "7";
    // The record's key count lands in diffSize and its mode in mode, the fields the filter reads.
    const BeatmapSetEntry entry = apiFilterEntry(record);
    EXPECT_EQ(entry.beatmapsetId, "123");
    EXPECT_EQ(entry.mode, "3");
    EXPECT_EQ(entry.difficultyRating, "5.27");
    EXPECT_EQ(entry.totalLength, "187");
    EXPECT_EQ(entry.diffSize, "7");

    // The filter then judges it as it would a v1 record: seven keys left out, four taken.
    SetFilter sevenOut;
    sevenOut.maniaKeys[sevenKeys] = false;
    // sevenOut has only seven keys switched off, so it refuses this entry for ruleset 3 and takes
    // the same record with four keys.
    EXPECT_FALSE(difficultyPasses(sevenOut, 3, entry));
    record.keys = "4";
    EXPECT_TRUE(difficultyPasses(sevenOut, 3, apiFilterEntry(record)));
    // Another ruleset's difficulty in a set the search brought is not the job's.
    EXPECT_FALSE(isInRuleset(entry, 0));
}

} // namespace
