#include "game/game_folder.h"

#include "game/game_config.h"
#include "platform/log.h"
#include "platform/utf.h"

namespace {

// The keys the game's installation writes, in the order they are tried; their default values name
// the game's executable.
struct GameKey {
    RegistryRoot root;
    const char* subKey;
};
const GameKey gameKeys[] = {
    {registryClassesRoot, "discord-367827983903490050\\DefaultIcon"},
    {registryClassesRoot, "osu\\DefaultIcon"},
    {registryClassesRoot, "osu!\\DefaultIcon"},
    {registryLocalMachine, "SOFTWARE\\Classes\\osu\\DefaultIcon"},
};

// A shorter value cannot name an executable inside a folder.
constexpr size_t shortestUsableValue = 10;
// Room of the buffer the Songs path is formed in, in UTF-16 code units with the NUL.
constexpr size_t songsPathUnits = 256;

// readRegistryString, also telling which registry the value came from.
std::string readRegistryText(RegistryRoot root, const std::string& subKey, const std::string& valueName,
                             std::string* origin) {
    RegistryValue value;
    if (!readRegistryValue(root, narrowToWide(subKey), narrowToWide(valueName), &value)) return std::string();
    *origin = value.origin;
    std::string result;
    if (value.type == registryString) {
        // A lone surrogate has no UTF-8 form; such a value names no folder this tool can open.
        if (value.read && !utf16ToUtf8(value.text, &result)) result.clear();
    } else if (value.type == registryNumber) {
        if (value.read) result = std::to_string(value.number);
    } else {
        logLine("%u", static_cast<unsigned>(value.type));
    }
    return result;
}

} // namespace

std::u16string narrowToWide(std::string_view text) {
    return utf8ToUtf16(text);
}

std::string readRegistryString(RegistryRoot root, const std::string& subKey, const std::string& valueName) {
    std::string origin;
    return readRegistryText(root, subKey, valueName, &origin);
}

std::string cutGameFolder(const std::string& value) {
    const size_t start = !value.empty() && value[0] == '"' ? 1 : 0;
    const size_t last = value.rfind('\\');
    if (last == std::string::npos || last < start) return std::string();
    return value.substr(start, last - start + 1);
}

GameInstall discoverGame() {
    GameInstall install;
    // No lock anywhere: the registry may take a while.
    std::string folder, windowsFolder, folderOrigin;
    for (const GameKey& key : gameKeys) {
        std::string origin;
        const std::string value = readRegistryText(key.root, key.subKey, "", &origin);
        if (value.size() < shortestUsableValue) continue;
        // A value without a backslash, a drive the prefix does not map, or a Songs path that does
        // not fit its buffer names no usable folder: try the next key.
        const std::string windows = cutGameFolder(value);
        const std::string local = localFolderOf(windows, origin);
        if (local.empty() || utf8ToUtf16(local + "Songs").size() >= songsPathUnits) continue;
        folder = local;
        windowsFolder = windows;
        folderOrigin = origin;
        break;
    }
    if (folder.empty()) return install;
    install.found = true;
    install.gameFolder = folder;
    install.songsFolder = resolveSongsFolder(folder, windowsFolder, folderOrigin);
    return install;
}
