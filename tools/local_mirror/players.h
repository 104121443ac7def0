// The local mirror's players, for get_user_best: a fixed roster of names and ids whose best scores are
// drawn from the catalogue and the seed, each score kept as the JSON record the endpoint sends. It knows
// nothing of HTTP or faults.
// Threads: build them on one thread, then any number may read them.
#pragma once

#include "local_mirror/catalogue.h"

#include <cstdint>
#include <string>
#include <vector>

struct PlayerScore {
    uint64_t beatmapId = 0;
    std::string json; // the record exactly as get_user_best sends it
};

struct Player {
    std::string name;
    uint64_t id = 0;
    std::vector<PlayerScore> best[4]; // per ruleset, highest pp first, at most 100
};

// The same players for the same catalogue and seed. Scores are on distinct beatmaps of the ruleset's
// records (often several difficulties of one set), plus a few on beatmap ids the catalogue lacks.
std::vector<Player> generatePlayers(const Catalogue& catalogue, uint64_t seed, bool asciiJson);

// get_user_best's answer: the first `limit` scores in ruleset `mode` (0 to 3) of the player the query names,
// as a JSON array; "[]" when nobody has that name or id.
std::string userBestPage(const std::vector<Player>& players, const UserQuery& query, int mode, size_t limit);

// Writes the players as a JSON array, one player a line:
// {"name":...,"id":N,"best":{"0":[records],"1":[...],"2":[...],"3":[...]}}, the records as the endpoint
// sends them.
bool writePlayers(const std::vector<Player>& players, const std::string& path, bool asciiJson,
                  std::string& error);
