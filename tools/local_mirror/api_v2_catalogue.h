// The catalogue and the players as the site's API v2 shows them: beatmap sets with their beatmaps, users
// (players and mappers), and the answers of the search, user and best-scores calls, cut from the same data
// as the v1 lists so that a job over either gives the same sets. It knows nothing of HTTP or tokens.
// Threads: build it on one thread, then any number may read it.
#pragma once

#include "local_mirror/catalogue.h"
#include "local_mirror/players.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct V2Beatmap {
    uint64_t id = 0;
    int mode = 0;
    double stars = 0;
    int64_t totalLength = 0;
    double cs = 0;
    std::string version;
};

struct V2Set {
    uint32_t id = 0;
    int64_t rankedAt = 0; // the first record's approved_date
    int ranked = 1;       // the v1 "approved" value: 4 loved, 3 qualified, 2 approved, 1 ranked, ...
    std::string artist, artistUnicode, title, titleUnicode, creator;
    uint64_t userId = 0;
    bool video = false, storyboard = false, downloadDisabled = false;
    std::vector<V2Beatmap> beatmaps;
};

struct V2User {
    std::string name;
    uint64_t id = 0;
    int playmode = 0;
};

struct ApiV2Catalogue {
    std::vector<V2Set> sets;                      // ranked date, then id, ascending
    std::map<uint64_t, size_t> setOfBeatmap;      // beatmap id -> index in sets
    std::vector<V2User> users;                    // the players, then the mappers
    const std::vector<Player>* players = nullptr; // their best scores
};

void buildApiV2Catalogue(const Catalogue& catalogue, const std::vector<Player>& players, ApiV2Catalogue& v2);

// The parameters a call reads; a missing one is empty.
struct V2Params {
    std::string q, s, m, sort, cursor; // beatmapsets/search
    std::string key, mode, limit, offset;
};

// Each gives the HTTP status and the JSON body.
int searchBeatmapsets(const ApiV2Catalogue& v2, const V2Params& params, std::string& body);
// users/{user}[/{mode}]; `mode` may be empty.
int lookUpUser(const ApiV2Catalogue& v2, const std::string& user, const std::string& mode,
               const V2Params& params, std::string& body);
// users/{id}/scores/best.
int userBestScores(const ApiV2Catalogue& v2, const std::string& userId, const V2Params& params,
                   std::string& body);
