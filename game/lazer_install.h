// Finding osu!lazer: its data folder (the default places or the settings, moved by storage.ini,
// taken only when it holds client.realm) and the command that starts it. Reads a few small files
// and asks nothing of the game; never writes into its folder.
// Threads: any (no shared state).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings_file.h"

// The file that marks a folder as lazer's data folder, and the one that can move it elsewhere.
extern const char lazerRealmFileName[];   // "client.realm"
extern const char lazerStorageFileName[]; // "storage.ini"

// The folder storage.ini's `FullPath = ...` line names (the value trimmed of spaces; a byte-order
// mark and \r\n endings allowed); nullopt when there is no such line or its value is empty.
std::optional<std::string> storageIniFullPath(std::string_view text);

// The data folder that `folder` leads to: the folder storage.ini there names, when it has one,
// else `folder` itself; nullopt when that folder holds no client.realm.
std::optional<std::string> lazerDataFolderAt(const std::string& folder);

// `command` split into words on spaces and tabs (no quotes, no shell): "flatpak run sh.ppy.osu"
// is three words. Empty when there is no word.
std::vector<std::string> splitCommandWords(std::string_view command);

struct LazerInstall {
    std::string dataFolder;           // empty: none found
    std::vector<std::string> command; // the program and its leading arguments; empty: none found
    // One line each, for the log: a folder or program the settings named that was not taken, and why.
    std::vector<std::string> notes;
};

// Looks for lazer. The data folder: `settings.lazerDataFolder` when set (and it alone), else the
// first of platform/program_places.h's default folders that leads to a data folder. The command:
// `settings.lazerCommand` when set (its first word is not checked: "flatpak" is found by the
// system), else the installer's program when it is a file, else the first of lazer's names on
// PATH. The environment gives the default places and PATH.
LazerInstall findLazer(const SettingsValues& settings, const EnvironmentLookup& environment);
