// What the running job shows: each slot's phase, set and counts, the tally, the status line and
// whether the job has ended. The job and its workers publish here; the window reads one snapshot
// a frame and formats its texts from it. Nothing here touches a widget.
// Threads: any; one mutex, held only while a field is copied in or the snapshot is copied out.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "job/slot_table.h"

enum class SlotPhase : uint8_t {
    idle,       // "空闲中……"
    named,      // the set is taken, nothing received yet
    progress,   // bytes arriving
    waiting,    // a mirror's rate limit: `wait` seconds
    completed,  // the package is in place
    skipped,    // the game holds it already
    failed,     // failed for good
    retryLater, // failed for a passing reason: kept for the second chance (`reason`)
    stopped,    // the job stopped before it was in place
};

struct SlotState {
    SlotPhase phase = SlotPhase::idle;
    std::string name;      // "<id> <artist> - <title>"
    int64_t received = 0;  // body bytes so far
    uint32_t expected = 0; // announced size; 0 while unknown
    int32_t wait = 0;      // seconds still to wait for a mirror
    std::string reason;    // retryLater: why
    std::string mirror;    // the package mirror in use (its short host); "" when none yet
};

struct JobTally {
    int32_t succeeded = 0;
    int32_t skipped = 0;
    int32_t failed = 0;
};

// How far the job is: the window opens the panel while `running`, and once `ended` removes the
// slot rows and offers the way home.
enum class JobPhase : uint8_t { none, running, ended };

struct JobSnapshot {
    JobPhase phase = JobPhase::none;
    uint64_t serial = 0;       // grows with every published change, so a reader can skip an unchanged frame
    uint64_t statusSerial = 0; // grows with every status text
    uint64_t jobNumber = 0;    // grows with every job begun (or refused at its start)
    bool panel = false;        // whether this job has slot rows to show (a refused start has none)
    std::string status;
    std::array<SlotState, downloadSlotCount> slots;
    JobTally tally;
};

// A new job: every slot idle, the tally zero, the status "准备开始下载……".
void openJobState();
// The job's end: the final status stays, the window offers the way home.
void endJobState();
// A job that could not even start: only `statusText` and the way home.
void refuseJobStart(const char* statusText);
// Back home: nothing left for the window to show.
void clearJobState();

#if defined(__GNUC__)
__attribute__((format(gnu_printf, 1, 2)))
#endif
void publishStatus(const char* format, ...);

void publishSlot(uint32_t slot, const SlotState& state);
// Only the counts and the wait of a slot in progress (the worker's 10 ms poll).
void publishSlotCounts(uint32_t slot, int64_t received, uint32_t expected, int32_t waitSeconds,
                       const std::string& mirror);

enum class TallyCounter : uint8_t { succeeded, skipped, failed };
void countInTally(TallyCounter counter);

JobSnapshot jobSnapshot();
JobTally jobTally();
std::string jobStatusText();
