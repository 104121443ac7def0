// The list requests of the user modes: a mapper's beatmaps, a player's best scores, and one
// beatmap's record, in the game's public API v1 shapes. Every value the player typed goes into the
// query percent-encoded; "type" says whether it is a name or a numeric id. Builds URLs only.
// Threads: any (pure functions).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// "id" when the text is one or more ASCII digits, else "string".
const char* userType(std::string_view text);

// <base>/ppy/get_beatmaps?u=<user>&type=<type>&m=<ruleset>, with &since=<day> when `since` is set.
std::string mapperPageUrl(const std::string& listBase, const std::string& user, int32_t ruleset,
                          const std::string& since);
// <base>/ppy/get_user_best?u=<user>&type=<type>&m=<ruleset>&limit=100
std::string userBestUrl(const std::string& listBase, const std::string& user, int32_t ruleset);
// <base>/ppy/get_beatmaps?b=<beatmap id>
std::string beatmapUrl(const std::string& listBase, const std::string& beatmapId);
