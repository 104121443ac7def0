// What a job is asked to do, built once by the pages and handed to the job: the mode, the
// ruleset, the package variant, which sets it takes, where it starts and where its packages go.
// The job and its transfers take everything from it; nothing below the window reads the wizard's
// choices.
// Threads: built on the main thread, copied into the job before its thread starts; read-only after.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/filter_settings.h"

enum class JobMode : int32_t { rankedDate = 0, best = 1, mapper = 2 };

// Which game a job fills: stable's songs folder, or lazer through its staging folder.
enum class GameTarget : int32_t { stable = 0, lazer = 1 };

struct JobRequest {
    JobMode mode = JobMode::rankedDate;
    int32_t ruleset = 0;        // 0 osu!, 1 taiko, 2 catch, 3 mania
    int32_t packageVariant = 0; // 0 full, 1 no video, 2 mini, 3 mini as well
    std::string since;          // ranked-date job: "YYYY-MM-DD", a real date
    std::string userText;       // best and mapper jobs: the name or id the player typed
    std::string songsFolder;    // where packages go: an absolute path, no separator at the end
    std::string gameFolder;     // the install folder (ending in the separator; osu!.db); may be empty
    SetFilter filter;           // which sets are taken; the default takes every set

    // For lazer, songsFolder is the staging folder in the tool's state folder; the game's data
    // folder is only read, and the packages reach it through `lazerCommand`.
    GameTarget target = GameTarget::stable;
    std::string lazerDataFolder;           // holds client.realm and files/
    std::vector<std::string> lazerCommand; // the program and its leading arguments; may be empty
    std::string lazerIndexCache;           // the store index's cache file in the state folder
};
