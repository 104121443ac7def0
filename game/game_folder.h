// Game folder discovery: the registry lookup chain and the songs folder, without any window: the
// home page shows what it found.
// Threads: any (no shared state).
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"

// What discovery found.
struct GameInstall {
    bool found = false;
    // The game's install folder (UTF-8, ending in the platform's path separator); empty when not found.
    std::string gameFolder;
    // The folder the game keeps its beatmaps in and packages go to (UTF-8, no separator at the end):
    // the BeatmapDirectory of the player's settings file when it names a usable folder, else
    // gameFolder + "Songs" (which a game never started may not have yet).
    std::string songsFolder;
};

// The registry lookup chain, then the songs folder. Never leaves raw registry text behind: when
// no value names a usable folder, nothing is found.
GameInstall discoverGame();

// UTF-8 text as UTF-16 (bytes that are not UTF-8 become U+FFFD).
std::u16string narrowToWide(std::string_view text);

// The value `valueName` (empty: the default value) of `subKey` below `root`, as UTF-8: a string's
// text or a 32-bit number's decimal digits. Empty when there is nothing usable, also for a string
// that has no UTF-8 form; a value of any other type (0: missing) prints its type on stdout.
std::string readRegistryString(RegistryRoot root, const std::string& subKey, const std::string& valueName);

// The install folder named by a registry value such as "C:\Games\osu!\osu!.exe",1: from after an
// opening quote through the last backslash. Empty when the value holds no backslash.
std::string cutGameFolder(const std::string& value);
