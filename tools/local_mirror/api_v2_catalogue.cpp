/*
 * Turns catalogue records and players into a v2-shaped model, then answers three requests from it:
 * a beatmapset search, a user lookup and a user's best scores. buildApiV2Catalogue must run first.
 * It groups records by set id, sorts the sets by ranked date and then id, maps each beatmap id to
 * its set's position, and collects users from the players and then from the set creators. The
 * search walks those sorted sets forwards or backwards, keeps the ones SetFilter allows, and pages
 * with an opaque cursor that holds the date and id of the last set shown. Every body is JSON from
 * write(); bad parameters give 422 and an unknown user gives 404.
 */
#include "local_mirror/api_v2_catalogue.h"

#include "local_mirror/options.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>
#include <sstream>

namespace {

// Mode numbers 0 to 3 index these names; modeIndex turns a name back into its position and returns
// -1 for anything else.
const char* const modeNames[] = {"osu", "taiko", "fruits", "mania"};
// A search page holds at most this many sets; one more match beyond them is what marks that
// another page exists.
constexpr size_t searchPageSize = 50;

int modeIndex(const std::string& name) {
    for (int mode = 0; mode < 4; ++mode)
        if (name == modeNames[mode]) return mode;
    return -1;
}

// Any value not listed here, -2 among them, is reported as "graveyard"; parseStatus's "graveyard"
// filter selects -2.
const char* statusName(int ranked) {
    switch (ranked) {
    case 4:
        return "loved";
    case 3:
        return "qualified";
    case 2:
        return "approved";
    case 1:
        return "ranked";
    case 0:
        return "pending";
    case -1:
        return "wip";
    default:
        return "graveyard";
    }
}

// Numbers come back in their string form; null, missing fields and anything else that is neither a
// string nor a number give an empty string.
std::string text(const Json::Value& value) {
    if (value.isString()) return value.asString();
    if (value.isNumeric()) return value.asString();
    return std::string();
}

// The whole text must parse: "3.5" gives 3.5, while "3.5x" and the empty string both give 0.
double number(const Json::Value& value) {
    const std::string digits = text(value);
    if (digits.empty()) return 0;
    char* end = nullptr;
    const double parsed = std::strtod(digits.c_str(), &end);
    return end && *end == '\0' ? parsed : 0;
}

bool parseRecord(const std::string& json, Json::Value& value) {
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Text that parses but isn't an object at the top level, such as an array, is still rejected.
    return reader->parse(json.data(), json.data() + json.size(), &value, &errors) && value.isObject();
}

// Writes compact JSON with UTF-8 left unescaped, and doubles rounded to 5 decimal places, so
// 5.123456 is written as 5.12346.
std::string write(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    writer["precisionType"] = "decimal";
    writer["precision"] = 5;
    return Json::writeString(writer, value);
}

std::string isoTime(int64_t seconds) {
    std::string text = formatDateTime(seconds); // "YYYY-MM-DD HH:MM:SS"
    // Turns "YYYY-MM-DD HH:MM:SS" into "YYYY-MM-DDTHH:MM:SSZ"; text of 10 characters or fewer only
    // gets the Z appended.
    if (text.size() > 10) text[10] = 'T';
    return text + "Z";
}

std::string errorBody(const std::string& message) {
    Json::Value value;
    value["error"] = message;
    return write(value);
}

char lowerAscii(char c) {
    // Only ASCII letters change, so UTF-8 bytes pass through untouched and the locale is never
    // consulted.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), lowerAscii);
    return text;
}

// base64url without padding: the cursor is opaque to clients, and this alphabet needs no escaping in a URL.
const char base64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

std::string base64Encode(const std::string& bytes) {
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    for (const unsigned char c : bytes) {
        // Each byte adds 8 bits and every 6 available bits emit one character; the 32-bit buffer
        // may overflow at the top, but only its low bits are ever read.
        buffer = (buffer << 8) | c;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out.push_back(base64Alphabet[(buffer >> bits) & 0x3F]);
        }
    }
    // Leftover 2 or 4 bits are zero-filled into a final character and no '=' follows, so 1 byte
    // encodes as 2 characters and 3 bytes as 4.
    if (bits > 0) out.push_back(base64Alphabet[(buffer << (6 - bits)) & 0x3F]);
    return out;
}

// Also takes the standard alphabet and padding, in case a client normalises the text.
bool base64Decode(const std::string& text, std::string& bytes) {
    bytes.clear();
    uint32_t buffer = 0;
    int bits = 0;
    for (const char c : text) {
        // Padding ends the input; bits left over that make no whole byte are dropped.
        if (c == '=') break;
        const char* at = c == '+' ? base64Alphabet + 62 : c == '/' ? base64Alphabet + 63 : nullptr;
        if (!at) at = std::char_traits<char>::find(base64Alphabet, 64, c);
        if (!at) return false;
        buffer = (buffer << 6) | static_cast<uint32_t>(at - base64Alphabet);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            bytes.push_back(static_cast<char>((buffer >> bits) & 0xFF));
        }
    }
    // Text that decodes to nothing counts as a failure, so an empty cursor is never accepted.
    return !bytes.empty();
}

// Where a page ends, in the sort's order: a set's ranked date and id.
struct Cursor {
    int64_t rankedAt = 0;
    uint32_t id = 0;
};

// The cursor is the JSON {"ranked_date":N,"id":M} run through base64url; decodeCursor reverses
// both steps.
std::string encodeCursor(const V2Set& set) {
    return base64Encode("{\"ranked_date\":" + std::to_string(set.rankedAt) +
                        ",\"id\":" + std::to_string(set.id) + "}");
}

bool decodeCursor(const std::string& text, Cursor& cursor) {
    std::string json;
    Json::Value value;
    // Both fields must be present with integer types; an id that doesn't fit in unsigned 32 bits
    // fails isUInt.
    if (!base64Decode(text, json) || !parseRecord(json, value) || !value["ranked_date"].isInt64() ||
        !value["id"].isUInt())
        return false;
    cursor.rankedAt = value["ranked_date"].asInt64();
    cursor.id = value["id"].asUInt();
    return true;
}

// What the search's q, s and m keep.
struct SetFilter {
    // The range is half-open, and its defaults let every date through.
    int64_t from = INT64_MIN, until = INT64_MAX; // ranked at or after `from`, before `until`
    bool byCreator = false;
    UserQuery creator;
    std::vector<std::string> words; // each in the artist, title or creator, letters without case
    std::set<int> statuses;         // empty: any
    // -1 means any mode; otherwise a set passes only if at least one of its beatmaps is in that
    // mode.
    int mode = -1;

    bool keeps(const V2Set& set) const {
        if (set.rankedAt < from || set.rankedAt >= until) return false;
        if (!statuses.empty() && !statuses.count(set.ranked)) return false;
        if (byCreator && !userMatches(creator, set.creator, 0)) return false;
        if (mode >= 0 && std::none_of(set.beatmaps.begin(), set.beatmaps.end(),
                                      [this](const V2Beatmap& map) { return map.mode == mode; }))
            return false;
        // The fields are joined with spaces, so a quoted word that contains a space can match
        // across the artist and the title.
        const std::string haystack = lowered(set.artist + " " + set.title + " " + set.creator);
        return std::all_of(words.begin(), words.end(), [&haystack](const std::string& word) {
            return haystack.find(word) != std::string::npos;
        });
    }
};

// Splits q at blanks outside double quotes.
std::vector<std::string> queryTokens(const std::string& q) {
    std::vector<std::string> tokens;
    std::string current;
    bool quoted = false;
    // A quote only toggles the state and stays in the token: `creator="a b" x` gives `creator="a
    // b"` and `x`. Runs of blanks give no empty tokens, and an unclosed quote runs to the end.
    for (const char c : q) {
        if (c == '"') quoted = !quoted;
        if (c == ' ' && !quoted) {
            if (!current.empty()) tokens.push_back(current);
            current.clear();
        } else {
            current.push_back(c);
        }
    }
    if (!current.empty()) tokens.push_back(current);
    return tokens;
}

std::string unquoted(const std::string& value) {
    std::string out;
    for (const char c : value)
        if (c != '"') out.push_back(c);
    return out;
}

// ranked (a day, with >=, >, <=, <, = or :) and creator (a name, = or :); other words are text.
bool parseQ(const std::string& q, SetFilter& filter, std::string& error) {
    for (const std::string& token : queryTokens(q)) {
        const size_t op = token.find_first_of("<>=:");
        // Text with no operator, or with one in front such as "=abc", is a plain search word.
        if (op == std::string::npos || op == 0) {
            filter.words.push_back(lowered(unquoted(token)));
            continue;
        }
        // The key is lowercased, so "Ranked>=..." also works; only < and > can take a following =.
        const std::string key = lowered(token.substr(0, op));
        size_t valueAt = op + 1;
        std::string oper = token.substr(op, 1);
        if ((oper == "<" || oper == ">") && valueAt < token.size() && token[valueAt] == '=')
            oper += token[valueAt++];
        const std::string value = unquoted(token.substr(valueAt));
        if (key == "ranked") {
            int64_t day = 0;
            if (!parseDay(value, day)) {
                error = "invalid ranked date " + value;
                return false;
            }
            // start is the first second of the day and next is the first second of the following
            // day. ">=" sets from = start, ">" sets from = next, "<" sets until = start, "<=" sets
            // until = next, and "=" or ":" sets both. Taking max and min means repeated filters
            // narrow the range, and contradictory ones leave it empty without an error.
            const int64_t start = day * 86400, next = start + 86400;
            if (oper == ">=")
                filter.from = std::max(filter.from, start);
            else if (oper == ">")
                filter.from = std::max(filter.from, next);
            else if (oper == "<")
                filter.until = std::min(filter.until, start);
            else if (oper == "<=")
                filter.until = std::min(filter.until, next);
            else {
                filter.from = std::max(filter.from, start);
                filter.until = std::min(filter.until, next);
            }
        } else if (key == "creator" && (oper == "=" || oper == ":")) {
            filter.byCreator = true;
            filter.creator.kind = UserQuery::Kind::Name;
            filter.creator.text = value;
        } else {
            error = "unsupported filter " + token.substr(0, op);
            return false;
        }
    }
    return true;
}

bool parseStatus(const std::string& s, std::set<int>& statuses) {
    // The names are case-sensitive; empty and "leaderboard" both mean statuses 1 to 4, and
    // "pending" also takes -1.
    if (s.empty() || s == "leaderboard")
        statuses = {1, 2, 3, 4};
    else if (s == "ranked")
        statuses = {1, 2};
    else if (s == "qualified")
        statuses = {3};
    else if (s == "loved")
        statuses = {4};
    else if (s == "pending")
        statuses = {0, -1};
    else if (s == "graveyard")
        statuses = {-2};
    else if (s == "any")
        statuses.clear();
    else
        return false;
    return true;
}

Json::Value setJson(const V2Set& set) {
    Json::Value value;
    value["id"] = set.id;
    value["artist"] = set.artist;
    value["artist_unicode"] = set.artistUnicode;
    value["title"] = set.title;
    value["title_unicode"] = set.titleUnicode;
    value["creator"] = set.creator;
    value["user_id"] = Json::UInt64(set.userId);
    // Each beatmap repeats its set's status, since the record keeps ranked only per set.
    value["status"] = statusName(set.ranked);
    value["ranked"] = set.ranked;
    value["ranked_date"] = isoTime(set.rankedAt);
    value["video"] = set.video;
    value["storyboard"] = set.storyboard;
    value["availability"]["download_disabled"] = set.downloadDisabled;
    value["availability"]["more_information"] = Json::nullValue;
    value["beatmaps"] = Json::arrayValue;
    for (const V2Beatmap& map : set.beatmaps) {
        Json::Value beatmap;
        beatmap["id"] = Json::UInt64(map.id);
        beatmap["beatmapset_id"] = set.id;
        beatmap["mode"] = modeNames[map.mode];
        beatmap["mode_int"] = map.mode;
        beatmap["difficulty_rating"] = map.stars;
        beatmap["total_length"] = Json::Int64(map.totalLength);
        beatmap["cs"] = map.cs;
        beatmap["version"] = map.version;
        beatmap["status"] = statusName(set.ranked);
        beatmap["ranked"] = set.ranked;
        value["beatmaps"].append(beatmap);
    }
    return value;
}

const V2User* findUser(const ApiV2Catalogue& v2, const std::string& user, const std::string& key) {
    uint64_t id = 0;
    // A leading '@' or key "username" forces a search by name. Otherwise numeric text is tried as
    // an id first and then, unless key is "id", as a name, so "123" with no user 123 is looked up
    // as the name "123".
    const bool byName = key == "username" || (!user.empty() && user[0] == '@');
    const std::string name = !user.empty() && user[0] == '@' ? user.substr(1) : user;
    if (!byName && parseNumber(user, uint64_t(1), UINT64_MAX, id)) {
        for (const V2User& entry : v2.users)
            if (entry.id == id) return &entry;
    }
    if (key == "id") return nullptr;
    UserQuery query;
    query.text = name;
    for (const V2User& entry : v2.users)
        if (userMatches(query, entry.name, entry.id)) return &entry;
    return nullptr;
}

} // namespace

void buildApiV2Catalogue(const Catalogue& catalogue, const std::vector<Player>& players, ApiV2Catalogue& v2) {
    // v2 is rebuilt from scratch and keeps a pointer to `players`, so that vector must outlive v2.
    v2 = ApiV2Catalogue();
    v2.players = &players;
    std::map<uint32_t, size_t> setIndex;
    for (const CatalogueRecord& record : catalogue.records) {
        Json::Value fields;
        // Records that fail to parse are skipped. Only the first record of a set fills in the
        // set's fields; later ones only add beatmaps.
        if (!parseRecord(record.json, fields)) continue;
        auto found = setIndex.find(record.setId);
        if (found == setIndex.end()) {
            V2Set set;
            set.id = record.setId;
            set.rankedAt = record.approvedAt;
            const std::string approved = text(fields["approved"]);
            int ranked = 1;
            // ranked is assigned only when approved parses within -2 to 4; otherwise the set keeps
            // V2Set's own default.
            if (parseNumber(approved, -2, 4, ranked)) set.ranked = ranked;
            set.artist = text(fields["artist"]);
            set.artistUnicode =
                fields["artist_unicode"].isString() ? text(fields["artist_unicode"]) : set.artist;
            set.title = text(fields["title"]);
            set.titleUnicode = fields["title_unicode"].isString() ? text(fields["title_unicode"]) : set.title;
            set.creator = record.creator;
            set.userId = record.creatorId;
            set.video = text(fields["video"]) == "1";
            set.storyboard = text(fields["storyboard"]) == "1";
            const auto available = catalogue.sets.find(record.setId);
            // A set missing from catalogue.sets is shown as not downloadable.
            set.downloadDisabled = available == catalogue.sets.end() || !available->second.available;
            // The positions stored here point into the unsorted v2.sets and are used only within
            // this loop, before the sort.
            found = setIndex.emplace(record.setId, v2.sets.size()).first;
            v2.sets.push_back(std::move(set));
        }
        V2Beatmap map;
        map.id = record.beatmapId;
        // A negative mode is stored as 0, so setJson's lookup in modeNames stays within its four
        // names.
        map.mode = record.mode >= 0 ? record.mode : 0;
        map.stars = number(fields["difficultyrating"]);
        map.totalLength = static_cast<int64_t>(number(fields["total_length"]));
        map.cs = number(fields["diff_size"]);
        map.version = text(fields["version"]);
        v2.sets[found->second].beatmaps.push_back(std::move(map));
    }
    // Set ids are unique after grouping, so the order is fully fixed. The sort moves sets, which
    // is why setOfBeatmap is built only after it.
    std::stable_sort(v2.sets.begin(), v2.sets.end(), [](const V2Set& a, const V2Set& b) {
        return a.rankedAt != b.rankedAt ? a.rankedAt < b.rankedAt : a.id < b.id;
    });
    for (size_t i = 0; i < v2.sets.size(); ++i)
        for (const V2Beatmap& map : v2.sets[i].beatmaps)
            if (map.id) v2.setOfBeatmap.emplace(map.id, i);

    std::set<uint64_t> known;
    // Players come first, with playmode 0. A set creator is added only if no player or earlier
    // creator has the same id, and it takes its playmode from the set's first beatmap.
    for (const Player& player : players) {
        known.insert(player.id);
        v2.users.push_back(V2User{player.name, player.id, 0});
    }
    for (const V2Set& set : v2.sets)
        if (set.userId && known.insert(set.userId).second)
            v2.users.push_back(
                V2User{set.creator, set.userId, set.beatmaps.empty() ? 0 : set.beatmaps[0].mode});
}

int searchBeatmapsets(const ApiV2Catalogue& v2, const V2Params& params, std::string& body) {
    SetFilter filter;
    std::string error;
    // The checks run in the order q, s, m, sort, cursor, and the first failure alone is reported.
    if (!parseQ(params.q, filter, error)) {
        body = errorBody(error);
        return 422;
    }
    if (!parseStatus(params.s, filter.statuses)) {
        body = errorBody("invalid s");
        return 422;
    }
    if (!params.m.empty() && !parseNumber(params.m, 0, 3, filter.mode)) {
        body = errorBody("invalid m");
        return 422;
    }
    // The site's default order for ranked sets is newest first.
    const bool ascending = params.sort == "ranked_asc";
    // An empty sort or "ranked_desc" means newest first; any other value except "ranked_asc" is
    // rejected.
    if (!ascending && !params.sort.empty() && params.sort != "ranked_desc") {
        body = errorBody("unsupported sort " + params.sort);
        return 422;
    }
    Cursor cursor;
    const bool paged = !params.cursor.empty();
    if (paged && !decodeCursor(params.cursor, cursor)) {
        body = errorBody("invalid cursor_string");
        return 422;
    }
    // True for sets strictly past the cursor in the walking order. Going descending from a cursor
    // of date 100 and id 7, the set (100, 5) is after it but (100, 9) is not.
    auto after = [&](const V2Set& set) {
        if (!paged) return true;
        if (set.rankedAt != cursor.rankedAt)
            return ascending ? set.rankedAt > cursor.rankedAt : set.rankedAt < cursor.rankedAt;
        return ascending ? set.id > cursor.id : set.id < cursor.id;
    };

    Json::Value answer;
    answer["beatmapsets"] = Json::arrayValue;
    size_t total = 0, taken = 0;
    bool more = false;
    const V2Set* last = nullptr;
    const size_t count = v2.sets.size();
    for (size_t k = 0; k < count; ++k) {
        // v2.sets is in ascending order, so a descending walk reads it from the end.
        const V2Set& set = v2.sets[ascending ? k : count - 1 - k];
        if (!filter.keeps(set)) continue;
        // total counts every match, including those before the cursor and those past the page, so
        // it stays the same on every page.
        ++total;
        if (!after(set)) continue;
        // Once the page is full the loop keeps going, both to finish counting total and to note
        // that more matches exist.
        if (taken == searchPageSize) {
            more = true;
            continue;
        }
        answer["beatmapsets"].append(setJson(set));
        last = &set;
        ++taken;
    }
    // On the last page cursor_string is null; otherwise it points just past the last set shown.
    answer["cursor_string"] = more && last ? Json::Value(encodeCursor(*last)) : Json::Value(Json::nullValue);
    answer["total"] = Json::UInt64(total);
    body = write(answer);
    return 200;
}

int lookUpUser(const ApiV2Catalogue& v2, const std::string& user, const std::string& mode,
               const V2Params& params, std::string& body) {
    const V2User* found = findUser(v2, user, params.key);
    // An unknown mode name also gives 404. A valid mode is only checked: playmode always reports
    // the user's own mode.
    if (!found || (!mode.empty() && modeIndex(mode) < 0)) {
        body = "{\"error\":null}";
        return 404;
    }
    Json::Value value;
    value["id"] = Json::UInt64(found->id);
    value["username"] = found->name;
    value["playmode"] = modeNames[found->playmode];
    value["is_bot"] = false;
    body = write(value);
    return 200;
}

int userBestScores(const ApiV2Catalogue& v2, const std::string& userId, const V2Params& params,
                   std::string& body) {
    uint64_t id = 0;
    const Player* player = nullptr;
    if (parseNumber(userId, uint64_t(1), UINT64_MAX, id) && v2.players)
        for (const Player& entry : *v2.players)
            if (entry.id == id) player = &entry;
    // A set creator who isn't a player passes this check and gets an empty list, because scores
    // come only from players.
    const bool isUser = player || (id && findUser(v2, userId, "id"));
    if (!isUser) {
        body = "{\"error\":null}";
        return 404;
    }
    // An empty mode means 0 (osu); an unknown name gives -1 and is rejected below.
    const int mode = params.mode.empty() ? 0 : modeIndex(params.mode);
    size_t limit = 5, offset = 0;
    if (mode < 0 || (!params.limit.empty() && !parseNumber(params.limit, size_t(1), SIZE_MAX, limit)) ||
        (!params.offset.empty() && !parseNumber(params.offset, size_t(0), size_t(1000), offset))) {
        body = errorBody(mode < 0 ? "invalid mode" : "invalid limit or offset");
        return 422;
    }
    // limit may be any positive number but is capped at 100, so limit=500 returns at most 100
    // scores; offset is limited to 0 to 1000.
    limit = std::min<size_t>(limit, 100);
    Json::Value answer = Json::arrayValue;
    const std::vector<PlayerScore> none;
    const std::vector<PlayerScore>& best = player ? player->best[mode] : none;
    // The window is indexes offset to offset+limit-1 of the list, and skipped scores still use up
    // slots. With offset 0, limit 5 and one unknown beatmap, 4 scores come back.
    for (size_t i = offset; i < best.size() && i < offset + limit; ++i) {
        // A score on a beatmap the catalogue lacks has no set to show: v1 lists it, and its b= lookup then
        // finds nothing, so both ways hand on the same sets.
        const auto where = v2.setOfBeatmap.find(best[i].beatmapId);
        Json::Value record;
        if (where == v2.setOfBeatmap.end() || !parseRecord(best[i].json, record)) continue;
        const V2Set& set = v2.sets[where->second];
        const auto map = std::find_if(set.beatmaps.begin(), set.beatmaps.end(),
                                      [&](const V2Beatmap& entry) { return entry.id == best[i].beatmapId; });
        if (map == set.beatmaps.end()) continue;
        // The result of parseDateTime is not checked, and `at` starts at 0; scoreId below is
        // handled the same way.
        int64_t at = 0;
        parseDateTime(text(record["date"]), at);
        Json::Value score;
        uint64_t scoreId = 0;
        parseNumber(text(record["score_id"]), uint64_t(0), UINT64_MAX, scoreId);
        score["id"] = Json::UInt64(scoreId);
        // player is non-null here, because best is empty unless a player was found.
        score["user_id"] = Json::UInt64(player->id);
        score["pp"] = number(record["pp"]);
        score["rank"] = text(record["rank"]);
        score["created_at"] = isoTime(at);
        score["mode_int"] = mode;
        score["beatmap"]["id"] = Json::UInt64(best[i].beatmapId);
        score["beatmap"]["beatmapset_id"] = set.id;
        score["beatmap"]["mode_int"] = map->mode;
        score["beatmap"]["difficulty_rating"] = map->stars;
        score["beatmap"]["version"] = map->version;
        score["beatmapset"]["id"] = set.id;
        score["beatmapset"]["artist"] = set.artist;
        score["beatmapset"]["title"] = set.title;
        score["beatmapset"]["creator"] = set.creator;
        score["beatmapset"]["user_id"] = Json::UInt64(set.userId);
        answer.append(score);
    }
    body = write(answer);
    return 200;
}
