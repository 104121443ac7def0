/*
 * Builds, loads, writes and pages a catalogue of per-beatmap JSON records, along with the date and
 * user-query helpers those steps rely on. generateCatalogue produces records deterministically
 * from a seed, and loadCatalogue reads a JSON array and re-serialises each record with the chosen
 * escaping. Both fill catalogue.sets with per-set availability and package size, and both finish
 * by stable-sorting records on approvedAt, which cataloguePage's lower_bound depends on.
 * missingSets picks a seeded share of the available sets. Records keep setId, mode, beatmapId and
 * creator beside their JSON text, so filters never parse the text again.
 */
#include "local_mirror/catalogue.h"

#include "local_mirror/file_write.h"
#include "local_mirror/json_text.h"
#include "local_mirror/mirror_random.h"
#include "local_mirror/package_bytes.h"

#include <json/json.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <utility>

namespace {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t daysFromCivil(int64_t year, unsigned month, unsigned day) {
    // The year is shifted to start in March so that February's leap day falls at its end. Tracing
    // 1970-01-01 gives year 1969, doe 135080, era 4, and a result of 0.
    year -= month <= 2;
    // This is floor division, so negative years land in the era below.
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// This is the inverse of daysFromCivil: 0 gives 1970, month 1, day 1.
void civilFromDays(int64_t days, int64_t& year, unsigned& month, unsigned& day) {
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = doy - (153 * mp + 2) / 5 + 1;
    month = mp < 10 ? mp + 3 : mp - 9;
    // In the March-based count, January and February belong to the following calendar year.
    year = static_cast<int64_t>(yoe) + era * 400 + (month <= 2);
}

// Reads `count` decimal digits at text[pos].
bool readDigits(const std::string& text, size_t pos, size_t count, unsigned& value) {
    // The digits must lie inside the text. A non-digit fails part way with value only partly
    // built.
    if (pos + count > text.size()) return false;
    value = 0;
    for (size_t i = pos; i < pos + count; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return true;
}

// The day at the head of `text`; `length` receives how many characters it took.
bool parseDayPrefix(const std::string& text, int64_t& day, size_t& length) {
    // Up to five digits are counted so that a five-digit year is rejected rather than read as its
    // first four.
    size_t yearDigits = 0;
    while (yearDigits < text.size() && yearDigits < 5 && text[yearDigits] >= '0' && text[yearDigits] <= '9')
        ++yearDigits;
    unsigned year = 0, month = 0, dayOfMonth = 0;
    if (yearDigits < 1 || yearDigits > 4 || !readDigits(text, 0, yearDigits, year)) return false;
    const size_t p = yearDigits;
    // The year must be followed by exactly "-MM-DD", so "2024-3-05" fails.
    if (p + 6 > text.size() || text[p] != '-' || text[p + 3] != '-') return false;
    if (!readDigits(text, p + 1, 2, month) || !readDigits(text, p + 4, 2, dayOfMonth)) return false;
    if (year < 1 || month < 1 || month > 12 || dayOfMonth < 1) return false;
    static const unsigned monthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    // With the leap rule, 2024-02-29 passes, 2023-02-29 fails, and 2100-02-29 fails.
    if (dayOfMonth > monthDays[month - 1] + (month == 2 && leap ? 1 : 0)) return false;
    day = daysFromCivil(year, month, dayOfMonth);
    // The length is the year digits plus 6, so "2024-03-05 12:00:00" reports 10.
    length = p + 6;
    return true;
}

// Tenths become decimal text with any ".0" dropped: 1234 gives "123.4" and 1200 gives "120".
std::string fixed(uint64_t tenths) {
    return std::to_string(tenths / 10) + (tenths % 10 ? "." + std::to_string(tenths % 10) : std::string());
}

// Two 64-bit draws give 32 lowercase hex digits, each value written low nibble first.
std::string hex32(Random& random) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (int part = 0; part < 2; ++part) {
        uint64_t value = random.next();
        for (int i = 0; i < 16; ++i, value >>= 4)
            text.push_back(digits[value & 0xF]);
    }
    return text;
}

// An empty string counts as ASCII.
bool isAscii(const std::string& text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// One record under construction: keys in the order the real service sends them.
class RecordWriter {
  public:
    // The flag picks the escape mode used for both keys and values.
    explicit RecordWriter(bool asciiJson) : escape(asciiJson ? JsonEscape::Php : JsonEscape::Utf8) {}
    void add(const char* key, const std::string& value) {
        separate(key);
        appendJsonString(text, value, escape);
    }
    void addNull(const char* key) {
        separate(key);
        text += "null";
    }
    std::string finish() { return text + "}"; }

  private:
    void separate(const char* key) {
        // The first key opens the object and each later key is preceded by a comma.
        text += text.empty() ? "{" : ",";
        appendJsonString(text, key, escape);
        text += ":";
    }
    JsonEscape escape;
    std::string text;
};

// Showcase sets come first, so even a small catalogue holds every awkward text: CJK, each character
// Windows forbids in file names, full stops, and one title far longer than a file name may be.
struct Names {
    const char* artist;
    const char* title;
};
// These are the first twelve sets of a generated catalogue, in this order.
const Names showcase[] = {
    {"ななひら", "ベースラインやってる？笑"},
    {"周杰伦", "晴天"},
    {"AC/DC", "Back In Black"},
    {"Hiro\\Kai", "C:\\Songs\\Path"},
    {"M2U", "Who Am I?"},
    {"t+pazolite", "*Special* \"Edition\""},
    {"xi", "<Intro> | <Outro>"},
    {"Mr. Big", "To Be With You..."},
    {"東方Project", "とても長いタイトルの曲・幻想郷の夜明けに響く永遠のメロディー・"
                    "終わらない物語の始まりと終わり・桜の花びらが舞い散る季節に君と出会った日のこと・"
                    "忘れられない約束と遠い空の向こうへ続く道・第二章（Extended Long Version）"},
    {"初音ミク", "千本桜 (Short Ver.)"},
    {"陈奕迅", "十年."},
    {"Various Artists", "CON/AUX:NUL*?.osz"},
};

const char* const artists[] = {
    "Camellia",     "xi",       "DJ Noriken", "t+pazolite",  "Various Artists",
    "ななひら",     "初音ミク", "周杰伦",     "陈奕迅",      "ずっと真夜中でいいのに。",
    "YOASOBI",      "Ryu☆",     "sakuzyo",    "Feryquitous", "邓紫棋",
    "五月天",       "Aimer",    "M2U",        "Silentroom",  "IOSYS",
    "Mr. Children", "RADWIMPS"};
const char* const titles[] = {"Freedom Dive",
                              "夜に駆ける",
                              "千本桜",
                              "晴天",
                              "稻香",
                              "Blue Zenith",
                              "Galaxy Collapse",
                              "Harumachi Clover",
                              "紅蓮華",
                              "Sunglow",
                              "Night of Knights",
                              "告白気球",
                              "起风了",
                              "Yes/No",
                              "Re:Start",
                              "Why?",
                              "Stand By Me",
                              "St. Elmo's Fire",
                              "恋愛サーキュレーション",
                              "光年之外",
                              "The Big Black",
                              "Ver. 2.0",
                              "A|B",
                              "<Init>",
                              "\"Quoted\""};
const char* const titleSuffixes[] = {
    "", "", "", " (TV Size)", " (Cut Ver.)", " [Extended Mix]", " (Speed Up Ver.)"};
const char* const creators[] = {"Pepper",  "Kiiro",  "ふぉくす",   "丸子", "Nuvolina",
                                "Shiro_o", "Kuroha", "Mirai-chan", "龙猫", "Lyra"};
// The mappers of a generated catalogue, each with one name and one id, and the share of the sets they map:
// a few prolific ones own far more records than a short page holds, so a walk over one mapper's beatmaps
// takes several pages. The names carry what a query must encode (spaces, brackets) and what a name
// comparison must keep (underscores, dashes, case, CJK).
struct Mapper {
    const char* name;
    uint64_t id;
    unsigned weight; // percent of the sets
};
// The weights add up to 100, so every roll from 0 to 99 reaches a mapper.
const Mapper mappers[] = {
    {"Sotarks [Mod]", 4452992, 22}, {"-Nuvolina_", 1863228, 16},   {"Pepper Mint", 3178418, 11},
    {"ふぉくす", 2558286, 8},       {"Kiiro", 124493, 7},          {"[Lyra]", 6203841, 6},
    {"Shiro_o", 873961, 6},         {"Mirai-chan", 5052899, 5},    {"丸子", 7342798, 5},
    {"Kuroha Night", 2204140, 5},   {"DJ_Tama-chan", 11093477, 5}, {"龙猫", 9051122, 4},
};

// A set's mapper, from a hash of (set id, seed) rather than the catalogue's random sequence: every other
// field of a record stays what it was before sets had one consistent mapper.
const Mapper& setMapper(uint32_t setId, uint64_t seed) {
    // Set id and seed are mixed into a separate generator, so choosing a mapper takes no draw from
    // the catalogue's own sequence.
    Random hash{(static_cast<uint64_t>(setId) * 0x9FB21C651E98DF25ull) ^ (seed * 0xC2B2AE3D27D4EB4Full)};
    // The roll walks the cumulative weights. For example, 30 passes the first mapper (22), leaves
    // 8, and stops at the second (16). The fallback below is reached only if the weights summed to
    // less than 100.
    uint64_t roll = hash.next() % 100;
    for (const Mapper& mapper : mappers) {
        if (roll < mapper.weight) return mapper;
        roll -= mapper.weight;
    }
    return mappers[0];
}

// Three of the eight entries are empty, so most sets have no source.
const char* const sources[] = {"", "", "", "東方Project", "鬼滅の刃", "原神", "VOCALOID", "Touhou"};
// Rows are indexed by mode (0 to 3) and columns by difficulty level (0 to 5).
const char* const versions[4][6] = {
    {"Easy", "Normal", "Hard", "Insane", "Expert", "Extra"},
    {"Kantan", "Futsuu", "Muzukashii", "Oni", "Inner Oni", "Ura Oni"},
    {"Cup", "Salad", "Platter", "Rain", "Overdose", "Deluge"},
    {"4K Easy", "4K Normal", "4K Hard", "7K Insane", "7K Another", "7K Extra"},
};

// A stable sort keeps records with equal timestamps in their generated or file order, so a set's
// difficulties stay together.
void sortRecords(Catalogue& catalogue) {
    std::stable_sort(
        catalogue.records.begin(), catalogue.records.end(),
        [](const CatalogueRecord& a, const CatalogueRecord& b) { return a.approvedAt < b.approvedAt; });
}

// Text of a JSON value the way the tool reads it: strings as they are, integers as digits.
bool valueText(const Json::Value& value, std::string& text) {
    // Only strings and integers pass. Floats, booleans, null and missing members give false.
    if (value.isString()) {
        text = value.asString();
        return true;
    }
    if (value.isIntegral()) {
        text = value.asString();
        return true;
    }
    return false;
}

bool parseId(const std::string& text, uint32_t& id) {
    // Leading zeros and texts longer than ten digits are refused, and the value must lie from 1 to
    // 2147483647.
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value < 1 || value > 2147483647) return false;
    id = static_cast<uint32_t>(value);
    return true;
}

// A whole number of 1 to 19 digits (no sign), as ids come in queries and records.
bool parseWhole(const std::string& text, uint64_t& value) {
    // Nineteen nines still fit in uint64_t. Leading zeros and the value 0 are accepted here.
    if (text.empty() || text.size() > 19) return false;
    uint64_t number = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + static_cast<uint64_t>(c - '0');
    }
    value = number;
    return true;
}

// Only ASCII letters fold. UTF-8 bytes pass unchanged, so CJK names must match byte for byte.
char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

} // namespace

bool parseUserQuery(const std::string& user, const std::string& type, UserQuery& query) {
    uint64_t ignored = 0;
    // An empty type guesses the kind from the text: "124493" is an Id and "Kiiro" is a Name. Any
    // other type string fails and leaves query untouched.
    if (type == "string")
        query.kind = UserQuery::Kind::Name;
    else if (type == "id")
        query.kind = UserQuery::Kind::Id;
    else if (type.empty())
        query.kind = parseWhole(user, ignored) ? UserQuery::Kind::Id : UserQuery::Kind::Name;
    else
        return false;
    query.text = user;
    return true;
}

bool userMatches(const UserQuery& query, const std::string& name, uint64_t id) {
    if (query.kind == UserQuery::Kind::Id) {
        uint64_t wanted = 0;
        // A record whose id is 0 never matches an id query.
        return id != 0 && parseWhole(query.text, wanted) && wanted == id;
    }
    // Names match ignoring ASCII case, and only when they have the same length. An empty name
    // never matches.
    return !name.empty() && name.size() == query.text.size() &&
           std::equal(name.begin(), name.end(), query.text.begin(),
                      [](char a, char b) { return lowerAscii(a) == lowerAscii(b); });
}

bool parseDay(const std::string& text, int64_t& day) {
    size_t length = 0;
    // The whole text must be a date, so trailing characters fail.
    return parseDayPrefix(text, day, length) && length == text.size();
}

bool parseDateTime(const std::string& text, int64_t& seconds) {
    int64_t day = 0;
    size_t length = 0;
    if (!parseDayPrefix(text, day, length)) return false;
    unsigned hour = 0, minute = 0, second = 0;
    // The time is optional, and a bare date means midnight.
    if (length != text.size()) {
        if (text.size() != length + 9 || text[length] != ' ' || text[length + 3] != ':' ||
            text[length + 6] != ':')
            return false;
        if (!readDigits(text, length + 1, 2, hour) || !readDigits(text, length + 4, 2, minute) ||
            !readDigits(text, length + 7, 2, second) || hour > 23 || minute > 59 || second > 59)
            return false;
    }
    // For example, "1970-01-02 01:00:00" gives 86400 + 3600 = 90000.
    seconds = day * 86400 + hour * 3600 + minute * 60 + second;
    return true;
}

std::string formatDateTime(int64_t seconds) {
    // Floor division keeps the time of day in 0..86399: -1 becomes day -1 and 86399 seconds, which
    // is "1969-12-31 23:59:59".
    int64_t days = seconds >= 0 ? seconds / 86400 : (seconds - 86399) / 86400;
    const int64_t inDay = seconds - days * 86400;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    const unsigned inDayUnsigned = static_cast<unsigned>(inDay); // 0..86399
    char text[64];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02u:%02u:%02u", static_cast<long long>(year), month,
                  day, inDayUnsigned / 3600, inDayUnsigned / 60 % 60, inDayUnsigned % 60);
    return text;
}

void generateCatalogue(const CatalogueOptions& options, Catalogue& catalogue) {
    catalogue = Catalogue();
    Random random{options.seed};
    std::set<uint32_t> usedIds;
    // A firstId of 0 means set ids start at 1.
    uint32_t nextId = options.firstId ? options.firstId : 1;
    uint64_t nextBeatmapId = static_cast<uint64_t>(nextId) * 3 + 100;
    // The first timestamp falls on startDay at 08:00 plus up to ten hours.
    int64_t approvedAt = options.startDay * 86400 + 8 * 3600 + static_cast<int64_t>(random.below(36000));
    unsigned batchLeft = 0;

    for (unsigned index = 0; index < options.sets; ++index) {
        // Sets are ranked in batches that share one timestamp; now and then a batch lands on midnight.
        if (batchLeft == 0) {
            if (index > 0) {
                // A batch has a 4% chance of moving to the next midnight. Otherwise it moves 20
                // minutes to just under 16 hours 20 minutes later, so timestamps never go back.
                if (random.below(100) < 4)
                    approvedAt = (approvedAt / 86400 + 1) * 86400;
                else
                    approvedAt += 1200 + static_cast<int64_t>(random.below(57600));
            }
            // A batch holds one set 40% of the time, and otherwise two to four sets.
            batchLeft = random.below(10) < 4 ? 1 : 2 + static_cast<unsigned>(random.below(3));
        }
        --batchLeft;

        // Ids mostly grow with the ranking date; a few old sets are ranked late.
        uint32_t setId = 0;
        // Once ids pass 3000, 6% of sets try a free id up to 3000 below the next one. If that id
        // is taken, the set gets a fresh id instead.
        if (nextId > 3000 && random.below(100) < 6) {
            const uint32_t candidate = nextId - 1 - static_cast<uint32_t>(random.below(3000));
            if (!usedIds.count(candidate)) setId = candidate;
        }
        if (setId == 0) {
            // Ids already given to a late set are skipped.
            while (usedIds.count(nextId))
                ++nextId;
            setId = nextId;
            // Fresh ids grow by 1 to 37.
            nextId += 1 + static_cast<uint32_t>(random.below(37));
        }
        usedIds.insert(setId);

        const uint64_t modeRoll = random.below(100);
        // The chances are 60% for mode 0, 13% for mode 1, 10% for mode 2 and 17% for mode 3.
        const int mode = modeRoll < 60 ? 0 : modeRoll < 73 ? 1 : modeRoll < 83 ? 2 : 3;
        std::string artist, title;
        if (index < sizeof showcase / sizeof showcase[0]) {
            artist = showcase[index].artist;
            title = showcase[index].title;
        } else {
            artist = random.pick(artists);
            title = std::string(random.pick(titles)) + random.pick(titleSuffixes);
        }
        // Sets at index 17, 67, 117 and so on have downloads disabled, two in every hundred.
        const bool unavailable = index % 50 == 17; // 2 in 100
        // The second draw happens only when the first is 5 or more. Reordering these draws would
        // shift every later field.
        const char* approved = random.below(100) < 5 ? "4" : random.below(100) < 3 ? "2" : "1";
        // Two draws once made a random creator per set; they stay, so that every later field keeps its value.
        random.next();
        random.next();
        const Mapper& mapper = setMapper(setId, options.seed);
        const std::string source = random.pick(sources);
        const std::string tags =
            source + (source.empty() ? "" : " ") + "vantor mirror " + random.pick(creators);
        const int64_t submittedDays = 7 + static_cast<int64_t>(random.below(400));
        // Submission falls 7 to 406 days before ranking, less up to one more day. The last update
        // falls between submission and ranking.
        const int64_t submittedAt =
            approvedAt - 86400 * submittedDays - static_cast<int64_t>(random.below(86400));
        const int64_t updatedAt =
            submittedAt + static_cast<int64_t>(random.below(static_cast<uint64_t>(approvedAt - submittedAt)));
        const uint64_t bpmTenths = 900 + random.below(1600);
        const uint64_t totalLength = 60 + random.below(300);
        const std::string genre = std::to_string(1 + random.below(14));
        const std::string language = std::to_string(1 + random.below(14));
        const std::string favourites = std::to_string(random.below(5000));
        const bool video = random.below(100) < 30;
        const bool storyboard = random.below(100) < 20;
        const bool packed = random.below(100) < 25;
        const std::string pack = "S" + std::to_string(100 + random.below(1200));

        const unsigned difficulties = mirrorDifficultyCount(setId);
        // firstVersion keeps the top level within 5. With three difficulties it is 0 to 3.
        const unsigned firstVersion = static_cast<unsigned>(random.below(6 - difficulties + 1));
        double stars = 1.2 + static_cast<double>(random.below(100000)) / 100000.0;
        for (unsigned diff = 0; diff < difficulties; ++diff) {
            // Each difficulty adds 0.6 to just under 1.5 stars, so ratings rise with level.
            stars += 0.6 + static_cast<double>(random.below(90000)) / 100000.0;
            char starText[32];
            std::snprintf(starText, sizeof starText, "%.5f", stars);
            const unsigned level = firstVersion + diff; // 0..5
            const uint64_t objects = 80 + level * 180 + random.below(200);
            const uint64_t sliders = objects * (20 + random.below(40)) / 100;
            const uint64_t spinners = random.below(4);
            const uint64_t playcount = random.below(2000000);

            RecordWriter record(options.asciiJson);
            record.add("beatmapset_id", std::to_string(setId));
            const uint64_t beatmapId = nextBeatmapId;
            record.add("beatmap_id", std::to_string(beatmapId));
            // Beatmap ids grow by 1 to 5 across the whole catalogue, not per set.
            nextBeatmapId += 1 + random.below(5);
            record.add("approved", approved);
            record.add("total_length", std::to_string(totalLength));
            record.add("hit_length", std::to_string(totalLength - random.below(20)));
            record.add("version", versions[mode][level]);
            record.add("file_md5", hex32(random));
            // In mode 3 the size is the key count, 4 below level 3 and 7 from it. Other modes use
            // a value in tenths that rises with level.
            record.add("diff_size",
                       mode == 3 ? (level < 3 ? "4" : "7") : fixed(20 + level * 8 + random.below(10)));
            record.add("diff_overall", fixed(30 + level * 10 + random.below(10)));
            record.add("diff_approach", fixed(30 + level * 12 + random.below(10)));
            record.add("diff_drain", fixed(20 + level * 10 + random.below(10)));
            record.add("mode", std::to_string(mode));
            record.add("count_normal", std::to_string(objects - sliders - spinners));
            record.add("count_slider", std::to_string(sliders));
            record.add("count_spinner", std::to_string(spinners));
            record.add("submit_date", formatDateTime(submittedAt));
            record.add("approved_date", formatDateTime(approvedAt));
            record.add("last_update", formatDateTime(updatedAt));
            record.add("artist", artist);
            // ASCII names get a null unicode field, and other names repeat the text.
            if (isAscii(artist))
                record.addNull("artist_unicode");
            else
                record.add("artist_unicode", artist);
            record.add("title", title);
            if (isAscii(title))
                record.addNull("title_unicode");
            else
                record.add("title_unicode", title);
            // Every difficulty of a set shares setMapper's name and id.
            record.add("creator", mapper.name);
            record.add("creator_id", std::to_string(mapper.id));
            record.add("bpm", fixed(bpmTenths));
            record.add("source", source);
            record.add("tags", tags);
            record.add("genre_id", genre);
            record.add("language_id", language);
            record.add("favourite_count", favourites);
            record.add("rating", fixed(70 + random.below(30)));
            record.add("storyboard", storyboard ? "1" : "0");
            record.add("video", video ? "1" : "0");
            record.add("download_unavailable", unavailable ? "1" : "0");
            record.add("audio_unavailable", "0");
            record.add("playcount", std::to_string(playcount));
            // Passcount is playcount divided by 3 to 10.
            record.add("passcount", std::to_string(playcount / (3 + random.below(8))));
            if (packed)
                record.add("packs", pack);
            else
                record.addNull("packs");
            // Mode 3 has no max_combo, and only mode 0 carries aim and speed values.
            if (mode == 3)
                record.addNull("max_combo");
            else
                record.add("max_combo", std::to_string(objects + sliders * 2));
            if (mode == 0) {
                record.add("diff_aim", fixed(10 + level * 5 + random.below(10)));
                record.add("diff_speed", fixed(10 + level * 5 + random.below(10)));
            } else {
                record.addNull("diff_aim");
                record.addNull("diff_speed");
            }
            record.add("difficultyrating", starText);

            // The filter fields are stored beside the JSON so that paging never parses it.
            CatalogueRecord entry;
            entry.setId = setId;
            entry.mode = mode;
            entry.approvedAt = approvedAt;
            entry.json = record.finish();
            entry.beatmapId = beatmapId;
            entry.creator = mapper.name;
            entry.creatorId = mapper.id;
            catalogue.records.push_back(std::move(entry));
        }
        // Availability and package size are kept per set, not per record.
        catalogue.sets[setId] = CatalogueSet{!unavailable, options.fullBytes};
    }
    // Generated timestamps never decrease, so the stable sort leaves this order unchanged.
    sortRecords(catalogue);
}

bool loadCatalogue(const std::string& path, const CatalogueOptions& options, Catalogue& catalogue,
                   std::string& error) {
    catalogue = Catalogue();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open " + path;
        return false;
    }
    Json::CharReaderBuilder builder;
    // Comments in the file are not kept in the parsed tree.
    builder["collectComments"] = false;
    Json::Value root;
    std::string parseErrors;
    if (!Json::parseFromStream(builder, file, &root, &parseErrors)) {
        error = path + ": " + parseErrors;
        return false;
    }
    if (!root.isArray()) {
        error = path + ": the catalogue must be a JSON array of records";
        return false;
    }
    const JsonEscape escape = options.asciiJson ? JsonEscape::Php : JsonEscape::Utf8;
    Json::StreamWriterBuilder writer;
    // Non-string values are written compactly with UTF-8 unescaped. String values go through
    // appendJsonString instead.
    writer["indentation"] = "";
    writer["emitUTF8"] = true;
    for (Json::ArrayIndex i = 0; i < root.size(); ++i) {
        const Json::Value& item = root[i];
        const std::string where = path + ": record " + std::to_string(i);
        std::string idText, dateText, modeText, unavailableText;
        CatalogueRecord record;
        // beatmapset_id may be a string or an integer, but "0123", 0 and values above 2147483647
        // are rejected.
        if (!item.isObject() || !valueText(item["beatmapset_id"], idText) || !parseId(idText, record.setId)) {
            error = where + ": needs an object with \"beatmapset_id\" from 1 to 2147483647";
            return false;
        }
        // approved_date must be a string. A bare date is accepted as midnight.
        if (!item["approved_date"].isString() ||
            !parseDateTime(item["approved_date"].asString(), record.approvedAt)) {
            error = where + ": needs \"approved_date\" as \"YYYY-MM-DD HH:MM:SS\"";
            return false;
        }
        // mode is taken only as a single digit from 0 to 3, and otherwise keeps its default.
        if (valueText(item["mode"], modeText) && modeText.size() == 1 && modeText[0] >= '0' &&
            modeText[0] <= '3')
            record.mode = modeText[0] - '0';
        std::string text;
        // A beatmap_id or creator_id that is absent or not whole leaves the record's field as it
        // was.
        if (valueText(item["beatmap_id"], text)) parseWhole(text, record.beatmapId);
        if (item["creator"].isString()) record.creator = item["creator"].asString();
        if (valueText(item["creator_id"], text)) parseWhole(text, record.creatorId);
        uint64_t fullBytes = options.fullBytes;
        // package_kb overrides the default size: 512 gives 524288 bytes, and values outside 8 to
        // 1048576 fail the whole load.
        if (item.isMember("package_kb")) {
            if (!item["package_kb"].isUInt64() || item["package_kb"].asUInt64() < 8 ||
                item["package_kb"].asUInt64() > 1024 * 1024) {
                error = where + ": \"package_kb\" must be a whole number from 8 to 1048576";
                return false;
            }
            fullBytes = item["package_kb"].asUInt64() * 1024;
        }

        std::string json;
        // Keys are rebuilt in getMemberNames order, which need not match the file's order.
        // package_kb is left out of the stored text.
        for (const std::string& key : item.getMemberNames()) {
            if (key == "package_kb") continue;
            json += json.empty() ? "{" : ",";
            appendJsonString(json, key, escape);
            json += ":";
            const Json::Value& value = item[key];
            if (value.isString())
                appendJsonString(json, value.asString(), escape);
            else
                json += Json::writeString(writer, value);
        }
        record.json = json.empty() ? "{}" : json + "}";

        // A set's first record decides availability, and only a download_unavailable of "0" or 0
        // makes it available. A later record's package_kb still updates the size.
        auto found = catalogue.sets.find(record.setId);
        if (found == catalogue.sets.end()) {
            const bool available =
                valueText(item["download_unavailable"], unavailableText) && unavailableText == "0";
            catalogue.sets[record.setId] = CatalogueSet{available, fullBytes};
        } else if (item.isMember("package_kb")) {
            found->second.fullBytes = fullBytes;
        }
        catalogue.records.push_back(std::move(record));
    }
    // Records with equal dates keep their file order.
    sortRecords(catalogue);
    return true;
}

bool writeCatalogue(const Catalogue& catalogue, const std::string& path, std::string& error) {
    std::string text = "[";
    for (size_t i = 0; i < catalogue.records.size(); ++i)
        text += (i ? ",\n" : "\n") + catalogue.records[i].json;
    text += "\n]\n";
    return writeFileAtomically(path, text, error);
}

std::string cataloguePage(const Catalogue& catalogue, const PageQuery& query, size_t pageSize) {
    // This finds the first record at or after since, which relies on records being sorted by
    // approvedAt.
    auto it =
        std::lower_bound(catalogue.records.begin(), catalogue.records.end(), query.since,
                         [](const CatalogueRecord& record, int64_t at) { return record.approvedAt < at; });
    uint64_t beatmapId = 0;
    // An unparseable beatmap id answers with an empty page.
    if (query.byBeatmap && !parseWhole(query.beatmapId, beatmapId)) return "[]";
    std::string body = "[";
    size_t count = 0;
    // pageSize counts only records that pass the filters, so a page of 0 gives "[]".
    for (; it != catalogue.records.end() && count < pageSize; ++it) {
        // A negative mode means any mode.
        if (query.mode >= 0 && it->mode != query.mode) continue;
        // Records without a beatmap id never match a beatmap query.
        if (query.byBeatmap && (it->beatmapId == 0 || it->beatmapId != beatmapId)) continue;
        if (query.byMapper && !userMatches(query.mapper, it->creator, it->creatorId)) continue;
        if (count++) body += ",";
        body += it->json;
    }
    return body + "]";
}

std::vector<uint32_t> missingSets(const Catalogue& catalogue, unsigned percent, uint64_t seed) {
    // Rank the available sets by a hash of (set, seed) and take the first share of them: the same sets for
    // the same seed, unrelated ones for another, and exactly the share asked for, even in a small catalogue.
    std::vector<std::pair<uint64_t, uint32_t>> ranked;
    // Only available sets are ranked, so unavailable ones are never reported missing.
    for (const auto& set : catalogue.sets) {
        if (!set.second.available) continue;
        Random hash{seed ^ (static_cast<uint64_t>(set.first) * 0xD6E8FEB86659FD93ull)};
        ranked.emplace_back(hash.next(), set.first);
    }
    // The percent is capped at 100 and the count rounded to nearest: 10 sets at 25% gives (250 +
    // 50) / 100 = 3.
    size_t count = (ranked.size() * std::min(percent, 100u) + 50) / 100;
    // Any nonzero percent takes at least one set when one exists: 10 sets at 4% rounds to 0 and
    // becomes 1.
    if (percent > 0 && count == 0) count = std::min<size_t>(1, ranked.size());
    // Sets are ordered by hash, with set id breaking ties.
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(count), ranked.end());
    std::vector<uint32_t> missing;
    for (size_t i = 0; i < count; ++i)
        missing.push_back(ranked[i].second);
    // The chosen ids come back ascending, not in hash order.
    std::sort(missing.begin(), missing.end());
    return missing;
}
