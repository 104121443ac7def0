/*
 * Works out the local Songs folder from the game's per-user settings file. It finds the file's
 * name in the install folder and reads the file, up to about 1 MiB. It takes the first
 * BeatmapDirectory line that fits and sorts its value into a kind. An absolute or relative value
 * is turned into a local path and a Windows path, whose lengths are checked, and the folder must
 * exist. Every other outcome keeps installLocal + "Songs". A silent outcome leaves the message
 * empty; one that explains the fallback sets it.
 */
#include "game/game_config.h"

#include <cstdio>

#include "game/text_lines.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "platform/registry.h"
#include "platform/user_name.h"
#include "platform/utf.h"

namespace {

// As the install folder's check: the path must fit a buffer of 256 UTF-16 units with its NUL.
constexpr size_t songsPathUnits = 256;
// How much of a value a message repeats.
constexpr size_t shownValueBytes = 200;

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Case is folded for ASCII letters only, so non-ASCII bytes must match exactly.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

bool isSeparator(char c) {
    return c == '\\' || c == '/';
}

bool isLetter(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The non-empty components of `path` (doubled and trailing separators name nothing on Windows).
std::vector<std::string_view> componentsOf(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    // The loop runs one past the end so that the last component is flushed: "a\\b\\" gives "a" and
    // "b", and "\\x" gives "x".
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        if (i > start) parts.push_back(path.substr(start, i - start));
        start = i + 1;
    }
    return parts;
}

// Separators go only between parts; an empty list gives "".
std::string joined(const std::vector<std::string_view>& parts, char separator) {
    std::string text;
    for (std::string_view part : parts) {
        if (!text.empty()) text.push_back(separator);
        text.append(part);
    }
    return text;
}

// Where the value's components start: after "X:\" for an absolute value, else at 0.
size_t componentStart(std::string_view value) {
    // "C:/x" counts as absolute. "C:" alone or "C:x" gives 0, which classifySongsValue reports as
    // driveRelative.
    return value.size() >= 3 && isLetter(value[0]) && value[1] == ':' && isSeparator(value[2]) ? 3 : 0;
}

bool hasControlOrNotUtf8(std::string_view value) {
    std::u16string units;
    // Text that fails UTF-16 conversion counts as not UTF-8.
    if (!utf8ToUtf16(value, &units)) return true;
    for (char16_t unit : units)
        if (unit < 0x20 || (unit >= 0x7f && unit <= 0x9f)) return true;
    return false;
}

// The value as a message may show it: control characters as '?', bytes that are not UTF-8 as
// U+FFFD, and cut at a character boundary when long.
std::string shownValue(std::string_view value) {
    std::string shown = utf16ToUtf8(utf8ToUtf16(value));
    for (char& c : shown)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    if (shown.size() > shownValueBytes) {
        shown.resize(utf8CutPoint(shown, shownValueBytes));
        shown += "...";
    }
    return shown;
}

const char* refusalText(SongsValueKind kind) {
    switch (kind) {
    case SongsValueKind::dotComponent:
        return "has a \".\" or \"..\" component; refused as unsafe";
    case SongsValueKind::networkOrDevice:
        return "is a network or device path; refused as unsafe";
    case SongsValueKind::driveRelative:
        return "is relative to a drive, not a full path; refused as unsafe";
    case SongsValueKind::driveRoot:
        return "is a whole drive; refused as unsafe";
    case SongsValueKind::controlOrNotUtf8:
        return "holds control characters or bytes that are not UTF-8; refused as unsafe";
    case SongsValueKind::forbiddenCharacter:
        return "holds a character a Windows path cannot hold; refused as unsafe";
    default:
        // Reached only for kinds that chooseSongsFolder does not send here.
        return "cannot be used";
    }
}

enum class ReadOutcome { read, missing, unreadable, tooBig };

ReadOutcome readConfigFile(const std::string& path, std::string* text) {
    FILE* file = openFile(path, "rb");
    // Missing and unreadable are kept apart so that a missing file stays silent, while a file that
    // exists but fails to open is reported.
    if (!file) return pathKind(path) == PathKind::missing ? ReadOutcome::missing : ReadOutcome::unreadable;
    text->clear();
    char chunk[65536];
    size_t got;
    // Reading stops once the size passes the limit, so a huge file is not read to its end. A file
    // of exactly 1 MiB is read; one byte more gives tooBig.
    while (text->size() <= largestConfigFile && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        text->append(chunk, got);
    // A read error is reported even when some text arrived, so partial text is never used.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) return ReadOutcome::unreadable;
    return text->size() > largestConfigFile ? ReadOutcome::tooBig : ReadOutcome::read;
}

// The settings file's name in the install folder, or empty.
std::string configFileNameIn(const std::string& installLocal, const std::string& user) {
    if (user.empty() || user.find_first_of("\\/") != std::string::npos) return std::string();
    const std::string exact = "osu!." + user + ".cfg";
    // The exact name is tried first, so the folder is listed only when it is absent, for example
    // when the name's case differs.
    if (pathKind(installLocal + exact) == PathKind::file) return exact;
    std::vector<std::string> names;
    // Only files are collected; a folder with a matching name is never picked.
    listFolder(installLocal, [&names](std::string_view name, bool isFolder) {
        if (!isFolder) names.emplace_back(name);
    });
    return pickConfigFileName(names, user);
}

SongsFolderChoice fallBack(SongsFolderChoice choice, SongsFolderSource source, const std::string& why) {
    choice.source = source;
    choice.message = "songs folder: " + why + "; using " + choice.folder;
    return choice;
}

} // namespace

std::string pickConfigFileName(const std::vector<std::string>& names, const std::string& user) {
    if (user.empty() || user.find_first_of("\\/") != std::string::npos) return std::string();
    const std::string exact = "osu!." + user + ".cfg";
    const std::string* best = nullptr;
    for (const std::string& name : names) {
        // An exact match wins at once, even when a case variant came earlier in the list.
        if (name == exact) return name;
        // The smallest case variant wins, so the result does not depend on listing order:
        // "osu!.Bob.cfg" beats "osu!.bob.cfg", since 'B' < 'b'.
        if (equalsIgnoringCase(name, exact) && (!best || name < *best)) best = &name;
    }
    return best ? *best : std::string();
}

ConfigLine findBeatmapDirectory(std::string_view text) {
    // The game writes the file without a byte order mark; an editor may have added one.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    ConfigLine result;
    KeyValueLine entry;
    for (size_t start = 0; nextKeyValueLine(text, &start, '=', &entry);) {
        if (!equalsIgnoringCase(entry.key, "BeatmapDirectory")) continue;
        // An overlong line is marked and the search goes on, so a later line that fits still wins;
        // tooLong remains only when no line fits.
        if (entry.line.size() > longestConfigLine) {
            result.status = ConfigLineStatus::tooLong;
            continue;
        }
        // The first line that fits is used; any later BeatmapDirectory lines are ignored.
        result.status = ConfigLineStatus::found;
        result.value = std::string(entry.value);
        return result;
    }
    return result;
}

SongsValueKind classifySongsValue(std::string_view value) {
    if (value.empty()) return SongsValueKind::empty;
    // Checked before any path test, so a value with controls or bad bytes is refused whatever its
    // form.
    if (hasControlOrNotUtf8(value)) return SongsValueKind::controlOrNotUtf8;
    if (isSeparator(value[0])) {
        // Two leading separators open every UNC and device form (\\server, \\?\, \\.\, //).
        return value.size() >= 2 && isSeparator(value[1]) ? SongsValueKind::networkOrDevice
                                                          : SongsValueKind::driveRelative;
    }
    const size_t start = componentStart(value);
    if (start == 0 && value.size() >= 2 && isLetter(value[0]) && value[1] == ':')
        return SongsValueKind::driveRelative;
    const std::string_view rest = value.substr(start);
    // Searched only after the drive prefix, so the colon of "D:\" does not count; "D:\a:b" is
    // refused.
    if (rest.find_first_of(":*?\"<>|") != std::string_view::npos) return SongsValueKind::forbiddenCharacter;
    const std::vector<std::string_view> parts = componentsOf(rest);
    for (std::string_view part : parts) {
        // Windows drops a name's trailing dots and spaces, so "...", ". ." and the like act as
        // "." or "..".
        size_t kept = part.size();
        // "a\\. .\\b": ". ." trims to nothing and is refused, while "x." keeps "x".
        while (kept > 0 && (part[kept - 1] == '.' || part[kept - 1] == ' '))
            --kept;
        if (kept == 0) return SongsValueKind::dotComponent;
    }
    if (start == 0) return parts.empty() ? SongsValueKind::empty : SongsValueKind::relative;
    // "D:\" or "D:\\\" names a whole drive.
    return parts.empty() ? SongsValueKind::driveRoot : SongsValueKind::absolute;
}

SongsFolderChoice chooseSongsFolder(const std::string& installLocal, const std::string& installWindows,
                                    const std::string& origin, const std::string& user) {
    SongsFolderChoice choice;
    // Returned unchanged and with no message for each silent case below.
    choice.folder = installLocal + "Songs";
    choice.source = SongsFolderSource::noSetting;

    const std::string fileName = configFileNameIn(installLocal, user);
    if (fileName.empty()) return choice;
    std::string text;
    switch (readConfigFile(installLocal + fileName, &text)) {
    case ReadOutcome::missing:
        return choice;
    case ReadOutcome::unreadable:
        return fallBack(choice, SongsFolderSource::fileUnreadable, fileName + " cannot be read");
    case ReadOutcome::tooBig:
        return fallBack(choice, SongsFolderSource::fileTooBig,
                        fileName + " is larger than 1 MiB and was not read");
    case ReadOutcome::read:
        break;
    }

    const ConfigLine line = findBeatmapDirectory(text);
    if (line.status == ConfigLineStatus::missing) return choice;
    if (line.status == ConfigLineStatus::tooLong)
        return fallBack(choice, SongsFolderSource::lineTooLong,
                        "the BeatmapDirectory line of " + fileName +
                            " is longer than 4096 bytes and was skipped");
    const std::string said = "BeatmapDirectory \"" + shownValue(line.value) + "\" in " + fileName;

    const SongsValueKind kind = classifySongsValue(line.value);
    std::string local, windows;
    // A value trimmed to nothing, or made only of separators' parts, keeps the default silently.
    if (kind == SongsValueKind::empty) return choice;
    if (kind == SongsValueKind::absolute) {
        const std::string_view value = line.value;
        const std::vector<std::string_view> parts = componentsOf(value.substr(componentStart(value)));
        // Rebuilt with single backslashes: "d:/osu!//Songs/" becomes "d:\osu!\Songs".
        windows = std::string(value.substr(0, 2)) + "\\" + joined(parts, '\\');
        local = localFolderOf(windows + "\\", origin);
        // An empty result means the prefix has no link for that drive.
        if (local.empty())
            return fallBack(choice, SongsFolderSource::driveNotMapped,
                            said + " is on drive " + windows.substr(0, 2) +
                                ", which the Wine prefix does not map");
        local.pop_back(); // the separator localFolderOf ends with
    } else if (kind == SongsValueKind::relative) {
        const std::vector<std::string_view> parts = componentsOf(line.value);
        // Placed under the install folder with the platform's separator. The Windows form is built
        // only when the install folder's Windows name is known; otherwise it stays empty and
        // passes the length check.
        local = installLocal + joined(parts, pathSeparator);
        if (!installWindows.empty()) windows = installWindows + joined(parts, '\\');
    } else {
        return fallBack(choice, SongsFolderSource::refused, said + " " + refusalText(kind));
    }

    // The limit of 256 includes the NUL, so both forms must be at most 255 units: 255 passes, 256
    // falls back.
    if (utf8ToUtf16(local).size() >= songsPathUnits || utf8ToUtf16(windows).size() >= songsPathUnits)
        return fallBack(choice, SongsFolderSource::pathTooLong,
                        said + " is too long (a path must stay below 256 UTF-16 units)");
    // Existence is checked last, only for a value that has passed every other test.
    if (pathKind(local) != PathKind::directory)
        return fallBack(choice, SongsFolderSource::notAFolder, said + " is not a folder");
    choice.folder = local;
    choice.source = SongsFolderSource::setting;
    return choice;
}

std::string resolveSongsFolder(const std::string& installLocal, const std::string& installWindows,
                               const std::string& origin) {
    // The operating system's user name enters here; chooseSongsFolder itself takes it as a
    // parameter.
    const SongsFolderChoice choice = chooseSongsFolder(installLocal, installWindows, origin, userName());
    if (!choice.message.empty()) logText(choice.message);
    return choice.folder;
}
