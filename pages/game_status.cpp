#include "pages/game_status.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "game/game_folder.h"
#include "platform/fs.h"
#include "ui/text_format.h"

std::string gameFolder;
std::string songsFolder;
char16_t statusText[128];
WidgetId statusLabelId = 0;

namespace {

constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

} // namespace

bool findGameFolder() {
    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        uiContext->defaultLabelText = UiColor{0.0f, 0.0f, 0.0f, 0.0f};
        formatText(statusText, statusUnits, "%s", "查找osu路径……");
        if (statusLabelId == 0) statusLabelId = addLabel(20, 670, 30, statusText);
    }

    // No lock while reading: the registry may take a while.
    const GameInstall install = discoverGame();
    if (!install.found) {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        formatText(statusText, statusUnits, "%s",
                   "未找到osu!的注册表数据！请尝试重新安装osu!或尝试使用管理员权限运行");
        return false;
    }
    gameFolder = install.gameFolder;
    songsFolder = install.songsFolder;

    {
        // The separator at the end is the platform's, like every path this tool shows.
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        formatText(statusText, statusUnits, "检测到osu文件夹 %s%c 下载后的谱面将会保存到该目录下，请注意！",
                   songsFolder.c_str(), pathSeparator);
    }
    setCurrentDirectory(songsFolder); // nothing depends on it; a missing Songs folder is made by the job
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}
