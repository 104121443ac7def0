// The player's filter applied to list records: whether one difficulty passes, and over a walk
// which sets had a passing difficulty and how many were left out. A set is taken when at least one
// of its difficulties in the job's ruleset passes (the list holds the ruleset's difficulties, and
// converts where a player's best list brings them); a value the mirror did not send (or sent in a
// form we cannot read) passes its part, so no set is dropped for a missing field, and the default
// filter takes every record.
// Does not fetch or dispatch (the jobs do); the filter's values live in settings/filter_settings.h.
// Threads: the functions are pure; a SetFilterTally belongs to the one thread that walks the list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "settings/filter_settings.h"
#include "transfer/list_format.h"

// Whether the difficulty is made for `ruleset` (0..3) as the list says, not a convert: a record
// without a usable "mode" counts as the ruleset's (the list was asked for that ruleset).
bool isInRuleset(const BeatmapSetEntry& difficulty, int32_t ruleset);

// Whether the difficulty passes every part of the filter: stars (starsMin <= stars, and stars <=
// starsMax unless starsMax is highestStars), length (total_length <= maxLengthSeconds unless 0),
// status ("approved" 1..4 must be chosen; other numbers are not this filter's to judge) and, in the
// mania ruleset (3), the key count from "diff_size" (4, 7, or any other for "other"). A convert
// (a record of another ruleset) passes the key part: its "diff_size" is a circle size.
bool difficultyPasses(const SetFilter& filter, int32_t ruleset, const BeatmapSetEntry& difficulty);

// Whether a set, given every record the list sent for it, is taken.
bool setPasses(const SetFilter& filter, int32_t ruleset, const std::vector<BeatmapSetEntry>& difficulties);

// The filter over one walk's records, which may bring one set's difficulties on several pages.
class SetFilterTally {
  public:
    SetFilterTally(const SetFilter& filter, int32_t ruleset) : filter_(filter), ruleset_(ruleset) {}

    // Notes one record and says whether it passes. A set is handed on at its first passing record
    // (the walk hands each set on once); its other records change nothing.
    bool note(const BeatmapSetEntry& difficulty);

    size_t setsSeen() const { return seen_.size(); }
    size_t setsTaken() const { return taken_.size(); }
    // Sets seen whose difficulties have all failed so far: at the walk's end, the sets left out.
    size_t setsLeftOut() const { return seen_.size() - taken_.size(); }

    // For standard output at the job's end: "filter: 12 of 340 sets left out".
    std::string leftOutLine() const;

  private:
    SetFilter filter_;
    int32_t ruleset_;
    std::unordered_set<std::string> seen_;
    std::unordered_set<std::string> taken_;
};
