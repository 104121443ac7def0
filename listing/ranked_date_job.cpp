#include "listing/ranked_date_job.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>

#include "download/download_slots.h"
#include "download/retry_policy.h"
#include "download/status_lines.h"
#include "listing/list_format.h"
#include "listing/listing_fetch.h"
#include "mirror/mirror_settings.h"
#include "pages/game_folder.h"
#include "pages/home_page.h"
#include "pages/selection.h"
#include "ui/text_format.h"

std::string lastApprovedDate;

namespace {

// A page of more than this many records is followed by another request.
constexpr unsigned fullPageRecords = 300;
constexpr size_t statusUnits = sizeof statusText / sizeof statusText[0];

void sleepMs(int64_t milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// Formats into a local buffer first; only the copy into statusText happens under the lock.
#if defined(__GNUC__)
__attribute__((format(printf, 1, 2)))
#endif
void showStatus(const char* format, ...) {
    char16_t text[statusUnits] = {};
    va_list args;
    va_start(args, format);
    formatTextList(text, statusUnits, format, args);
    va_end(args);
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    std::copy(text, text + statusUnits, statusText);
}

// Scheme and host from the settings, then path and query. False when it would not fit the
// 255-character URL: a cut URL would name another page.
bool formatFirstUrl(char (&url)[256], const Selection& chosen) {
    const int written = std::snprintf(url, sizeof url, "%s/ppy/get_beatmaps?since=%d-%02d-%02d&m=%d",
                                      mirrorSettings().listUrl.c_str(), chosen.year, chosen.month, chosen.day,
                                      chosen.ruleset);
    return written > 0 && static_cast<size_t>(written) < sizeof url;
}

bool formatNextUrl(char (&url)[256], const std::string& since, int32_t ruleset) {
    const int written = std::snprintf(url, sizeof url, "%s/ppy/get_beatmaps?since=%s&m=%d",
                                      mirrorSettings().listUrl.c_str(), since.c_str(), ruleset);
    return written > 0 && static_cast<size_t>(written) < sizeof url;
}

enum class PageResult { page, emptyList, failed };

// A page the job can walk: a list, and when it is full, one whose last date can name the next
// request. An error object, a number or a last date that is no date are unreadable pages.
bool isUsablePage(const Json::Value& listDocument) {
    if (!listDocument.isArray()) return false;
    const unsigned count = listCount(listDocument);
    if (count <= fullPageRecords) return true;
    return isSinceDate(nextSinceDate(listEntry(listDocument, count - 1).approvedDate));
}

// One page, tried again after a growing wait while it cannot be had: no body, a body the
// reader rejects, or a page that cannot be used. The waits and the number of tries are the
// retry policy's.
PageResult fetchPage(const char* url, const std::string& since, Json::Reader& reader,
                     Json::Value& listDocument) {
    const RetryPolicy& policy = retryPolicy();
    for (int32_t attempt = 1;; ++attempt) {
        std::unique_ptr<char[]> body;
        fetchListing(url, body);
        if (body) {
            if (isEmptyListBody(body.get())) return PageResult::emptyList;
            if (readListPage(reader, body.get(), listDocument) && isUsablePage(listDocument))
                return PageResult::page;
        }
        const int64_t waitMs = retryWaitMs(policy, attempt, -1);
        if (waitMs < 0) return PageResult::failed;
        showStatus("%s 的列表获取失败，%lld 秒后重试 (%d/%d)", since.c_str(),
                   static_cast<long long>((waitMs + 999) / 1000), attempt, policy.maxAttempts - 1);
        sleepMs(waitMs);
        showStatus("正在从osu!API获取信息...%s", since.c_str());
    }
}

// Hands on every available record of the page, in order, and keeps the last date read.
void walkPage(const Json::Value& listDocument, unsigned pageCount) {
    for (unsigned i = 0; i < pageCount; ++i) {
        BeatmapSetEntry entry = listEntry(listDocument, i);
        lastApprovedDate = entry.approvedDate;
        if (!isAvailable(entry)) continue;
        showStatus("目前进度 %s", lastApprovedDate.c_str());
        dispatchDownload(entry.beatmapsetId, entry.artist, entry.title);
        sleepMs(20);
    }
}

// The page loop. Returns the "since" date of the page that could not be had, or the empty text
// when the list was walked to its end.
std::string walkList(const Selection& chosen) {
    Json::Reader reader;
    Json::Value listDocument;
    char url[256];
    char sinceText[40];
    std::snprintf(sinceText, sizeof sinceText, "%d-%02d-%02d", chosen.year, chosen.month, chosen.day);
    std::string since = sinceText;
    if (!formatFirstUrl(url, chosen)) return since;

    for (;;) {
        const PageResult result = fetchPage(url, since, reader, listDocument);
        if (result == PageResult::failed) return since;
        if (result == PageResult::emptyList) return std::string(); // nothing more: like a last page
        showStatus("%d-%02d-%02d 获取成功!", chosen.year, chosen.month, chosen.day);
        const unsigned pageCount = listCount(listDocument);
        walkPage(listDocument, pageCount);
        if (pageCount <= fullPageRecords) return std::string();

        // The next page starts at the last record's day. When that is the day just asked for
        // (more records on one day than a page holds) or earlier, asking again would bring the
        // same page for ever: go on with the following day instead.
        std::string nextSince = nextSinceDate(lastApprovedDate);
        const bool stuck = nextSince <= since;
        if (stuck) nextSince = dayAfter(since);
        if (!formatNextUrl(url, nextSince, chosen.ruleset)) return nextSince;
        if (stuck) {
            showStatus("正在从osu!API获取信息...%s (%s 当天多于一页，已跳到下一天)", nextSince.c_str(),
                       since.c_str());
            std::printf("list: more than one page on %s, going on with %s\n", since.c_str(),
                        nextSince.c_str());
            std::fflush(stdout);
        } else {
            showStatus("正在从osu!API获取信息...%s", nextSince.c_str());
        }
        since = nextSince;
    }
}

void addReturnButton() {
    // Under uiLock until the id is stored, so that no click reaches the Button before the page
    // variable names it.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    actionButtonId = addButton(275, 300, 200, 100, u"-》返回主页-《", returnToHome, 0);
}

} // namespace

void rankedDateJob() {
    showStatus("准备开始下载……");
    addLabel(20, 700, 30, downloadTally.tallyText);
    // The wizard offers the 31st of every month; the mirror knows only real dates.
    Selection chosen = selection;
    rollOverMissingDay(chosen.year, chosen.month, chosen.day);
    showStatus("正在从osu!API获取信息...%d-%02d-%02d", chosen.year, chosen.month, chosen.day);

    WidgetId slotLabelIds[downloadSlotCount];
    WidgetId slotAdjusterIds[downloadSlotCount];
    for (int k = 0; k < downloadSlotCount; ++k) {
        slotLabelIds[k] = addLabel(20, 20 + 60 * k, 24, downloadSlots[k].slotText);
        slotAdjusterIds[k] = addAdjuster(20, 30 + 60 * k, 600, &downloadSlots[k].progress);
    }

    std::string stoppedAt;
    try {
        stoppedAt = walkList(chosen);
    } catch (const std::exception& error) {
        // Nothing may leave the thread; the job ends as a failed one, with its way home.
        std::printf("list: job stopped: %s\n", error.what());
        std::fflush(stdout);
        stoppedAt = lastApprovedDate.empty() ? "?" : nextSinceDate(lastApprovedDate);
    }

    // Final phase: let the running downloads finish.
    sleepMs(10);
    for (;;) {
        const int freeSlots = freeSlotCount();
        if (freeSlots == downloadSlotCount) break;
        showStatus("正在等待下载完成…… %d/%d", freeSlots, downloadSlotCount);
        sleepMs(10);
    }
    if (stoppedAt.empty()) {
        showStatus("下载完毕！");
    } else {
        showStatus("获取谱面列表失败，下载停在 %s：这天及以后的谱面没有下完", stoppedAt.c_str());
        std::printf("list: no page for %s after %d tries; job ended early\n", stoppedAt.c_str(),
                    retryPolicy().maxAttempts);
        std::fflush(stdout);
    }
    writeTally();
    for (int k = 0; k < downloadSlotCount; ++k) {
        removeLabel(slotLabelIds[k]);
        removeAdjuster(slotAdjusterIds[k]);
    }
    addReturnButton();
}

void startRankedDateJob(WidgetId, int32_t, int32_t) {
    clearPage();
    try {
        std::thread(rankedDateJob).detach();
    } catch (const std::system_error&) {
        showStatus("无法启动下载任务");
        addReturnButton();
    }
}
