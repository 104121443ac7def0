// The status line at the bottom of the window, and what the window knows of the game: discovery
// as the home page shows it ("查找osu路径……", where packages go, or that nothing was found), of
// stable and of osu!lazer, and which of them a job fills when both are there (a Button that
// toggles, remembered in the state file).
// Threads: findGameFolder runs on the page thread at launch and on the main thread afterwards;
// statusText is written by any thread while it holds uiLock.
#pragma once

#include <string>

#include "game/lazer_install.h"
#include "job/job_request.h"
#include "ui/ui_context.h"

// The game's install folder (UTF-8, ending in the platform's path separator); empty at launch.
extern std::string gameFolder;
// The folder packages go to (UTF-8, no separator at the end); empty at launch.
extern std::string songsFolder;
// The status line's buffer (128 UTF-16 code units with the NUL); write it under uiLock.
extern char16_t statusText[128];
extern WidgetId statusLabelId;

// What discovery found of osu!lazer (its data folder empty: none). Written by findGameFolder.
extern LazerInstall lazerInstall;
// The game a job fills: stable unless lazer alone was found, or both were and the player chose
// lazer (now or in an earlier run).
extern GameTarget chosenTarget;

// Finds stable and its songs folder and lazer, shows where packages go (and, with both, the
// Button that chooses), and makes the songs folder the current directory when it exists.
// False: neither was found.
bool findGameFolder();

// The choice's Button (in the Button colours now set) and the line above the status line, when
// discovery found both games; shown once, however often the home page is shown. Takes uiLock.
void showTargetChoice();
// The choice's Button and line, gone from the page (a job starts, another page opens).
void removeTargetChoice();
// WidgetCallback of the choice's Button: the other game, saved in the state file.
void onTargetToggled(WidgetId id, int32_t argument, int32_t mouseButton);

// Where the choice's Button is (it sits right of the four mode Buttons).
constexpr int32_t targetButtonX = 800, targetButtonY = 100, targetButtonW = 380, targetButtonH = 100;
