// The walk over a beatmap-list query: asks for its pages one after another, each from the last
// record's day, tries a page again while it cannot be had, steps over a day that holds more than
// a page, asks the next list mirror for a page one mirror cannot give, and hands every available
// record to the download slots in order, until the last page or until the job is asked to stop.
// The job says which query through the plan; the walk shows its progress on the job's status line.
// Does not open or end the job (job/job_end.h, the jobs).
// Threads: the job thread; one walk at a time.
#pragma once

#include <functional>
#include <string>

#include <json/json.h>

#include "job/job_end.h"
#include "transfer/list_format.h"

// What a job tells the walk.
struct ListWalkPlan {
    std::string firstSince; // "YYYY-MM-DD" of the first page
    // The URL at list mirror `listBase` (scheme, host and port) of the page that starts at `since`;
    // false when it would not fit 255 characters (a cut URL would name another page).
    std::function<bool(const std::string& listBase, const std::string& since, char (&url)[256])> pageUrl;
    // Called with each page's "since" before it is asked for (may be empty).
    std::function<void(const std::string& since)> onPageStart;
    // Shown once a page has been read, before its records are handed on.
    std::function<void()> onPageRead;
    // Called for each available record just before it is handed to the slots.
    std::function<void(const BeatmapSetEntry& entry)> onRecord;
    // Which available records are handed on (may be empty: all of them).
    std::function<bool(const BeatmapSetEntry& entry)> accept;
    // Each set at most once in the whole walk (else once per record, as the list sends it).
    bool eachSetOnce = false;
    // For lists whose mirror may not honour "since": a page that brings no beatmap not seen
    // before in this walk ends it, as a last page does.
    bool endWhenNothingNew = false;
};

enum class ListWalkEnd {
    complete,        // the last page, or the empty list, was read
    pageUnavailable, // a page could not be had after every try on every list mirror
    stopped,         // the job asked to stop (download/job_record.h) before the list was walked
};

struct ListWalkResult {
    ListWalkEnd end;
    // pageUnavailable, stopped: the "since" of the page being walked. complete: the "since" the
    // walk would ask for next, from which a later job finds only what was ranked since.
    std::string stoppedAt;
    unsigned recordsRead = 0; // records on the pages read, every kind
};

// The job's end as download/job_end.h names it.
ListEnd listEndOf(ListWalkEnd end);

// The "approved_date" of the last record read, kept from one walk to the next (job thread only).
extern std::string lastApprovedDate;

enum class PageResult { page, emptyList, failed };

// One page from one list mirror, tried again after a growing wait while it cannot be had: no body, a body the
// reader rejects, or a page that cannot be used. The waits and the number of tries are the retry policy's;
// `label` names the page in the status line while it waits.
PageResult fetchListPage(const char* url, const std::string& label, Json::Reader& reader,
                         Json::Value& listDocument);

// One page from the list mirrors: from `*mirror` first, then from each of the others in turn;
// `*mirror` is left at the one that gave it. `url` makes the page's URL at a mirror's base ("" when
// it cannot be made).
PageResult fetchFromListMirrors(const std::function<std::string(const std::string& listBase)>& url,
                                const std::string& label, size_t* mirror, Json::Reader& reader,
                                Json::Value& listDocument);

// Walks the plan's pages to the end, or to the first page that cannot be had. Never throws: a
// failure inside ends the walk as pageUnavailable at the day reached.
ListWalkResult walkList(const ListWalkPlan& plan);
