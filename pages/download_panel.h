// The download panel every job shows while it runs: one line and bar per slot, the tally below
// them, the job's status line, and the Button that leads home once the job has ended. It draws
// what the job publishes (job/job_state.h): the job itself never touches a widget.
// Threads: main only (syncDownloadPanel before each frame); tests may call it from their own
// thread while no frame is drawn. Every function takes uiLock itself.
#pragma once

#include <string>

#include "job/job_state.h"
#include "job/slot_table.h"
#include "ui/ui_context.h"

// What the panel shows, owned by the window: the widgets read these buffers.
struct DownloadPanel {
    WidgetId slotLabelIds[downloadSlotCount] = {};
    WidgetId slotAdjusterIds[downloadSlotCount] = {};
    char16_t slotTexts[downloadSlotCount][256] = {};
    float slotBars[downloadSlotCount] = {};
    char16_t tallyText[128] = {};
    SlotState shownSlots[downloadSlotCount]; // what slotTexts show, to format only what changed
    JobTally shownTally;
    bool open = false;
    uint64_t lastJob = 0;  // the job whose rows these are
    bool endShown = false; // whether that job's end has been drawn
    uint64_t lastSerial = 0;
    uint64_t lastStatusSerial = 0;
};

extern DownloadPanel downloadPanel;

// Reads the job's snapshot once and brings the panel up to date: opens the rows when a job has
// begun, copies the status, the slot lines, bars and tally, and once the job has ended writes the
// final tally, removes the rows and shows the return Button (`returnToHome`).
void syncDownloadPanel();

// The single Button "-》返回主页-《", kept in the wizard's action Button variable.
void showReturnButton(WidgetCallback onReturn);

// A slot's line as shown now, in UTF-8 (tests).
std::string shownSlotLine(int slot);
