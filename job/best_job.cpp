#include "job/best_job.h"

#include <cstdio>
#include <set>

#include "job/download_slots.h"
#include "job/job_end.h"
#include "transfer/package_request.h"
#include "job/list_walk.h"
#include "job/user_query.h"
#include "pages/home_page.h"
#include "pages/selection.h"

namespace {

bool isPlainNumber(const std::string& text) {
    if (text.empty() || text.size() > 10 || text[0] == '0') return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

} // namespace

std::vector<std::string> bestBeatmapIds(const Json::Value& bestList) {
    std::vector<std::string> ids;
    if (!bestList.isArray()) return ids;
    std::set<std::string> seen;
    for (const Json::Value& score : bestList) {
        if (!score.isObject()) continue;
        const Json::Value& id = score["beatmap_id"];
        const std::string text = id.isString() ? id.asString() : (id.isUInt64() ? id.asString() : "");
        if (isPlainNumber(text) && seen.insert(text).second) ids.push_back(text);
    }
    return ids;
}

void bestJob() {
    DownloadPanel panel;
    beginJob(&panel);
    const Selection chosen = selection;
    const std::string& player = chosen.userText;
    showJobStatus("正在从osu!API获取玩家 %s 的bp列表...", player.c_str());

    Json::Reader reader;
    Json::Value best;
    size_t mirror = 0;
    const PageResult listed = fetchFromListMirrors(
        [&](const std::string& base) { return userBestUrl(base, player, chosen.ruleset); }, player, &mirror,
        reader, best);
    char what[128];
    std::snprintf(what, sizeof what, "bp列表 %s m=%d %s", player.c_str(), static_cast<int>(chosen.ruleset),
                  packageVariantWord(chosen.packageVariant));
    if (listed == PageResult::emptyList || (listed == PageResult::page && listCount(best) == 0)) {
        showJobStatus("没有找到这个玩家");
        std::printf("best: no scores for %s\n", player.c_str());
        std::fflush(stdout);
        closeDownloadPanel(&panel, returnToHome);
        return;
    }
    if (listed == PageResult::failed) {
        endJob(&panel, jobTitleNow(what), ListEnd::failed, "", "获取玩家的bp列表失败", nullptr, returnToHome);
        return;
    }

    const std::vector<std::string> beatmaps = bestBeatmapIds(best);
    std::set<std::string> handedOn;
    ListEnd end = ListEnd::complete;
    int missing = 0;
    for (size_t i = 0; i < beatmaps.size(); ++i) {
        if (jobStopRequested() != JobStop::none) {
            end = ListEnd::stopped;
            break;
        }
        showJobStatus("正在获取第 %d/%d 张图的信息", static_cast<int>(i + 1),
                      static_cast<int>(beatmaps.size()));
        Json::Value record;
        const PageResult got =
            fetchFromListMirrors([&](const std::string& base) { return beatmapUrl(base, beatmaps[i]); },
                                 beatmaps[i], &mirror, reader, record);
        if (got != PageResult::page || listCount(record) == 0) {
            // A beatmap the mirror does not know (or cannot give): its set is left out.
            std::printf("best: no record for beatmap %s\n", beatmaps[i].c_str());
            std::fflush(stdout);
            ++missing;
            continue;
        }
        const BeatmapSetEntry entry = listEntry(record, 0);
        if (!isAvailable(entry) || !handedOn.insert(entry.beatmapsetId).second) continue;
        noteSetHandedOn(entry.beatmapsetId, entry.approvedDate.substr(0, 10));
        dispatchDownload(entry.beatmapsetId, entry.artist, entry.title);
    }
    std::printf("best: %zu scores, %zu beatmaps, %zu sets handed on, %d beatmaps without a record\n",
                static_cast<size_t>(listCount(best)), beatmaps.size(), handedOn.size(), missing);
    std::fflush(stdout);
    endJob(&panel, jobTitleNow(what), end, "", "获取谱面信息失败", nullptr, returnToHome);
}

void startBestJob(WidgetId, int32_t, int32_t) {
    startJobThread(bestJob);
}
