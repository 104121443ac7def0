// The Songs folder the game really uses: the BeatmapDirectory setting of its per-user settings
// file (osu!.<user name>.cfg in the install folder), checked and turned into a folder this process
// opens. Reads files, writes none; a value that cannot be used leaves the game's default Songs.
// Threads: any (no shared state; resolveSongsFolder prints one line on stdout).
#pragma once

#include <string>
#include <string_view>
#include <vector>

// Limits on what is read: a bigger file is not read at all, a longer line is skipped.
constexpr size_t largestConfigFile = 1u << 20;
constexpr size_t longestConfigLine = 4096;

// The settings file's name for `user` among `names` (the install folder's entries): the exact
// name first, then one that differs from it only in ASCII letter case (the smallest such name,
// byte by byte, when there are several). Empty when there is none, and for a user name that is
// empty or holds a path separator, which would step out of the folder.
std::string pickConfigFileName(const std::vector<std::string>& names, const std::string& user);

enum class ConfigLineStatus {
    found,   // `value` holds the value, trimmed (possibly empty)
    missing, // no BeatmapDirectory line
    tooLong, // the only BeatmapDirectory lines were longer than longestConfigLine, and skipped
};
struct ConfigLine {
    ConfigLineStatus status = ConfigLineStatus::missing;
    std::string value;
};

// The first BeatmapDirectory line of the settings text: lines "Key = Value", the key compared
// without ASCII case, the value everything after the first "=", spaces, tabs and CR trimmed.
ConfigLine findBeatmapDirectory(std::string_view text);

enum class SongsValueKind {
    empty,             // nothing set: the game's default Songs
    absolute,          // "D:\osu!\Songs" (backslashes or slashes)
    relative,          // "Songs", "My maps\Songs": below the install folder
    dotComponent,      // a component "." or "..", or only dots and spaces (Windows drops those)
    networkOrDevice,   // "\\server\share", "\\?\...", "\\.\...", "//..."
    driveRelative,     // "D:Songs", or "\Songs" (the current drive's root)
    driveRoot,         // "D:\" alone: a whole drive
    controlOrNotUtf8,  // control characters, or bytes that are not UTF-8
    forbiddenCharacter // : * ? " < > | where a Windows name cannot hold them
};

// What a BeatmapDirectory value names. Every kind after `relative` is refused.
SongsValueKind classifySongsValue(std::string_view value);

enum class SongsFolderSource {
    setting,        // the setting names an existing folder
    noSetting,      // no settings file, no BeatmapDirectory line, or an empty value
    fileUnreadable, // the settings file exists but cannot be read
    fileTooBig,     // bigger than largestConfigFile
    lineTooLong,    // the BeatmapDirectory line was skipped
    refused,        // an unsafe value (see SongsValueKind)
    driveNotMapped, // the Wine prefix has no link for the drive
    pathTooLong,    // the folder's path would not stay below 256 UTF-16 units
    notAFolder,     // nothing, or no folder, at that path
};

struct SongsFolderChoice {
    std::string folder; // the local Songs folder, without a trailing separator
    SongsFolderSource source = SongsFolderSource::noSetting;
    std::string message; // one English line saying why the default was used; empty when silent
};

// The whole rule for the user `user`: `installLocal` is the install folder this process opens
// (ending in the platform's separator), `installWindows` the same as the game names it ("C:\...\",
// may be empty when not known), `origin` where the registry that named it came from (the Wine
// prefix on Linux, empty on Windows).
SongsFolderChoice chooseSongsFolder(const std::string& installLocal, const std::string& installWindows,
                                    const std::string& origin, const std::string& user);

// chooseSongsFolder for the operating system's user; prints the message, if any, on stdout.
std::string resolveSongsFolder(const std::string& installLocal, const std::string& installWindows,
                               const std::string& origin);
