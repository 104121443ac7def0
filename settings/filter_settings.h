// The player's filter of which sets a job takes (stars, length, status, mania keys): its values,
// the defaults that take every set, its JSON form (the settings' "filter", VANTOR_FILTER, state.json)
// and its texts. Does not look at list records: job/set_filter.h applies it.
// Threads: any (pure functions over values).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <json/json.h>

constexpr double lowestStars = 0.0;
constexpr double highestStars = 12.0; // as starsMax: no upper limit, harder sets pass too
constexpr double starsStep = 0.5;
constexpr int32_t shortestLengthLimit = 60; // seconds; 0 means any length
constexpr int32_t longestLengthLimit = 600;

// The index of a status in SetFilter::statuses is its "approved" number less one.
constexpr int32_t filterStatusCount = 4; // 1 ranked, 2 approved, 3 qualified, 4 loved
enum ManiaKeyGroup : int32_t { fourKeys = 0, sevenKeys = 1, otherKeys = 2, maniaKeyGroupCount = 3 };

struct SetFilter {
    double starsMin = lowestStars;  // 0.0 .. 12.0 in steps of 0.5
    double starsMax = highestStars; // starsMin .. 12.0 in steps of 0.5
    int32_t maxLengthSeconds = 0;   // 0: any; else shortestLengthLimit .. longestLengthLimit
    std::array<bool, filterStatusCount> statuses{{true, true, true, true}};
    std::array<bool, maniaKeyGroupCount> maniaKeys{{true, true, true}}; // the mania ruleset only

    bool operator==(const SetFilter& other) const;
    bool operator!=(const SetFilter& other) const { return !(*this == other); }
};

// True when the filter takes every set: the job it belongs to is the unfiltered one.
bool isDefaultFilter(const SetFilter& filter);

// A settings-shaped object {"starsMin": 3.0, "starsMax": 5.0, "maxLengthSeconds": 300,
// "statuses": [1, 2, 4], "maniaKeys": [4, 7, "other"]}, every part optional, over the defaults.
// Returns false (and `out` the default) when `value` is not an object. A part that is missing keeps
// its default; a bad part keeps it too and adds one line to `problems` ("\"starsMin\" must be
// ..."), and the rest still counts. A starsMin above starsMax is one problem, and both keep theirs.
bool readSetFilter(const Json::Value& value, SetFilter* out, std::vector<std::string>* problems);

// The same from text (VANTOR_FILTER). False when the text is not one JSON object; `problems` then
// holds why.
bool parseSetFilterText(std::string_view text, SetFilter* out, std::vector<std::string>* problems);

// Every part, in the shape readSetFilter takes back.
Json::Value setFilterJson(const SetFilter& filter);

// Kept after the continue Button's date when the point's filter is not the default: " (已筛选)".
// Empty for the default filter. UTF-8.
std::string filterMark(const SetFilter& filter);

// One line for standard output, without newline: "filter: stars 3.0 to 5.0, at most 5:00 long,
// ranked approved loved, keys 4K 7K" or "filter: none, every set". The key counts are named only
// for the mania ruleset (3), or for any ruleset when `ruleset` is negative.
std::string describeSetFilter(const SetFilter& filter, int32_t ruleset);
