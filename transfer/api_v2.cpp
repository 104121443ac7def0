/*
 * Turns the site's API v2 into URLs for a set search, a user and a player's best scores, and turns
 * their JSON answers into ApiListRecord values carrying a v1-shaped BeatmapSetEntry. The readers
 * parse the body with parseJsonText under answerJsonRules, then apiSetRecords and recordOf read
 * each set and difficulty through the member helpers, which give empty text for anything missing
 * or of the wrong type, so a partial answer still yields records. The URL builders only join text
 * and percent-encode values with formEncoded; nothing here sends a request.
 */
#include "transfer/api_v2.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>

#include "settings/json_text.h"
#include "transfer/http_request.h"

namespace {

// Empty text is not a number, so an empty user or id is never taken as digits.
bool isDigits(const std::string& text) {
    if (text.empty()) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// Null for a non-object, so callers may pass arrays, nulls or the empty Json::Value the readers
// make for a missing set or beatmap.
const Json::Value* member(const Json::Value& object, const char* key) {
    if (!object.isObject()) return nullptr;
    return object.find(key, key + std::strlen(key));
}

// A member as text: a string's contents, a number's digits, "true"/"false"; "" for anything else.
std::string memberText(const Json::Value& object, const char* key) {
    const Json::Value* value = member(object, key);
    if (!value) return std::string();
    switch (value->type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return value->asString();
    default:
        return std::string();
    }
}

// A whole-number member as text ("" when it is not a whole number): ids and rulesets.
std::string memberWhole(const Json::Value& object, const char* key) {
    const Json::Value* value = member(object, key);
    // Accepts an integral JSON number or a string of digits only; a signed or fractional string
    // such as "-5" or "1.5" gives empty text.
    if (value && value->isInt64()) return std::to_string(value->asInt64());
    if (value && value->isString() && isDigits(value->asString())) return value->asString();
    return std::string();
}

// A real number written the way the site writes it: jsoncpp's asString gives 17 digits of a double
// ("5.2699999999999996"); a filter compares numbers, so the shortest round-trip text is enough.
std::string memberNumber(const Json::Value& object, const char* key) {
    const Json::Value* value = member(object, key);
    if (!value) return std::string();
    if (value->isInt64()) return std::to_string(value->asInt64());
    if (value->isDouble()) {
        char text[40];
        // Tries 1 to 17 significant digits and keeps the first that parses back to the same
        // double: 5.27 gives "5", then "5.3", then "5.27", which matches and stops the loop. The
        // first pass already writes text, so `text` is always set when returned.
        for (int digits = 1; digits <= 17; ++digits) {
            std::snprintf(text, sizeof text, "%.*g", digits, value->asDouble());
            if (std::strtod(text, nullptr) == value->asDouble()) break;
        }
        return text;
    }
    // A string is passed on as written, without checking that it is a number.
    if (value->isString()) return value->asString();
    return std::string();
}

bool parseJson(const std::string& body, Json::Value* document) {
    return parseJsonText(body, document, answerJsonRules);
}

// "2024-01-02T03:04:05+00:00" (or "...Z") -> "2024-01-02 03:04:05"; a bare day stays a day.
std::string approvedDateText(const std::string& rankedDate) {
    const std::string day = apiRankedDay(rankedDate);
    if (day.empty()) return day;
    // Trace: "2024-01-02T03:04:05+00:00" gives the day "2024-01-02" from apiRankedDay, then the 8
    // characters from index 11, "03:04:05"; the zone suffix is dropped, not applied. A text
    // shorter than 19 characters keeps only the day.
    if (rankedDate.size() >= 19 && (rankedDate[10] == 'T' || rankedDate[10] == ' '))
        return day + " " + rankedDate.substr(11, 8);
    return day;
}

ApiListRecord recordOf(const Json::Value& set, const Json::Value& beatmap, const std::string& setId) {
    ApiListRecord record;
    BeatmapSetEntry& entry = record.entry;
    entry.beatmapsetId = setId;
    entry.artist = memberText(set, "artist");
    entry.title = memberText(set, "title");
    entry.approvedDate = approvedDateText(memberText(set, "ranked_date"));
    const Json::Value* availability = member(set, "availability");
    const Json::Value* disabled = availability ? member(*availability, "download_disabled") : nullptr;
    // Only a JSON true marks the download unavailable; a missing availability object, a missing
    // member or the string "true" all give "0".
    entry.downloadUnavailable = disabled && disabled->isBool() && disabled->asBool() ? "1" : "0";
    entry.approved = apiApprovedText(memberText(set, "status"));
    // When "status" is missing or unknown, a numeric "ranked" from -2 to 4 is taken as is, since
    // it already uses the v1 numbers; any other value leaves "approved" empty.
    if (entry.approved.empty()) {
        const std::string ranked = memberText(set, "ranked");
        if (ranked == "-2" || ranked == "-1" || (ranked.size() == 1 && ranked[0] >= '0' && ranked[0] <= '4'))
            entry.approved = ranked;
    }
    const Json::Value* video = member(set, "video");
    record.video = video && video->isBool() && video->asBool();

    // The beatmap fields come from a separate object; with the empty Json::Value used for a set
    // without difficulties they all stay empty.
    entry.beatmapId = memberWhole(beatmap, "id");
    record.modeInt = memberWhole(beatmap, "mode_int");
    record.difficultyRating = memberNumber(beatmap, "difficulty_rating");
    record.totalLength = memberNumber(beatmap, "total_length");
    // Only a mania difficulty (mode_int 3) gets `keys`, whose "cs" is its key count; any other or
    // missing mode leaves it empty.
    if (record.modeInt == "3") record.keys = memberNumber(beatmap, "cs");
    return record;
}

} // namespace

const char* apiRulesetName(int32_t ruleset) {
    static const char* const names[] = {"osu", "taiko", "fruits", "mania"};
    // The range check comes before the index, so a negative or large ruleset never reads past the
    // array.
    return ruleset >= 0 && ruleset <= 3 ? names[ruleset] : "";
}

std::string apiSearchText(const ApiSearchQuery& query) {
    std::string text;
    if (!query.rankedSince.empty()) text = "ranked>=" + query.rankedSince;
    if (!query.creator.empty()) {
        if (!text.empty()) text += ' ';
        const bool quoted = query.creator.find(' ') != std::string::npos;
        // A name holding a space is wrapped in double quotes so it stays one term; the text is
        // percent-encoded later, by apiSearchUrl.
        text += quoted ? "creator=\"" + query.creator + "\"" : "creator=" + query.creator;
    }
    return text;
}

std::string apiSearchUrl(const std::string& apiBase, const ApiSearchQuery& query) {
    // q is always sent, even when empty, and results are always sorted by ranked date ascending;
    // the cursor goes last and is left out for the first page.
    std::string url = apiBase + "/api/v2/beatmapsets/search?q=" + formEncoded(apiSearchText(query));
    if (!query.status.empty()) url += "&s=" + formEncoded(query.status);
    if (query.ruleset >= 0 && query.ruleset <= 3) url += "&m=" + std::to_string(query.ruleset);
    url += "&sort=ranked_asc";
    if (!query.cursor.empty()) url += "&cursor_string=" + formEncoded(query.cursor);
    return url;
}

std::string apiUserUrl(const std::string& apiBase, const std::string& user) {
    // Only all-digit text takes the id form; anything else, including an empty user, takes the
    // @name form.
    if (isDigits(user)) return apiBase + "/api/v2/users/" + user;
    return apiUserByNameUrl(apiBase, user);
}

std::string apiUserByNameUrl(const std::string& apiBase, const std::string& name) {
    return apiBase + "/api/v2/users/@" + formEncoded(name);
}

std::string apiBestUrl(const std::string& apiBase, const std::string& userId, int32_t ruleset) {
    std::string url = apiBase + "/api/v2/users/" + formEncoded(userId) + "/scores/best?";
    // The "?" is written first and each optional pair ends with "&", so with ruleset -1 the URL
    // ends "/scores/best?limit=100".
    if (ruleset >= 0 && ruleset <= 3) url += std::string("mode=") + apiRulesetName(ruleset) + "&";
    return url + "limit=100";
}

std::string apiRankedDay(const std::string& rankedDate) {
    // substr takes at most 10 characters, so a shorter text is judged whole by isSinceDate; after
    // the day only 'T', a space or the end of text is accepted, so "2024-01-02x" gives empty text.
    const std::string day = rankedDate.substr(0, 10);
    if (!isSinceDate(day)) return std::string();
    if (rankedDate.size() > 10 && rankedDate[10] != 'T' && rankedDate[10] != ' ') return std::string();
    return day;
}

std::string apiApprovedText(const std::string& status) {
    static const struct {
        const char* status;
        const char* approved;
    } table[] = {{"ranked", "1"},  {"approved", "2"}, {"qualified", "3"}, {"loved", "4"},
                 {"pending", "0"}, {"wip", "-1"},     {"graveyard", "-2"}};
    // Matching is exact and case-sensitive: "Ranked" gives empty text.
    for (const auto& row : table)
        if (status == row.status) return row.approved;
    return std::string();
}

std::vector<ApiListRecord> apiSetRecords(const Json::Value& set) {
    std::vector<ApiListRecord> records;
    const std::string setId = memberWhole(set, "id");
    if (setId.empty()) return records;
    const Json::Value* beatmaps = member(set, "beatmaps");
    if (beatmaps && beatmaps->isArray()) {
        // Elements of "beatmaps" that are not objects are skipped; when none remain the set still
        // gives one record, with every difficulty field empty.
        for (const Json::Value& beatmap : *beatmaps)
            if (beatmap.isObject()) records.push_back(recordOf(set, beatmap, setId));
    }
    if (records.empty()) records.push_back(recordOf(set, Json::Value(), setId));
    return records;
}

ApiRead readApiSearchPage(const std::string& body, ApiSearchPage* page) {
    *page = ApiSearchPage();
    Json::Value document;
    if (!parseJson(body, &document)) return ApiRead::notJson;
    const Json::Value* sets = member(document, "beatmapsets");
    if (!sets || !sets->isArray()) return ApiRead::wrongShape;
    for (const Json::Value& set : *sets) {
        // setCount counts every element, including sets without an id that add no records, so
        // walkApiSearch ends only on a page with no elements at all.
        ++page->setCount;
        for (ApiListRecord& record : apiSetRecords(set))
            page->records.push_back(std::move(record));
    }
    const Json::Value* cursor = member(document, "cursor_string");
    // A null or missing cursor_string leaves the cursor empty, which marks the last page.
    if (cursor && cursor->isString()) page->cursor = cursor->asString();
    return ApiRead::ok;
}

ApiRead readApiUser(const std::string& body, ApiUser* user) {
    *user = ApiUser();
    Json::Value document;
    if (!parseJson(body, &document)) return ApiRead::notJson;
    // The id may be a number or a digit string; an answer without one is wrongShape even when it
    // has a username.
    const std::string id = memberWhole(document, "id");
    if (id.empty()) return ApiRead::wrongShape;
    user->id = id;
    user->username = memberText(document, "username");
    return ApiRead::ok;
}

ApiRead readApiBest(const std::string& body, std::vector<ApiListRecord>* records) {
    // Cleared first, so a failed read leaves no records from an earlier call.
    records->clear();
    Json::Value document;
    if (!parseJson(body, &document)) return ApiRead::notJson;
    if (!document.isArray()) return ApiRead::wrongShape;
    for (const Json::Value& score : document) {
        // Elements that are not objects are skipped rather than failing the whole answer.
        if (!score.isObject()) continue;
        const Json::Value* beatmap = member(score, "beatmap");
        const Json::Value* set = member(score, "beatmapset");
        const Json::Value noBeatmap;
        const Json::Value& map = beatmap && beatmap->isObject() ? *beatmap : noBeatmap;
        // The set's own id comes first; when the score has no set object or it lacks an id, the
        // beatmap's "beatmapset_id" is used, and a score with neither is skipped.
        std::string setId = set ? memberWhole(*set, "id") : std::string();
        if (setId.empty()) setId = memberWhole(map, "beatmapset_id");
        if (setId.empty()) continue;
        const Json::Value noSet;
        // A missing or non-object set becomes an empty value, so artist, title, date and status
        // come out empty and download_unavailable "0".
        records->push_back(recordOf(set && set->isObject() ? *set : noSet, map, setId));
    }
    return ApiRead::ok;
}
