// The download panel every job shows while it runs: one line and bar per slot, the tally below
// them, the job's status line, the wait for the last downloads and the Button that ends the job.
// Does not fetch lists or start downloads: the jobs in listing/ do that.
// Threads: the job thread (showReturnButton also from a WidgetCallback); each function takes
// uiLock itself, only around its own change of the widgets.
#pragma once

#include "job/slot_table.h"
#include "ui/ui_context.h"

struct DownloadPanel {
    WidgetId slotLabelIds[downloadSlotCount];
    WidgetId slotAdjusterIds[downloadSlotCount];
};

// Formats into a local buffer first; only the copy into the status line happens under uiLock.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void showJobStatus(const char* format, ...);

// "准备开始下载……", the tally line, then a line and a bar for every slot.
void openDownloadPanel(DownloadPanel* panel);
// Shows "正在等待下载完成…… <free>/<slots>" until every slot is free again.
void waitForDownloads();
// The final tally, the slot rows removed, and the Button that leads home through `onReturn`.
void closeDownloadPanel(DownloadPanel* panel, WidgetCallback onReturn);
// The single Button "-》返回主页-《", kept in the wizard's action Button variable.
void showReturnButton(WidgetCallback onReturn);
