// The set filter: its JSON form and texts, one difficulty against it, and whole sets over a walk
// whose records may be missing fields or come in any order.
#include "job/set_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One list record with the fields the filter reads; "" leaves a field out, as a mirror may.
BeatmapSetEntry record(const char* set, const char* stars, const char* length, const char* approved,
                       const char* keys = "", const char* mode = "") {
    // Every field stays text, as the mirror sends it, so the filter has to parse and judge each
    // value itself.
    BeatmapSetEntry entry;
    entry.beatmapsetId = set;
    entry.difficultyRating = stars;
    entry.totalLength = length;
    entry.approved = approved;
    entry.diffSize = keys;
    entry.mode = mode;
    return entry;
}

SetFilter threeToFiveShortNoQualified() {
    SetFilter filter;
    filter.starsMin = 3.0;
    filter.starsMax = 5.0;
    filter.maxLengthSeconds = 180;
    // Statuses are indexed by approved code minus one: ranked 1, approved 2, qualified 3, loved 4.
    // This filter turns off qualified only.
    filter.statuses = {{true, true, false, true}};
    return filter;
}

// Builds a readable failure message from the collected problem texts.
std::string joined(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines)
        text += line + "\n";
    return text;
}

} // namespace

// The default filter passes every record in every ruleset from 0 to 3, including empty fields,
// non-numbers, negatives and values out of any range. It also gets no mark and a "none"
// description.
TEST(SetFilter, TheDefaultTakesEveryRecordEvenWithOddValues) {
    const SetFilter filter;
    EXPECT_TRUE(isDefaultFilter(filter));
    EXPECT_EQ(filterMark(filter), "");
    EXPECT_EQ(describeSetFilter(filter, 3), "filter: none, every set");
    const BeatmapSetEntry records[] = {
        record("1", "0.5", "30", "1"),
        record("2", "15.2", "5000", "4", "18", "3"),
        record("3", "", "", ""),
        record("4", "x", "-1", "-2", "0", "9"),
        record("5", "5", "60", "3", "4", "0"),
    };
    for (int32_t ruleset = 0; ruleset < 4; ++ruleset)
        for (const BeatmapSetEntry& entry : records)
            EXPECT_TRUE(difficultyPasses(filter, ruleset, entry)) << entry.beatmapsetId << " in " << ruleset;
}

// Each bound is inclusive, so 3, 5.0 and 180 s all pass while 181 fails. A field that is missing
// or does not parse as a plain number gives no evidence, and the record passes. That is why " 9"
// passes even though 9 is above starsMax. Statuses outside codes 1 to 4 (0, -2) are not judged,
// and "3.0" still parses as qualified.
TEST(SetFilter, OneDifficultyAgainstEachPart) {
    const SetFilter filter = threeToFiveShortNoQualified();
    const struct {
        BeatmapSetEntry entry;
        bool passes;
        const char* why;
    } cases[] = {
        {record("1", "4.2", "120", "1"), true, "inside every part"},
        {record("1", "3", "180", "2"), true, "both edges are inside"},
        {record("1", "5.0", "60", "4"), true, "the top of the stars is inside"},
        {record("1", "2.99", "120", "1"), false, "below starsMin"},
        {record("1", "5.01", "120", "1"), false, "above starsMax"},
        {record("1", "4.2", "181", "1"), false, "a second too long"},
        {record("1", "4.2", "120", "3"), false, "qualified is off"},
        {record("1", "", "120", "1"), true, "no stars sent"},
        {record("1", "4.2", "", "1"), true, "no length sent"},
        {record("1", "4.2", "120", ""), true, "no status sent"},
        {record("1", "many", "2 min", "ranked"), true, "values that are not numbers"},
        {record("1", " 9", "120", "1"), true, "a blank before a number: not a usable value"},
        {record("1", "4.2", "120", "0"), true, "pending is not this filter's to judge"},
        {record("1", "4.2", "120", "-2"), true, "nor graveyard"},
        {record("1", "4.2", "120", "3.0"), false, "a status written as 3.0 is still qualified"},
        {record("1", "nan", "inf", "1"), true, "no number from nan and inf"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(difficultyPasses(filter, 0, c.entry), c.passes) << c.why;
}

// The default starsMax is read as no upper limit, so 13.7 passes with only starsMin set. An
// explicit 11.5 does cut it off, and the description prints both bounds with one decimal.
TEST(SetFilter, TwelveStarsMeansNoUpperLimit) {
    SetFilter filter;
    filter.starsMin = 6.0;
    EXPECT_TRUE(difficultyPasses(filter, 0, record("1", "13.7", "", "")));
    EXPECT_FALSE(difficultyPasses(filter, 0, record("1", "5.99", "", "")));
    filter.starsMax = 11.5;
    EXPECT_FALSE(difficultyPasses(filter, 0, record("1", "13.7", "", "")));
    EXPECT_EQ(describeSetFilter(filter, 0), "filter: stars 6.0 to 11.5");
}

TEST(SetFilter, ManiaKeysCountOnlyInTheManiaRuleset) {
    SetFilter filter;
    // maniaKeys is indexed 0 for 4K, 1 for 7K and 2 for every other whole count, such as 5 or 10.
    filter.maniaKeys = {{true, false, false}}; // 4K only
    const struct {
        int32_t ruleset;
        BeatmapSetEntry entry;
        bool passes;
        const char* why;
    } cases[] = {
        {3, record("1", "", "", "", "4", "3"), true, "4K"},
        {3, record("1", "", "", "", "4.0", "3"), true, "4K written as a real"},
        {3, record("1", "", "", "", "7", "3"), false, "7K is off"},
        {3, record("1", "", "", "", "5", "3"), false, "5K is an other count"},
        {3, record("1", "", "", "", "4", ""), true, "no mode: the list's ruleset"},
        {3, record("1", "", "", "", "", "3"), true, "no key count sent"},
        {3, record("1", "", "", "", "4.5", "3"), true, "no whole key count"},
        {3, record("1", "", "", "", "7", "0"), true, "a convert's diff_size is its circle size"},
        {0, record("1", "", "", "", "7", "0"), true, "diff_size is circle size outside mania"},
        {1, record("1", "", "", "", "5", ""), true, "taiko has no keys"},
    };
    // Keys are judged only in ruleset 3, and only for a record whose mode is 3 or empty. A mode-0
    // record there is a convert whose diff_size is circle size, so it passes. A missing or
    // non-whole key count also passes, and "4.0" counts as 4K.
    for (const auto& c : cases)
        EXPECT_EQ(difficultyPasses(filter, c.ruleset, c.entry), c.passes) << c.why;

    filter.maniaKeys = {{false, true, true}}; // 7K and other
    EXPECT_FALSE(difficultyPasses(filter, 3, record("1", "", "", "", "4", "3")));
    EXPECT_TRUE(difficultyPasses(filter, 3, record("1", "", "", "", "7", "3")));
    EXPECT_TRUE(difficultyPasses(filter, 3, record("1", "", "", "", "10", "3")));
    EXPECT_EQ(describeSetFilter(filter, 3), "filter: keys 7K other keys");
    // The key part is left out of the description outside the mania ruleset, so the filter reads
    // as none there.
    EXPECT_EQ(describeSetFilter(filter, 0), "filter: none, every set") << "keys are not named outside mania";
}

// The records are interleaved across sets, so the tally must remember each set id it has met and
// whether that set is already taken.
TEST(SetFilter, ASetIsTakenWhenOneOfItsDifficultiesPasses) {
    const SetFilter filter = threeToFiveShortNoQualified();
    const std::vector<BeatmapSetEntry> records = {
        // Set 10: the hard difficulty fails, the normal one passes.
        record("10", "6.1", "120", "1"),
        record("20", "2.0", "120", "1"), // set 20: every difficulty too easy
        record("10", "4.0", "120", "1"),
        record("30", "4.0", "400", "1"), // set 30: too long
        record("20", "2.5", "120", "1"),
        record("40", "", "", "1"),       // set 40: the mirror sent neither stars nor length
        record("50", "4.0", "120", "3"), // set 50: qualified only
        record("30", "4.5", "500", "1"),
        record("10", "8.0", "120", "1"),
    };
    // note returns true on the record that first lets its set through. Set 10 fails on 6.1 stars
    // and is taken on its 4.0 record. Set 40 is taken because missing fields pass. Sets 20, 30 and
    // 50 never pass, which makes 3 of 5 sets left out.
    SetFilterTally tally(filter, 0);
    std::vector<std::string> handedOn;
    for (const BeatmapSetEntry& entry : records)
        if (tally.note(entry)) handedOn.push_back(entry.beatmapsetId);
    EXPECT_EQ(handedOn, (std::vector<std::string>{"10", "40"}));
    EXPECT_EQ(tally.setsSeen(), 5u);
    EXPECT_EQ(tally.setsTaken(), 2u);
    EXPECT_EQ(tally.setsLeftOut(), 3u);
    EXPECT_EQ(tally.leftOutLine(), "filter: 3 of 5 sets left out");

    // The same verdicts for whole sets.
    const auto setOf = [&](const char* id) {
        std::vector<BeatmapSetEntry> set;
        for (const BeatmapSetEntry& entry : records)
            if (entry.beatmapsetId == id) set.push_back(entry);
        return set;
    };
    const struct {
        const char* id;
        bool taken;
    } sets[] = {{"10", true}, {"20", false}, {"30", false}, {"40", true}, {"50", false}};
    for (const auto& s : sets)
        EXPECT_EQ(setPasses(filter, 0, setOf(s.id)), s.taken) << s.id;
    // An empty set has no difficulty that passes, so it is not taken.
    EXPECT_FALSE(setPasses(filter, 0, {})) << "a set with no records has nothing that passes";
}

// Shows that an integer starsMax of 5 reads as 5.0 and that the repeated status 4 is harmless.
// maniaKeys accepts the number 4 and the word "other", and 300 s is described as 5:00. A filter
// other than the default gets the " (已筛选)" mark.
TEST(SetFilter, JsonReadsEveryPartAndWritesItBack) {
    Json::Value value;
    Json::Reader reader;
    ASSERT_TRUE(reader.parse(R"({"starsMin": 3.0, "starsMax": 5, "maxLengthSeconds": 300,
                                 "statuses": [1, 2, 4, 4], "maniaKeys": [4, "other"]})",
                             value));
    SetFilter filter;
    std::vector<std::string> problems;
    ASSERT_TRUE(readSetFilter(value, &filter, &problems));
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_EQ(filter.starsMin, 3.0);
    EXPECT_EQ(filter.starsMax, 5.0);
    EXPECT_EQ(filter.maxLengthSeconds, 300);
    EXPECT_EQ(filter.statuses, (std::array<bool, 4>{{true, true, false, true}}));
    EXPECT_EQ(filter.maniaKeys, (std::array<bool, 3>{{true, false, true}}));
    EXPECT_EQ(filterMark(filter), " (已筛选)");
    EXPECT_EQ(describeSetFilter(filter, 3),
              "filter: stars 3.0 to 5.0, at most 5:00 long, ranked approved loved, keys 4K other keys");

    SetFilter back;
    // A write-then-read round trip must give back an equal filter, and the default must stay the
    // default.
    ASSERT_TRUE(readSetFilter(setFilterJson(filter), &back, &problems));
    EXPECT_TRUE(problems.empty()) << joined(problems);
    EXPECT_TRUE(back == filter);
    ASSERT_TRUE(readSetFilter(setFilterJson(SetFilter()), &back, &problems));
    EXPECT_TRUE(isDefaultFilter(back));

    // Every part is optional.
    ASSERT_TRUE(parseSetFilterText("{}", &back, &problems));
    EXPECT_TRUE(isDefaultFilter(back));
    ASSERT_TRUE(parseSetFilterText(R"({"maxLengthSeconds": 90})", &back, &problems));
    EXPECT_EQ(back.maxLengthSeconds, 90);
    EXPECT_EQ(describeSetFilter(back, 0), "filter: at most 1:30 long");
    EXPECT_TRUE(problems.empty()) << joined(problems);
}

// Each bad value is one problem naming its key, or "key"[index] for an array element. The filter
// keeps its default for that part, and the text as a whole still returns true. Star values such as
// 3.3, -0.5 and 12.5 are refused while 2.5 and 11.5 elsewhere are accepted. Lengths must be whole
// seconds from 60 to 600. A starsMin above starsMax drops both, leaving the default.
TEST(SetFilter, EachBadPartIsOneProblemAndKeepsItsDefault) {
    const struct {
        const char* text;
        const char* named; // what the one problem names
    } cases[] = {
        {R"({"starsMin": 3.3})", "\"starsMin\""},
        {R"({"starsMin": -0.5})", "\"starsMin\""},
        {R"({"starsMax": 12.5})", "\"starsMax\""},
        {R"({"starsMax": "5"})", "\"starsMax\""},
        {R"({"starsMax": true})", "\"starsMax\""},
        {R"({"starsMin": 6, "starsMax": 5})", "is above"},
        {R"({"maxLengthSeconds": 59})", "\"maxLengthSeconds\""},
        {R"({"maxLengthSeconds": 601})", "\"maxLengthSeconds\""},
        {R"({"maxLengthSeconds": 90.5})", "\"maxLengthSeconds\""},
        {R"({"maxLengthSeconds": null})", "\"maxLengthSeconds\""},
        {R"({"statuses": []})", "\"statuses\""},
        {R"({"statuses": 1})", "\"statuses\""},
        {R"({"statuses": [0]})", "\"statuses\"[0]"},
        {R"({"statuses": [true]})", "\"statuses\"[0]"},
        {R"({"maniaKeys": [5]})", "\"maniaKeys\"[0]"},
        {R"({"maniaKeys": ["7"]})", "\"maniaKeys\"[0]"},
        {R"({"maniaKeys": {}})", "\"maniaKeys\""},
        {R"({"stars": 3})", "unknown key \"stars\""},
    };
    for (const auto& c : cases) {
        SetFilter filter;
        std::vector<std::string> problems;
        ASSERT_TRUE(parseSetFilterText(c.text, &filter, &problems)) << c.text;
        ASSERT_EQ(problems.size(), 1u) << c.text << "\n" << joined(problems);
        EXPECT_NE(problems[0].find(c.named), std::string::npos) << problems[0];
        EXPECT_TRUE(isDefaultFilter(filter)) << c.text << ": " << describeSetFilter(filter, 3);
    }

    // A bad element among good ones is dropped alone.
    SetFilter filter;
    std::vector<std::string> problems;
    // The bad status 9 is dropped alone: 1 and 4 stay set and starsMin is still read.
    ASSERT_TRUE(parseSetFilterText(R"({"statuses": [1, 9, 4], "starsMin": 2.5})", &filter, &problems));
    EXPECT_EQ(problems.size(), 1u) << joined(problems);
    EXPECT_EQ(filter.statuses, (std::array<bool, 4>{{true, false, false, true}}));
    EXPECT_EQ(filter.starsMin, 2.5);

    // Texts that are no object give one problem and the default.
    for (const char* text : {"", "[]", "3", "{\"starsMin\": 3", "{} x", "null"}) {
        problems.clear();
        // starsMin is set to 4.0 first, so the checks below show that a failed parse resets the
        // output to the default rather than leaving older values in place.
        filter.starsMin = 4.0;
        EXPECT_FALSE(parseSetFilterText(text, &filter, &problems)) << text;
        EXPECT_EQ(problems.size(), 1u) << text << "\n" << joined(problems);
        EXPECT_TRUE(isDefaultFilter(filter)) << text;
    }
}
