// Game folder discovery: the registry lookup chain, the status line and the Songs folder.
// Threads: findGameFolder runs on the page thread at launch and on the main thread afterwards;
// statusText is written by any thread while it holds uiLock.
#pragma once

#include <string>

#include "ui/ui_context.h"

// The game's install folder (UTF-8, ending in the platform's path separator); empty at launch.
extern std::string gameFolder;
// The status line's buffer (128 UTF-16 code units with the NUL); write it under uiLock.
extern char16_t statusText[128];
extern WidgetId statusLabelId;

// Finds the game, shows where packages go, makes Songs the current directory. False: not found.
bool findGameFolder();
