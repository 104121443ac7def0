#include "job/list_walk.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <set>
#include <thread>

#include "job/download_slots.h"
#include "job/job_record.h"
#include "job/job_state.h"
#include "platform/log.h"
#include "settings/mirror_settings.h"
#include "transfer/list_url.h"
#include "transfer/listing_fetch.h"
#include "transfer/retry_policy.h"

std::string lastApprovedDate;

namespace {

// A page of more than this many records is followed by another request.
constexpr unsigned fullPageRecords = 300;

void sleepMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// A page the job can walk: a list, and when it is full, one whose last date can name the next
// request. An error object, a number or a last date that is no date are unreadable pages.
bool isUsablePage(const Json::Value& listDocument) {
    if (!listDocument.isArray()) return false;
    const unsigned count = listCount(listDocument);
    if (count <= fullPageRecords) return true;
    return isSinceDate(nextSinceDate(listEntry(listDocument, count - 1).approvedDate));
}

// What the walk has seen so far, for the plans that hand each set on once or end on a page that
// brings nothing new.
struct WalkMemory {
    std::set<std::string> setsHandedOn;
    std::set<std::string> beatmapsSeen;
};

// Hands on every available record of the page the plan accepts, in order, and keeps the last date
// read. False when the job asked to stop first. `newBeatmaps` counts the beatmaps not seen before.
bool walkPage(const ListWalkPlan& plan, const Json::Value& listDocument, unsigned pageCount,
              WalkMemory* memory, unsigned* newBeatmaps) {
    *newBeatmaps = 0;
    for (unsigned i = 0; i < pageCount; ++i) {
        BeatmapSetEntry entry = listEntry(listDocument, i);
        if (plan.endWhenNothingNew && memory->beatmapsSeen.insert(entry.beatmapId).second) ++*newBeatmaps;
        if (!isAvailable(entry) || (plan.accept && !plan.accept(entry)) ||
            (plan.eachSetOnce && memory->setsHandedOn.count(entry.beatmapsetId) != 0)) {
            lastApprovedDate = entry.approvedDate;
            continue;
        }
        if (jobStopRequested() != JobStop::none) return false;
        lastApprovedDate = entry.approvedDate;
        if (plan.eachSetOnce) memory->setsHandedOn.insert(entry.beatmapsetId);
        plan.onRecord(entry);
        noteSetHandedOn(entry.beatmapsetId, entry.approvedDate.substr(0, 10));
        dispatchDownload(
            SetRecord{entry.beatmapsetId, entry.artist, entry.title, entry.approvedDate.substr(0, 10)});
        sleepMs(20);
    }
    return true;
}

ListWalkResult walkPages(const ListWalkPlan& plan) {
    Json::Reader reader;
    Json::Value listDocument;
    std::string since = plan.firstSince;
    size_t mirror = 0;
    WalkMemory memory;
    unsigned recordsRead = 0;

    for (;;) {
        if (jobStopRequested() != JobStop::none) return {ListWalkEnd::stopped, since, recordsRead};
        if (plan.onPageStart) plan.onPageStart(since);
        const auto url = [&](const std::string& listBase) {
            char text[256];
            return plan.pageUrl(listBase, since, text) ? std::string(text) : std::string();
        };
        const PageResult result = fetchFromListMirrors(url, since, &mirror, reader, listDocument);
        if (result == PageResult::failed) return {ListWalkEnd::pageUnavailable, since, recordsRead};
        if (result == PageResult::emptyList)
            return {ListWalkEnd::complete, since, recordsRead}; // like a last page
        plan.onPageRead();
        const unsigned pageCount = listCount(listDocument);
        recordsRead += pageCount;
        unsigned newBeatmaps = 0;
        if (!walkPage(plan, listDocument, pageCount, &memory, &newBeatmaps))
            return {ListWalkEnd::stopped, since, recordsRead};
        if (plan.endWhenNothingNew && newBeatmaps == 0) {
            logLine("list: the page of %s brought nothing new; the list ends here", since.c_str());
            return {ListWalkEnd::complete, since, recordsRead};
        }

        // The next page starts at the last record's day. When that is the day just asked for
        // (more records on one day than a page holds) or earlier, asking again would bring the
        // same page for ever: go on with the following day instead.
        std::string nextSince = nextSinceDate(lastApprovedDate);
        if (pageCount <= fullPageRecords) {
            // Sets may still be ranked later on the last record's day: a later job starts there.
            return {ListWalkEnd::complete, isSinceDate(nextSince) ? nextSince : since, recordsRead};
        }
        const bool stuck = nextSince <= since;
        if (stuck) nextSince = dayAfter(since);
        if (stuck) {
            publishStatus("正在从osu!API获取信息...%s (%s 当天多于一页，已跳到下一天)", nextSince.c_str(),
                          since.c_str());
            logLine("list: more than one page on %s, going on with %s", since.c_str(), nextSince.c_str());
        } else {
            publishStatus("正在从osu!API获取信息...%s", nextSince.c_str());
        }
        since = nextSince;
    }
}

} // namespace

PageResult fetchFromListMirrors(const std::function<std::string(const std::string& listBase)>& url,
                                const std::string& label, size_t* mirror, Json::Reader& reader,
                                Json::Value& listDocument) {
    const MirrorSettings& settings = mirrorSettings();
    const std::vector<std::string>& bases = settings.listUrls;
    // The plans form their calls under an empty base ("/ppy/<call>"); each list source then puts
    // the call where its own layout wants it, with the key where it asks for one.
    const std::string plain = url(std::string());
    const std::string prefix = "/ppy/";
    if (plain.compare(0, prefix.size(), prefix) != 0) return PageResult::failed;
    const std::string call = plain.substr(prefix.size());
    for (size_t asked = 0; asked < bases.size(); ++asked) {
        const size_t at = (*mirror + asked) % bases.size();
        const std::string pageUrl = at < settings.listSources.size()
                                        ? listCallUrl(settings.listSources[at], call, settings.apiKey)
                                        : bases[at] + plain;
        // A cut URL would name another page; WinINet takes no longer one.
        if (pageUrl.empty() || pageUrl.size() > 255) return PageResult::failed;
        if (asked > 0) {
            logText(keyHidden("list: " + bases[(at + bases.size() - 1) % bases.size()] +
                              " could not give the page of " + label + "; asking " + bases[at]));
        }
        const PageResult result = fetchListPage(pageUrl.c_str(), label, reader, listDocument);
        if (result != PageResult::failed) {
            *mirror = at;
            return result;
        }
    }
    return PageResult::failed;
}

ListEnd listEndOf(ListWalkEnd end) {
    switch (end) {
    case ListWalkEnd::complete:
        return ListEnd::complete;
    case ListWalkEnd::stopped:
        return ListEnd::stopped;
    case ListWalkEnd::pageUnavailable:
        break;
    }
    return ListEnd::failed;
}

PageResult fetchListPage(const char* url, const std::string& label, Json::Reader& reader,
                         Json::Value& listDocument) {
    const RetryPolicy& policy = retryPolicy();
    for (int32_t attempt = 1;; ++attempt) {
        std::unique_ptr<char[]> body;
        const int32_t fetched = fetchListing(url, body, listingLimits(), slotsRequest().songsFolder);
        if (fetched == listingOk && body) {
            if (isEmptyListBody(body.get())) return PageResult::emptyList;
            if (readListPage(reader, body.get(), listDocument) && isUsablePage(listDocument))
                return PageResult::page;
        } else if (fetched == listingNoMemory) {
            logLine("list: no memory for the page of %s", label.c_str());
        }
        const int64_t waitMs = retryWaitMs(policy, attempt, -1);
        if (waitMs < 0) return PageResult::failed;
        publishStatus("%s 的列表获取失败，%lld 秒后重试 (%d/%d)", label.c_str(),
                      static_cast<long long>((waitMs + 999) / 1000), attempt, policy.maxAttempts - 1);
        sleepMs(waitMs);
        publishStatus("正在从osu!API获取信息...%s", label.c_str());
    }
}

ListWalkResult walkList(const ListWalkPlan& plan) {
    // The last date belongs to this walk: one that ends before its first page must not hand the
    // previous job's day on as this one's.
    lastApprovedDate.clear();
    try {
        return walkPages(plan);
    } catch (const std::exception& error) {
        // Nothing may leave the thread; the job ends as a failed one, with its way home.
        logLine("list: job stopped: %s", error.what());
        return {ListWalkEnd::pageUnavailable,
                lastApprovedDate.empty() ? plan.firstSince : nextSinceDate(lastApprovedDate)};
    }
}
