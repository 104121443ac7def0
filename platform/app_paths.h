// Where the program keeps its own files: the settings file it reads and the folder for what it
// remembers between runs. Finds the places only; reading and writing them is settings/' job.
// Threads: any.
#pragma once

#include <string>

// The settings file. Windows: VantorMapsDownloader.json beside the program when that file exists,
// else %APPDATA%\VantorMapsDownloader\settings.json. Linux: $XDG_CONFIG_HOME (only when absolute,
// else ~/.config)/vantor-maps-downloader/settings.json. Empty when no such place can be named.
std::string appSettingsFilePath();

// The state folder, without a trailing separator; it may not exist yet. Windows:
// %APPDATA%\VantorMapsDownloader. Linux: $XDG_STATE_HOME (only when absolute, else
// ~/.local/state)/vantor-maps-downloader. Empty when no such place can be named.
std::string appStateFolder();

// Makes the folder and any missing parents. True when the folder exists afterwards.
bool makeDirectories(const std::string& path);
