/*
 * Checks the continue-point state, from the pure text functions to the StateFile class that keeps
 * it on disk. isStateDate and parseStateText are run over tables of good and damaged texts, and
 * stateText is checked by parsing its own output back. failureReportBlock and failureReportText
 * build the failures report, which puts the newest job first and keeps the old text only up to
 * maxKeptFailureReportBytes. The StateFileOnDisk fixture gives each disk test a fresh temporary
 * root whose state folder does not exist yet, so the first save must create it. strayFiles catches
 * anything a save leaves beside state.json and failures.txt.
 */
#include "settings/state_file.h"

#include <gtest/gtest.h>

#include "platform/app_paths.h"
#include "platform/fs.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

// A date is accepted only as four digits, dash, two digits, dash, two digits, with a month from 01
// to 12 and a day from 01 to 31. Year 0000 passes. These fail: month 00 or 13, day 00 or 32,
// one-digit parts, other separators, trailing text or a trailing space, letters, a leading sign,
// and the empty string.
TEST(StateFile, Dates) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"2014-01-10", true},  {"2019-12-31", true},   {"0000-01-01", true},     {"2014-00-10", false},
        {"2014-13-10", false}, {"2014-01-00", false},  {"2014-01-32", false},    {"2014-1-10", false},
        {"2014/01/10", false}, {"2014-01-10 ", false}, {"2014-01-1a", false},    {"", false},
        {"20140110", false},   {"-014-01-10", false},  {"2014-01-10T00", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isStateDate(c.text), c.valid) << c.text;
}

TEST(StateFile, GoodTextsAndTheirPoints) {
    const struct {
        const char* text;
        std::array<const char*, rulesetCount> dates;
    } cases[] = {
        {R"({"version":1,"continueFrom":{"0":"2014-01-10","2":"2019-05-01"}})",
         {"2014-01-10", "", "2019-05-01", ""}},
        {R"({"version":1,"continueFrom":{"3":"2020-02-29","1":null}})", {"", "", "", "2020-02-29"}},
        {R"({"version":1,"continueFrom":{}})", {"", "", "", ""}},
        {R"({"version":1})", {"", "", "", ""}},
        {" {\n \"continueFrom\" : {\"1\":\"2008-10-06\"},\n \"version\" : 1.0 } \n",
         {"", "2008-10-06", "", ""}},
    };
    for (const auto& c : cases) {
        ContinuePoints points;
        std::string problem;
        EXPECT_TRUE(parseStateText(c.text, &points, &problem)) << c.text << ": " << problem;
        for (int ruleset = 0; ruleset < rulesetCount; ++ruleset)
            EXPECT_EQ(points.dates[ruleset], c.dates[ruleset]) << c.text << " ruleset " << ruleset;
    }
}

// Every text here must make parseStateText return false, fill problem, and leave no dates and only
// default filters, even when the valid part was read first. Other rules shown here: the top level
// must be an object with version exactly 1, and keys must be plain "0" to "3". A date must be a
// string, and unknown keys are refused. A starsMin of 3.3 fails, while 3.5 and 4.0 pass in other
// tests.
TEST(StateFile, DamagedTextsGiveNoPoints) {
    const char* cases[] = {
        "",
        "not json",
        "[]",
        "\"2014-01-10\"",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"}} trailing)",
        R"({"continueFrom":{"0":"2014-01-10"}})",             // no version
        R"({"version":2,"continueFrom":{"0":"2014-01-10"}})", // a later version
        R"({"version":"1","continueFrom":{"0":"2014-01-10"}})",
        R"({"version":1,"continueFrom":["2014-01-10"]})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10","4":"2014-01-10"}})", // no ruleset 4
        R"({"version":1,"continueFrom":{"0":"2014-01-10","00":"2014-01-10"}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10","1":"2014-13-01"}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10","1":"2014-02-00"}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10","1":20140201}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"other":true})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"lastRuleset":4})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"lastRuleset":"0"})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"filters":[]})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"filters":{"4":{}}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"filters":{"0":3}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"filters":{"0":{"starsMin":3.3}}})",
        R"({"version":1,"continueFrom":{"0":"2014-01-10"},"filters":{"0":{"stars":3}}})",
        R"(// comment
           {"version":1,"continueFrom":{"0":"2014-01-10"}})", // the program never writes comments
    };
    for (const char* text : cases) {
        ContinuePoints points;
        // This point is filled in beforehand, so the test proves that a failed parse clears the
        // output rather than leaving it as it was.
        points.dates[0] = "2000-01-01"; // must be cleared
        std::string problem;
        EXPECT_FALSE(parseStateText(text, &points, &problem)) << text;
        EXPECT_FALSE(problem.empty()) << text;
        for (const std::string& date : points.dates)
            EXPECT_EQ(date, "") << text;
        for (const SetFilter& filter : points.filters)
            EXPECT_TRUE(isDefaultFilter(filter)) << text;
    }
}

// Filters of rulesets that have a date survive the round trip through stateText and parseStateText
// unchanged. A filter set on a ruleset without a date is dropped when written and reads back as
// the default.
TEST(StateFile, EachPointKeepsItsJobsFilter) {
    ContinuePoints points;
    points.dates = {"2014-01-10", "", "2019-05-01", "2007-10-06"};
    points.filters[2].starsMin = 3.5;
    // statuses carries four flags and maniaKeys three, as the brace lists show.
    points.filters[2].statuses = {{true, false, false, true}};
    points.filters[3].maniaKeys = {{false, true, false}};
    points.filters[1].starsMin = 9.0; // a ruleset without a date: nothing of it is written
    const std::string text = stateText(points);
    ContinuePoints back;
    std::string problem;
    ASSERT_TRUE(parseStateText(text, &back, &problem)) << text << problem;
    EXPECT_EQ(back.dates, points.dates);
    EXPECT_TRUE(isDefaultFilter(back.filters[0]));
    EXPECT_TRUE(isDefaultFilter(back.filters[1])) << text;
    EXPECT_TRUE(back.filters[2] == points.filters[2]) << text;
    EXPECT_TRUE(back.filters[3] == points.filters[3]) << text;

    // Unfiltered points write no filters at all: the file reads as one written before filters.
    ContinuePoints plain;
    plain.dates = points.dates;
    // When every filter is the default, stateText leaves out the filters key altogether. Such
    // output has the same shape as the older file that AFileFromBeforeFiltersIsRead loads.
    EXPECT_EQ(stateText(plain).find("filters"), std::string::npos) << stateText(plain);

    // A filter part by part, as the settings take it.
    ASSERT_TRUE(parseStateText(
        R"({"version":1,"continueFrom":{"3":"2020-01-01"},"filters":{"3":{"maniaKeys":[7]},"0":{}}})", &back,
        &problem))
        << problem;
    // maniaKeys [7] sets only the second of the three flags, and the empty object given for
    // ruleset "0" reads as the default filter.
    EXPECT_EQ(back.filters[3].maniaKeys, (std::array<bool, 3>{{false, true, false}}));
    EXPECT_TRUE(isDefaultFilter(back.filters[0]));
}

// Dates and lastRuleset must come back unchanged from stateText. This holds for an empty
// ContinuePoints too, whose text must parse back to all-empty dates.
TEST(StateFile, WrittenTextReadsBackTheSame) {
    ContinuePoints points;
    points.dates = {"2014-01-10", "", "2019-05-01", "2007-10-06"};
    ContinuePoints back;
    std::string problem;
    ASSERT_TRUE(parseStateText(stateText(points), &back, &problem)) << stateText(points) << problem;
    EXPECT_EQ(back.dates, points.dates);
    // A fresh ContinuePoints holds -1, meaning no ruleset was used last, and that value survives
    // the round trip as -1.
    EXPECT_EQ(back.lastRuleset, -1);
    points.lastRuleset = 2;
    ASSERT_TRUE(parseStateText(stateText(points), &back, &problem)) << stateText(points) << problem;
    EXPECT_EQ(back.lastRuleset, 2);

    ASSERT_TRUE(parseStateText(stateText(ContinuePoints()), &back, &problem)) << problem;
    EXPECT_EQ(back.dates, ContinuePoints().dates);
}

// A block is "# " and the job title, then one tab-separated line per failure giving the id, name
// and reason, then a blank line. Each tab, carriage return and newline inside a field or the title
// becomes one space. So "tab\there\r\nnewline" turns into "tab here  newline", with two spaces
// where "\r\n" was, which keeps one record per line and three columns.
TEST(StateFile, FailureBlockLines) {
    const std::string block =
        failureReportBlock("Ranked since 2014-01-10\n(osu!)",
                           {{123, "Artist - Title", "HTTP 404"}, {7, "tab\there\r\nnewline", "a\tb"}});
    EXPECT_EQ(block, "# Ranked since 2014-01-10 (osu!)\n"
                     "123\tArtist - Title\tHTTP 404\n"
                     "7\ttab here  newline\ta b\n"
                     "\n");
}

// The new block goes first and the old report follows it.
TEST(StateFile, OldReportIsKeptBelowTheNewBlockUpToTheCap) {
    EXPECT_EQ(failureReportText("# new\n1\ta\tb\n\n", "# old\n2\tc\td\n\n"),
              "# new\n1\ta\tb\n\n# old\n2\tc\td\n\n");

    // An old report over the cap keeps whole lines from its start (the newest jobs).
    std::string old;
    const std::string line = "12345\tsome set name\tsome reason\n";
    // The loop stops once old is longer than the cap plus one whole line, so at least one full
    // line has to be dropped.
    while (old.size() <= maxKeptFailureReportBytes + line.size())
        old += line;
    const std::string text = failureReportText("# new\n", old);
    // 6 is the length of "# new\n".
    ASSERT_EQ(text.compare(0, 6, "# new\n"), 0);
    const std::string kept = text.substr(6);
    EXPECT_LE(kept.size(), maxKeptFailureReportBytes);
    EXPECT_GT(kept.size(), maxKeptFailureReportBytes - line.size());
    // old is made of whole copies of line, so a cut made at a line end keeps a multiple of
    // line.size() bytes.
    EXPECT_EQ(kept.size() % line.size(), 0u) << "cut inside a line";
    EXPECT_EQ(old.compare(0, kept.size(), kept), 0);

    // Exactly at the cap nothing is cut.
    const std::string atCap(maxKeptFailureReportBytes, 'x');
    // The cap is inclusive: an old report of exactly maxKeptFailureReportBytes bytes is kept
    // whole, even though it holds no newline to cut at.
    EXPECT_EQ(failureReportText("", atCap).size(), maxKeptFailureReportBytes);
}

class StateFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempFolder("vantor-state-").u8string();
        // The state folder lies two levels below the root and is not created here, so the first
        // save has to make the missing folders.
        folder = root + pathSeparator + "nested" + pathSeparator + "state";
    }
    void TearDown() override {
        // The error_code overload reports a failed removal through ignored and does not throw from
        // TearDown.
        std::error_code ignored;
        fs::remove_all(fs::u8path(root), ignored);
    }
    // Names in the state folder other than the two files the program keeps there.
    std::vector<std::string> strayFiles() const {
        std::vector<std::string> names;
        // With the error_code overload, a state folder that does not exist gives an empty range,
        // so the result is empty.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(fs::u8path(folder), ignored)) {
            const std::string name = entry.path().filename().u8string();
            if (name != "state.json" && name != "failures.txt") names.push_back(name);
        }
        return names;
    }
    std::string root;
    std::string folder;
};

// load on a missing folder gives no points and a lastRuleset of -1. Each setContinueFrom writes to
// disk at once, so a second StateFile reading the same folder sees both points. lastRuleset
// becomes 2 after saves of 0 and then 2.
TEST_F(StateFileOnDisk, PointsAreSavedAndReadBack) {
    StateFile state(folder);
    state.load(); // nothing there yet: no points
    EXPECT_EQ(state.continuePoints().dates, ContinuePoints().dates);

    EXPECT_EQ(state.lastRuleset(), -1);
    EXPECT_TRUE(state.setContinueFrom(0, "2014-01-10")); // makes the folders
    EXPECT_TRUE(state.setContinueFrom(2, "2019-05-01"));
    EXPECT_EQ(state.continueFrom(0), "2014-01-10");

    StateFile again(folder);
    again.load();
    EXPECT_EQ(again.continuePoints().dates,
              (std::array<std::string, rulesetCount>{"2014-01-10", "", "2019-05-01", ""}));
    EXPECT_EQ(again.lastRuleset(), 2);

    // Clearing one rewrites the whole file without it; the last ruleset with a date stands in.
    EXPECT_TRUE(again.setContinueFrom(2, ""));
    StateFile third(folder);
    third.load();
    EXPECT_EQ(third.continueFrom(2), "");
    EXPECT_EQ(third.continueFrom(0), "2014-01-10");
    EXPECT_EQ(third.lastRuleset(), 0);
    // Saves leave no other file behind in the folder.
    EXPECT_TRUE(strayFiles().empty());
}

// A filter passed with a point is saved along with it. setContinueFrom without a filter keeps the
// one the point already has, and continueFilter returns the default for a ruleset without a filter
// or out of range.
TEST_F(StateFileOnDisk, AContinuedJobFindsItsFilter) {
    SetFilter filter;
    filter.starsMin = 4.0;
    filter.maxLengthSeconds = 240;
    StateFile state(folder);
    state.load();
    ASSERT_TRUE(state.setContinueFrom(3, "2016-03-01", filter));
    ASSERT_TRUE(state.setContinueFrom(1, "2012-01-01"));
    // The job saves its later days without naming the filter again: the point keeps it.
    ASSERT_TRUE(state.setContinueFrom(3, "2016-04-02"));

    StateFile again(folder);
    again.load();
    EXPECT_EQ(again.continueFrom(3), "2016-04-02");
    EXPECT_TRUE(again.continueFilter(3) == filter) << describeSetFilter(again.continueFilter(3), 3);
    EXPECT_TRUE(isDefaultFilter(again.continueFilter(1)));
    EXPECT_TRUE(isDefaultFilter(again.continueFilter(7))) << "out of range";
    // The last save was ruleset 3, so lastRuleset is 3. Its filter is not the default, so
    // filterMark returns the marked suffix.
    EXPECT_EQ(filterMark(again.continueFilter(again.lastRuleset())), " (已筛选)");

    // A cleared point forgets its filter; a new one with the default filter writes none.
    ASSERT_TRUE(again.setContinueFrom(3, ""));
    // Clearing the date drops the filter as well.
    EXPECT_TRUE(isDefaultFilter(again.continueFilter(3)));
    ASSERT_TRUE(again.setContinueFrom(3, "2017-01-01", SetFilter()));
    // Passing SetFilter() explicitly stores the default filter, so the rewritten file has no
    // filters key.
    EXPECT_EQ(readTestFile(again.statePath()).find("filters"), std::string::npos);
}

// A hand-written, indented file with lastRuleset but no filters loads its date and lastRuleset,
// and gives default filters.
TEST_F(StateFileOnDisk, AFileFromBeforeFiltersIsRead) {
    ASSERT_TRUE(makeDirectories(folder));
    ASSERT_TRUE(writeTestFile(folder + pathSeparator + "state.json",
                              "{\n  \"version\": 1,\n  \"continueFrom\": {\"0\": \"2014-01-10\"},\n"
                              "  \"lastRuleset\": 0\n}\n"));
    StateFile state(folder);
    state.load();
    EXPECT_EQ(state.continueFrom(0), "2014-01-10");
    EXPECT_EQ(state.lastRuleset(), 0);
    EXPECT_TRUE(isDefaultFilter(state.continueFilter(0)));
}

// Only rulesets 0 to 3 and dates that isStateDate accepts are taken. A refused call returns false
// and changes neither memory nor the file, and continueFrom answers "" for rulesets out of range.
TEST_F(StateFileOnDisk, InvalidPointsChangeNothing) {
    StateFile state(folder);
    state.load();
    ASSERT_TRUE(state.setContinueFrom(1, "2015-06-01"));
    const std::string before = readTestFile(state.statePath());
    const struct {
        int ruleset;
        const char* date;
    } cases[] = {
        {-1, "2015-06-01"}, {4, "2015-06-01"}, {1, "2015-6-01"}, {1, "2015-06-01\""}, {1, "yesterday"}};
    for (const auto& c : cases) {
        EXPECT_FALSE(state.setContinueFrom(c.ruleset, c.date)) << c.ruleset << " " << c.date;
        EXPECT_EQ(state.continueFrom(1), "2015-06-01");
        // The file staying byte for byte the same shows that a refused call does not rewrite it.
        EXPECT_EQ(readTestFile(state.statePath()), before);
    }
    EXPECT_EQ(state.continueFrom(4), "");
    EXPECT_EQ(state.continueFrom(-1), "");
}

// A cut-off file loads as no points without an error. The next save replaces it with a valid file
// that holds only the new point.
TEST_F(StateFileOnDisk, ADamagedFileIsIgnoredAndReplacedByTheNextSave) {
    ASSERT_TRUE(makeDirectories(folder));
    StateFile state(folder);
    ASSERT_TRUE(
        writeTestFile(state.statePath(), "{\"version\":1,\"continueFrom\":{\"0\":\"2014-01-10\"")); // cut off
    state.load();
    EXPECT_EQ(state.continuePoints().dates, ContinuePoints().dates);
    EXPECT_TRUE(state.setContinueFrom(3, "2020-01-01"));

    ContinuePoints saved;
    std::string problem;
    ASSERT_TRUE(parseStateText(readTestFile(state.statePath()), &saved, &problem)) << problem;
    EXPECT_EQ(saved.dates, (std::array<std::string, rulesetCount>{"", "", "", "2020-01-01"}));
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(StateFileOnDisk, ALongerOldFileIsReplacedWhole) {
    ASSERT_TRUE(makeDirectories(folder));
    StateFile state(folder);
    // Far longer than what is saved next: a write in place that does not truncate would leave its tail.
    ASSERT_TRUE(writeTestFile(state.statePath(), std::string(4000, ' ') + "{\"version\":1}"));
    state.load();
    ASSERT_TRUE(state.setContinueFrom(0, "2014-01-10"));
    ContinuePoints only;
    only.dates[0] = "2014-01-10";
    // The save sets lastRuleset to the ruleset it saved, so the expected text carries 0.
    only.lastRuleset = 0;
    EXPECT_EQ(readTestFile(state.statePath()), stateText(only));
}

// With no folder, setContinueFrom returns false because nothing can be written, yet it still keeps
// the point. appendFailureReport returns false as well.
TEST_F(StateFileOnDisk, FolderlessStateKeepsPointsInMemoryOnly) {
    StateFile state("");
    state.load();
    EXPECT_FALSE(state.setContinueFrom(0, "2014-01-10")); // not saved ...
    EXPECT_EQ(state.continueFrom(0), "2014-01-10");       // ... but kept
    EXPECT_FALSE(state.appendFailureReport("job", {{1, "a", "b"}}));
}

TEST_F(StateFileOnDisk, FailureReportsPutTheNewestJobFirst) {
    StateFile state(folder);
    EXPECT_TRUE(state.appendFailureReport("nothing failed", {}));
    // No load() comes before these calls. A job with no failures still returns true and does not
    // create the file.
    EXPECT_EQ(pathKind(state.failuresPath()), PathKind::missing) << "an empty job writes nothing";

    ASSERT_TRUE(
        state.appendFailureReport("first job", {{11, "One", "HTTP 404"}, {12, "Two", "not a zip archive"}}));
    ASSERT_TRUE(state.appendFailureReport("second job", {{21, "Three", "banned by the mirror"}}));
    // The second job's block sits above the first job's block.
    EXPECT_EQ(readTestFile(state.failuresPath()), "# second job\n"
                                                  "21\tThree\tbanned by the mirror\n"
                                                  "\n"
                                                  "# first job\n"
                                                  "11\tOne\tHTTP 404\n"
                                                  "12\tTwo\tnot a zip archive\n"
                                                  "\n");
    EXPECT_TRUE(strayFiles().empty());
}

TEST_F(StateFileOnDisk, AHugeOldReportIsCutToTheCap) {
    ASSERT_TRUE(makeDirectories(folder));
    StateFile state(folder);
    const std::string line = "1\tname\treason\n";
    std::string old;
    // The old report is at least twice the cap, so appending must cut it. The cut follows the same
    // line-end and size bounds as failureReportText, and it comes after the exact new block.
    while (old.size() < 2 * maxKeptFailureReportBytes)
        old += line;
    ASSERT_TRUE(writeTestFile(state.failuresPath(), old));
    ASSERT_TRUE(state.appendFailureReport("new job", {{2, "n", "r"}}));
    const std::string text = readTestFile(state.failuresPath());
    const std::string block = failureReportBlock("new job", {{2, "n", "r"}});
    ASSERT_EQ(text.compare(0, block.size(), block), 0);
    EXPECT_LE(text.size() - block.size(), maxKeptFailureReportBytes);
    EXPECT_EQ((text.size() - block.size()) % line.size(), 0u);
    EXPECT_GT(text.size() - block.size(), maxKeptFailureReportBytes - line.size());
}

// The chosen game is saved with the points, and a later setContinueFrom rewrites the file without
// losing it.
TEST_F(StateFileOnDisk, TheChosenGameIsKeptBesideThePoints) {
    StateFile state(folder);
    state.load();
    EXPECT_EQ(state.chosenGame(), "") << "no choice before the player makes one";
    ASSERT_TRUE(state.setChosenGame("lazer"));
    ASSERT_TRUE(state.setContinueFrom(2, "2019-05-01")); // a later point keeps the choice
    StateFile again(folder);
    again.load();
    EXPECT_EQ(again.chosenGame(), "lazer");
    EXPECT_EQ(again.continueFrom(2), "2019-05-01");
    // Only names known to this build are taken. A refused name returns false and leaves "lazer" as
    // the choice.
    EXPECT_FALSE(again.setChosenGame("osu!"));
    EXPECT_EQ(again.chosenGame(), "lazer");
    ASSERT_TRUE(again.setChosenGame("stable"));
    StateFile third(folder);
    third.load();
    EXPECT_EQ(third.chosenGame(), "stable");

    // A file from before the choice, and one naming a game this build does not know: no choice,
    // and the points still count.
    struct Case {
        const char* text;
        const char* game;
    };
    // A missing or unknown game reads as no choice, a known one reads as its name, and the dates
    // load in every case.
    for (const Case& c :
         {Case{R"({"version":1,"continueFrom":{"1":"2012-01-01"}})", ""},
          Case{R"({"version":1,"continueFrom":{"1":"2012-01-01"},"game":"cutting-edge"})", ""},
          Case{R"({"version":1,"continueFrom":{"1":"2012-01-01"},"game":"lazer"})", "lazer"}}) {
        ContinuePoints points;
        std::string problem;
        ASSERT_TRUE(parseStateText(c.text, &points, &problem)) << c.text << problem;
        EXPECT_EQ(points.game, c.game) << c.text;
        EXPECT_EQ(points.dates[1], "2012-01-01") << c.text;
    }
}
