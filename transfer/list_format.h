// Reads a beatmap-list page: a JSON array of records, one per beatmap, oldest "approved_date"
// first. jsoncpp's classic reader parses the text; each element is seen as a BeatmapSetEntry.
// Also the date rules of paging: the next "since" date and the step to the following day.
// Does not fetch (listing/listing_fetch.h) and does not decide the paging (the job does).
// Threads: any (no shared state; a Json::Reader and its document belong to one thread).
#pragma once

#include <cstdint>
#include <string>

#include <json/json.h>

// One element of the list, every field as text (bytes as received, UTF-8).
struct BeatmapSetEntry {
    std::string beatmapsetId;        // "beatmapset_id"
    std::string artist;              // "artist"
    std::string title;               // "title"
    std::string approvedDate;        // "approved_date": "YYYY-MM-DD HH:MM:SS"
    std::string downloadUnavailable; // "download_unavailable": only "0" marks an available set
    std::string beatmapId;           // "beatmap_id": the difficulty this record describes
    std::string approved;            // "approved": "1" ranked, "2" approved, "3" qualified, "4" loved
    std::string difficultyRating;    // "difficultyrating": the difficulty's stars, e.g. "5.27"
    std::string totalLength;         // "total_length": seconds from the first object to the end
    std::string diffSize;            // "diff_size": circle size; the key count in the mania ruleset
    std::string mode;                // "mode": the difficulty's ruleset, "0" to "3"
};

// The empty list "[]", recognised before any parsing by the body's second character.
bool isEmptyListBody(const char* body);

// Parses `text` into `listDocument`, which is emptied first so that nothing of an earlier page
// survives. Returns the reader's verdict: false for a text it rejects (an HTML page, cut-off
// JSON, an empty text). Never throws.
bool readListPage(Json::Reader& reader, const char* text, Json::Value& listDocument);

// The element count of an array document; 0 for every other kind.
unsigned listCount(const Json::Value& listDocument);
// Element i (i < listCount). A null element, or one that is not an object, gives empty fields.
BeatmapSetEntry listEntry(const Json::Value& listDocument, unsigned i);

// The record is taken only when its "download_unavailable" text is exactly "0".
bool isAvailable(const BeatmapSetEntry& entry);
// Ranked, approved, qualified or loved: "approved" is "1" to "4" (graveyard, WIP and pending are
// 0 and below).
bool isListedState(const BeatmapSetEntry& entry);
// `approvedDate` up to its first blank; the whole text when it has none.
std::string nextSinceDate(const std::string& approvedDate);
// True for a date "YYYY-MM-DD": four digits, month 01-12, day 01-31.
bool isSinceDate(const std::string& text);
// The calendar day after a date that passes isSinceDate ("2014-02-28" -> "2014-03-01").
std::string dayAfter(const std::string& date);
// The chosen start day as a real date: a day the month does not have (the 31st of April, the 30th
// of February) becomes the first of the next month. Other values are left alone.
void rollOverMissingDay(int32_t& year, int32_t& month, int32_t& day);
