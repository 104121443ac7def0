#include "pages/home_page.h"

#include <cstdio>
#include <mutex>

#include "job/job_request.h"
#include "job/job_start.h"
#include "job/job_state.h"
#include "job/lazer_handoff.h"
#include "pages/filter_page.h"
#include "pages/game_status.h"
#include "transfer/list_format.h"
#include "pages/selection.h"
#include "pages/wizard.h"
#include "platform/fs.h"
#include "settings/state_file.h"
#include "ui/text_field.h"

namespace {

const char16_t* const homeCaptions[4] = {u"Ranked日期", u"bp列表", u"指定麻婆", u"没了"};

} // namespace

void showHomePage() {
    // Held from the colour change until every id is stored: no click reaches a half-built page.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    uiContext->defaultButtonFill = UiColor{0.5f, 0.5f, 0.5f, 0.0f};
    uiContext->defaultButtonText = UiColor{1.0f, 1.0f, 1.0f, 0.0f};
    showOptions(homeCaptions, onModeChosen);
    showTargetChoice();
}

void enterHomePage(int, char**) {
    if (!findGameFolder()) return; // the not-found message stays on the status line
    showHomePage();
}

void onModeChosen(WidgetId, int32_t k, int32_t) {
    if (k < 0 || k > 3) return;
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    removeButton(actionButtonId);
    removeDateButtons();
    closeTextField();
    selection.mode = k;
    showMarker(k);
    showPrompt(k);
    if (k == 0) showYearPage();
    if (k == 1 || k == 2) showNameField();
}

void returnToHome(WidgetId, int32_t, int32_t) {
    clearJobState();
    clearPage();
    enterHomePage(); // discovery again, here on the main thread
}

JobRequest requestFromSelection() {
    JobRequest request;
    const int32_t mode = selection.mode >= 0 && selection.mode <= 2 ? selection.mode : 0;
    request.mode = static_cast<JobMode>(mode);
    request.ruleset = selection.ruleset;
    request.packageVariant = selection.packageVariant;
    request.userText = selection.userText;
    // The wizard offers the 31st of every month; the mirror knows only real dates.
    int32_t year = selection.year, month = selection.month, day = selection.day;
    rollOverMissingDay(year, month, day);
    char since[40];
    std::snprintf(since, sizeof since, "%d-%02d-%02d", year, month, day);
    request.since = since;
    request.songsFolder = songsFolder;
    request.gameFolder = gameFolder;
    // The settings' preset unless the filter page or the continue Button changed it.
    request.filter = chosenFilter();
    if (chosenTarget == GameTarget::lazer) {
        // Packages wait in the state folder until lazer takes them; its own folder is only read.
        const std::string& stateFolder = programStateFile().folder();
        request.target = GameTarget::lazer;
        request.songsFolder = lazerStagingFolder(stateFolder);
        request.gameFolder.clear();
        request.lazerDataFolder = lazerInstall.dataFolder;
        request.lazerCommand = lazerInstall.command;
        if (!stateFolder.empty()) request.lazerIndexCache = stateFolder + pathSeparator + "lazer-index.bin";
    }
    return request;
}

void startChosenJob(WidgetId, int32_t, int32_t) {
    const JobRequest request = requestFromSelection();
    clearPage();
    startJob(request);
}
