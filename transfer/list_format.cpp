/*
 * Reads list pages with jsoncpp and flattens each array element into a BeatmapSetEntry of texts,
 * then supplies the small checks and date arithmetic that paging uses. readListPage resets the
 * document before parsing and again after a failed parse. listCount and listEntry read only arrays
 * and objects, so a page of any other shape yields no entries. The date helpers read fixed
 * positions of "YYYY-MM-DD" and use the Gregorian leap-year rule for month lengths.
 */
#include "transfer/list_format.h"

#include <cstdio>
#include <cstring>

namespace {

// A value as text: a string's contents, an integer's digits, "true"/"false"; null and anything
// without a text form (arrays, objects) give the empty text.
std::string valueText(const Json::Value& value) {
    switch (value.type()) {
    case Json::stringValue:
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue:
    case Json::booleanValue:
        return value.asString();
    default:
        return std::string();
    }
}

std::string memberText(const Json::Value& element, const char* key) {
    // find gives null for an absent key, which becomes the empty text, the same as a null value.
    const Json::Value* member = element.find(key, key + std::strlen(key));
    return member ? valueText(*member) : std::string();
}

// Reads `count` decimal digits starting at `from`, with positions the caller has already checked;
// e.g. "2014-02-28" from 5 for 2 gives 2.
int digitsValue(const std::string& text, size_t from, size_t count) {
    int value = 0;
    for (size_t i = from; i < from + count; ++i)
        value = value * 10 + (text[i] - '0');
    return value;
}

bool isLeapYear(int year) {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int daysInMonth(int year, int month) {
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // month is 1-based, hence the index month - 1; February has 29 days in 2000 and 2024 but 28 in
    // 1900.
    return month == 2 && isLeapYear(year) ? 29 : days[month - 1];
}

} // namespace

bool isEmptyListBody(const char* body) {
    // Only the second character is looked at, so "[]" and "[]\n" both count as empty; an empty
    // string fails the first test.
    return body && body[0] != '\0' && body[1] == ']';
}

bool readListPage(Json::Reader& reader, const char* text, Json::Value& listDocument) {
    listDocument = Json::Value();
    try {
        if (reader.parse(text, text + std::strlen(text), listDocument)) return true;
    } catch (const std::exception&) {
        // The reader throws only past its nesting limit; such a text is no list page.
    }
    // Cleared again because a failed parse may leave part of a document behind.
    listDocument = Json::Value();
    return false;
}

unsigned listCount(const Json::Value& listDocument) {
    return listDocument.isArray() ? listDocument.size() : 0u;
}

BeatmapSetEntry listEntry(const Json::Value& listDocument, unsigned i) {
    BeatmapSetEntry entry;
    if (!listDocument.isArray() || i >= listDocument.size()) return entry;
    const Json::Value& element = listDocument[i];
    if (!element.isObject()) return entry;
    entry.beatmapsetId = memberText(element, "beatmapset_id");
    entry.artist = memberText(element, "artist");
    entry.title = memberText(element, "title");
    entry.approvedDate = memberText(element, "approved_date");
    entry.downloadUnavailable = memberText(element, "download_unavailable");
    entry.beatmapId = memberText(element, "beatmap_id");
    entry.approved = memberText(element, "approved");
    entry.difficultyRating = memberText(element, "difficultyrating");
    entry.totalLength = memberText(element, "total_length");
    entry.diffSize = memberText(element, "diff_size");
    entry.mode = memberText(element, "mode");
    return entry;
}

bool isAvailable(const BeatmapSetEntry& entry) {
    return entry.downloadUnavailable == "0";
}

bool isListedState(const BeatmapSetEntry& entry) {
    // Exactly one character from '1' to '4'; "-1", "0" and "10" are all rejected.
    return entry.approved.size() == 1 && entry.approved[0] >= '1' && entry.approved[0] <= '4';
}

std::string nextSinceDate(const std::string& approvedDate) {
    // When there is no blank, find gives npos and substr takes the whole text: "2014-02-28
    // 13:45:00" gives "2014-02-28", and "2014-02-28" stays as it is.
    return approvedDate.substr(0, approvedDate.find(' '));
}

bool isSinceDate(const std::string& text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
    for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (text[i] < '0' || text[i] > '9') return false;
    const int month = digitsValue(text, 5, 2);
    const int day = digitsValue(text, 8, 2);
    // The day is checked only against 31, not the month's length: "2014-02-30" passes, and
    // dayAfter then gives "2014-03-01".
    return month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

std::string dayAfter(const std::string& date) {
    int year = digitsValue(date, 0, 4);
    int month = digitsValue(date, 5, 2);
    int day = digitsValue(date, 8, 2) + 1;
    // The year rolls over only past December: "2014-12-31" gives "2015-01-01".
    if (day > daysInMonth(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
    // Forty bytes hold any result of four digits plus one, even "10000-01-01", so the text is
    // never cut.
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

void rollOverMissingDay(int32_t& year, int32_t& month, int32_t& day) {
    // Out-of-range years and months are left alone, which also keeps daysInMonth within its table.
    // For example, 2023-02-29 becomes 2023-03-01, while 2024-02-29 stays.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day <= daysInMonth(year, month)) return;
    day = 1;
    if (++month > 12) {
        month = 1;
        ++year;
    }
}
