// Where osu!lazer lives by default on this system, and the search of PATH for a program, each
// named from the environment it is given so that tests can hand in one of their own. Decides
// nothing about which folder is the game's (game/lazer_install.h does) and starts nothing.
// Threads: any (no shared state; the callbacks are the caller's).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The value of an environment variable, or nullopt when it is not set (the same shape as
// settings/settings_file.h's EnvironmentLookup).
using EnvironmentValue = std::function<std::optional<std::string>(const char* name)>;

// The folders lazer keeps its data in by default, the most likely first; an empty or relative
// variable is treated as unset. Linux: $XDG_DATA_HOME/osu (else $HOME/.local/share/osu), then the
// Flatpak's $HOME/.var/app/sh.ppy.osu/data/osu. Windows: %APPDATA%\osu.
std::vector<std::string> lazerDefaultDataFolders(const EnvironmentValue& environment);

// Where lazer's installer puts the game: %LOCALAPPDATA%\osulazer\current\osu!.exe on Windows.
// Empty on Linux, where the AppImage may be anywhere.
std::string lazerInstalledProgram(const EnvironmentValue& environment);

// The names lazer goes by on PATH: "osu-lazer" and "osu!" on Linux (packagers' wrappers); none
// on Windows, where the installer does not touch PATH.
std::vector<std::string> lazerProgramNames();

// The first `folder/name` over the folders of $PATH (':' between them; ';' on Windows, where
// "name.exe" is tried too when `name` has no extension) for which `isProgram` holds. Empty
// folders and relative ones are skipped: a program is never taken from the current folder.
// Empty when none is found.
std::string findProgramOnPath(const std::string& name, const EnvironmentValue& environment,
                              const std::function<bool(const std::string& path)>& isProgram);

// True when `path` is a file this process may run (Linux: a regular file with execute rights;
// Windows: a file).
bool isProgramFile(const std::string& path);
