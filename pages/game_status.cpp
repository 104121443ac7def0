#include "pages/game_status.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "game/game_folder.h"
#include "platform/fs.h"
#include "settings/settings_file.h"
#include "settings/state_file.h"
#include "ui/text_format.h"

std::string gameFolder;
std::string songsFolder;
char16_t statusText[128];
WidgetId statusLabelId = 0;
LazerInstall lazerInstall;
GameTarget chosenTarget = GameTarget::stable;

namespace {

constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

// The line above the status line that says both games were found; shown only then.
char16_t choiceText[128];
WidgetId choiceLabelId = 0;
WidgetId targetButtonId = 0;
bool bothFound = false; // stable and lazer: the home page offers the choice

const char16_t* targetCaption(GameTarget target) {
    return target == GameTarget::lazer ? u"下载目标：osu!lazer" : u"下载目标：osu!stable";
}

// The status line for the chosen game; under uiLock.
void showTargetStatus() {
    if (chosenTarget == GameTarget::lazer)
        formatText(statusText, statusUnits, "检测到osu!lazer %s 下载后的谱面包将交给lazer导入，请注意！",
                   lazerInstall.dataFolder.c_str());
    else
        // The separator at the end is the platform's, like every path this tool shows.
        formatText(statusText, statusUnits, "检测到osu文件夹 %s%c 下载后的谱面将会保存到该目录下，请注意！",
                   songsFolder.c_str(), pathSeparator);
}

} // namespace

void showTargetChoice() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    if (!bothFound) return;
    if (choiceLabelId == 0) {
        formatText(choiceText, sizeof choiceText / sizeof choiceText[0], "%s",
                   "同时检测到osu!stable与osu!lazer，点击右上方的按钮选择下载目标");
        choiceLabelId = addLabel(20, 630, 30, choiceText);
    }
    if (targetButtonId == 0)
        targetButtonId = addButton(targetButtonX, targetButtonY, targetButtonW, targetButtonH,
                                   targetCaption(chosenTarget), onTargetToggled, 0);
}

bool findGameFolder() {
    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        uiContext->defaultLabelText = UiColor{0.0f, 0.0f, 0.0f, 0.0f};
        formatText(statusText, statusUnits, "%s", "查找osu路径……");
        if (statusLabelId == 0) statusLabelId = addLabel(20, 670, 30, statusText);
    }

    // No lock while reading: the registry and the folders may take a while.
    const GameInstall install = discoverGame();
    const LazerInstall lazer = findLazer(currentSettings(), processEnvironment());
    const bool haveLazer = !lazer.dataFolder.empty();
    std::string remembered;
    if (install.found && haveLazer) remembered = programStateFile().chosenGame();
    if (!install.found && !haveLazer) {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        formatText(statusText, statusUnits, "%s",
                   "未找到osu!的注册表数据！请尝试重新安装osu!或尝试使用管理员权限运行");
        return false;
    }
    gameFolder = install.found ? install.gameFolder : std::string();
    songsFolder = install.found ? install.songsFolder : std::string();
    lazerInstall = lazer;
    bothFound = install.found && haveLazer;
    if (!install.found)
        chosenTarget = GameTarget::lazer;
    else if (!haveLazer)
        chosenTarget = GameTarget::stable;
    else
        chosenTarget = remembered == "lazer" ? GameTarget::lazer : GameTarget::stable;

    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        showTargetStatus();
    }
    // Nothing depends on it; a missing Songs folder is made by the job.
    if (install.found) setCurrentDirectory(songsFolder);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return true;
}

void removeTargetChoice() {
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removeButton(targetButtonId);
    if (choiceLabelId != 0) {
        removeLabel(choiceLabelId);
        choiceLabelId = 0;
    }
}

void onTargetToggled(WidgetId, int32_t, int32_t) {
    chosenTarget = chosenTarget == GameTarget::lazer ? GameTarget::stable : GameTarget::lazer;
    {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        if (Button* button = findButton(targetButtonId)) button->caption = targetCaption(chosenTarget);
        showTargetStatus();
    }
    // No lock while the state file is written.
    programStateFile().setChosenGame(chosenTarget == GameTarget::lazer ? "lazer" : "stable");
}
