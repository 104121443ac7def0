// What the program remembers between runs, kept in the state folder: the date each ruleset's job
// goes on from and the filter that job had (state.json), and a report of the sets a job could not get
// (failures.txt, newest job first). Stores what it is given; what the dates mean is the job's business.
// Threads: any may read the continue points; saving (setContinueFrom, appendFailureReport) from one
// thread at a time, the job's: no lock is held while a file is written, so two savers at once
// could leave the older of their two writes in the file.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filter_settings.h"

constexpr int rulesetCount = 4; // 0 osu!, 1 taiko, 2 catch, 3 mania

// For each ruleset, "YYYY-MM-DD" or "" when the job starts from its beginning.
struct ContinuePoints {
    std::array<std::string, rulesetCount> dates;
    // The filter of the job that left each point: a continued job takes the same sets.
    std::array<SetFilter, rulesetCount> filters;
    int lastRuleset = -1; // the ruleset whose point was set last; -1 none
    std::string game;     // the game the player chose to fill: "stable", "lazer", or "" not yet
};

// "YYYY-MM-DD" with a month 01-12 and a day 01-31.
bool isStateDate(std::string_view text);

// state.json's text to points:
// {"version":1,"continueFrom":{"0":"2014-01-10","2":"2019-05-01"},"lastRuleset":2,
//  "filters":{"2":{"starsMin":3.0,...}}}
// (a ruleset may also be null; lastRuleset may be missing; "game":"lazer" or "stable" is the
// game chosen on the home page, and any other value of it reads as none chosen; a ruleset
// without a filter, as in files written before filters, has the default one). False, with
// `problem` saying why, for anything else; `out` is then left empty.
bool parseStateText(std::string_view text, ContinuePoints* out, std::string* problem);
std::string stateText(const ContinuePoints& points);

struct FailedSet {
    int64_t setId = 0;
    std::string name;
    std::string reason;
};

// Old failures.txt content kept below a new job's block, at most; the oldest jobs fall off.
constexpr size_t maxKeptFailureReportBytes = 1024 * 1024;

// A job's block for failures.txt: "# <job title>", one line "<set id>\t<name>\t<reason>" per set,
// and an empty line. Tabs and line breaks inside the texts become spaces.
std::string failureReportBlock(const std::string& jobTitle, const std::vector<FailedSet>& entries);

// `block` followed by as much of `oldContent` as fits in maxKeptFailureReportBytes, cut at the end
// of a line.
std::string failureReportText(const std::string& block, std::string_view oldContent);

class StateFile {
  public:
    // `folder` is the state folder; made (with its parents) at the first save. Empty: nothing is
    // read or saved, the points live in memory only.
    explicit StateFile(std::string folder);

    const std::string& folder() const { return folder_; }
    std::string statePath() const;    // <folder>/state.json
    std::string failuresPath() const; // <folder>/failures.txt

    // Reads state.json. A missing file means no points; a damaged one is ignored with one line on
    // standard output (the next save replaces it).
    void load();

    ContinuePoints continuePoints() const;
    std::string continueFrom(int ruleset) const; // "" when none or the ruleset is out of range
    // The filter kept with the ruleset's point; the default when none or out of range.
    SetFilter continueFilter(int ruleset) const;

    // The ruleset whose point was set last and still holds a date; -1 when there is none.
    int lastRuleset() const;

    // Sets (or with "" clears) one ruleset's point, makes it the last ruleset, and saves the
    // whole file. False when the ruleset
    // or date is not valid (nothing changes) or the file could not be saved (the point is still
    // kept in memory). The point keeps the filter it had; a cleared point has the default one.
    bool setContinueFrom(int ruleset, const std::string& date);
    // The same, with the filter of the job that reached the point.
    bool setContinueFrom(int ruleset, const std::string& date, const SetFilter& filter);

    // The game chosen on the home page ("stable", "lazer" or ""), and its saving; false when the
    // name is not one of those or the file could not be saved (it is still kept in memory).
    std::string chosenGame() const;
    bool setChosenGame(const std::string& game);

    // Puts a job's block at the top of failures.txt. Nothing is written when `entries` is empty.
    // False when the file could not be read or saved; it is then unchanged.
    bool appendFailureReport(const std::string& jobTitle, const std::vector<FailedSet>& entries);

  private:
    std::string folder_;
    mutable std::mutex lock_; // guards points_ only
    ContinuePoints points_;
};

// The program's state: in VANTOR_STATE_DIR when that is set (tests), else appStateFolder();
// loaded at the first call.
StateFile& programStateFile();
