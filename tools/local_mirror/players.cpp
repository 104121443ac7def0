#include "local_mirror/players.h"

#include "local_mirror/file_write.h"
#include "local_mirror/json_text.h"
#include "local_mirror/mirror_random.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <utility>

namespace {

// The roster. Names carry what a query must encode and a comparison must keep: spaces, brackets,
// underscores, dashes, case; "727" is all digits, so only type=string finds it (without a type the
// service takes it for an id). `rulesets` says which rulesets a player has scores in (bit per mode).
struct RosterEntry {
    const char* name;
    uint64_t id;
    unsigned rulesets;
};
const RosterEntry roster[] = {
    {"Rin_Kaze", 2931754, 0xF},      {"night owl", 4788143, 0xF},
    {"[Tama]", 18263, 0xF},          {"-Kazu-", 9921137, 0xF},
    {"Mochi Daifuku", 3307592, 0xF}, {"blue_[sky]", 12044718, 0xF},
    {"Haru-chan", 651920, 0xF},      {"Tsuki no Usagi", 7734406, 0xF},
    {"Kobo", 2219853, 0x1},          {"x_Lumen_x", 15098231, 0xF},
    {"Akari [JP]", 5630187, 0xF},    {"Sora-7", 8806512, 0xF},
    {"Pico Pico", 1147730, 0x7},     {"NekoNeko", 3920046, 0xF},
    {"Vanta", 10471189, 0xF},        {"Ame_Furi", 6159374, 0xF},
    {"Hoshi [Kai]", 2675508, 0xF},   {"Kiri-Kiri", 13360927, 0xF},
    {"yume mi", 4402861, 0xF},       {"727", 8123456, 0xF},
};

// The first players of the roster have full lists wherever the ruleset has enough beatmaps.
constexpr size_t fullListPlayers = 4;
constexpr unsigned maxBest = 100;

const uint64_t modCombinations[] = {0, 0, 0, 8, 16, 24, 64, 72, 88, 576, 2, 1};

std::string thousandths(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llu.%03llu", static_cast<unsigned long long>(value / 1000),
                  static_cast<unsigned long long>(value % 1000));
    return text;
}

// osu!'s grades from the hit counts: all 300s is SS, then S, A, B, C and D by the share of 300s and misses;
// Hidden or Flashlight make SS and S silver.
const char* grade(uint64_t c300, uint64_t c100, uint64_t c50, uint64_t misses, uint64_t mods) {
    const uint64_t total = c300 + c100 + c50 + misses;
    const bool silver = (mods & (8 | 1024)) != 0;
    if (c300 == total) return silver ? "XH" : "X";
    if (c300 * 10 > total * 9 && c50 * 100 <= total && misses == 0) return silver ? "SH" : "S";
    if ((c300 * 10 > total * 8 && misses == 0) || c300 * 10 > total * 9) return "A";
    if ((c300 * 10 > total * 7 && misses == 0) || c300 * 10 > total * 8) return "B";
    return c300 * 10 > total * 6 ? "C" : "D";
}

class ScoreWriter {
  public:
    explicit ScoreWriter(bool asciiJson) : escape(asciiJson ? JsonEscape::Php : JsonEscape::Utf8) {}
    void add(const char* key, const std::string& value) {
        text += text.empty() ? "{" : ",";
        appendJsonString(text, key, escape);
        text += ":";
        appendJsonString(text, value, escape);
    }
    std::string finish() { return text + "}"; }

  private:
    JsonEscape escape;
    std::string text;
};

// One best score on `beatmapId`, set some time after `playableFrom`.
std::string scoreRecord(Random& random, uint64_t beatmapId, uint64_t scoreId, uint64_t userId,
                        int64_t playableFrom, uint64_t pp, bool asciiJson) {
    const uint64_t objects = 150 + random.below(1850);
    const uint64_t c100 = random.below(100) < 8 ? 0 : random.below(objects / 12 + 1);
    const uint64_t c50 = c100 ? random.below(c100 / 5 + 1) : 0;
    const uint64_t misses = random.below(100) < 55 ? 0 : 1 + random.below(8);
    const uint64_t c300 = objects - c100 - c50 - misses;
    const uint64_t fullCombo = objects + objects * random.below(60) / 100;
    const bool perfect = misses == 0 && random.below(100) < 60;
    const uint64_t maxCombo = perfect  ? fullCombo
                              : misses ? 1 + random.below(fullCombo - 1)
                                       : fullCombo - 1 - random.below(fullCombo / 10);
    const uint64_t mods = modCombinations[random.below(sizeof modCombinations / sizeof modCombinations[0])];

    ScoreWriter record(asciiJson);
    record.add("beatmap_id", std::to_string(beatmapId));
    record.add("score_id", std::to_string(scoreId));
    record.add("score", std::to_string(1000000 + random.below(120000000)));
    record.add("maxcombo", std::to_string(maxCombo));
    record.add("count50", std::to_string(c50));
    record.add("count100", std::to_string(c100));
    record.add("count300", std::to_string(c300));
    record.add("countmiss", std::to_string(misses));
    record.add("countkatu", std::to_string(c100 ? random.below(c100 / 3 + 1) : 0));
    record.add("countgeki", std::to_string(random.below(c300 / 4 + 1)));
    record.add("perfect", perfect ? "1" : "0");
    record.add("enabled_mods", std::to_string(mods));
    record.add("user_id", std::to_string(userId));
    record.add("date", formatDateTime(playableFrom + static_cast<int64_t>(random.below(2 * 365 * 86400))));
    record.add("rank", grade(c300, c100, c50, misses, mods));
    record.add("pp", thousandths(pp));
    record.add("replay_available", random.below(100) < 30 ? "1" : "0");
    return record.finish();
}

} // namespace

std::vector<Player> generatePlayers(const Catalogue& catalogue, uint64_t seed, bool asciiJson) {
    // Each ruleset's beatmaps, each id once, and every id the catalogue has, so that the scores meant to be
    // on unknown beatmaps really are.
    std::vector<const CatalogueRecord*> byMode[4];
    std::set<uint64_t> known;
    uint64_t highest = 0;
    for (const CatalogueRecord& record : catalogue.records) {
        if (record.beatmapId == 0 || !known.insert(record.beatmapId).second) continue;
        highest = std::max(highest, record.beatmapId);
        if (record.mode >= 0 && record.mode < 4) byMode[record.mode].push_back(&record);
    }
    const int64_t earliest = catalogue.records.empty() ? 16071 * 86400 : catalogue.records.front().approvedAt;

    std::vector<Player> players;
    uint64_t nextScoreId = 1000000000 + seed % 1000000;
    for (size_t index = 0; index < sizeof roster / sizeof roster[0]; ++index) {
        Player player;
        player.name = roster[index].name;
        player.id = roster[index].id;
        for (int mode = 0; mode < 4; ++mode) {
            // A stream per player and ruleset: one list does not shift when another changes.
            Random random{seed * 0xA0761D6478BD642Full ^
                          (index * 4 + static_cast<uint64_t>(mode) + 1) * 0xE7037ED1A0B428DBull};
            if (!(roster[index].rulesets & (1u << mode))) continue;
            const unsigned wanted =
                index < fullListPlayers ? maxBest : 5 + static_cast<unsigned>(random.below(maxBest - 4));
            const unsigned unknown = 1 + static_cast<unsigned>(random.below(3));

            // Distinct beatmaps of the ruleset, by a partial shuffle, then the unknown ids.
            std::vector<const CatalogueRecord*> pool = byMode[mode];
            const size_t fromCatalogue = std::min<size_t>(wanted - unknown, pool.size());
            std::vector<std::pair<uint64_t, const CatalogueRecord*>> chosen;
            for (size_t i = 0; i < fromCatalogue; ++i) {
                std::swap(pool[i], pool[i + random.below(pool.size() - i)]);
                chosen.emplace_back(pool[i]->beatmapId, pool[i]);
            }
            std::set<uint64_t> unknownIds;
            while (unknownIds.size() < unknown) {
                const uint64_t id = highest + 1 + random.below(500000);
                if (!known.count(id) && unknownIds.insert(id).second) chosen.emplace_back(id, nullptr);
            }
            // Where each lands in the pp order is random too.
            for (size_t i = chosen.size(); i > 1; --i)
                std::swap(chosen[i - 1], chosen[random.below(i)]);

            // Strictly falling pp, so the order is never a tie.
            uint64_t pp = (60 + random.below(740)) * 1000 + random.below(1000);
            for (const auto& entry : chosen) {
                const int64_t from = entry.second ? entry.second->approvedAt : earliest;
                player.best[mode].push_back(
                    PlayerScore{entry.first, scoreRecord(random, entry.first, nextScoreId++, player.id, from,
                                                         pp, asciiJson)});
                pp -= 1 + pp * random.below(60) / 1000;
            }
        }
        players.push_back(std::move(player));
    }
    return players;
}

std::string userBestPage(const std::vector<Player>& players, const UserQuery& query, int mode, size_t limit) {
    if (mode < 0 || mode > 3) return "[]";
    for (const Player& player : players) {
        if (!userMatches(query, player.name, player.id)) continue;
        std::string body = "[";
        const std::vector<PlayerScore>& best = player.best[mode];
        for (size_t i = 0; i < best.size() && i < limit; ++i)
            body += (i ? "," : "") + best[i].json;
        return body + "]";
    }
    return "[]";
}

bool writePlayers(const std::vector<Player>& players, const std::string& path, bool asciiJson,
                  std::string& error) {
    const JsonEscape escape = asciiJson ? JsonEscape::Php : JsonEscape::Utf8;
    std::string text = "[";
    for (size_t i = 0; i < players.size(); ++i) {
        const Player& player = players[i];
        text += (i ? ",\n" : "\n") + std::string("{\"name\":") + jsonString(player.name, escape) +
                ",\"id\":" + std::to_string(player.id) + ",\"best\":{";
        for (int mode = 0; mode < 4; ++mode) {
            text += (mode ? ",\"" : "\"") + std::to_string(mode) + "\":[";
            for (size_t k = 0; k < player.best[mode].size(); ++k)
                text += (k ? "," : "") + player.best[mode][k].json;
            text += "]";
        }
        text += "}}";
    }
    text += "\n]\n";
    return writeFileAtomically(path, text, error);
}
