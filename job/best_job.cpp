/*
 * Runs one player's best-performance job and ends every path through endJobEarly or endJob. When
 * API v2 lists are set up it tries them first and falls back to the v1 list mirrors unless v2 ends
 * the job itself. From the v1 best list it takes the distinct beatmap ids in list order, asks the
 * mirrors for each beatmap's record one at a time, and hands each available set that passes the
 * filter to the download slots once. The same mirror index is passed to every list request.
 */
#include "job/best_job.h"

#include <cstdio>
#include <set>

#include "job/api_v2_lists.h"
#include "job/download_slots.h"
#include "job/job_end.h"
#include "job/job_state.h"
#include "job/list_walk.h"
#include "job/set_filter.h"
#include "job/user_query.h"
#include "platform/log.h"
#include "transfer/package_request.h"

namespace {

// Accepts 1 to 10 ASCII digits with no leading zero: "129891" passes, while "", "0", "007" and
// "12a" are refused.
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
        // A string id is taken as is and an unsigned number becomes its decimal text; any other
        // kind becomes "", which isPlainNumber refuses.
        const std::string text = id.isString() ? id.asString() : (id.isUInt64() ? id.asString() : "");
        // seen keeps only the first occurrence, so a list naming beatmap 75 at places 1 and 4
        // yields 75 once, at its first place, and pp order is kept.
        if (isPlainNumber(text) && seen.insert(text).second) ids.push_back(text);
    }
    return ids;
}

void bestJob(const JobRequest& request) {
    beginJob(request);
    const JobRequest& chosen = request;
    const std::string& player = chosen.userText;
    publishStatus("正在从osu!API获取玩家 %s 的bp列表...", player.c_str());
    if (!isDefaultFilter(chosen.filter)) logText(describeSetFilter(chosen.filter, chosen.ruleset));

    char what[128];
    // what becomes the heading of the job's block in the failure report through jobTitleNow;
    // snprintf cuts it to 127 bytes for a long name.
    std::snprintf(what, sizeof what, "bp列表 %s m=%d %s", player.c_str(), static_cast<int>(chosen.ruleset),
                  packageVariantWord(chosen.packageVariant));
    // The site's API v2 first when the player has an OAuth application: its scores carry their sets,
    // so no beatmap is asked for one by one. The v1 sources take over when it cannot give the list.
    bool refused = false;
    if (apiV2ListsSet()) {
        beginApiV2Job();
        SetFilterTally tally(chosen.filter, chosen.ruleset);
        const ApiListResult overV2 = bestOverApiV2(chosen, tally);
        // A v2 list that finds no player ends the job at once; the v1 sources are not asked.
        if (overV2.end == ApiListEnd::notFound) {
            logLine("best: no scores for %s", player.c_str());
            endJobEarly("没有找到这个玩家");
            return;
        }
        // A complete or stopped v2 walk ends the job here, after the tally's left-out line is
        // logged.
        if (overV2.end == ApiListEnd::complete || overV2.end == ApiListEnd::stopped) {
            logText(tally.leftOutLine());
            endJob(jobTitleNow(what),
                   overV2.end == ApiListEnd::complete ? ListEnd::complete : ListEnd::stopped, "",
                   "获取谱面信息失败", nullptr);
            return;
        }
        // Any other v2 end falls through to v1; an auth failure is remembered so that a later v1
        // failure names it in its status text.
        refused = overV2.end == ApiListEnd::authFailed;
        if (refused)
            reportApiAuthFailed(true);
        else
            logLine("api v2: the best list could not be had; asking the v1 list sources");
    }

    Json::Reader reader;
    Json::Value best;
    size_t mirror = 0;
    const PageResult listed = fetchFromListMirrors(
        [&](const std::string& base) { return userBestUrl(base, player, chosen.ruleset); }, player, &mirror,
        reader, best);
    // An empty list, or a page holding no scores, is treated as an unknown player.
    if (listed == PageResult::emptyList || (listed == PageResult::page && listCount(best) == 0)) {
        logLine("best: no scores for %s", player.c_str());
        endJobEarly("没有找到这个玩家");
        return;
    }
    if (listed == PageResult::failed) {
        const std::string failedText = refused ? std::string(apiAuthFailedText) + "，获取玩家的bp列表失败"
                                               : std::string("获取玩家的bp列表失败");
        if (refused) logLine("job: %s", failedText.c_str());
        endJob(jobTitleNow(what), ListEnd::failed, "", failedText, nullptr);
        return;
    }

    const std::vector<std::string> beatmaps = bestBeatmapIds(best);
    // Several best scores can be on beatmaps of one set, and handedOn lets each set id through
    // once.
    std::set<std::string> handedOn;
    SetFilterTally tally(chosen.filter, chosen.ruleset);
    ListEnd end = ListEnd::complete;
    int missing = 0;
    for (size_t i = 0; i < beatmaps.size(); ++i) {
        // The stop check comes before each beatmap request; a stop ends the walk as stopped, and
        // endJob still waits for the sets already dispatched.
        if (jobStopRequested() != JobStop::none) {
            end = ListEnd::stopped;
            break;
        }
        publishStatus("正在获取第 %d/%d 张图的信息", static_cast<int>(i + 1),
                      static_cast<int>(beatmaps.size()));
        Json::Value record;
        const PageResult got =
            fetchFromListMirrors([&](const std::string& base) { return beatmapUrl(base, beatmaps[i]); },
                                 beatmaps[i], &mirror, reader, record);
        if (got != PageResult::page || listCount(record) == 0) {
            // A beatmap the mirror does not know (or cannot give): its set is left out.
            logLine("best: no record for beatmap %s", beatmaps[i].c_str());
            ++missing;
            continue;
        }
        // Only the record's first entry is read; the listCount check above ensures there is one.
        const BeatmapSetEntry entry = listEntry(record, 0);
        // A set is taken when one of the player's beatmaps in it passes the filter.
        if (!isAvailable(entry) || !tally.note(entry) || !handedOn.insert(entry.beatmapsetId).second)
            continue;
        // The job record and the dispatched SetRecord both get the first ten characters of
        // approvedDate.
        noteSetHandedOn(entry.beatmapsetId, entry.approvedDate.substr(0, 10));
        dispatchDownload(
            SetRecord{entry.beatmapsetId, entry.artist, entry.title, entry.approvedDate.substr(0, 10)});
    }
    logLine("best: %zu scores, %zu beatmaps, %zu sets handed on, %d beatmaps without a record",
            static_cast<size_t>(listCount(best)), beatmaps.size(), handedOn.size(), missing);
    logText(tally.leftOutLine());
    // endJob waits for every dispatched set and its second chance before the final line.
    endJob(jobTitleNow(what), end, "", "获取谱面信息失败", nullptr);
}
