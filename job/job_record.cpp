/*
 * Keeps one record of the running job's sets under a single mutex. noteSetHandedOn puts a set in
 * flight with its day, and noteSetEnded takes one such entry out and files the set as kept for the
 * second chance, settled, or failed. beginSecondChance moves every kept set back into flight and
 * hands them out sorted by day, and earliestUnfinishedDay reads the smallest day over both groups.
 * The stop reason and its fault live in atomics so readers skip the lock, while writers take it so
 * the pair changes together. beginJobRecord resets all of it and belongs before a job's first
 * report.
 */
#include "job/job_record.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>

namespace {

struct Record {
    // noteSetEnded erases only one matching entry, so a set handed on twice stays in flight until
    // both of its ends are reported.
    std::multimap<std::string, std::string> inFlight; // set id -> day, once per hand-on
    std::map<std::string, SetRecord> secondChance;    // by set id
    std::vector<JobFailure> failures;
    bool secondChanceBegun = false;
};

std::mutex recordLock; // guards record
Record record;
// The stop, apart from the lock: every transfer asks for it many times a second.
std::atomic<JobStop> stop{JobStop::none};
std::atomic<FileFault> stopFault{FileFault::none};

} // namespace

void beginJobRecord() {
    std::lock_guard<std::mutex> hold(recordLock);
    record = Record();
    stop = JobStop::none;
    stopFault = FileFault::none;
}

void noteSetHandedOn(const std::string& setIdText, const std::string& day) {
    std::lock_guard<std::mutex> hold(recordLock);
    record.inFlight.emplace(setIdText, day);
}

void noteSetEnded(const std::string& setIdText, const std::string& artist, const std::string& title,
                  SetEnd end, const std::string& reason) {
    std::lock_guard<std::mutex> hold(recordLock);
    std::string day;
    const auto handedOn = record.inFlight.find(setIdText);
    if (handedOn != record.inFlight.end()) {
        day = handedOn->second;
        record.inFlight.erase(handedOn);
    }
    // Interrupted sets are always kept; a passing failure is kept only before the second chance
    // begins, and after that it falls through and counts as a failure for good.
    if (end == SetEnd::interrupted || (end == SetEnd::failedPassing && !record.secondChanceBegun)) {
        SetRecord& kept = record.secondChance[setIdText];
        // When this end came without a matching hand-on, the day already kept is reused; for a set
        // seen here first, operator[] made a default record whose day is empty.
        kept = SetRecord{setIdText, artist, title, day.empty() ? kept.day : day};
        return;
    }
    record.secondChance.erase(setIdText); // another record of the set settled it
    if (end == SetEnd::done) return;
    // A set already among the failures is not added again, so a later record of it changes neither
    // its reason nor its place.
    for (const JobFailure& failure : record.failures)
        if (failure.set.setIdText == setIdText) return;
    record.failures.push_back(JobFailure{SetRecord{setIdText, artist, title, day}, reason});
}

bool secondChanceBegun() {
    std::lock_guard<std::mutex> hold(recordLock);
    return record.secondChanceBegun;
}

std::vector<SetRecord> beginSecondChance() {
    std::lock_guard<std::mutex> hold(recordLock);
    record.secondChanceBegun = true;
    std::vector<SetRecord> sets;
    for (const auto& kept : record.secondChance)
        sets.push_back(kept.second);
    // Handed on again they are in flight, so they still hold the continue point back.
    record.secondChance.clear();
    for (const SetRecord& set : sets)
        record.inFlight.emplace(set.setIdText, set.day);
    // The day strings are compared as text, which orders them by date when they share one
    // fixed-width form such as YYYY-MM-DD; equal days keep the map's set-id order.
    std::stable_sort(sets.begin(), sets.end(),
                     [](const SetRecord& a, const SetRecord& b) { return a.day < b.day; });
    return sets;
}

std::vector<JobFailure> jobFailures() {
    std::lock_guard<std::mutex> hold(recordLock);
    return record.failures;
}

std::string earliestUnfinishedDay() {
    std::lock_guard<std::mutex> hold(recordLock);
    std::string earliest;
    const auto consider = [&](const std::string& day) {
        // Empty days never count, so "" comes back only when no set has a day; days 2020-03-01 and
        // 2019-12-31 give 2019-12-31.
        if (!day.empty() && (earliest.empty() || day < earliest)) earliest = day;
    };
    for (const auto& entry : record.inFlight)
        consider(entry.second);
    for (const auto& entry : record.secondChance)
        consider(entry.second.day);
    return earliest;
}

void requestJobStop(JobStop reason, FileFault fault) {
    std::lock_guard<std::mutex> hold(recordLock); // the reason and its fault change together
    // Only the first request sets the reason; later ones, even with another fault, are ignored
    // until beginJobRecord clears it.
    if (stop != JobStop::none) return;
    // The fault is stored before the reason, so a lock-free reader that sees folderFault and then
    // reads the fault sees this one.
    stopFault = fault;
    stop = reason;
}

JobStop jobStopRequested() {
    return stop.load();
}

FileFault jobStopFault() {
    return stopFault.load();
}
