/*
 * Holds one JobSnapshot behind a mutex that every writer and reader takes: the job's lifecycle
 * calls set its phase, workers publish their slots and tally, and the window copies the whole
 * snapshot out. Each change bumps serial, and each new status text also bumps statusSerial, so a
 * reader can compare numbers instead of contents. openJobState or refuseJobStart begins a job and
 * bumps jobNumber; endJobState changes only the phase and leaves slots and status as they are;
 * clearJobState goes back to none.
 */
#include "job/job_state.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

// Never destroyed: detached workers may still publish while the process ends.
struct Published {
    std::mutex lock;
    JobSnapshot state; // lock
};
Published& published() {
    // Allocated once on first use and never deleted, so no destructor runs at exit while a
    // detached worker may still lock it.
    static Published* const instance = new Published();
    return *instance;
}

} // namespace

void openJobState() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.state.phase = JobPhase::running;
    shared.state.slots = {};
    // jobNumber grows here and in refuseJobStart alike, so a reader sees a new job even when phase
    // and status look the same as before.
    ++shared.state.jobNumber;
    shared.state.panel = true;
    shared.state.status = "准备开始下载……";
    ++shared.state.statusSerial;
    ++shared.state.serial;
}

void endJobState() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.state.phase = JobPhase::ended;
    ++shared.state.serial;
}

void refuseJobStart(const char* statusText) {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.state.phase = JobPhase::ended;
    shared.state.slots = {};
    ++shared.state.jobNumber;
    shared.state.panel = false;
    shared.state.status = statusText;
    ++shared.state.statusSerial;
    ++shared.state.serial;
}

void clearJobState() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.state.phase = JobPhase::none;
    shared.state.slots = {};
    ++shared.state.serial;
}

void publishStatus(const char* format, ...) {
    // Formatted into a fixed 512-byte buffer before taking the lock; vsnprintf cuts longer text at
    // 511 bytes and always ends it with a null.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    std::string line(text);
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    // swap moves the new text in without copying it while the lock is held.
    shared.state.status.swap(line);
    ++shared.state.statusSerial;
    ++shared.state.serial;
}

void publishSlot(uint32_t slot, const SlotState& slotState) {
    // Slot numbers at or past downloadSlotCount are dropped without any change or serial bump.
    if (slot >= downloadSlotCount) return;
    // Copied before the lock so the string copies are not made while holding it.
    SlotState copy = slotState;
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    shared.state.slots[slot] = std::move(copy);
    ++shared.state.serial;
}

void publishSlotCounts(uint32_t slot, int64_t received, uint32_t expected, int32_t waitSeconds,
                       const std::string& mirror) {
    if (slot >= downloadSlotCount) return;
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    SlotState& target = shared.state.slots[slot];
    // Any positive wait marks the slot waiting and zero or less marks it in progress, so this one
    // call moves a slot between the two.
    target.phase = waitSeconds > 0 ? SlotPhase::waiting : SlotPhase::progress;
    target.received = received;
    target.expected = expected;
    target.wait = waitSeconds;
    // Assigned only when it differs, so the frequent count updates do not rewrite the same host
    // each time.
    if (target.mirror != mirror) target.mirror = mirror;
    ++shared.state.serial;
}

void countInTally(TallyCounter counter) {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    switch (counter) {
    case TallyCounter::succeeded:
        ++shared.state.tally.succeeded;
        break;
    case TallyCounter::skipped:
        ++shared.state.tally.skipped;
        break;
    case TallyCounter::failed:
        ++shared.state.tally.failed;
        break;
    }
    ++shared.state.serial;
}

JobSnapshot jobSnapshot() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    return shared.state;
}

JobTally jobTally() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    return shared.state.tally;
}

std::string jobStatusText() {
    Published& shared = published();
    std::lock_guard<std::mutex> lock(shared.lock);
    return shared.state.status;
}
