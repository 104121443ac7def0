/*
 * Keeps the download panel's widgets in step with the job's published snapshot. syncDownloadPanel
 * compares the snapshot's serials, slot states and tally with what the panel last drew, formats
 * only the differences outside uiLock, then under the lock opens or closes the rows, copies text
 * and bars, and on the job's end removes the rows and shows the return Button. openRows and
 * closeRows add and remove each slot's label and adjuster, which read the panel's own buffers, so
 * those buffers must stay valid while the rows exist.
 */
#include "pages/download_panel.h"

#include <algorithm>
#include <mutex>

#include "pages/game_status.h"
#include "pages/home_page.h"
#include "pages/status_lines.h"
#include "pages/wizard.h"
#include "platform/utf.h"
#include "ui/text_format.h"

DownloadPanel downloadPanel;

namespace {

constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

// Copies at most N-1 units and always terminates, so a 300-unit line into a 256-unit slot buffer
// keeps 255 units and the NUL.
template <size_t N> void copyText(char16_t (&target)[N], const std::u16string& text) {
    const size_t units = std::min(text.size(), N - 1);
    std::copy(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(units), target);
    target[units] = 0;
}

// A slot line is reformatted only when one of these fields differs from what the panel last
// showed.
bool sameSlot(const SlotState& a, const SlotState& b) {
    return a.phase == b.phase && a.received == b.received && a.expected == b.expected && a.wait == b.wait &&
           a.name == b.name && a.reason == b.reason && a.mirror == b.mirror;
}

bool sameTally(const JobTally& a, const JobTally& b) {
    return a.succeeded == b.succeeded && a.skipped == b.skipped && a.failed == b.failed;
}

// Caller holds uiLock.
void openRows(DownloadPanel* panel) {
    addLabel(20, 700, 30, panel->tallyText);
    for (int k = 0; k < downloadSlotCount; ++k) {
        // Each row starts from the empty slot state's text and an empty bar before the widgets
        // that read these buffers are added.
        copyText(panel->slotTexts[k], slotLineText(SlotState{}));
        panel->slotBars[k] = 0.0f;
        panel->slotLabelIds[k] = addLabel(20, 20 + 60 * k, 24, panel->slotTexts[k]);
        panel->slotAdjusterIds[k] = addAdjuster(20, 30 + 60 * k, 600, &panel->slotBars[k]);
    }
    panel->open = true;
}

// Caller holds uiLock.
void closeRows(DownloadPanel* panel) {
    for (int k = 0; k < downloadSlotCount; ++k) {
        removeLabel(panel->slotLabelIds[k]);
        removeAdjuster(panel->slotAdjusterIds[k]);
        panel->slotLabelIds[k] = 0;
        panel->slotAdjusterIds[k] = 0;
    }
    panel->open = false;
}

} // namespace

void syncDownloadPanel() {
    DownloadPanel* panel = &downloadPanel;
    const JobSnapshot snapshot = jobSnapshot();
    // Nothing published since the last call: every widget stays as it is and nothing is formatted.
    if (snapshot.serial == panel->lastSerial) return;

    // Only what changed since the last frame is formatted, and before the lock: the frame waits
    // for none of it. A new job's rows are written whole.
    const bool newJob = snapshot.phase != JobPhase::none && snapshot.jobNumber != panel->lastJob;
    bool changed[downloadSlotCount];
    std::u16string lines[downloadSlotCount];
    for (int k = 0; k < downloadSlotCount; ++k) {
        changed[k] = newJob || !sameSlot(snapshot.slots[k], panel->shownSlots[k]);
        if (changed[k]) lines[k] = slotLineText(snapshot.slots[k]);
    }
    const bool tallyChanged = newJob || !sameTally(snapshot.tally, panel->shownTally);
    const std::u16string tally = tallyChanged ? tallyLineText(snapshot.tally) : std::u16string();
    // The status line is copied only for a new status serial, and never while no job is published.
    const bool newStatus =
        snapshot.statusSerial != panel->lastStatusSerial && snapshot.phase != JobPhase::none;
    std::u16string status;
    if (newStatus) {
        char16_t text[statusUnits] = {};
        formatText(text, statusUnits, "%s", snapshot.status.c_str());
        status = text;
    }

    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    if (newJob) {
        // A job begun since the last frame (perhaps already over): its own rows.
        if (panel->open) closeRows(panel);
        // When the snapshot asks for no panel, open stays false, so the slot loop below is skipped
        // for this job.
        if (snapshot.panel) openRows(panel);
        panel->lastJob = snapshot.jobNumber;
        panel->endShown = false;
    }
    if (newStatus) copyText(statusText, status);
    if (panel->open) {
        for (int k = 0; k < downloadSlotCount; ++k) {
            if (!changed[k]) continue;
            copyText(panel->slotTexts[k], lines[k]);
            // slotBarValue receives the bar's current value along with the slot state.
            panel->slotBars[k] = slotBarValue(snapshot.slots[k], panel->slotBars[k]);
            panel->shownSlots[k] = snapshot.slots[k];
        }
    }
    // The tally is written only for a published job with a panel; otherwise shownTally keeps its
    // old value, so the tally still counts as changed on a later call.
    if (tallyChanged && snapshot.phase != JobPhase::none && snapshot.panel) {
        copyText(panel->tallyText, tally);
        panel->shownTally = snapshot.tally;
    }
    // endShown keeps later snapshots that still say ended from adding a second return Button; only
    // a new job resets it.
    if (snapshot.phase == JobPhase::ended && !panel->endShown) {
        if (panel->open) closeRows(panel);
        showReturnButton(returnToHome);
        panel->endShown = true;
    }
    // Stored last, after every widget has been brought to this snapshot, so the early return at
    // the top skips only work already done.
    panel->lastSerial = snapshot.serial;
    panel->lastStatusSerial = snapshot.statusSerial;
}

void showReturnButton(WidgetCallback onReturn) {
    // Under uiLock until the id is stored, so that no click reaches the Button before the page
    // variable names it.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    actionButtonId = addButton(275, 300, 200, 100, u"-》返回主页-《", onReturn, 0);
}

std::string shownSlotLine(int slot) {
    // An index outside 0..downloadSlotCount-1 yields an empty string instead of reading past the
    // buffers.
    if (slot < 0 || slot >= downloadSlotCount) return std::string();
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    return utf16ToUtf8(downloadPanel.slotTexts[slot]);
}
