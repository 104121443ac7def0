#include "job/download_slots.h"
#include "job/job_record.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

#include "tools/local_mirror/package_bytes.h"
#include "game/package_name.h"
#include "transfer/retry_policy.h"
#include "pages/status_lines.h"
#include "local_mirror.h"
#include "job/job_state.h"
#include "platform/utf.h"
#include "ui/ui_context.h"

using local_mirror::LocalMirror;

namespace {

constexpr int packageKb = 1024; // every set's full package: 1 MB, shown as 1.0MB

// Sets of the catalogue; the tests give each case a set of its own.
const uint32_t catalogueIds[] = {
    1,     4567,  10005, 123456, 20001, 20002, 20003, 20004, 20005, 20006, 20007, 20008,
    20009, 20010, 20011, 20012,  20013, 20014, 20015, 20016, 20017, 20018, 20019, 20020,
    20021, 20022, 20023, 30001,  30002, 30003, 30004, 30005, 30006, 40001, 40003,
};
constexpr uint32_t firstSlotTestId = 50001; // 50001.. are the ten-slot test's sets
constexpr int slotTestSets = 25;

std::string catalogueJson() {
    std::string json = "[";
    auto add = [&json](uint32_t id, int kb) {
        if (json.size() > 1) json += ",\n";
        json += "{\"beatmapset_id\":\"" + std::to_string(id) +
                "\",\"approved_date\":\"2014-01-01 00:00:00\",\"download_unavailable\":\"0\",\"mode\":\"0\","
                "\"package_kb\":" +
                std::to_string(kb) + "}";
    };
    for (uint32_t id : catalogueIds)
        add(id, packageKb);
    for (int i = 0; i < slotTestSets; ++i)
        add(firstSlotTestId + i, 128);
    return json + "]";
}

LocalMirror mirror;

class MirrorEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        createUiContext();
        std::string error;
        ASSERT_TRUE(mirror.start(local_mirror::freshHostFolder("download-slots"), catalogueJson(), &error))
            << error;
        mirror.quietPath = "/beatmaps/4/0003/full"; // set 40003 is no test's
        // Read once, at the first transfer: set before any.
        setEnvironment("VANTOR_PACKAGE_URL", mirror.packageUrl());
        setEnvironment("VANTOR_REFERER_URL", "https://127.0.0.1:" + std::to_string(mirror.httpsPort));
        RetryPolicy policy;
        policy.maxAttempts = 3;
        policy.firstWaitMs = 50;
        policy.maxWaitMs = 1500;
        policy.connectTimeoutMs = 2000;
        policy.lowSpeedBytesPerSecond = 1024;
        policy.lowSpeedSeconds = 1;
        setRetryPolicy(policy);
    }
    void TearDown() override {
        mirror.stop();
        if (!::testing::UnitTest::GetInstance()->Failed()) mirror.removeFiles();
    }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new MirrorEnvironment);

std::string displayNameOf(uint32_t id) {
    return std::to_string(id) + " Vantor - Set " + std::to_string(id);
}
std::string packageNameOf(uint32_t id) {
    return std::to_string(id) + " Vantor - Set " + std::to_string(id);
}

// Every text a slot line showed while it ran, sampled under uiLock.
class LineWatcher {
  public:
    LineWatcher() : thread([this] { run(); }) {}
    ~LineWatcher() {
        stopping = true;
        thread.join();
    }
    bool saw(const std::u16string& line) {
        std::lock_guard<std::mutex> lock(seenLock);
        return seen.count(line) > 0;
    }
    bool sawStarting(const std::u16string& start) {
        std::lock_guard<std::mutex> lock(seenLock);
        return std::any_of(seen.begin(), seen.end(), [&](const std::u16string& line) {
            return line.compare(0, start.size(), start) == 0;
        });
    }

  private:
    void run() {
        while (!stopping) {
            std::vector<std::u16string> lines;
            const JobSnapshot snapshot = jobSnapshot();
            for (const SlotState& slot : snapshot.slots)
                lines.emplace_back(slotLineText(slot));
            {
                std::lock_guard<std::mutex> lock(seenLock);
                seen.insert(lines.begin(), lines.end());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    std::atomic<bool> stopping{false};
    std::mutex seenLock;
    std::set<std::u16string> seen;
    std::thread thread;
};

struct Counts {
    int succeeded, skipped, failed;
};

Counts countsNow() {
    const JobTally tally = jobTally();
    return {tally.succeeded, tally.skipped, tally.failed};
}

// Waits until every slot is free and the workers have written their last tally; false on a hang.
bool waitUntilQuiet(int seconds = 120) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (freeSlotCount() == downloadSlotCount) {
            // A slot's last line is published before it is freed: a free slot is idle or shows
            // how its set ended (a skip frees the slot at once).
            const JobSnapshot snapshot = jobSnapshot();
            if (std::none_of(snapshot.slots.begin(), snapshot.slots.end(), [](const SlotState& slot) {
                    return slot.phase == SlotPhase::named || slot.phase == SlotPhase::progress ||
                           slot.phase == SlotPhase::waiting;
                }))
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// What a wait that timed out found: free slots, the tally line, and slot 0's line and claim.
std::string slotsNow() {
    const int free = freeSlotCount();
    int32_t claim = 0;
    {
        std::lock_guard<std::mutex> lock(slotLock);
        claim = downloadSlots[0].claim;
    }
    const JobSnapshot snapshot = jobSnapshot();
    return " free " + std::to_string(free) + " tally " + utf16ToUtf8(tallyLineText(snapshot.tally)) +
           " line0 " + utf16ToUtf8(slotLineText(snapshot.slots[0])) + " claim0 " + std::to_string(claim);
}

std::vector<Json::Value> requestsFor(uint32_t id) {
    std::vector<Json::Value> found;
    const std::string idText = std::to_string(id);
    for (const Json::Value& line : mirror.requests()) {
        const std::string path = line["path"].asString();
        // "/beatmaps/0/<id>/..", "/beatmaps/<high>/<low>/..", or a redirect target "/d/<id>/.."
        const std::string longForm = id >= 10000 ? "/beatmaps/" + std::to_string(id / 10000) + "/" : "";
        char low[8];
        std::snprintf(low, sizeof low, "%04u", static_cast<unsigned>(id % 10000));
        if (path.rfind("/beatmaps/0/" + idText + "/", 0) == 0 || path.rfind("/d/" + idText + "/", 0) == 0 ||
            (!longForm.empty() && path.rfind(longForm + low + "/", 0) == 0))
            found.push_back(line);
    }
    return found;
}

// Compares a file with the bytes expected, reporting sizes rather than megabytes of bytes.
::testing::AssertionResult holdsBytes(const std::string& path, const std::string& expected) {
    const std::string got = readTestFile(path);
    if (got == expected) return ::testing::AssertionSuccess();
    size_t at = 0;
    while (at < got.size() && at < expected.size() && got[at] == expected[at])
        ++at;
    return ::testing::AssertionFailure() << path << ": " << got.size() << " bytes, expected "
                                         << expected.size() << ", first difference at " << at;
}

// The mirror logs a request when it ends; a stalled one ends late.
size_t requestCountFor(uint32_t id, size_t expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (requestsFor(id).size() < expected && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    return requestsFor(id).size();
}

class DownloadSlots : public ::testing::Test {
  protected:
    void SetUp() override {
        static int folderNumber = 0;
        const std::string game = mirror.local("game-" + std::to_string(++folderNumber));
        ASSERT_TRUE(makeDirectory(game));
        ASSERT_TRUE(makeDirectory(game + pathSeparator + "Songs"));
        request = JobRequest();
        request.gameFolder = game + pathSeparator;
        request.songsFolder = request.gameFolder + "Songs";
        useRequest(request);
        libraryIndex.clear(); // no job here builds it
        songs = game + pathSeparator + "Songs";
        ASSERT_TRUE(setCurrentDirectory(songs));
        ASSERT_TRUE(mirror.setFaults("{}"));
    }

    std::string inSongs(const std::string& name) const { return songs + pathSeparator + name; }
    std::string fileOf(uint32_t id) const { return inSongs(packageNameOf(id) + packageFileSuffix); }
    std::string temporaryOf(uint32_t id) const { return fileOf(id) + temporaryFileSuffix; }

    static void dispatch(uint32_t id) {
        dispatchDownload(SetRecord{std::to_string(id), "Vantor", "Set " + std::to_string(id), ""});
    }

    std::string songs;
    JobRequest request;
};

} // namespace

TEST_F(DownloadSlots, DownloadsTheMirrorsBytesForEachVariantAndUrlForm) {
    const struct {
        uint32_t id;
        int32_t variant;
        int mirrorVariant;
        const char* path;
    } cases[] = {
        {4567, 0, 0, "/beatmaps/0/4567/full"},
        {123456, 1, 1, "/beatmaps/12/3456/novideo"},
        {10005, 3, 2, "/beatmaps/1/0005/mini"},
    };
    LineWatcher lines;
    for (const auto& c : cases) {
        request.packageVariant = c.variant;
        useRequest(request);
        const Counts before = countsNow();
        dispatch(c.id);
        ASSERT_TRUE(waitUntilQuiet()) << c.id;
        EXPECT_EQ(countsNow().succeeded, before.succeeded + 1) << c.id;
        EXPECT_TRUE(
            holdsBytes(fileOf(c.id), mirrorPackageBytes(c.id, c.mirrorVariant, uint64_t(packageKb) * 1024)));
        EXPECT_EQ(pathKind(temporaryOf(c.id)), PathKind::missing);
        const std::vector<Json::Value> requests = requestsFor(c.id);
        ASSERT_EQ(requests.size(), 1u) << c.id;
        EXPECT_EQ(requests[0]["path"].asString(), c.path);
        EXPECT_EQ(requests[0]["referer"].asString(),
                  "https://127.0.0.1:" + std::to_string(mirror.httpsPort) + "/VantorMapsDownloader.exe");
    }
    // The full package is exactly 1 MB; the others show their own sizes.
    EXPECT_TRUE(lines.saw(utf8ToUtf16(displayNameOf(4567) + "   (1.0MB/1.0MB)")));
    EXPECT_TRUE(lines.saw(u"空闲中\u2026\u2026"));
    for (int slot = 0; slot < downloadSlotCount; ++slot)
        EXPECT_EQ(slotBarValue(jobSnapshot().slots[slot], -1.0f), 0.0f);
}

TEST_F(DownloadSlots, OneSetHandedOnThreeTimesDownloadsOnce) {
    const Counts before = countsNow();
    dispatch(20001);
    dispatch(20001);
    dispatch(20001);
    ASSERT_TRUE(waitUntilQuiet());
    // The later two found the set in the first one's slot and went silently.
    EXPECT_EQ(countsNow().succeeded, before.succeeded + 1);
    EXPECT_EQ(countsNow().skipped, before.skipped);
    EXPECT_EQ(countsNow().failed, before.failed);
    EXPECT_EQ(requestsFor(20001).size(), 1u);
    // After the first has finished, the set is present.
    dispatch(20001);
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(countsNow().skipped, before.skipped + 1);
    EXPECT_EQ(requestsFor(20001).size(), 1u);
}

TEST_F(DownloadSlots, SetOneIsNotTakenForAReservation) {
    // Slot 4 reserved by a hand-off whose worker has not started: its claim reads 1.
    {
        std::lock_guard<std::mutex> lock(slotLock);
        downloadSlots[0].claim = 1;
        downloadSlots[4].claim = 1;
    }
    const Counts before = countsNow();
    std::thread worker(downloadWorker, 0u, SetRecord{"1", "Vantor", "Set 1", ""});
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (freeSlotCount() != downloadSlotCount - 1 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    worker.join();
    {
        std::lock_guard<std::mutex> lock(slotLock);
        downloadSlots[4].claim = 0;
    }
    EXPECT_EQ(countsNow().succeeded, before.succeeded + 1);
    EXPECT_EQ(requestsFor(1).size(), 1u);
    EXPECT_EQ(pathKind(fileOf(1)), PathKind::file);
}

TEST_F(DownloadSlots, PresentPackagesAndFoldersAreSkipped) {
    ASSERT_TRUE(local_mirror::writeLocalFile(fileOf(30001), "")); // any size counts
    ASSERT_TRUE(makeDirectory(inSongs(packageNameOf(30002))));    // the set's folder
    ASSERT_TRUE(makeDirectory(inSongs("30003")));                 // an old id-named folder
    ASSERT_TRUE(local_mirror::writeLocalFile(inSongs("30003") + pathSeparator + "a.osu", "x"));
    ASSERT_TRUE(makeDirectory(inSongs("30004"))); // both folders
    ASSERT_TRUE(makeDirectory(inSongs(packageNameOf(30004))));
    const Counts before = countsNow();
    for (uint32_t id : {30001u, 30002u, 30003u, 30004u}) {
        dispatch(id);
        ASSERT_TRUE(waitUntilQuiet()) << id << slotsNow();
        EXPECT_TRUE(requestsFor(id).empty()) << id;
        // The skip line stays until the slot is used again.
        const std::u16string skipLine = utf8ToUtf16(displayNameOf(id) + "   (已有\uFF0C跳过)");
        const JobSnapshot snapshot = jobSnapshot();
        EXPECT_TRUE(std::any_of(snapshot.slots.begin(), snapshot.slots.end(), [&](const SlotState& slot) {
            return skipLine == slotLineText(slot);
        })) << id;
    }
    EXPECT_EQ(countsNow().skipped, before.skipped + 4);
    EXPECT_EQ(countsNow().succeeded, before.succeeded);
    EXPECT_EQ(readTestFile(fileOf(30001)), "") << "a present package is left alone";
    EXPECT_EQ(pathKind(inSongs("30003")), PathKind::missing) << "renamed";
    EXPECT_EQ(readTestFile(inSongs(packageNameOf(30003)) + pathSeparator + "a.osu"), "x");
    EXPECT_EQ(pathKind(inSongs("30004")), PathKind::directory) << "not renamed over the other folder";
}

TEST_F(DownloadSlots, SetsTheGameHoldsUnderItsOwnNamesAreSkippedAndDownloadsJoinTheIndex) {
    // Names the tool would not make: the game's folder keeps the title's full stop, the site's
    // package adds " [no video]"; and a set osu!.db lists but whose folder lives elsewhere.
    ASSERT_TRUE(makeDirectory(inSongs("30011 Vantor - Set 30011.")));
    ASSERT_TRUE(local_mirror::writeLocalFile(inSongs("30012 Vantor - Set 30012 [no video].osz"), "old"));
    prepareLibrary(request);
    libraryIndex.add(30013);
    const Counts before = countsNow();
    for (uint32_t id : {30011u, 30012u, 30013u}) {
        dispatch(id);
        ASSERT_TRUE(waitUntilQuiet()) << id << slotsNow();
        EXPECT_TRUE(requestsFor(id).empty()) << id;
        EXPECT_EQ(pathKind(fileOf(id)), PathKind::missing) << id;
    }
    EXPECT_EQ(countsNow().skipped, before.skipped + 3);
    EXPECT_EQ(readTestFile(inSongs("30012 Vantor - Set 30012 [no video].osz")), "old");

    // A set downloaded in this job is not asked for again, even under another name.
    const size_t askedBefore = requestsFor(4567).size(); // other tests share the mirror's log
    dispatch(4567);
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_TRUE(libraryIndex.contains(4567));
    ASSERT_TRUE(renamePath(fileOf(4567), inSongs("4567 moved.osz")));
    dispatch(4567);
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(requestsFor(4567).size(), askedBefore + 1);
    EXPECT_EQ(countsNow().succeeded, before.succeeded + 1);
}

TEST_F(DownloadSlots, EveryFaultEndsCountedShownAndWithoutAPartialPackage) {
    // How a set ends: in place, failed for good, or failed for a passing reason (not counted yet:
    // kept for the job's second chance).
    enum End { completes, fails, failsForNow };
    const struct {
        uint32_t id;
        const char* rule; // the set's fault rules, "" for none
        End end;
        int requests; // package requests the mirror sees; -1: not checked
    } cases[] = {
        {20002, R"({"fault":"status","status":404})", fails, 1},
        {20003, R"({"fault":"status","status":403})", fails, 1},
        {20004, R"({"fault":"status","status":410})", fails, 1},
        {20005, R"({"fault":"status","status":451})", fails, 1},
        {20006, R"({"fault":"html"})", fails, 1},
        {20007, R"({"fault":"status","status":429,"retry_after":1,"times":1})", completes, 2},
        {20008, R"({"fault":"status","status":500})", failsForNow, 3},
        {20009, R"({"fault":"status","status":503,"times":2})", completes, 3},
        {20010, R"({"fault":"reset","after_bytes":4096,"times":1})", completes, 2},
        {20011, R"({"fault":"reset","after_bytes":4096})", failsForNow, 3},
        {20012, R"({"fault":"short","missing_bytes":100,"times":1})", completes, 2},
        {20013, R"({"fault":"short","missing_bytes":100})", failsForNow, 3},
        {20014, R"({"fault":"stall","after_bytes":1000,"seconds":6,"times":1})", completes, 2},
        {20015, R"({"fault":"chunked"})", completes, 1},
        {20016, R"({"fault":"no_length"})", completes, 1},
        {20017, R"({"fault":"redirect","to":"path"})", completes, -1},
        {20018, R"({"fault":"redirect","to":"port"})", completes, -1},
        {20019, R"({"fault":"redirect_loop"})", fails, 11},
        {20020, R"({"fault":"redirect","location":"http://127.0.0.1:1/closed"})", failsForNow, 3},
        {20021, R"({"fault":"throttle","bytes_per_second":524288})", completes, 1},
        {20022, "", fails, 0}, // its temporary name is taken by a folder: the file cannot be made
        {40002, "", fails, 1}, // not in the catalogue: 404
    };
    std::string faults = R"({"packages":{)";
    for (const auto& c : cases) {
        if (!*c.rule) continue;
        if (faults.back() != '{') faults += ",";
        faults += "\"" + std::to_string(c.id) + "\":" + c.rule;
    }
    ASSERT_TRUE(mirror.setFaults(faults + "}}"));
    ASSERT_TRUE(makeDirectory(temporaryOf(20022)));

    LineWatcher lines;
    beginJobRecord();
    const Counts before = countsNow();
    // A 403 that follows a 429 is a ban (see MirrorPace): the set answered with 429 is asked for
    // only once every other first answer is in, so the 403 above stays one set's refusal.
    const uint32_t limitedSet = 20007;
    int ends[3] = {};
    for (const auto& c : cases) {
        if (c.id != limitedSet) dispatch(c.id);
        ++ends[c.end];
    }
    ASSERT_TRUE(waitUntilQuiet()) << "a fault held a slot";
    dispatch(limitedSet);
    ASSERT_TRUE(waitUntilQuiet()) << "the wait the mirror asked for held a slot";
    EXPECT_EQ(countsNow().succeeded, before.succeeded + ends[completes]);
    EXPECT_EQ(countsNow().failed, before.failed + ends[fails]);
    EXPECT_EQ(countsNow().skipped, before.skipped);
    EXPECT_EQ(jobFailures().size(), static_cast<size_t>(ends[fails]));

    // The second chance: the same faults again, and now every failure counts.
    const std::vector<SetRecord> again = beginSecondChance();
    ASSERT_EQ(again.size(), static_cast<size_t>(ends[failsForNow]));
    for (const SetRecord& set : again)
        dispatchDownload(set);
    ASSERT_TRUE(waitUntilQuiet()) << "a fault held a slot";
    EXPECT_EQ(countsNow().failed, before.failed + ends[fails] + ends[failsForNow]);
    EXPECT_EQ(jobFailures().size(), static_cast<size_t>(ends[fails] + ends[failsForNow]));
    EXPECT_EQ(earliestUnfinishedDay(), "");

    for (const auto& c : cases) {
        const std::string name = displayNameOf(c.id);
        if (c.end == completes) {
            EXPECT_TRUE(holdsBytes(fileOf(c.id), mirrorPackageBytes(c.id, 0, uint64_t(packageKb) * 1024)))
                << c.rule;
            // Also without an announced length, the counts end at the bytes received.
            EXPECT_TRUE(lines.saw(utf8ToUtf16(name + "   (1.0MB/1.0MB)"))) << c.rule;
        } else {
            EXPECT_EQ(pathKind(fileOf(c.id)), PathKind::missing) << c.id << " " << c.rule;
            EXPECT_TRUE(lines.sawStarting(utf8ToUtf16(name + "   失败\uFF01(-0.0MB/")))
                << c.id << " " << c.rule;
            if (c.end == failsForNow) {
                EXPECT_TRUE(lines.sawStarting(utf8ToUtf16(name + "   (多次重试仍失败")))
                    << c.id << " " << c.rule;
            }
        }
        if (c.id != 20022) {
            EXPECT_EQ(pathKind(temporaryOf(c.id)), PathKind::missing) << c.rule;
        }
        if (c.requests >= 0) {
            const size_t requests = static_cast<size_t>(c.requests) * (c.end == failsForNow ? 2 : 1);
            EXPECT_EQ(requestCountFor(c.id, requests), requests) << c.rule;
        }
    }

    // The second try after a 429 waited for the server's Retry-After of one second.
    const std::vector<Json::Value> limited = requestsFor(20007);
    ASSERT_EQ(limited.size(), 2u);
    EXPECT_GE(limited[1]["start_ms"].asInt64() - limited[0]["end_ms"].asInt64(), 900);
}

TEST_F(DownloadSlots, RecordsWhoseIdIsNotAPlainNumberTouchNothing) {
    const char* const ids[] = {"abc", "0", "007", "-1", "2147483648", "1/../2", "..", " 12", ""};
    LineWatcher lines;
    const Counts before = countsNow();
    const auto packageRequests = [] {
        size_t count = 0;
        for (const Json::Value& line : mirror.requests())
            if (line["path"].asString() != mirror.quietPath) ++count;
        return count;
    };
    const size_t requestsBefore = packageRequests();
    for (const char* id : ids)
        dispatchDownload(SetRecord{id, "Vantor", "Bad", ""});
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(countsNow().failed, before.failed + static_cast<int>(std::size(ids)));
    EXPECT_EQ(countsNow().succeeded, before.succeeded);
    EXPECT_EQ(packageRequests(), requestsBefore);
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(songs), ignored))
        << "no file made or renamed";
    EXPECT_TRUE(lines.saw(utf8ToUtf16(std::string("1/../2 Vantor - Bad   失败\uFF01(-0.0MB/0.0MB)"))));
}

TEST_F(DownloadSlots, LongTitlesAreCutToAFileNameThatWorks) {
    std::string title;
    for (int i = 0; i < 120; ++i)
        title += "長い";
    const Counts before = countsNow();
    dispatchDownload(SetRecord{"40001", "Vantor", title, ""});
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(countsNow().succeeded, before.succeeded + 1);
    const std::string name = makePackageName(request.gameFolder + "Songs", "40001", "Vantor", title);
    EXPECT_LT(name.size(), ("40001 Vantor - " + title).size());
    EXPECT_TRUE(holdsBytes(inSongs(name + packageFileSuffix),
                           mirrorPackageBytes(40001, 0, uint64_t(packageKb) * 1024)));
}

TEST_F(DownloadSlots, NeverMoreThanTenPackageRequestsAtOnce) {
    // Slow transfers keep the slots full for a while.
    ASSERT_TRUE(mirror.setFaults(R"({"packages":{"*":{"fault":"throttle","bytes_per_second":262144}}})"));
    const Counts before = countsNow();
    for (int i = 0; i < slotTestSets; ++i) {
        dispatch(firstSlotTestId + i);
        if (i == downloadSlotCount) {
            // The eleventh hand-off could only return once a slot had finished.
            const Counts now = countsNow();
            EXPECT_GE(now.succeeded + now.failed - before.succeeded - before.failed, 1);
        }
    }
    ASSERT_TRUE(waitUntilQuiet());
    EXPECT_EQ(countsNow().succeeded, before.succeeded + slotTestSets);

    std::vector<std::pair<int64_t, int>> edges;
    for (int i = 0; i < slotTestSets; ++i) {
        for (const Json::Value& request : requestsFor(firstSlotTestId + i)) {
            edges.emplace_back(request["start_ms"].asInt64(), 1);
            edges.emplace_back(request["end_ms"].asInt64(), -1);
        }
    }
    ASSERT_EQ(edges.size(), 2u * slotTestSets);
    std::sort(edges.begin(), edges.end()); // at equal times an end (-1) counts before a start
    int running = 0, most = 0;
    for (const auto& edge : edges) {
        running += edge.second;
        most = std::max(most, running);
    }
    EXPECT_LE(most, downloadSlotCount);
    EXPECT_GE(most, 2) << "the transfers ran side by side";
}
