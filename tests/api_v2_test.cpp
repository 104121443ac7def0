/*
 * Tests the parts of the v2 client that involve no network. It checks the search, user and
 * best-score URLs with their percent-encoding, the ranked day and the status number, and the
 * parsing of search pages, users and best scores into ApiListRecord values. Each parser is fed
 * text bodies that are sometimes not JSON, have the wrong shape, or hold members of unexpected
 * types. The tests check both the ApiRead outcome and what is left in the output.
 */
#include "transfer/api_v2.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Percent-encoding is applied throughout: ">=" becomes %3E%3D, "=" becomes %3D, and the cursor's
// '=', '/' and '+' are encoded. A ruleset below 0 or above 3 drops m=. A mapper name with a space
// or bracket is double-quoted before encoding. A user given as digits is asked by id and anything
// else by @name, while apiUserByNameUrl always uses @. A name holding '/' or '?' is encoded, so it
// cannot leave the users path.
TEST(ApiV2, RequestUrls) {
    const std::string base = "https://site.example";
    // The struct is unnamed, so the array of cases is declared in the same statement; each case
    // pairs a description with the built URL and the text it must equal.
    const struct {
        const char* what;
        std::string url;
        const char* expected;
    } cases[] = {
        {"ranked since a day, first page", apiSearchUrl(base, {"2024-01-02", "", "ranked", 0, ""}),
         "https://site.example/api/v2/beatmapsets/"
         "search?q=ranked%3E%3D2024-01-02&s=ranked&m=0&sort=ranked_asc"},
        {"a later page carries the cursor, encoded",
         apiSearchUrl(base, {"2024-01-02", "", "leaderboard", 3, "eyJhIjoxfQ==/+"}),
         "https://site.example/api/v2/beatmapsets/search?q=ranked%3E%3D2024-01-02&s=leaderboard&m=3"
         "&sort=ranked_asc&cursor_string=eyJhIjoxfQ%3D%3D%2F%2B"},
        {"no ruleset, no status", apiSearchUrl(base, {"2007-10-06", "", "", -1, ""}),
         "https://site.example/api/v2/beatmapsets/search?q=ranked%3E%3D2007-10-06&sort=ranked_asc"},
        {"a ruleset out of range is left out", apiSearchUrl(base, {"2020-01-01", "", "any", 4, ""}),
         "https://site.example/api/v2/beatmapsets/search?q=ranked%3E%3D2020-01-01&s=any&sort=ranked_asc"},
        {"a mapper", apiSearchUrl(base, {"", "Sotarks", "any", 1, ""}),
         "https://site.example/api/v2/beatmapsets/search?q=creator%3DSotarks&s=any&m=1&sort=ranked_asc"},
        {"a mapper whose name has a space and brackets is quoted",
         apiSearchUrl(base, {"", "my [name]_x", "any", -1, ""}),
         "https://site.example/api/v2/beatmapsets/search?q=creator%3D%22my%20%5Bname%5D_x%22&s=any"
         "&sort=ranked_asc"},
        {"a user by id", apiUserUrl(base, "2"), "https://site.example/api/v2/users/2"},
        {"a user by name", apiUserUrl(base, "peppy"), "https://site.example/api/v2/users/@peppy"},
        {"a name with a space", apiUserUrl(base, "-Mo Ve-"), "https://site.example/api/v2/users/@-Mo%20Ve-"},
        {"a name of digits, asked as a name", apiUserByNameUrl(base, "1234"),
         "https://site.example/api/v2/users/@1234"},
        {"a name that would leave the path", apiUserUrl(base, "../x?y"),
         "https://site.example/api/v2/users/@..%2Fx%3Fy"},
        {"best, osu!", apiBestUrl(base, "124493", 0),
         "https://site.example/api/v2/users/124493/scores/best?mode=osu&limit=100"},
        {"best, taiko", apiBestUrl(base, "1", 1),
         "https://site.example/api/v2/users/1/scores/best?mode=taiko&limit=100"},
        {"best, catch", apiBestUrl(base, "1", 2),
         "https://site.example/api/v2/users/1/scores/best?mode=fruits&limit=100"},
        {"best, mania", apiBestUrl(base, "1", 3),
         "https://site.example/api/v2/users/1/scores/best?mode=mania&limit=100"},
        {"best, the user's own ruleset", apiBestUrl(base, "1", -1),
         "https://site.example/api/v2/users/1/scores/best?limit=100"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.url, c.expected) << c.what;
    // apiSearchText gives the query before encoding: the date and creator terms joined by a space,
    // with the quoted name kept as written.
    EXPECT_EQ(apiSearchText({"2024-01-02", "a b", "", -1, ""}), "ranked>=2024-01-02 creator=\"a b\"");
}

// apiRankedDay keeps the YYYY-MM-DD part of a date with a time and an offset or Z, or of a bare
// date. A month of 13, a short day, the compact form or trailing text give an empty day.
TEST(ApiV2, DaysAndStatuses) {
    const struct {
        const char* rankedDate;
        const char* day;
    } days[] = {
        {"2024-01-02T03:04:05+00:00", "2024-01-02"},
        {"2024-01-02T03:04:05Z", "2024-01-02"},
        {"2024-01-02", "2024-01-02"},
        {"", ""},
        {"2024-13-02T00:00:00Z", ""},
        {"2024-01-0", ""},
        {"20240102T000000Z", ""},
        {"2024-01-02X", ""},
    };
    for (const auto& c : days)
        EXPECT_EQ(apiRankedDay(c.rankedDate), c.day) << c.rankedDate;
    // Status words map to the approved numbers, such as "loved" to "4" and "graveyard" to "-2".
    // The match is case-sensitive, so "Ranked" gives an empty text, as does an empty word.
    const struct {
        const char* status;
        const char* approved;
    } statuses[] = {{"ranked", "1"},     {"approved", "2"}, {"qualified", "3"},
                    {"loved", "4"},      {"pending", "0"},  {"wip", "-1"},
                    {"graveyard", "-2"}, {"Ranked", ""},    {"", ""}};
    for (const auto& c : statuses)
        EXPECT_EQ(apiApprovedText(c.status), c.approved) << c.status;
}

namespace {

// One set as the search answers with it; `extra` goes into the set's object.
std::string setJson(int id, const std::string& extra, const std::string& beatmaps) {
    // id % 9 + 1 keeps the day a single digit from 1 to 9 after the "2021-05-0" prefix. For id 1
    // it is 2, giving "2021-05-02T10:20:30+00:00", which a later test expects as "2021-05-02
    // 10:20:30".
    return "{\"id\": " + std::to_string(id) + ", \"artist\": \"Artist " + std::to_string(id) +
           "\", \"title\": \"Title\", \"status\": \"ranked\", \"ranked_date\": \"2021-05-0" +
           std::to_string(id % 9 + 1) + "T10:20:30+00:00\"" + extra + ", \"beatmaps\": " + beatmaps + "}";
}

// One difficulty of mode 0 with cs 4 and one of mode 3 with cs 7. Only the mode 3 one is expected
// to read cs as a key count.
const std::string twoDifficulties =
    R"([{"id": 11, "mode_int": 0, "difficulty_rating": 5.27, "total_length": 123, "cs": 4},
        {"id": 12, "mode_int": 3, "difficulty_rating": 3.5, "total_length": 90, "cs": 7}])";

// Writes "set/beatmap " for each record; a record without a beatmap id gives "set/ ".
std::string idsOf(const std::vector<ApiListRecord>& records) {
    std::string text;
    for (const ApiListRecord& record : records)
        text += record.entry.beatmapsetId + "/" + record.entry.beatmapId + " ";
    return text;
}

} // namespace

TEST(ApiV2, SearchPagesAsRecords) {
    const struct {
        const char* what;
        std::string body;
        ApiRead read;
        const char* ids;       // "set/beatmap " for every record
        const char* available; // downloadUnavailable of every record
        const char* cursor;
        // Compared with page.setCount, which counts every element of the beatmapsets array. In the
        // odd-fields case it is 6, although only three records come out.
        unsigned sets;
    } cases[] = {
        {"a page with a cursor",
         "{\"beatmapsets\": [" + setJson(1, "", twoDifficulties) + "," + setJson(2, "", "[{\"id\": 21}]") +
             "], \"cursor_string\": \"abc\", \"total\": 3}",
         ApiRead::ok, "1/11 1/12 2/21 ", "000", "abc", 2},
        {"the last page: a null cursor",
         "{\"beatmapsets\": [" + setJson(3, "", "[{\"id\": 31}]") + "], \"cursor_string\": null}",
         ApiRead::ok, "3/31 ", "0", "", 1},
        {"the last page: no cursor at all", "{\"beatmapsets\": [" + setJson(3, "", "[{\"id\": 31}]") + "]}",
         ApiRead::ok, "3/31 ", "0", "", 1},
        {"an empty page", R"({"beatmapsets": [], "cursor_string": null})", ApiRead::ok, "", "", "", 0},
        {"a set whose download is disabled",
         "{\"beatmapsets\": [" +
             setJson(4, ", \"availability\": {\"download_disabled\": true, \"more_information\": null}",
                     "[{\"id\": 41}]") +
             "," + setJson(5, ", \"availability\": {\"download_disabled\": false}", "[{\"id\": 51}]") + "]}",
         ApiRead::ok, "4/41 5/51 ", "10", "", 2},
        {"missing and odd fields",
         R"({"beatmapsets": [{"id": 6}, {"id": "7", "beatmaps": "none", "availability": 3, "artist": [1]},
            {"artist": "no id"}, null, 5, {"id": 8, "beatmaps": [null, 4, {"mode_int": "x"}]}],
            "cursor_string": 12})",
         ApiRead::ok, "6/ 7/ 8/ ", "000", "", 6},
        {"not JSON", "<html>Too Many Requests</html>", ApiRead::notJson, "", "", "", 0},
        {"a cut body", "{\"beatmapsets\": [{\"id\": 1", ApiRead::notJson, "", "", "", 0},
        {"no sets member", R"({"error": "unauthorized"})", ApiRead::wrongShape, "", "", "", 0},
        {"sets that are not an array", R"({"beatmapsets": {"id": 1}})", ApiRead::wrongShape, "", "", "", 0},
        {"an array instead of an object", "[]", ApiRead::wrongShape, "", "", "", 0},
        {"nested past the reader's limit", std::string(100000, '[') + std::string(100000, ']'),
         ApiRead::notJson, "", "", "", 0},
    };
    for (const auto& c : cases) {
        ApiSearchPage page;
        // The stale value shows the reader always rewrites the cursor. A null, missing or
        // non-string cursor leaves it empty, and so does a refused body.
        page.cursor = "stale";
        // ASSERT returns from the whole test at the first case whose outcome differs, so later
        // cases are not run.
        ASSERT_EQ(readApiSearchPage(c.body, &page), c.read) << c.what;
        EXPECT_EQ(idsOf(page.records), c.ids) << c.what;
        std::string available;
        for (const ApiListRecord& record : page.records)
            available += record.entry.downloadUnavailable;
        EXPECT_EQ(available, c.available) << c.what;
        EXPECT_EQ(page.cursor, c.cursor) << c.what;
        EXPECT_EQ(page.setCount, c.sets) << c.what;
    }
}

TEST(ApiV2, ARecordCarriesTheV1FieldsAndTheFilterFields) {
    ApiSearchPage page;
    ASSERT_EQ(readApiSearchPage(
                  "{\"beatmapsets\": [" + setJson(1, ", \"video\": true", twoDifficulties) + "]}", &page),
              ApiRead::ok);
    ASSERT_EQ(page.records.size(), 2u);
    const ApiListRecord& osu = page.records[0];
    EXPECT_EQ(osu.entry.beatmapsetId, "1");
    EXPECT_EQ(osu.entry.artist, "Artist 1");
    EXPECT_EQ(osu.entry.title, "Title");
    EXPECT_EQ(osu.entry.approvedDate, "2021-05-02 10:20:30");
    EXPECT_EQ(nextSinceDate(osu.entry.approvedDate), "2021-05-02") << "the v1 day rules read it";
    EXPECT_EQ(osu.entry.approved, "1");
    EXPECT_TRUE(isAvailable(osu.entry));
    EXPECT_TRUE(isListedState(osu.entry));
    EXPECT_EQ(osu.modeInt, "0");
    EXPECT_EQ(osu.difficultyRating, "5.27");
    EXPECT_EQ(osu.totalLength, "123");
    EXPECT_EQ(osu.keys, "") << "circle size is no key count";
    EXPECT_TRUE(osu.video);
    const ApiListRecord& mania = page.records[1];
    EXPECT_EQ(mania.entry.beatmapId, "12");
    EXPECT_EQ(mania.modeInt, "3");
    EXPECT_EQ(mania.keys, "7");
    EXPECT_EQ(mania.difficultyRating, "3.5");

    // A loved set without a ranked date keeps its status; "ranked" as a number stands in.
    ASSERT_EQ(readApiSearchPage(R"({"beatmapsets": [{"id": 9, "status": "loved", "ranked_date": null},
                                                    {"id": 10, "ranked": -2}, {"id": 11, "ranked": 7}]})",
                                &page),
              ApiRead::ok);
    ASSERT_EQ(page.records.size(), 3u);
    EXPECT_EQ(page.records[0].entry.approved, "4");
    EXPECT_EQ(page.records[0].entry.approvedDate, "");
    // A numeric "ranked" among the known codes is kept as text; 7 is not among them and leaves
    // approved empty.
    EXPECT_EQ(page.records[1].entry.approved, "-2");
    EXPECT_EQ(page.records[2].entry.approved, "");
}

// readApiUser takes a numeric or string id and a name of any scalar, turned into text. A missing
// id, a fractional id or a top-level array give wrongShape, and an empty body gives notJson.
TEST(ApiV2, Users) {
    const struct {
        const char* body;
        ApiRead read;
        const char* id;
        const char* name;
    } cases[] = {
        {R"({"id": 2, "username": "peppy", "country_code": "AU"})", ApiRead::ok, "2", "peppy"},
        {R"({"id": "3", "username": 12})", ApiRead::ok, "3", "12"},
        {R"({"id": 4})", ApiRead::ok, "4", ""},
        {R"({"username": "nobody"})", ApiRead::wrongShape, "", ""},
        {R"({"id": -1, "username": "x"})", ApiRead::ok, "-1", "x"},
        {R"({"id": 1.5})", ApiRead::wrongShape, "", ""},
        {R"([{"id": 2}])", ApiRead::wrongShape, "", ""},
        {"", ApiRead::notJson, "", ""},
    };
    for (const auto& c : cases) {
        // Preset to "old", so each case shows that both fields are rewritten, refusals included.
        ApiUser user{"old", "old"};
        EXPECT_EQ(readApiUser(c.body, &user), c.read) << c.body;
        EXPECT_EQ(user.id, c.id) << c.body;
        EXPECT_EQ(user.username, c.name) << c.body;
    }
}

// A score's set id comes from beatmap.beatmapset_id or from beatmapset.id. Score 903 has only a
// beatmapset and gives "4/". Score 902 has neither, and it is dropped along with the non-object
// entries.
TEST(ApiV2, BestScores) {
    const std::string body = R"([
        {"id": 900, "pp": 400.5, "beatmap": {"id": 11, "beatmapset_id": 1, "mode_int": 0, "difficulty_rating": 6.1},
         "beatmapset": {"id": 1, "artist": "A", "title": "T", "status": "ranked"}},
        {"id": 901, "beatmap": {"id": 21, "beatmapset_id": 2}},
        {"id": 902, "beatmap": {"id": 31}, "beatmapset": null},
        {"id": 903, "beatmapset": {"id": 4, "availability": {"download_disabled": true}}},
        "junk", null,
        {"id": 904, "beatmap": {"id": 12, "beatmapset_id": 1}, "beatmapset": {"id": 1, "artist": "A", "title": "T"}}
    ])";
    std::vector<ApiListRecord> records;
    ASSERT_EQ(readApiBest(body, &records), ApiRead::ok);
    EXPECT_EQ(idsOf(records), "1/11 2/21 4/ 1/12 ") << "a score without any set id is left out";
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].entry.artist, "A");
    // The first score's beatmap supplies the difficulty and its beatmapset supplies artist and
    // status.
    EXPECT_EQ(records[0].difficultyRating, "6.1");
    EXPECT_EQ(records[0].entry.approved, "1");
    EXPECT_TRUE(isAvailable(records[1].entry)) << "no word on availability: available";
    EXPECT_FALSE(isAvailable(records[2].entry));

    // Each call replaces the vector, so after "[]" it holds no records.
    EXPECT_EQ(readApiBest("[]", &records), ApiRead::ok);
    EXPECT_TRUE(records.empty());
    EXPECT_EQ(readApiBest(R"({"error": null})", &records), ApiRead::wrongShape);
    // After the refused bodies the vector is still empty.
    EXPECT_EQ(readApiBest("<html>", &records), ApiRead::notJson);
    EXPECT_TRUE(records.empty());
}
