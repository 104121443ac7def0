// Game folder discovery: the registry lookup chain, the status line and the Songs folder.
// Threads: findGameFolder runs on the page thread at launch and on the main thread afterwards;
// statusText is written by any thread while it holds uiLock.
#pragma once

#include <string>
#include <string_view>

#include "platform/registry.h"
#include "ui/ui_context.h"

// The game's install folder (UTF-8, ending in the platform's path separator); empty at launch.
extern std::string gameFolder;
// The folder the game keeps its beatmaps in and packages go to (UTF-8, no separator at the end):
// the BeatmapDirectory of the player's settings file when it names a usable folder, else
// gameFolder + "Songs". Empty at launch.
extern std::string songsFolder;
// The status line's buffer (128 UTF-16 code units with the NUL); write it under uiLock.
extern char16_t statusText[128];
extern WidgetId statusLabelId;

// Finds the game and its songs folder, shows where packages go, and makes the songs folder the
// current directory. False: not found.
bool findGameFolder();

// UTF-8 text as UTF-16 (bytes that are not UTF-8 become U+FFFD).
std::u16string narrowToWide(std::string_view text);

// The value `valueName` (empty: the default value) of `subKey` below `root`, as UTF-8: a string's
// text or a 32-bit number's decimal digits. Empty when there is nothing usable, also for a string
// that has no UTF-8 form; a value of any other type (0: missing) prints its type on stdout.
std::string readRegistryString(RegistryRoot root, const std::string& subKey, const std::string& valueName);

// The install folder named by a registry value such as "C:\Games\osu!\osu!.exe",1: from after an
// opening quote through the last backslash. Empty when the value holds no backslash.
std::string cutGameFolder(const std::string& value);
