#include "job/ranked_date_job.h"

#include "job/best_job.h"
#include "job/mapper_job.h"

#include <gtest/gtest.h>

// The job runs against servers of the test's own (the list endpoint over HTTPS, the package
// endpoint over HTTP), which need cpp-httplib: the Linux build. The Windows build runs the whole
// job end to end under Wine instead.
#if __has_include(<httplib.h>)

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "job/download_slots.h"
#include "job/job_record.h"
#include "job/list_walk.h"
#include "settings/state_file.h"
#include "transfer/retry_policy.h"
#include "transfer/package_request_internal.h"
#include "pages/filter_page.h"
#include "pages/status_lines.h"
#include "job/job_state.h"
#include "pages/download_panel.h"
#include "pages/game_status.h"
#include "pages/home_page.h"
#include "pages/selection.h"
#include "pages/wizard.h"
#include "platform/fs.h"
#include "platform/utf.h"
#include "support/test_files.h"
#include "support/test_https_server.h"
#include "tools/local_mirror/package_bytes.h"
#include "ui/text_format.h"

namespace {

constexpr uint64_t fullPackageBytes = 20000;

struct ListReply {
    int status = 200;
    std::string body;
    std::string contentType = "application/json";
};

// What the servers saw, and what the list endpoint answers (set by each test).
struct ServerState {
    std::mutex lock;
    std::function<ListReply(const std::string& since, int request)> list;
    std::vector<std::string> listQueries; // "since=...&m=..."
    std::vector<std::string> targets;     // every list request's path and query as sent
    // The user modes' requests, by target; when unset they get 404.
    std::function<ListReply(const std::string& target)> userList;
    std::vector<std::string> statusOnList; // the status line when each list request came in
    std::multiset<uint32_t> packages;      // set ids asked for
    int packagesNow = 0;
    int packagesMost = 0;
};
ServerState state;

// The job's status line, as the panel shows it at its next frame.
std::string statusNow() {
    return jobStatusText();
}

// Runs a job the way the start Button would, on this thread, then lets the panel draw its end.
void runChosen(void (*job)(const JobRequest&)) {
    job(requestFromSelection());
    syncDownloadPanel();
}

std::string record(uint32_t id, const std::string& date, const char* unavailable = "0",
                   const char* approved = "1", const char* beatmap = nullptr) {
    const std::string text = std::to_string(id);
    return "{\"beatmapset_id\":\"" + text + "\",\"beatmap_id\":\"" + (beatmap ? beatmap : "9" + text) +
           "\",\"approved\":\"" + approved + "\",\"artist\":\"A\",\"title\":\"T" + text +
           "\",\"approved_date\":\"" + date + "\",\"mode\":\"0\",\"download_unavailable\":\"" + unavailable +
           "\"}";
}

// `first` records, then unavailable fillers on `fillerDate` up to `count`, the last of them
// replaced by `last` when it is given.
std::string page(const std::vector<std::string>& first, unsigned count, const std::string& fillerDate,
                 const std::string& last = std::string()) {
    std::vector<std::string> records = first;
    for (uint32_t filler = 900000; records.size() < count; ++filler)
        records.push_back(record(filler, fillerDate + " 12:00:00", "1"));
    if (!last.empty()) records.back() = last;
    std::string text = "[";
    for (size_t i = 0; i < records.size(); ++i)
        text += (i ? ",\n" : "") + records[i];
    return text + "]";
}

std::string packageFileName(uint32_t id) {
    const std::string text = std::to_string(id);
    return text + " A - T" + text + ".osz";
}

void answerUserRequest(const httplib::Request& request, httplib::Response& response) {
    std::function<ListReply(const std::string&)> list;
    {
        std::lock_guard<std::mutex> lock(state.lock);
        state.targets.push_back(request.target);
        list = state.userList;
    }
    const ListReply reply = list ? list(request.target) : ListReply{404, "", "text/html"};
    response.status = reply.status;
    response.set_content(reply.body, reply.contentType.c_str());
}

void addListHandler(httplib::Server& server) {
    server.Get("/ppy/get_user_best", answerUserRequest);
    server.Get("/ppy/get_beatmaps", [](const httplib::Request& request, httplib::Response& response) {
        if (request.has_param("u") || request.has_param("b")) return answerUserRequest(request, response);
        std::function<ListReply(const std::string&, int)> list;
        int number;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            state.listQueries.push_back("since=" + request.get_param_value("since") +
                                        "&m=" + request.get_param_value("m"));
            state.statusOnList.push_back(statusNow());
            number = static_cast<int>(state.listQueries.size());
            list = state.list;
        }
        const ListReply reply =
            list ? list(request.get_param_value("since"), number) : ListReply{404, "", "text/html"};
        response.status = reply.status;
        response.set_content(reply.body, reply.contentType.c_str());
    });
}

void addPackageHandler(httplib::Server& server) {
    server.Get(R"(/beatmaps/(\d+)/(\d+)/(full|novideo|mini))", [](const httplib::Request& request,
                                                                  httplib::Response& response) {
        const uint32_t high = static_cast<uint32_t>(std::stoul(request.matches[1]));
        const uint32_t low = static_cast<uint32_t>(std::stoul(request.matches[2]));
        const uint32_t id = high == 0 ? low : high * 10000 + low;
        {
            std::lock_guard<std::mutex> lock(state.lock);
            state.packages.insert(id);
            if (++state.packagesNow > state.packagesMost) state.packagesMost = state.packagesNow;
        }
        response.set_content(mirrorPackageBytes(id, mirrorVariantIndex(request.matches[3]), fullPackageBytes),
                             "application/octet-stream");
        std::lock_guard<std::mutex> lock(state.lock);
        --state.packagesNow;
    });
}

struct TallyFigures {
    int32_t succeeded, skipped, failed;
};

TallyFigures tallyNow() {
    const JobTally tally = jobTally();
    return {tally.succeeded, tally.skipped, tally.failed};
}

class RankedDateJob : public ::testing::Test {
  protected:
    // GoogleTest skips every test of a suite whose SetUpTestSuite records a failure, and CTest
    // then counts them as skipped, not failed: a set-up fault is kept here and fails each test.
    static std::string suiteFault;
    static void SetUpTestSuite() { suiteFault = startServers(); }
    static std::string startServers() {
        root = makeTempFolder("vantor-job-");
        if (root.empty()) return "no temporary folder";
        TestCertificate certificate;
        if (!makeTestCertificate(root, "mirror", "IP:127.0.0.1,DNS:localhost,DNS:127.0.0.1", &certificate))
            return "the test certificate could not be made";
        auto list =
            std::make_unique<httplib::SSLServer>(certificate.certFile.c_str(), certificate.keyFile.c_str());
        addListHandler(*list);
        listServer = new TestServer(std::move(list));
        auto packages = std::make_unique<httplib::Server>();
        addPackageHandler(*packages);
        packageServer = new TestServer(std::move(packages));
        if (!listServer->running() || !packageServer->running()) return "a test server did not start";

        pointSettingsAt(*listServer, *packageServer, certificate.caFile, root + "/state");

        RetryPolicy policy;
        policy.maxAttempts = 3;
        policy.firstWaitMs = 20;
        policy.connectTimeoutMs = 5000;
        policy.lowSpeedSeconds = 10;
        setRetryPolicy(policy);
        createUiContext();
        return "";
    }
    // The servers live until the process ends: detached workers of the last job may still be
    // finishing when the suite is over.

    void SetUp() override {
        ASSERT_EQ(suiteFault, "");
        static int game = 0;
        gameFolder = root + "/game" + std::to_string(++game) + "/";
        songsFolder = gameFolder + "Songs";
        songs = gameFolder + "Songs";
        ASSERT_TRUE(makeDirectory(gameFolder));
        ASSERT_TRUE(makeDirectory(songs));
        ASSERT_TRUE(setCurrentDirectory(songs));
        std::lock_guard<std::mutex> lock(state.lock);
        state.listQueries.clear();
        state.targets.clear();
        state.userList = nullptr;
        state.statusOnList.clear();
        state.packages.clear();
        state.packagesMost = 0;
        selection = Selection{2, 0, 2014, 2, 27, 0, ""};
        actionButtonId = 0;
    }

    static void answer(std::function<ListReply(const std::string& since, int request)> list) {
        std::lock_guard<std::mutex> lock(state.lock);
        state.list = std::move(list);
    }

    static std::vector<std::string> listQueries() {
        std::lock_guard<std::mutex> lock(state.lock);
        return state.listQueries;
    }

    static std::multiset<uint32_t> packageRequests() {
        std::lock_guard<std::mutex> lock(state.lock);
        return state.packages;
    }

    // After a job, whatever its end: the ten rows are gone, the tally line is the tally, and the
    // one way back is the return Button.
    static void expectFinalScreen() {
        syncDownloadPanel();
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        for (const Adjuster& adjuster : uiContext->adjusters)
            for (int k = 0; k < downloadSlotCount; ++k)
                EXPECT_NE(adjuster.value, &downloadPanel.slotBars[k]) << "row " << k << " bar left behind";
        bool tallyShown = false;
        for (const Label& label : uiContext->labels) {
            for (int k = 0; k < downloadSlotCount; ++k)
                EXPECT_NE(label.source, downloadPanel.slotTexts[k]) << "row " << k << " line left behind";
            if (label.source == downloadPanel.tallyText && label.x == 20 && label.y == 700 &&
                label.fontHeight == 30)
                tallyShown = true;
        }
        EXPECT_TRUE(tallyShown);

        const JobTally figures = jobTally();
        char16_t tally[128];
        formatText(tally, 128, "下载统计      成功 %6d   跳过 %6d  失败  %6d", figures.succeeded,
                   figures.skipped, figures.failed);
        EXPECT_EQ(std::u16string(downloadPanel.tallyText), std::u16string(tally));

        ASSERT_NE(actionButtonId, 0);
        const Button* button = findButton(actionButtonId);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->x, 275);
        EXPECT_EQ(button->y, 300);
        EXPECT_EQ(button->w, 200);
        EXPECT_EQ(button->h, 100);
        EXPECT_EQ(button->caption, u"-》返回主页-《");
        EXPECT_EQ(button->callback, &returnToHome);
        EXPECT_EQ(button->argument, 0);
    }

    static std::string root;
    static TestServer* listServer;
    static TestServer* packageServer;
    std::string songs;
};

std::string RankedDateJob::suiteFault;
std::string RankedDateJob::root;
TestServer* RankedDateJob::listServer = nullptr;
TestServer* RankedDateJob::packageServer = nullptr;

} // namespace

TEST_F(RankedDateJob, PagesFollowTheLastRecordsDayAndEverySetArrives) {
    // Page 1: two available sets (the second twice in a row, as one record per difficulty), an
    // unavailable one, fillers, and an unavailable last record that still names the next page.
    // Page 2 starts with a set already in Songs. Page 3 holds exactly 300 records: the last page.
    const std::string first =
        page({record(101, "2014-02-27 08:00:00"), record(102, "2014-02-27 09:00:00"),
              record(102, "2014-02-27 09:00:00"), record(103, "2014-02-27 10:00:00", "1")},
             301, "2014-02-28", record(104, "2014-03-01 18:02:11", "1"));
    const std::string second =
        page({record(201, "2014-03-01 18:02:11")}, 301, "2014-03-03", record(202, "2014-03-05 10:00:00"));
    const std::string third = page({record(301, "2014-03-05 10:00:00")}, 300, "2014-03-09");
    answer([&](const std::string& since, int) {
        if (since == "2014-02-27") return ListReply{200, first};
        if (since == "2014-03-01") return ListReply{200, second};
        if (since == "2014-03-05") return ListReply{200, third};
        return ListReply{404, "unexpected", "text/plain"};
    });
    {
        FILE* present = openFile(packageFileName(201), "wb");
        ASSERT_NE(present, nullptr);
        std::fclose(present);
    }
    const TallyFigures before = tallyNow();

    runChosen(rankedDateJob);

    EXPECT_EQ(listQueries(), (std::vector<std::string>{"since=2014-02-27&m=2", "since=2014-03-01&m=2",
                                                       "since=2014-03-05&m=2"}));
    EXPECT_EQ(packageRequests(), (std::multiset<uint32_t>{101, 102, 202, 301}))
        << "unavailable and present sets are not asked for; a repeated record is not fetched twice";
    for (uint32_t id : {101u, 102u, 202u, 301u})
        EXPECT_EQ(readTestFile(packageFileName(id)), mirrorPackageBytes(id, 0, fullPackageBytes)) << id;
    EXPECT_EQ(readTestFile(packageFileName(201)), "") << "the present package is left alone";
    EXPECT_EQ(pathKind(packageFileName(103)), PathKind::missing);

    const TallyFigures after = tallyNow();
    EXPECT_EQ(after.succeeded - before.succeeded, 4);
    EXPECT_EQ(after.skipped - before.skipped, 1);
    EXPECT_EQ(after.failed - before.failed, 0);
    EXPECT_EQ(statusNow(), "下载完毕！");
    EXPECT_EQ(lastApprovedDate, "2014-03-09 12:00:00");
    expectFinalScreen();
    // A later job goes on from the last record's day, where more sets may yet be ranked.
    EXPECT_EQ(programStateFile().continueFrom(2), "2014-03-09");
    StateFile saved(root + "/state");
    saved.load();
    EXPECT_EQ(saved.continueFrom(2), "2014-03-09");
    EXPECT_EQ(saved.lastRuleset(), 2);

    // What the player read while each page was asked for.
    std::lock_guard<std::mutex> lock(state.lock);
    ASSERT_EQ(state.statusOnList.size(), 3u);
    EXPECT_EQ(state.statusOnList[0], "正在从osu!API获取信息...2014-02-27");
    EXPECT_EQ(state.statusOnList[1], "正在从osu!API获取信息...2014-03-01");
    EXPECT_EQ(state.statusOnList[2], "正在从osu!API获取信息...2014-03-05");
    EXPECT_LE(state.packagesMost, downloadSlotCount);
}

TEST_F(RankedDateJob, EmptyListEndsLikeALastPage) {
    const std::string first = page({}, 301, "2014-02-28", record(104, "2014-03-02 01:00:00", "1"));
    answer([&](const std::string& since, int) {
        return since == "2014-02-27" ? ListReply{200, first} : ListReply{200, "[]"};
    });
    runChosen(rankedDateJob);
    EXPECT_EQ(listQueries(), (std::vector<std::string>{"since=2014-02-27&m=2", "since=2014-03-02&m=2"}));
    EXPECT_EQ(statusNow(), "下载完毕！");
    expectFinalScreen();
}

TEST_F(RankedDateJob, PageThatCannotBeHadEndsWithAFailureNotCompletion) {
    const std::string full = page({record(111, "2014-02-27 08:00:00")}, 301, "2014-02-28",
                                  record(104, "2014-03-01 18:02:11", "1"));
    const struct {
        const char* what;
        ListReply first;  // the answer for since=2014-02-27
        ListReply second; // for since=2014-03-01
        int firstTries;
        int secondTries;
        const char* stoppedAt;
    } cases[] = {
        {"first page 500", {500, "<html>oops</html>", "text/html"}, {}, 3, 0, "2014-02-27"},
        {"first page an error object",
         {200, "{\"error\":\"Please provide a valid API key.\"}"},
         {},
         3,
         0,
         "2014-02-27"},
        {"a full page whose last date is no date",
         {200, page({}, 301, "2014-02-28", record(104, "2014-03-01&m=0 18:02:11", "1"))},
         {},
         3,
         0,
         "2014-02-27"},
        {"later page 404", {200, full}, {404, "<html>no</html>", "text/html"}, 1, 3, "2014-03-01"},
        {"later page an HTML page",
         {200, full},
         {200, "<html><body>busy</body></html>", "text/html"},
         1,
         3,
         "2014-03-01"},
        {"later page cut off", {200, full}, {200, full.substr(0, full.size() / 2)}, 1, 3, "2014-03-01"},
        {"later page empty", {200, full}, {200, ""}, 1, 3, "2014-03-01"},
    };
    for (const auto& c : cases) {
        SetUp();
        answer([&](const std::string& since, int) {
            if (since == "2014-02-27") return c.first;
            if (since == "2014-03-01") return c.second;
            return ListReply{404, "unexpected", "text/plain"};
        });
        runChosen(rankedDateJob);

        std::vector<std::string> expected(static_cast<size_t>(c.firstTries), "since=2014-02-27&m=2");
        expected.insert(expected.end(), static_cast<size_t>(c.secondTries), "since=2014-03-01&m=2");
        EXPECT_EQ(listQueries(), expected) << c.what << ": a few tries, then no more";
        const std::string status = statusNow();
        EXPECT_NE(status, "下载完毕！") << c.what;
        EXPECT_NE(status.find(c.stoppedAt), std::string::npos) << c.what << ": " << status;
        EXPECT_NE(status.find("失败"), std::string::npos) << c.what << ": " << status;
        EXPECT_EQ(programStateFile().continueFrom(2), c.stoppedAt) << c.what;
        expectFinalScreen();
        if (c.firstTries == 1) {
            EXPECT_EQ(packageRequests(), std::multiset<uint32_t>{111})
                << c.what << ": the first page still counts";
        }
    }
}

// The last day read belongs to the job that read it: a later job that cannot have its first page
// keeps its own start day as the continue day, not the day the job before it reached.
TEST_F(RankedDateJob, AJobWithoutItsFirstPageKeepsItsOwnStartDay) {
    const std::string earlier = page({record(131, "2014-02-27 08:00:00")}, 5, "2014-03-09");
    answer([&](const std::string& since, int) {
        return since == "2014-02-27" ? ListReply{200, earlier} : ListReply{404, "unexpected", "text/plain"};
    });
    runChosen(rankedDateJob);
    ASSERT_EQ(statusNow(), "下载完毕！");
    ASSERT_EQ(programStateFile().continueFrom(2), "2014-03-09");

    SetUp();
    selection = Selection{2, 0, 2014, 2, 20, 0, ""};
    answer([&](const std::string&, int) { return ListReply{500, "<html>oops</html>", "text/html"}; });
    runChosen(rankedDateJob);
    EXPECT_EQ(listQueries(), std::vector<std::string>(3, "since=2014-02-20&m=2"));
    EXPECT_EQ(lastApprovedDate, "") << "the earlier job's last day went with it";
    EXPECT_EQ(programStateFile().continueFrom(2), "2014-02-20");
    StateFile saved(root + "/state");
    saved.load();
    EXPECT_EQ(saved.continueFrom(2), "2014-02-20");
    const std::string status = statusNow();
    EXPECT_NE(status.find("2014-02-20"), std::string::npos) << status;
    EXPECT_EQ(status.find("2014-03-09"), std::string::npos) << status;
    expectFinalScreen();
}

TEST_F(RankedDateJob, RejectedBodiesAreTriedAgainNeverTheEarlierPage) {
    const std::string first = page({record(121, "2014-02-27 08:00:00")}, 301, "2014-02-28",
                                   record(104, "2014-03-01 18:02:11", "1"));
    const std::string second = page({record(122, "2014-03-01 20:00:00")}, 5, "2014-03-02");
    answer([&](const std::string& since, int request) {
        if (since == "2014-02-27") return ListReply{200, first};
        if (request == 2)
            return ListReply{200, "<!DOCTYPE html><html><body>502 Bad Gateway</body></html>", "text/html"};
        if (request == 3) return ListReply{200, second.substr(0, second.size() - 40)};
        return ListReply{200, second};
    });
    const TallyFigures before = tallyNow();
    runChosen(rankedDateJob);
    EXPECT_EQ(listQueries(), (std::vector<std::string>{"since=2014-02-27&m=2", "since=2014-03-01&m=2",
                                                       "since=2014-03-01&m=2", "since=2014-03-01&m=2"}));
    EXPECT_EQ(packageRequests(), (std::multiset<uint32_t>{121, 122}));
    EXPECT_EQ(tallyNow().skipped - before.skipped, 0) << "the first page was not walked a second time";
    EXPECT_EQ(statusNow(), "下载完毕！");
    expectFinalScreen();
}

TEST_F(RankedDateJob, FullPageOnOneDayMovesOnToTheNextDay) {
    selection = Selection{1, 0, 2014, 3, 1, 0, ""};
    // More records on 2014-03-01 than a page holds; then a server that answers a page whose last
    // record is older than the day asked for. Either way the next request must be a later day.
    const std::string sameDay = page({}, 301, "2014-03-01", record(131, "2014-03-01 23:59:59", "1"));
    const std::string older = page({}, 301, "2014-03-02", record(132, "2014-02-20 10:00:00", "1"));
    const std::string last = page({}, 12, "2014-03-04");
    answer([&](const std::string& since, int) {
        if (since == "2014-03-01") return ListReply{200, sameDay};
        if (since == "2014-03-02") return ListReply{200, older};
        return ListReply{200, last};
    });
    runChosen(rankedDateJob);
    EXPECT_EQ(listQueries(), (std::vector<std::string>{"since=2014-03-01&m=1", "since=2014-03-02&m=1",
                                                       "since=2014-03-03&m=1"}));
    EXPECT_EQ(statusNow(), "下载完毕！");
    expectFinalScreen();
    std::lock_guard<std::mutex> lock(state.lock);
    ASSERT_EQ(state.statusOnList.size(), 3u);
    for (size_t i : {1u, 2u}) {
        const std::string& shown = state.statusOnList[i];
        EXPECT_NE(shown.find("跳到下一天"), std::string::npos) << shown;
        EXPECT_LE(utf8ToUtf16(shown).size(), 127u);
    }
    EXPECT_NE(state.statusOnList[1].find("2014-03-01"), std::string::npos);
    EXPECT_NE(state.statusOnList[1].find("2014-03-02"), std::string::npos);
}

TEST_F(RankedDateJob, DayTheMonthDoesNotHaveStartsOnTheFirstOfTheNext) {
    selection = Selection{3, 0, 2014, 2, 31, 0, ""};
    answer([&](const std::string&, int) { return ListReply{200, "[]"}; });
    runChosen(rankedDateJob);
    EXPECT_EQ(listQueries(), std::vector<std::string>{"since=2014-03-01&m=3"});
    EXPECT_EQ(statusNow(), "下载完毕！");
    expectFinalScreen();
}

TEST_F(RankedDateJob, StartButtonRunsTheJobOnItsOwnThread) {
    const std::string only =
        page({record(141, "2014-02-27 08:00:00"), record(142, "2014-02-27 09:00:00")}, 3, "2014-02-28");
    answer([&](const std::string&, int) { return ListReply{200, only}; });
    actionButtonId = 0;
    startChosenJob(0, 0, 0);
    // The callback returns at once; the job ends by putting the return Button in place.
    for (int i = 0; i < 3000; ++i) {
        syncDownloadPanel(); // as the main loop does before each frame
        {
            std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
            if (actionButtonId != 0) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(statusNow(), "下载完毕！");
    EXPECT_EQ(packageRequests(), (std::multiset<uint32_t>{141, 142}));
    expectFinalScreen();
}

TEST_F(RankedDateJob, ASongsFolderThatGoesAwayStopsTheJobAtItsFirstSet) {
    // The folder vanishes while the first page is being fetched: no set can be written any more.
    const std::string first = page({record(131, "2014-02-27 08:00:00"), record(132, "2014-02-27 09:00:00"),
                                    record(133, "2014-02-28 09:00:00")},
                                   3, "2014-02-28");
    const std::string folder = songs;
    answer([&](const std::string& since, int) {
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(folder), ignored);
        return since == "2014-02-27" ? ListReply{200, first} : ListReply{404, "unexpected", "text/plain"};
    });
    const TallyFigures before = tallyNow();

    runChosen(rankedDateJob);

    EXPECT_EQ(statusNow(), "谱面文件夹不见了，下载已停止：" + folder);
    EXPECT_EQ(jobStopRequested(), JobStop::folderFault);
    EXPECT_EQ(jobStopFault(), FileFault::folderGone);
    EXPECT_EQ(packageRequests(), std::multiset<uint32_t>{}) << "nothing fetched that could not be kept";
    const TallyFigures after = tallyNow();
    EXPECT_EQ(after.failed - before.failed, 0) << "the sets are not at fault";
    EXPECT_EQ(after.succeeded - before.succeeded, 0);
    EXPECT_TRUE(jobFailures().empty());
    EXPECT_EQ(programStateFile().continueFrom(2), "2014-02-27") << "a later job starts at the first set";
    expectFinalScreen();
}

TEST_F(RankedDateJob, MapperWalkHandsOnListedSetsOnceAndEndsOnAPageWithNothingNew) {
    selection.userText = "Pepper Mint";
    // A mirror that ignores "since" for a mapper: the second page is the first again.
    const std::string first =
        page({record(501, "2014-02-27 08:00:00"), record(501, "2014-02-27 08:00:00", "0", "1", "77"),
              record(502, "2014-02-27 09:00:00", "0", "-2"), record(503, "2014-02-28 09:00:00", "0", "4")},
             301, "2014-03-01");
    {
        std::lock_guard<std::mutex> lock(state.lock);
        state.userList = [&](const std::string&) { return ListReply{200, first}; };
    }
    runChosen(mapperJob);

    const std::string asked = "/ppy/get_beatmaps?u=Pepper%20Mint&type=string&m=2";
    std::lock_guard<std::mutex> lock(state.lock);
    EXPECT_EQ(state.targets, (std::vector<std::string>{asked, asked + "&since=2014-03-01"}));
    EXPECT_EQ(state.packages, (std::multiset<uint32_t>{501, 503}))
        << "graveyard sets are left out; a set of several beatmaps is fetched once";
    EXPECT_EQ(statusNow(), "下载完毕！");
}

TEST_F(RankedDateJob, UnknownUsersEndAtOnceWithTheirOwnText) {
    {
        std::lock_guard<std::mutex> lock(state.lock);
        state.userList = [](const std::string&) { return ListReply{200, "[]"}; };
    }
    selection.userText = "nobody [here]";
    runChosen(mapperJob);
    EXPECT_EQ(statusNow(), "没有找到这个谱师");
    expectFinalScreen();
    selection.userText = "404";
    runChosen(bestJob);
    EXPECT_EQ(statusNow(), "没有找到这个玩家");
    expectFinalScreen();
    std::lock_guard<std::mutex> lock(state.lock);
    EXPECT_EQ(state.targets,
              (std::vector<std::string>{"/ppy/get_beatmaps?u=nobody%20%5Bhere%5D&type=string&m=2",
                                        "/ppy/get_user_best?u=404&type=id&m=2&limit=100"}));
    EXPECT_TRUE(state.packages.empty());
}

TEST_F(RankedDateJob, BestJobAsksForEachBeatmapOnceAndHandsOnEachSetOnceInPpOrder) {
    selection.userText = "12345";
    const std::string best = R"([{"beatmap_id":"95003","pp":"400.5"},{"beatmap_id":"95001","pp":"390"},
        {"beatmap_id":"95003","pp":"380"},{"beatmap_id":"95002","pp":"370"},{"beatmap_id":"0x1","pp":"360"},
        {"beatmap_id":"95004","pp":"350"},{"beatmap_id":"95005","pp":"340"}])";
    {
        std::lock_guard<std::mutex> lock(state.lock);
        state.userList = [&](const std::string& target) {
            if (target.rfind("/ppy/get_user_best", 0) == 0) return ListReply{200, best};
            const std::map<std::string, std::string> records = {
                {"95003", record(703, "2015-01-01 00:00:00", "0", "1", "95003")},
                {"95001", record(701, "2015-01-01 00:00:00", "0", "1", "95001")},
                {"95002", record(702, "2015-01-01 00:00:00", "1", "1", "95002")}, // not downloadable
                {"95004", record(703, "2015-01-01 00:00:00", "0", "1", "95004")}, // a set already handed on
            };
            const auto found = records.find(target.substr(target.find("b=") + 2));
            return ListReply{200, found == records.end() ? "[]" : "[" + found->second + "]"};
        };
    }
    runChosen(bestJob);

    std::lock_guard<std::mutex> lock(state.lock);
    EXPECT_EQ(state.targets,
              (std::vector<std::string>{"/ppy/get_user_best?u=12345&type=id&m=2&limit=100",
                                        "/ppy/get_beatmaps?b=95003", "/ppy/get_beatmaps?b=95001",
                                        "/ppy/get_beatmaps?b=95002", "/ppy/get_beatmaps?b=95004",
                                        "/ppy/get_beatmaps?b=95005"}));
    EXPECT_EQ(state.packages, (std::multiset<uint32_t>{701, 703}));
    EXPECT_EQ(statusNow(), "下载完毕！");
}

namespace {

// A record with the fields the filter reads ("" leaves a field out).
std::string rated(uint32_t id, const char* stars, const char* seconds, const char* approved = "1") {
    std::string text = record(id, "2014-02-27 08:00:00", "0", approved);
    text.pop_back();
    if (*stars) text += std::string(",\"difficultyrating\":\"") + stars + "\"";
    if (*seconds) text += std::string(",\"total_length\":\"") + seconds + "\"";
    return text + "}";
}

} // namespace

TEST_F(RankedDateJob, AFilteredJobFetchesThePassingSetsAndSaysHowManyItLeftOut) {
    SetFilter filter;
    filter.starsMin = 3.0;
    filter.starsMax = 5.0;
    filter.maxLengthSeconds = 300;
    filter.statuses = {{true, true, true, false}};           // no loved sets
    const std::string only = page({rated(601, "2.0", "100"), // too easy
                                   rated(602, "2.5", "100"), // its second difficulty passes
                                   rated(602, "4.0", "120"), rated(603, "4.5", "400"), // too long
                                   rated(604, "", ""),            // nothing to judge: it passes
                                   rated(605, "4.0", "100", "4"), // loved
                                   rated(606, "5.5", "90"),       // too hard
                                   rated(607, "3.0", "300")},     // both limits are inclusive
                                  8, "2014-02-27");
    answer([&](const std::string& since, int) {
        return since == "2014-02-27" ? ListReply{200, only} : ListReply{404, "unexpected", "text/plain"};
    });
    chosenFilter() = filter;

    testing::internal::CaptureStdout();
    runChosen(rankedDateJob);
    const std::string out = testing::internal::GetCapturedStdout();
    chosenFilter() = SetFilter();

    EXPECT_EQ(packageRequests(), (std::multiset<uint32_t>{602, 604, 607}));
    for (uint32_t id : {601u, 603u, 605u, 606u})
        EXPECT_EQ(pathKind(packageFileName(id)), PathKind::missing) << id;
    EXPECT_NE(out.find("filter: 4 of 7 sets left out\n"), std::string::npos) << out;
    EXPECT_NE(out.find(describeSetFilter(filter, 2) + "\n"), std::string::npos) << out;
    EXPECT_EQ(statusNow(), "下载完毕！");
    // A continued job takes the same sets.
    StateFile saved(root + "/state");
    saved.load();
    EXPECT_EQ(saved.continueFrom(2), "2014-02-27");
    EXPECT_TRUE(saved.continueFilter(2) == filter) << describeSetFilter(saved.continueFilter(2), 2);
    expectFinalScreen();
}

TEST_F(RankedDateJob, AReserveLargerThanTheFreeSpaceStopsTheJobBeforeAnyWrite) {
    const std::string only =
        page({record(611, "2014-02-27 08:00:00"), record(612, "2014-02-27 09:00:00")}, 2, "2014-02-27");
    answer([&](const std::string& since, int) {
        return since == "2014-02-27" ? ListReply{200, only} : ListReply{404, "unexpected", "text/plain"};
    });
    const int32_t reserve = packageDiskReserveMegabytes();
    setPackageDiskReserveMegabytes(INT32_MAX); // two petabytes: more than any test machine has free
    runChosen(rankedDateJob);
    setPackageDiskReserveMegabytes(reserve);

    EXPECT_EQ(statusNow(), "磁盘空间不足，下载已停止：" + songs);
    EXPECT_EQ(jobStopRequested(), JobStop::folderFault);
    EXPECT_EQ(jobStopFault(), FileFault::noSpace);
    std::error_code error;
    EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::u8path(songs), error)) << "nothing written";
    EXPECT_FALSE(error) << error.message();
    EXPECT_EQ(programStateFile().continueFrom(2), "2014-02-27") << "a later job starts at the first set";
    expectFinalScreen();
}

#endif
