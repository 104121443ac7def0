// The status line at the bottom of the window, and what the window knows of the game: discovery
// as the home page shows it ("查找osu路径……", where packages go, or that nothing was found).
// Threads: findGameFolder runs on the page thread at launch and on the main thread afterwards;
// statusText is written by any thread while it holds uiLock.
#pragma once

#include <string>

#include "ui/ui_context.h"

// The game's install folder (UTF-8, ending in the platform's path separator); empty at launch.
extern std::string gameFolder;
// The folder packages go to (UTF-8, no separator at the end); empty at launch.
extern std::string songsFolder;
// The status line's buffer (128 UTF-16 code units with the NUL); write it under uiLock.
extern char16_t statusText[128];
extern WidgetId statusLabelId;

// Finds the game and its songs folder, shows where packages go, and makes the songs folder the
// current directory when it exists. False: not found.
bool findGameFolder();
