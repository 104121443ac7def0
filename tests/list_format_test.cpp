/*
 * Checks the helpers that read one page of a beatmap-set listing. readListPage parses a body into
 * a Json::Value, listCount and listEntry turn its elements into BeatmapSetEntry records whose
 * fields are all text, and isAvailable judges each record. nextSinceDate, isSinceDate, dayAfter
 * and rollOverMissingDay handle the date that names the next page. Several tests reuse one reader
 * and document across calls, as a paging loop would, so a rejected body must leave nothing of the
 * page before it.
 */
#include "transfer/list_format.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Every value is written as a quoted JSON string, and artist and title are fixed, so a test varies
// only the id, date and availability text.
std::string record(const std::string& id, const std::string& date, const std::string& unavailable) {
    return "{\"beatmapset_id\":\"" + id + "\",\"artist\":\"A\",\"title\":\"T\",\"approved_date\":\"" + date +
           "\",\"download_unavailable\":\"" + unavailable + "\"}";
}

// `count` records, all on 2014-02-27 but the last, which carries `lastDate` and `lastUnavailable`.
std::string page(unsigned count, const std::string& lastDate, const std::string& lastUnavailable = "0") {
    // The loop writes count - 1 filler records with ids 1000 upward, then the id-9999 record. For
    // example, 301 gives ids 1000 to 1299 and then 9999 at index 300; 0 or 1 still gives that
    // single last record.
    std::string text = "[";
    for (unsigned i = 0; i + 1 < count; ++i)
        text += record(std::to_string(1000 + i), "2014-02-27 10:00:00", "0") + ",";
    text += record("9999", lastDate, lastUnavailable) + "]";
    return text;
}

} // namespace

TEST(ListFormat, EmptyListIsRecognisedByTheSecondCharacterOnly) {
    // A trailing newline after "[]" still counts, but a blank between the brackets, a lone "[" or
    // an empty body does not.
    EXPECT_TRUE(isEmptyListBody("[]"));
    EXPECT_TRUE(isEmptyListBody("[]\n"));
    EXPECT_FALSE(isEmptyListBody("[ ]"));
    EXPECT_FALSE(isEmptyListBody("["));
    EXPECT_FALSE(isEmptyListBody(""));
    EXPECT_FALSE(isEmptyListBody("[{\"a\":1}]"));

    // "[ ]" is no early end, but it reads as a list of nothing.
    Json::Reader reader;
    Json::Value document;
    // This body parses as an array with zero entries, so a caller that misses the early end still
    // stops on a count of zero.
    ASSERT_TRUE(readListPage(reader, "[ ]", document));
    EXPECT_TRUE(document.isArray());
    EXPECT_EQ(listCount(document), 0u);
}

TEST(ListFormat, ValuesAreReadAsTextWhateverTheirJsonKind) {
    const char* body = R"([
        {"beatmapset_id": 123, "artist": "AC/DC", "title": "Hello. World?",
         "approved_date": "2014-03-01 18:02:11", "download_unavailable": 0},
        {"beatmapset_id": "456", "artist": "\u6d4b\u8bd5", "title": null,
         "approved_date": "2014-03-02", "download_unavailable": "0", "extra": [1, 2]},
        {"beatmapset_id": "7", "download_unavailable": false},
        {"beatmapset_id": "8", "download_unavailable": 1},
        {"beatmapset_id": "9", "download_unavailable": "00"},
        {"beatmapset_id": "10", "download_unavailable": " 0"},
        {"beatmapset_id": "11", "download_unavailable": true},
        {"beatmapset_id": "12", "download_unavailable": 0.0},
        {"beatmapset_id": "13"},
        null,
        {"beatmapset_id": {"nested": 1}, "artist": [1], "download_unavailable": "0"},
        42
    ])";
    Json::Reader reader;
    Json::Value document;
    ASSERT_TRUE(readListPage(reader, body, document));
    // All twelve elements count, including the null and the bare 42, so listCount does not skip
    // elements that are not objects.
    ASSERT_EQ(listCount(document), 12u);

    const BeatmapSetEntry first = listEntry(document, 0);
    EXPECT_EQ(first.beatmapsetId, "123");
    EXPECT_EQ(first.artist, "AC/DC");
    EXPECT_EQ(first.title, "Hello. World?");
    EXPECT_EQ(first.approvedDate, "2014-03-01 18:02:11");
    // The JSON number 0 comes back as the text "0", so availability does not depend on whether a
    // source sends numbers or strings.
    EXPECT_EQ(first.downloadUnavailable, "0");
    EXPECT_TRUE(isAvailable(first)) << "the number 0 marks an available set";

    const BeatmapSetEntry second = listEntry(document, 1);
    EXPECT_EQ(second.beatmapsetId, "456");
    EXPECT_EQ(second.artist, "\xe6\xb5\x8b\xe8\xaf\x95") << "escapes resolved to UTF-8";
    EXPECT_EQ(second.title, "") << "null reads as the empty text";
    EXPECT_TRUE(isAvailable(second));

    const struct {
        unsigned index;
        const char* text;
    } unavailable[] = {{2, "false"}, {3, "1"}, {4, "00"}, {5, " 0"}, {6, "true"}, {7, "0.0"}, {8, ""}};
    for (const auto& c : unavailable) {
        const BeatmapSetEntry entry = listEntry(document, c.index);
        EXPECT_EQ(entry.downloadUnavailable, c.text) << c.index;
        EXPECT_FALSE(isAvailable(entry)) << c.index;
        EXPECT_EQ(entry.artist, "") << "a missing key reads as the empty text";
    }

    // A null element, and elements or values without a text form, give empty fields.
    for (unsigned index : {9u, 11u}) {
        const BeatmapSetEntry entry = listEntry(document, index);
        EXPECT_EQ(entry.beatmapsetId, "") << index;
        EXPECT_EQ(entry.approvedDate, "") << index;
        EXPECT_FALSE(isAvailable(entry)) << index;
    }
    // Index 10 is an object whose id is an object and whose artist is an array; those fields read
    // as empty, while its "0" availability still counts.
    const BeatmapSetEntry odd = listEntry(document, 10);
    EXPECT_EQ(odd.beatmapsetId, "");
    EXPECT_EQ(odd.artist, "");
    EXPECT_TRUE(isAvailable(odd)) << "the other fields are read as usual";
}

TEST(ListFormat, TheFieldsAFilterReadsComeAsTextAndMayBeMissing) {
    // The osu! API sends them as strings; some mirrors send numbers.
    const char* body = R"([
        {"beatmapset_id": "1", "difficultyrating": "5.27", "total_length": "187", "diff_size": "7",
         "mode": "3"},
        {"beatmapset_id": "2", "difficultyrating": 4.5, "total_length": 90, "diff_size": 4, "mode": 0},
        {"beatmapset_id": "3", "difficultyrating": null, "total_length": [1], "mode": {"a": 1}}
    ])";
    Json::Reader reader;
    Json::Value document;
    ASSERT_TRUE(readListPage(reader, body, document));
    const struct {
        unsigned index;
        const char *stars, *length, *size, *mode;
    } cases[] = {
        {0, "5.27", "187", "7", "3"},
        {1, "4.5", "90", "4", "0"},
        {2, "", "", "", ""},
    };
    // Numbers are rendered as text (4.5 becomes "4.5" and 90 becomes "90"), while null, arrays and
    // objects give "".
    for (const auto& c : cases) {
        const BeatmapSetEntry entry = listEntry(document, c.index);
        EXPECT_EQ(entry.difficultyRating, c.stars) << c.index;
        EXPECT_EQ(entry.totalLength, c.length) << c.index;
        EXPECT_EQ(entry.diffSize, c.size) << c.index;
        EXPECT_EQ(entry.mode, c.mode) << c.index;
    }
}

TEST(ListFormat, DocumentsThatAreNoListCountNothing) {
    Json::Reader reader;
    Json::Value document;
    // Each body is valid JSON but not an array: it parses, counts zero entries, and entry 0 comes
    // back with empty fields instead of failing.
    for (const char* body :
         {"{\"error\":\"Please provide a valid API key.\"}", "42", "\"text\"", "null", "true"}) {
        ASSERT_TRUE(readListPage(reader, body, document)) << body;
        EXPECT_EQ(listCount(document), 0u) << body;
        EXPECT_EQ(listEntry(document, 0).beatmapsetId, "") << body;
    }
}

TEST(ListFormat, RejectedBodiesLeaveNothingOfTheEarlierPage) {
    Json::Reader reader;
    Json::Value document;
    // A full 301-record page is loaded first so the failures below can be seen to clear it.
    ASSERT_TRUE(readListPage(reader, page(301, "2014-03-01 18:02:11").c_str(), document));
    ASSERT_EQ(listCount(document), 301u);

    // The first 5000 characters of that page end inside a record, and deep opens 100000 arrays
    // without closing one; both, like the HTML, empty and blank bodies, are refused.
    const std::string cut = page(301, "2014-03-01 18:02:11").substr(0, 5000);
    const std::string deep = std::string(100000, '[');
    for (const std::string& body : {std::string("<html><body>502 Bad Gateway</body></html>"), cut,
                                    std::string(""), std::string("   "), deep}) {
        EXPECT_FALSE(readListPage(reader, body.c_str(), document)) << body.substr(0, 40);
        // A refused body resets the document, so the count drops from 301 to 0 and a stale page
        // cannot be taken for the new one.
        EXPECT_EQ(listCount(document), 0u) << body.substr(0, 40);
    }
}

TEST(ListFormat, PagingFigures) {
    Json::Reader reader;
    Json::Value document;

    // Exactly 300 records: the last page. 301: another page follows from the last record's day.
    ASSERT_TRUE(readListPage(reader, page(300, "2014-03-01 18:02:11").c_str(), document));
    EXPECT_EQ(listCount(document), 300u);
    ASSERT_TRUE(readListPage(reader, page(301, "2014-03-01 18:02:11").c_str(), document));
    ASSERT_EQ(listCount(document), 301u);
    // The record at index 300 is the 301st and last; its date "2014-03-01 18:02:11" is cut at the
    // blank to "2014-03-01".
    EXPECT_EQ(nextSinceDate(listEntry(document, 300).approvedDate), "2014-03-01");

    // An unavailable last record still names the next page.
    ASSERT_TRUE(readListPage(reader, page(301, "2014-03-05 01:00:00", "1").c_str(), document));
    const BeatmapSetEntry last = listEntry(document, 300);
    EXPECT_FALSE(isAvailable(last));
    EXPECT_EQ(nextSinceDate(last.approvedDate), "2014-03-05");
}

TEST(ListFormat, NextSinceDate) {
    EXPECT_EQ(nextSinceDate("2014-03-01 18:02:11"), "2014-03-01");
    // nextSinceDate keeps the text before the first blank, so a leading blank leaves nothing.
    EXPECT_EQ(nextSinceDate("2014-03-01"), "2014-03-01") << "no blank: used whole";
    EXPECT_EQ(nextSinceDate(""), "");
    EXPECT_EQ(nextSinceDate(" 18:02:11"), "");
}

TEST(ListFormat, OnlyPlainDatesMayNameARequest) {
    // isSinceDate takes only the exact form of four digits, two digits and two digits joined by
    // hyphens, with month 01 to 12 and day 01 to 31. Days are not checked against the month, so
    // 2014-02-30 passes; any trailing text, other separator, non-digit or high byte fails.
    for (const char* good : {"2014-03-01", "2008-01-31", "2024-12-01", "2014-02-30"})
        EXPECT_TRUE(isSinceDate(good)) << good;
    for (const char* bad :
         {"", "2014-3-01", "2014-03-1", "2014-03-01 ", "2014/03/01", "2014-13-01", "2014-00-10", "2014-03-00",
          "2014-03-32", "20140301xx", "2014-03-01&m=3", "x014-03-01", "2014-03-0\xd9", "+014-03-01"})
        EXPECT_FALSE(isSinceDate(bad)) << bad;
}

TEST(ListFormat, DayAfterCrossesMonthsYearsAndLeapDays) {
    const struct {
        const char* date;
        const char* next;
    } cases[] = {
        {"2014-03-01", "2014-03-02"}, {"2014-01-31", "2014-02-01"}, {"2014-02-28", "2014-03-01"},
        {"2016-02-28", "2016-02-29"}, {"2016-02-29", "2016-03-01"}, {"2000-02-28", "2000-02-29"},
        {"2100-02-28", "2100-03-01"}, {"2014-04-30", "2014-05-01"}, {"2014-12-31", "2015-01-01"},
        {"2014-02-30", "2014-03-01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dayAfter(c.date), c.next) << c.date;
        // Zero-padded fixed-width dates compare as text in calendar order, so each next day must
        // sort after its date.
        EXPECT_GT(dayAfter(c.date), std::string(c.date)) << "text order follows the calendar";
    }
}

TEST(ListFormat, MissingDaysOfAMonthRollOverToTheNextMonth) {
    const struct {
        int32_t year, month, day;
        int32_t toYear, toMonth, toDay;
    } cases[] = {
        {2014, 2, 31, 2014, 3, 1},  {2014, 2, 29, 2014, 3, 1},   {2016, 2, 29, 2016, 2, 29},
        {2016, 2, 30, 2016, 3, 1},  {2014, 4, 31, 2014, 5, 1},   {2014, 12, 31, 2014, 12, 31},
        {2014, 3, 31, 2014, 3, 31}, {2014, 11, 31, 2014, 12, 1}, {2014, 1, 1, 2014, 1, 1},
    };
    for (const auto& c : cases) {
        int32_t year = c.year, month = c.month, day = c.day;
        rollOverMissingDay(year, month, day);
        // The three fields are packed as year * 10000 + month * 100 + day so one comparison checks
        // them all, e.g. 2014-03-01 gives 20140301.
        EXPECT_EQ(year * 10000 + month * 100 + day, c.toYear * 10000 + c.toMonth * 100 + c.toDay)
            << c.year << "-" << c.month << "-" << c.day;
    }
}
