/*
 * Checks and converts the player's set filter between its JSON form and SetFilter, and writes its
 * texts. readSetFilter starts from the defaults and walks the object's members. It checks each
 * member by its own rule, and a bad one stays at its default and adds a line to problems.
 * parseSetFilterText parses text under the settings' JSON rules first. setFilterJson writes every
 * part back in the shape readSetFilter reads. describeSetFilter and filterMark compare against a
 * default SetFilter to say what differs.
 */
#include "settings/filter_settings.h"

#include <cmath>
#include <cstdio>

#include "settings/json_text.h"

namespace {

// Indexed like SetFilter::statuses and maniaKeys: describeSetFilter names an enabled entry by its
// index here, so the order must follow the status numbers and the ManiaKeyGroup values.
const char* const statusNames[filterStatusCount] = {"ranked", "approved", "qualified", "loved"};
const char* const keyGroupNames[maniaKeyGroupCount] = {"4K", "7K", "other keys"};

// A JSON number (not a boolean, not text) that is whole or ends in .5, from 0 to 12.
bool isStarsValue(const Json::Value& value) {
    if (!value.isNumeric() || value.isBool()) return false;
    // The step test below: 3.5 / 0.5 = 7, floor 7, times 0.5 gives 3.5, so it is kept; 3.3 / 0.5 =
    // 6.6, floor 6, times 0.5 gives 3.0, so it is refused.
    const double stars = value.asDouble();
    return std::isfinite(stars) && stars >= lowestStars && stars <= highestStars &&
           std::floor(stars / starsStep) * starsStep == stars;
}

std::string starsText(double stars) {
    char text[16];
    // One decimal in every case: 3 prints as 3.0 and 12 as 12.0, matching the 0.5 steps.
    std::snprintf(text, sizeof text, "%.1f", stars);
    return text;
}

// Reads an array of choices into `on`: `choice` maps an element to its index, or -1. An element
// that is no choice is one problem; an empty array, or one with no good element, leaves `on` alone.
template <size_t count, typename Choice>
void readChoices(const Json::Value& value, const char* key, const char* rule, Choice choice,
                 std::array<bool, count>* on, std::vector<std::string>* problems) {
    const std::string name = std::string("\"") + key + "\"";
    if (!value.isArray() || value.empty()) {
        problems->push_back(name + " must be a non-empty array of " + rule);
        return;
    }
    // Built apart and copied only when at least one element is good. [2, "x"] reports element 1
    // and sets just approved; ["x"] reports element 0 and keeps the previous choices.
    std::array<bool, count> chosen{};
    bool any = false;
    for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
        const int index = choice(value[i]);
        if (index < 0) {
            problems->push_back(name + "[" + std::to_string(i) + "] must be one of " + rule);
            continue;
        }
        chosen[static_cast<size_t>(index)] = true;
        any = true;
    }
    if (any) *on = chosen;
}

int statusChoice(const Json::Value& element) {
    // Status numbers 1 to 4 map to indexes 0 to 3, so 2 (approved) is index 1; 0, 5, 2.5 and the
    // text "2" give -1.
    if (!element.isInt64() || element.isBool() || element.asInt64() < 1 ||
        element.asInt64() > filterStatusCount)
        return -1;
    return static_cast<int>(element.asInt64()) - 1;
}

int keyChoice(const Json::Value& element) {
    // "other" picks otherKeys, and 4 and 7 their groups; any other number, such as 5, is no
    // choice.
    if (element.isString()) return element.asString() == "other" ? otherKeys : -1;
    if (!element.isInt64() || element.isBool()) return -1;
    if (element.asInt64() == 4) return fourKeys;
    if (element.asInt64() == 7) return sevenKeys;
    return -1;
}

} // namespace

bool SetFilter::operator==(const SetFilter& other) const {
    return starsMin == other.starsMin && starsMax == other.starsMax &&
           maxLengthSeconds == other.maxLengthSeconds && statuses == other.statuses &&
           maniaKeys == other.maniaKeys;
}

bool isDefaultFilter(const SetFilter& filter) {
    return filter == SetFilter();
}

bool readSetFilter(const Json::Value& value, SetFilter* out, std::vector<std::string>* problems) {
    *out = SetFilter();
    // out already holds the defaults here, so a non-object leaves every part at its default.
    if (!value.isObject()) {
        problems->push_back("must be an object such as {\"starsMin\": 3.0, \"statuses\": [1, 2, 4]}");
        return false;
    }
    const char* const starsRule = "must be a number from 0 to 12 in steps of 0.5";
    for (const std::string& key : value.getMemberNames()) {
        const Json::Value& part = value[key];
        if (key == "starsMin" || key == "starsMax") {
            if (!isStarsValue(part)) {
                problems->push_back("\"" + key + "\" " + starsRule);
                continue;
            }
            (key == "starsMin" ? out->starsMin : out->starsMax) = part.asDouble();
        } else if (key == "maxLengthSeconds") {
            const bool whole = part.isInt64() && !part.isBool();
            // A fraction, text or boolean becomes -1, which fails the range test just as any
            // non-zero value outside 60 to 600 does: 300 is kept, while 30 and 5.5 are problems.
            const int64_t seconds = whole ? part.asInt64() : -1;
            if (seconds != 0 && (seconds < shortestLengthLimit || seconds > longestLengthLimit))
                problems->push_back("\"maxLengthSeconds\" must be 0 (any length) or a whole number from 60 "
                                    "to 600");
            else
                out->maxLengthSeconds = static_cast<int32_t>(seconds);
        } else if (key == "statuses") {
            // A good array replaces the all-true default outright: [1, 4] leaves approved and
            // qualified off.
            readChoices(part, "statuses", "1 (ranked), 2 (approved), 3 (qualified), 4 (loved)", statusChoice,
                        &out->statuses, problems);
        } else if (key == "maniaKeys") {
            readChoices(part, "maniaKeys", "4, 7, \"other\"", keyChoice, &out->maniaKeys, problems);
        } else {
            problems->push_back("unknown key \"" + key + "\"");
        }
    }
    // Checked after all keys, since either bound may come from the text: starsMin 6 with starsMax
    // 4 is reported, and both bounds go back to 0 and 12.
    if (out->starsMin > out->starsMax) {
        problems->push_back("\"starsMin\" " + starsText(out->starsMin) + " is above \"starsMax\" " +
                            starsText(out->starsMax));
        out->starsMin = lowestStars;
        out->starsMax = highestStars;
    }
    return true;
}

bool parseSetFilterText(std::string_view text, SetFilter* out, std::vector<std::string>* problems) {
    Json::Value root;
    std::string errors;
    const bool parsed = parseJsonText(text, &root, settingsJsonRules, &errors);
    if (!parsed) {
        *out = SetFilter();
        problems->push_back("is not JSON");
        return false;
    }
    // A parsed document that is not an object is refused by readSetFilter with its own problem
    // line.
    return readSetFilter(root, out, problems);
}

Json::Value setFilterJson(const SetFilter& filter) {
    Json::Value json(Json::objectValue);
    json["starsMin"] = filter.starsMin;
    json["starsMax"] = filter.starsMax;
    json["maxLengthSeconds"] = filter.maxLengthSeconds;
    Json::Value& statuses = json["statuses"] = Json::Value(Json::arrayValue);
    // Status index i is written back as the number i + 1, the form statusChoice reads.
    for (int32_t i = 0; i < filterStatusCount; ++i)
        if (filter.statuses[i]) statuses.append(i + 1);
    Json::Value& keys = json["maniaKeys"] = Json::Value(Json::arrayValue);
    if (filter.maniaKeys[fourKeys]) keys.append(4);
    if (filter.maniaKeys[sevenKeys]) keys.append(7);
    if (filter.maniaKeys[otherKeys]) keys.append("other");
    return json;
}

std::string filterMark(const SetFilter& filter) {
    return isDefaultFilter(filter) ? std::string() : std::string(" (已筛选)");
}

std::string describeSetFilter(const SetFilter& filter, int32_t ruleset) {
    std::vector<std::string> parts;
    // With the upper bound at 12 only the lower one is named: 3 to 12 reads "stars 3.0 and up",
    // and 0 to 5 reads "stars 0.0 to 5.0".
    if (filter.starsMin != lowestStars || filter.starsMax != highestStars)
        parts.push_back(filter.starsMax == highestStars
                            ? "stars " + starsText(filter.starsMin) + " and up"
                            : "stars " + starsText(filter.starsMin) + " to " + starsText(filter.starsMax));
    if (filter.maxLengthSeconds != 0) {
        char text[48];
        // Minutes and two-digit seconds: 300 prints 5:00 and 90 prints 1:30.
        std::snprintf(text, sizeof text, "at most %d:%02d long",
                      static_cast<int>(filter.maxLengthSeconds / 60),
                      static_cast<int>(filter.maxLengthSeconds % 60));
        parts.push_back(text);
    }
    // Joins the names of the enabled entries with single spaces. Statuses and keys are named only
    // when they differ from the all-on default.
    const auto named = [](const auto& on, const char* const* names) {
        std::string text;
        for (size_t i = 0; i < on.size(); ++i)
            if (on[i]) text += (text.empty() ? "" : " ") + std::string(names[i]);
        return text;
    };
    if (filter.statuses != SetFilter().statuses) parts.push_back(named(filter.statuses, statusNames));
    if ((ruleset < 0 || ruleset == 3) && filter.maniaKeys != SetFilter().maniaKeys)
        parts.push_back("keys " + named(filter.maniaKeys, keyGroupNames));
    // Every part equal to its default leaves nothing to list.
    if (parts.empty()) return "filter: none, every set";
    std::string line = "filter:";
    for (size_t i = 0; i < parts.size(); ++i)
        line += (i == 0 ? " " : ", ") + parts[i];
    return line;
}
