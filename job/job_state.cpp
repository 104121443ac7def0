#include "job/job_state.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::mutex stateLock;
JobSnapshot state; // stateLock

} // namespace

void openJobState() {
    std::lock_guard<std::mutex> lock(stateLock);
    state.phase = JobPhase::running;
    state.slots = {};
    ++state.jobNumber;
    state.panel = true;
    state.status = "准备开始下载……";
    ++state.statusSerial;
    ++state.serial;
}

void endJobState() {
    std::lock_guard<std::mutex> lock(stateLock);
    state.phase = JobPhase::ended;
    ++state.serial;
}

void refuseJobStart(const char* statusText) {
    std::lock_guard<std::mutex> lock(stateLock);
    state.phase = JobPhase::ended;
    state.slots = {};
    ++state.jobNumber;
    state.panel = false;
    state.status = statusText;
    ++state.statusSerial;
    ++state.serial;
}

void clearJobState() {
    std::lock_guard<std::mutex> lock(stateLock);
    state.phase = JobPhase::none;
    state.slots = {};
    ++state.serial;
}

void publishStatus(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line(text);
    std::lock_guard<std::mutex> lock(stateLock);
    state.status.swap(line);
    ++state.statusSerial;
    ++state.serial;
}

void publishSlot(uint32_t slot, const SlotState& slotState) {
    if (slot >= downloadSlotCount) return;
    SlotState copy = slotState;
    std::lock_guard<std::mutex> lock(stateLock);
    state.slots[slot] = std::move(copy);
    ++state.serial;
}

void publishSlotCounts(uint32_t slot, int64_t received, uint32_t expected, int32_t waitSeconds,
                       const std::string& mirror) {
    if (slot >= downloadSlotCount) return;
    std::lock_guard<std::mutex> lock(stateLock);
    SlotState& target = state.slots[slot];
    target.phase = waitSeconds > 0 ? SlotPhase::waiting : SlotPhase::progress;
    target.received = received;
    target.expected = expected;
    target.wait = waitSeconds;
    if (target.mirror != mirror) target.mirror = mirror;
    ++state.serial;
}

void countInTally(TallyCounter counter) {
    std::lock_guard<std::mutex> lock(stateLock);
    switch (counter) {
    case TallyCounter::succeeded:
        ++state.tally.succeeded;
        break;
    case TallyCounter::skipped:
        ++state.tally.skipped;
        break;
    case TallyCounter::failed:
        ++state.tally.failed;
        break;
    }
    ++state.serial;
}

JobSnapshot jobSnapshot() {
    std::lock_guard<std::mutex> lock(stateLock);
    return state;
}

JobTally jobTally() {
    std::lock_guard<std::mutex> lock(stateLock);
    return state.tally;
}

std::string jobStatusText() {
    std::lock_guard<std::mutex> lock(stateLock);
    return state.status;
}
