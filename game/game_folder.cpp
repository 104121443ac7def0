#include "game/game_folder.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "game/game_config.h"
#include "platform/fs.h"
#include "platform/utf.h"
#include "ui/text_format.h"

std::string gameFolder;
std::string songsFolder;
char16_t statusText[128];
WidgetId statusLabelId = 0;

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
        std::printf("%u\n", static_cast<unsigned>(value.type));
        std::fflush(stdout);
    }
    return result;
}

constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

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

bool findGameFolder() {
    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        uiContext->defaultLabelText = UiColor{0.0f, 0.0f, 0.0f, 0.0f};
        formatText(statusText, statusUnits, "%s", "查找osu路径……");
        if (statusLabelId == 0) statusLabelId = addLabel(20, 670, 30, statusText);
    }

    // No lock while reading: the registry may take a while.
    std::string folder, windowsFolder, folderOrigin;
    for (const GameKey& key : gameKeys) {
        std::string origin;
        gameFolder = readRegistryText(key.root, key.subKey, "", &origin);
        if (gameFolder.size() < shortestUsableValue) continue;
        // A value without a backslash, a drive the prefix does not map, or a Songs path that does
        // not fit its buffer names no usable folder: try the next key.
        const std::string windows = cutGameFolder(gameFolder);
        const std::string local = localFolderOf(windows, origin);
        if (local.empty() || utf8ToUtf16(local + "Songs").size() >= songsPathUnits) continue;
        folder = local;
        windowsFolder = windows;
        folderOrigin = origin;
        break;
    }
    if (folder.empty()) {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        formatText(statusText, statusUnits, "%s",
                   "未找到osu!的注册表数据！请尝试重新安装osu!或尝试使用管理员权限运行");
        return false;
    }
    gameFolder = folder;
    songsFolder = resolveSongsFolder(folder, windowsFolder, folderOrigin);

    {
        // The separator at the end is the platform's, like every path this tool shows.
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        formatText(statusText, statusUnits, "检测到osu文件夹 %s%c 下载后的谱面将会保存到该目录下，请注意！",
                   songsFolder.c_str(), pathSeparator);
    }
    setCurrentDirectory(songsFolder); // a missing Songs folder is not reported
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}
