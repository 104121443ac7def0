/*
 * Reads the list's text fields as numbers and judges each part of the filter on one difficulty
 * record. A field that is missing, unreadable or out of range passes its part. The tally keeps the
 * set ids of every noted record and of those that passed, so the sets left out are the difference.
 */
#include "job/set_filter.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {

constexpr int32_t maniaRuleset = 3;

// A finite number written plainly ("5.27", "187", "4.0"); nullopt for the empty text and anything
// strtod would read only part of. Leading blanks, "inf" and "nan" are not what a list sends.
std::optional<double> numberIn(const std::string& text) {
    // The first-character check keeps strtod from skipping blanks or reading "inf" or "nan". The
    // end must reach the terminator, so "5abc" fails while "5.27" gives 5.27.
    if (text.empty() || text.size() > 64) return std::nullopt;
    const char first = text[0];
    if (!(first >= '0' && first <= '9') && first != '-' && first != '.') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return std::nullopt;
    return value;
}

// A whole number, written as "7" or "7.0"; nullopt otherwise.
std::optional<int64_t> wholeNumberIn(const std::string& text) {
    const std::optional<double> value = numberIn(text);
    // Only integral values no larger than 1e15 in size are accepted, and these convert to int64_t
    // exactly: "7.0" gives 7, while "7.5" and "1e20" give nullopt.
    if (!value || std::floor(*value) != *value || std::fabs(*value) > 1e15) return std::nullopt;
    return static_cast<int64_t>(*value);
}

bool starsPass(const SetFilter& filter, const BeatmapSetEntry& difficulty) {
    const std::optional<double> stars = numberIn(difficulty.difficultyRating);
    // An unreadable or negative rating passes. A starsMax at highestStars means no upper bound, so
    // 9.8 passes a filter of 5 to highestStars.
    if (!stars || *stars < 0) return true;
    if (*stars < filter.starsMin) return false;
    return filter.starsMax >= highestStars || *stars <= filter.starsMax;
}

bool lengthPasses(const SetFilter& filter, const BeatmapSetEntry& difficulty) {
    if (filter.maxLengthSeconds == 0) return true;
    const std::optional<double> seconds = numberIn(difficulty.totalLength);
    if (!seconds || *seconds < 0) return true;
    return *seconds <= filter.maxLengthSeconds;
}

bool statusPasses(const SetFilter& filter, const BeatmapSetEntry& difficulty) {
    const std::optional<int64_t> approved = wholeNumberIn(difficulty.approved);
    // Status 1 picks statuses[0] and 4 picks statuses[3]; "0", "-2" or "2.5" pass untouched.
    if (!approved || *approved < 1 || *approved > filterStatusCount) return true;
    return filter.statuses[static_cast<size_t>(*approved - 1)];
}

bool keysPass(const SetFilter& filter, int32_t ruleset, const BeatmapSetEntry& difficulty) {
    // A convert's "diff_size" is its circle size, not a key count.
    if (ruleset != maniaRuleset || !isInRuleset(difficulty, ruleset)) return true;
    const std::optional<int64_t> keys = wholeNumberIn(difficulty.diffSize);
    if (!keys || *keys < 1) return true;
    // "7" picks sevenKeys, while "5" or "10" fall to otherKeys.
    if (*keys == 4) return filter.maniaKeys[fourKeys];
    if (*keys == 7) return filter.maniaKeys[sevenKeys];
    return filter.maniaKeys[otherKeys];
}

} // namespace

bool isInRuleset(const BeatmapSetEntry& difficulty, int32_t ruleset) {
    const std::optional<int64_t> mode = wholeNumberIn(difficulty.mode);
    // A mode outside 0..3, or one that cannot be read, counts as in the ruleset; "2" against
    // ruleset 3 gives false.
    if (!mode || *mode < 0 || *mode > maniaRuleset) return true;
    return *mode == ruleset;
}

bool difficultyPasses(const SetFilter& filter, int32_t ruleset, const BeatmapSetEntry& difficulty) {
    return starsPass(filter, difficulty) && lengthPasses(filter, difficulty) &&
           statusPasses(filter, difficulty) && keysPass(filter, ruleset, difficulty);
}

bool setPasses(const SetFilter& filter, int32_t ruleset, const std::vector<BeatmapSetEntry>& difficulties) {
    for (const BeatmapSetEntry& difficulty : difficulties)
        if (difficultyPasses(filter, ruleset, difficulty)) return true;
    return false;
}

bool SetFilterTally::note(const BeatmapSetEntry& difficulty) {
    // The id is noted before judging, so a set whose every record fails still counts as seen. A
    // set once taken stays taken whatever its later records bring.
    seen_.insert(difficulty.beatmapsetId);
    if (!difficultyPasses(filter_, ruleset_, difficulty)) return false;
    taken_.insert(difficulty.beatmapsetId);
    return true;
}

std::string SetFilterTally::leftOutLine() const {
    char line[96];
    std::snprintf(line, sizeof line, "filter: %zu of %zu sets left out", setsLeftOut(), setsSeen());
    return line;
}
