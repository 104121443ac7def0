// The site's API v2 calls the jobs make, as URLs, and what their answers hold, as records: the
// beatmap-set search (a ranked-date query or a mapper's sets, a page at a time by cursor), one
// user, and a player's best scores. Each set becomes one list record per difficulty, carrying a
// BeatmapSetEntry as the v1 lists give it, so the walk and its filters take either. Does not send
// requests (transfer/api_v2_walk.h) and does not decide what a job takes.
// Threads: any (pure functions; a document belongs to one thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "transfer/list_format.h"

// Sets on one search page, as the site serves them.
constexpr unsigned apiSearchPageSize = 50;

// "osu", "taiko", "fruits", "mania" for rulesets 0 to 3; empty for any other.
const char* apiRulesetName(int32_t ruleset);

// What a search asks for. `status` is the site's "s": any, leaderboard, ranked, qualified, loved,
// pending, graveyard ... (sent as given; empty: left out, the site's default). A ruleset outside
// 0..3 leaves "m" out. `cursor` is the previous page's cursor_string (empty for the first page).
struct ApiSearchQuery {
    std::string rankedSince; // "YYYY-MM-DD": q=ranked>=<day>; empty: no ranked-date filter
    std::string creator;     // a mapper's name: q=creator=<name> (quoted when it holds a space)
    std::string status;
    int32_t ruleset = -1;
    std::string cursor;
};

// The search's "q" text before encoding: "ranked>=2024-01-01", "creator=Name",
// "creator=\"Two Words\"", or both separated by a space.
std::string apiSearchText(const ApiSearchQuery& query);
// <base>/api/v2/beatmapsets/search?q=...&s=...&m=...&sort=ranked_asc[&cursor_string=...], every
// value percent-encoded.
std::string apiSearchUrl(const std::string& apiBase, const ApiSearchQuery& query);
// <base>/api/v2/users/<id> for plain digits, else <base>/api/v2/users/@<name> (the site's way of
// saying "this is a name", which keeps a name made of digits from being read as an id).
std::string apiUserUrl(const std::string& apiBase, const std::string& user);
// The same, always as a name: for a player whose name is all digits.
std::string apiUserByNameUrl(const std::string& apiBase, const std::string& name);
// <base>/api/v2/users/<id>/scores/best?mode=<osu|taiko|fruits|mania>&limit=100
std::string apiBestUrl(const std::string& apiBase, const std::string& userId, int32_t ruleset);

// One difficulty of a set, the fields filters look at, as text ("" when the answer lacks one).
struct ApiListRecord {
    BeatmapSetEntry entry;        // v1 shape: ids, artist, title, approved_date, approved, availability
    std::string modeInt;          // "mode_int": 0 to 3
    std::string difficultyRating; // "difficulty_rating": stars, e.g. "5.27"
    std::string totalLength;      // "total_length": seconds
    std::string keys;             // "cs" of a mania difficulty (its key count); "" for other rulesets
    bool video = false;           // the set's package carries a video
};

// The day a set was ranked: "YYYY-MM-DD" of its "ranked_date"; empty when it has none.
std::string apiRankedDay(const std::string& rankedDate);
// "ranked" -> "1", "approved" -> "2", "qualified" -> "3", "loved" -> "4", "pending" -> "0",
// "wip" -> "-1", "graveyard" -> "-2" (the v1 "approved" values); empty for anything else.
std::string apiApprovedText(const std::string& status);

// One set of an answer (a search page's element, or a score's "beatmapset" with its "beatmap")
// as its records: one per difficulty, or one with an empty beatmap id for a set that lists none.
// The v1 fields: "approved_date" is "YYYY-MM-DD HH:MM:SS" from "ranked_date"; "download_unavailable"
// is "1" when availability.download_disabled is true, else "0"; "approved" from "status" (or the
// number "ranked"). A set without an id gives no records.
std::vector<ApiListRecord> apiSetRecords(const Json::Value& set);

enum class ApiRead {
    ok,
    notJson,   // the reader refused the text (an HTML page, a cut body)
    wrongShape // JSON, but not the object or array the call answers with
};

struct ApiSearchPage {
    std::vector<ApiListRecord> records; // every difficulty of every set, in the page's order
    unsigned setCount = 0;              // elements of "beatmapsets"
    std::string cursor;                 // "cursor_string"; empty on the last page
};

// A search answer: {"beatmapsets": [...], "cursor_string": "..." or null}. A page whose
// "beatmapsets" is missing or not an array is wrongShape.
ApiRead readApiSearchPage(const std::string& body, ApiSearchPage* page);

struct ApiUser {
    std::string id;       // "id" as text
    std::string username; // "username"
};
// A user answer: {"id": ..., "username": ...}; wrongShape without a numeric id.
ApiRead readApiUser(const std::string& body, ApiUser* user);

// A best-scores answer: an array of scores, each with "beatmap" and "beatmapset"; one record per
// score whose set has an id, in the answer's order (a set may come more than once). A score's
// set seldom says whether its download is disabled: without the word it counts as available.
ApiRead readApiBest(const std::string& body, std::vector<ApiListRecord>* records);
