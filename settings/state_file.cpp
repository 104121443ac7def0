/*
 * Keeps the program's memory between runs in two files of one folder: state.json, which holds each
 * ruleset's continue date, its filter, the last ruleset and the chosen game, and failures.txt, a
 * log with the newest job on top. parseStateText accepts a state document only when every part of
 * it checks out; otherwise it leaves the points empty. stateText writes back only what the parser
 * would accept again. StateFile holds the points in points_ under lock_. Each setter changes the
 * points and copies a snapshot under the lock, then writes that snapshot outside the lock by
 * replacing the file. programStateFile builds one StateFile and loads it once, at its first call.
 */
#include "settings/state_file.h"

#include <json/json.h>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>

#include "platform/app_paths.h"
#include "platform/file_replace.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "settings/json_text.h"

namespace {

// The program writes these files itself; anything larger was not written by it.
constexpr size_t maxStateFileBytes = 64 * 1024;

// A missing file is kept apart from a failed read: load takes it as no points, and
// appendFailureReport takes it as no old content.
enum class ReadResult { ok, missing, failed };

// The file's first `limit` + 1 bytes at most, so that a caller can tell that it was longer.
ReadResult readFileStart(const std::string& path, size_t limit, std::string* text) {
    text->clear();
    if (pathKind(path) == PathKind::missing) return ReadResult::missing;
    // readWholeFile stops once it holds more than `limit`; a longer file is no failure here.
    if (!readWholeFile(path, text, limit) && text->size() <= limit) return ReadResult::failed;
    // Trimming to limit + 1 bytes lets callers test size() > limit; with a limit of 65536, a
    // 65537-byte text means the file was too large.
    if (text->size() > limit + 1) text->resize(limit + 1);
    return ReadResult::ok;
}

// Keeps each FailedSet on one tab-separated line: "a\tb\nc" becomes "a b c".
std::string oneLine(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r') c = ' ';
    return text;
}

} // namespace

// Checks only the shape and the month and day ranges, not the day against its month, so
// "2023-02-31" and year "0000" both pass.
bool isStateDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (const size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = (text[5] - '0') * 10 + (text[6] - '0');
    const int day = (text[8] - '0') * 10 + (text[9] - '0');
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool parseStateText(std::string_view text, ContinuePoints* out, std::string* problem) {
    *out = ContinuePoints();
    // Clears `out` again because the continueFrom loop may already have stored dates before a
    // later key fails.
    const auto damaged = [&](const char* why) {
        if (problem) *problem = why;
        *out = ContinuePoints();
        return false;
    };
    Json::Value root;
    if (!parseJsonText(text, &root, JsonTextRules{false, true, false})) return damaged("not JSON");
    if (!root.isObject()) return damaged("not a JSON object");
    // Any key outside these five damages the whole file, unlike the settings file, which ignores
    // unknown keys one by one.
    for (const std::string& key : root.getMemberNames())
        if (key != "version" && key != "continueFrom" && key != "lastRuleset" && key != "filters" &&
            key != "game")
            return damaged("an unknown key");
    const Json::Value& version = root["version"];
    // A missing version reads as null, is not an int, and so counts as damage.
    if (!version.isInt() || version.asInt() != 1) return damaged("not version 1");
    const Json::Value& last = root["lastRuleset"];
    if (!last.isNull() && (!last.isInt() || last.asInt() < 0 || last.asInt() >= rulesetCount))
        return damaged("\"lastRuleset\" is not a ruleset");
    // A missing or null lastRuleset becomes -1.
    const int lastRuleset = last.isNull() ? -1 : last.asInt();
    const Json::Value& filters = root["filters"];
    if (!filters.isNull() && !filters.isObject()) return damaged("\"filters\" is not an object");
    // Rulesets that "filters" does not name keep the default SetFilter.
    std::array<SetFilter, rulesetCount> readFilters;
    for (const std::string& key :
         filters.isObject() ? filters.getMemberNames() : std::vector<std::string>()) {
        // Only one digit from '0' to '3' names a ruleset; "4" and "10" are rejected.
        if (key.size() != 1 || key[0] < '0' || key[0] >= '0' + rulesetCount)
            return damaged("\"filters\" names an unknown ruleset");
        std::vector<std::string> problems;
        // Any problem that readSetFilter reports counts as damage, even when it returns true.
        if (!readSetFilter(filters[key], &readFilters[key[0] - '0'], &problems) || !problems.empty())
            return damaged("\"filters\" holds something other than a filter");
    }
    const Json::Value& game = root["game"];
    // An unexpected game value reads as "" and does not damage the file.
    const std::string chosenGame =
        game.isString() && (game.asString() == "stable" || game.asString() == "lazer") ? game.asString() : "";
    const Json::Value& points = root["continueFrom"];
    // Without continueFrom every date stays "", but lastRuleset, the filters and the game still
    // load.
    if (points.isNull()) {
        out->game = chosenGame;
        out->lastRuleset = lastRuleset;
        out->filters = readFilters;
        return true;
    }
    if (!points.isObject()) return damaged("\"continueFrom\" is not an object");
    for (const std::string& key : points.getMemberNames()) {
        if (key.size() != 1 || key[0] < '0' || key[0] >= '0' + rulesetCount)
            return damaged("\"continueFrom\" names an unknown ruleset");
        const Json::Value& date = points[key];
        // A null date leaves that ruleset's point at "".
        if (date.isNull()) continue;
        if (!date.isString() || !isStateDate(date.asString()))
            return damaged("\"continueFrom\" holds something other than a YYYY-MM-DD date");
        out->dates[key[0] - '0'] = date.asString();
    }
    out->lastRuleset = lastRuleset;
    out->filters = readFilters;
    out->game = chosenGame;
    return true;
}

std::string stateText(const ContinuePoints& points) {
    // continueFrom is always written, as {} when no date passes isStateDate.
    std::string text = "{\n  \"version\": 1,\n  \"continueFrom\": {";
    const char* separator = "";
    for (int ruleset = 0; ruleset < rulesetCount; ++ruleset) {
        const std::string& date = points.dates[ruleset];
        if (!isStateDate(date)) continue; // only what a reader takes back is written
        text += separator;
        text += "\"" + std::to_string(ruleset) + "\": \"" + date + "\"";
        separator = ", ";
    }
    text += "}";
    if (points.lastRuleset >= 0 && points.lastRuleset < rulesetCount)
        text += ",\n  \"lastRuleset\": " + std::to_string(points.lastRuleset);
    // Only filters that change something, of points that are written: a file of unfiltered jobs
    // reads as it did before filters.
    Json::StreamWriterBuilder writer;
    // An empty indentation puts each filter's JSON on one line.
    writer["indentation"] = "";
    separator = ",\n  \"filters\": {";
    bool anyFilter = false;
    for (int ruleset = 0; ruleset < rulesetCount; ++ruleset) {
        // A filter is skipped when its date is not written, so the file never holds a filter
        // without a point.
        if (!isStateDate(points.dates[ruleset]) || isDefaultFilter(points.filters[ruleset])) continue;
        text += separator;
        text += "\"" + std::to_string(ruleset) +
                "\": " + Json::writeString(writer, setFilterJson(points.filters[ruleset]));
        separator = ", ";
        anyFilter = true;
    }
    if (anyFilter) text += "}";
    // An empty game is left out, and the reader then gives "".
    if (points.game == "stable" || points.game == "lazer") text += ",\n  \"game\": \"" + points.game + "\"";
    text += "\n}\n";
    return text;
}

// For example, setId 123 with name "A\tB" and reason "x" gives the line "123\tA B\tx".
std::string failureReportBlock(const std::string& jobTitle, const std::vector<FailedSet>& entries) {
    std::string block = "# " + oneLine(jobTitle) + "\n";
    for (const FailedSet& entry : entries)
        block +=
            std::to_string(entry.setId) + "\t" + oneLine(entry.name) + "\t" + oneLine(entry.reason) + "\n";
    block += "\n";
    return block;
}

std::string failureReportText(const std::string& block, std::string_view oldContent) {
    // Old content over 1048576 bytes is cut after the last '\n' within that limit; with no '\n'
    // there, all old content is dropped. The new block itself is never limited.
    if (oldContent.size() > maxKeptFailureReportBytes) {
        // Keep whole lines: up to and including the last line break inside the limit.
        const size_t lastBreak = oldContent.substr(0, maxKeptFailureReportBytes).rfind('\n');
        oldContent =
            lastBreak == std::string_view::npos ? std::string_view() : oldContent.substr(0, lastBreak + 1);
    }
    // The new block goes first, so the newest job reads at the top.
    std::string text = block;
    text.append(oldContent.data(), oldContent.size());
    return text;
}

StateFile::StateFile(std::string folder) : folder_(std::move(folder)) {}

std::string StateFile::statePath() const {
    return folder_.empty() ? std::string() : folder_ + pathSeparator + "state.json";
}

std::string StateFile::failuresPath() const {
    return folder_.empty() ? std::string() : folder_ + pathSeparator + "failures.txt";
}

// load leaves `problem` empty for a missing file; a failed parse has already emptied `loaded`, so
// the points start empty.
void StateFile::load() {
    ContinuePoints loaded;
    if (!folder_.empty()) {
        std::string text;
        const ReadResult result = readFileStart(statePath(), maxStateFileBytes, &text);
        std::string problem;
        if (result == ReadResult::failed)
            problem = "could not be read";
        else if (result == ReadResult::ok && text.size() > maxStateFileBytes)
            problem = "is too large";
        else if (result == ReadResult::ok)
            parseStateText(text, &loaded, &problem);
        if (!problem.empty()) {
            logLine("state: %s %s; ignored, the next save replaces it", statePath().c_str(), problem.c_str());
        }
    }
    // The lock covers only the assignment; the file is read without it.
    std::lock_guard<std::mutex> hold(lock_);
    points_ = loaded;
}

ContinuePoints StateFile::continuePoints() const {
    std::lock_guard<std::mutex> hold(lock_);
    return points_;
}

SetFilter StateFile::continueFilter(int ruleset) const {
    if (ruleset < 0 || ruleset >= rulesetCount) return SetFilter();
    std::lock_guard<std::mutex> hold(lock_);
    return points_.filters[ruleset];
}

std::string StateFile::continueFrom(int ruleset) const {
    if (ruleset < 0 || ruleset >= rulesetCount) return "";
    std::lock_guard<std::mutex> hold(lock_);
    return points_.dates[ruleset];
}

int StateFile::lastRuleset() const {
    std::lock_guard<std::mutex> hold(lock_);
    const int last = points_.lastRuleset;
    // When the recorded ruleset has no date, this falls back to the lowest ruleset that has one:
    // with lastRuleset 2, dates[2] "" and dates[1] set, the result is 1.
    if (last >= 0 && last < rulesetCount && !points_.dates[last].empty()) return last;
    for (int ruleset = 0; ruleset < rulesetCount; ++ruleset)
        if (!points_.dates[ruleset].empty()) return ruleset;
    return -1;
}

bool StateFile::setContinueFrom(int ruleset, const std::string& date) {
    // Passes the filter kept in memory, so a new date keeps the filter it had.
    return setContinueFrom(ruleset, date, continueFilter(ruleset));
}

bool StateFile::setContinueFrom(int ruleset, const std::string& date, const SetFilter& filter) {
    // "" is accepted and clears the point.
    if (ruleset < 0 || ruleset >= rulesetCount || (!date.empty() && !isStateDate(date))) return false;
    ContinuePoints snapshot;
    {
        std::lock_guard<std::mutex> hold(lock_);
        points_.dates[ruleset] = date;
        points_.filters[ruleset] = date.empty() ? SetFilter() : filter;
        points_.lastRuleset = ruleset;
        // The snapshot is taken under the lock so the slow write can happen without holding it;
        // memory is already changed even if the save then fails.
        snapshot = points_;
    }
    if (folder_.empty() || !makeDirectories(folder_)) return false;
    return writeFileReplacing(statePath(), stateText(snapshot));
}

std::string StateFile::chosenGame() const {
    std::lock_guard<std::mutex> hold(lock_);
    return points_.game;
}

bool StateFile::setChosenGame(const std::string& game) {
    // "" is accepted and clears the choice.
    if (game != "stable" && game != "lazer" && !game.empty()) return false;
    ContinuePoints snapshot;
    {
        std::lock_guard<std::mutex> hold(lock_);
        points_.game = game;
        snapshot = points_;
    }
    if (folder_.empty() || !makeDirectories(folder_)) return false;
    return writeFileReplacing(statePath(), stateText(snapshot));
}

bool StateFile::appendFailureReport(const std::string& jobTitle, const std::vector<FailedSet>& entries) {
    // Nothing is read or written for an empty list.
    if (entries.empty()) return true;
    if (folder_.empty() || !makeDirectories(folder_)) return false;
    std::string old;
    // A missing failures.txt gives empty old content; only a failed read stops here, leaving the
    // file unchanged.
    if (readFileStart(failuresPath(), maxKeptFailureReportBytes, &old) == ReadResult::failed) return false;
    return writeFileReplacing(failuresPath(), failureReportText(failureReportBlock(jobTitle, entries), old));
}

StateFile& programStateFile() {
    // A function-local static is built once, even under concurrent first calls; an empty
    // VANTOR_STATE_DIR counts as unset.
    static StateFile state([] {
        const char* chosen = std::getenv("VANTOR_STATE_DIR");
        return chosen && *chosen ? std::string(chosen) : appStateFolder();
    }());
    // The second static runs load exactly once, right after construction, before any caller gets
    // the state.
    static const bool loaded = (state.load(), true);
    (void)loaded;
    return state;
}
