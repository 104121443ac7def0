// The local mirror's catalogue: list records shaped like the real service's (one per difficulty, every value
// a JSON string), generated from a seed or loaded from a file, and the list pages cut from it. It knows
// nothing of HTTP or faults.
// Threads: build it on one thread, then any number may read it.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct CatalogueRecord {
    uint32_t setId = 0;
    int mode = -1;          // "mode", 0 to 3; -1 when it is missing or not a ruleset number
    int64_t approvedAt = 0; // "approved_date" as seconds since 1970-01-01 00:00:00
    std::string json;       // the record exactly as the list endpoint sends it
    uint64_t beatmapId = 0; // "beatmap_id"; 0 when it is missing or not a whole number
    std::string creator;    // "creator", the mapper's name; empty when missing
    uint64_t creatorId = 0; // "creator_id"; 0 when it is missing or not a whole number
};

struct CatalogueSet {
    bool available = false; // "download_unavailable" of its first record is "0"
    uint64_t fullBytes = 0; // size of the set's full package
};

struct Catalogue {
    std::vector<CatalogueRecord> records; // oldest "approved_date" first; equal dates keep their order
    std::map<uint32_t, CatalogueSet> sets;
};

struct CatalogueOptions {
    uint64_t seed = 1;
    unsigned sets = 200;
    int64_t startDay = 16071;        // first ranking day, days since 1970-01-01 (2014-01-01)
    uint32_t firstId = 9990;         // first set id; later ones mostly grow from it
    uint64_t fullBytes = 256 * 1024; // full package size of every set without its own "package_kb"
    bool asciiJson = false;          // escape non-ASCII and "/" in the list's JSON text
};

// "2014-03-01": a year of 1 to 4 digits, then two-digit month and day of a real date.
bool parseDay(const std::string& text, int64_t& day);
// A day as parseDay reads it, optionally followed by one blank and "HH:MM:SS".
bool parseDateTime(const std::string& text, int64_t& seconds);
// "YYYY-MM-DD HH:MM:SS".
std::string formatDateTime(int64_t seconds);

// Deterministic for the same options: same records, same bytes.
void generateCatalogue(const CatalogueOptions& options, Catalogue& catalogue);
// A JSON array of record objects of the same shape; "beatmapset_id" (1 to 2147483647) and "approved_date"
// are required. An extra key "package_kb" (8 or more) gives the set's full package size and is not sent.
bool loadCatalogue(const std::string& path, const CatalogueOptions& options, Catalogue& catalogue,
                   std::string& error);
// Writes the records as a JSON array, one record per line, exactly as the list endpoint sends them.
bool writeCatalogue(const Catalogue& catalogue, const std::string& path, std::string& error);

// Who a "u" parameter names: a name (letters compared without case, everything else exactly) or an id.
struct UserQuery {
    enum class Kind { Name, Id };
    Kind kind = Kind::Name;
    std::string text;
};
// `u` and `type` ("string", "id", or empty to guess as the real service does: all digits is an id, anything
// else a name). False for any other type.
bool parseUserQuery(const std::string& user, const std::string& type, UserQuery& query);
bool userMatches(const UserQuery& query, const std::string& name, uint64_t id);

// What one list request keeps; every filter that is set must hold.
struct PageQuery {
    int64_t since = INT64_MIN; // approved at or after this second
    int mode = -1;             // this ruleset; -1: every ruleset
    bool byMapper = false;
    UserQuery mapper; // with byMapper: the records whose creator (or creator_id) it names
    bool byBeatmap = false;
    std::string beatmapId; // with byBeatmap: the record with this "beatmap_id" (digits)
};

// One list page: the records the query keeps, oldest first, at most pageSize of them; "[]" when none
// matches.
std::string cataloguePage(const Catalogue& catalogue, const PageQuery& query, size_t pageSize);

// The available sets one mirror instance pretends to lack (its packages 404 while the list offers them):
// `percent` (0 to 100) of them, rounded, at least one when percent > 0, chosen by a hash of (set id, seed).
// Ascending.
std::vector<uint32_t> missingSets(const Catalogue& catalogue, unsigned percent, uint64_t seed);
