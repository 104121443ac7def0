/*
 * Runs the ranked-date job aimed at lazer, end to end. It uses an HTTPS list server and a plain
 * HTTP package server, both started once per suite, and a fake game launched through /bin/sh.
 * SetUp builds a game data folder holding sets 500 and 700 and a staging folder holding packages
 * 600 and 700, and it exports the variables the fake reads. The package handler records each
 * fetched id in packagesAsked under seenLock. The test then checks the fetches, the tally, the
 * staging folder, the batch lists each launch wrote and the fake's imports, and runs the job a
 * second time.
 */
#include "job/ranked_date_job.h"

#include <gtest/gtest.h>

// The job runs against servers of the test's own and a fake game started through /bin/sh: the
// Linux build. The Windows build is covered end to end.
#if __has_include(<httplib.h>)

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "game/lazer_index.h"
#include "job/job_state.h"
#include "job/lazer_handoff.h"
#include "platform/fs.h"
#include "support/fake_lazer_store.h"
#include "support/test_files.h"
#include "support/test_https_server.h"
#include "tools/local_mirror/package_bytes.h"
#include "transfer/retry_policy.h"

namespace {

// seenLock guards packagesAsked and listBody, which the servers' handler threads and the test
// thread both touch.
std::mutex seenLock;
// A multiset, so a package fetched twice shows up as two entries and fails the comparison against
// each id once.
std::multiset<uint32_t> packagesAsked;
// The list returned for the job's since value; empty until a test fills it.
std::string listBody = "[]";

// One list record in the list API's shape, with every field a string. record(600) gives set "600",
// beatmap "9600", artist "A" and title "T600".
std::string record(uint32_t id) {
    const std::string text = std::to_string(id);
    return "{\"beatmapset_id\":\"" + text + "\",\"beatmap_id\":\"9" + text +
           "\",\"approved\":\"1\",\"artist\":\"A\",\"title\":\"T" + text +
           "\",\"approved_date\":\"2015-01-01 10:00:00\",\"mode\":\"0\",\"download_unavailable\":\"0\"}";
}

// The staged package name the job is expected to give a record, built from the same artist and
// title: 600 gives "600 A - T600.osz".
std::string packageFileName(uint32_t id) {
    return std::to_string(id) + " A - T" + std::to_string(id) + ".osz";
}

// The package bytes of the local mirror: a zip, which the fake game takes.
constexpr uint64_t packageBytes = 4000;

class LazerJob : public ::testing::Test {
  protected:
    // Empty when the servers started, otherwise the reason. Each SetUp asserts on it so every test
    // reports it.
    static std::string suiteFault;
    static void SetUpTestSuite() { suiteFault = startServers(); }
    static std::string startServers() {
        // All the suite's files, including the certificate, state and game folders, live under
        // this one root.
        root = makeTempFolder("vantor-lazer-job-");
        if (root.empty()) return "no temporary folder";
        TestCertificate certificate;
        if (!makeTestCertificate(root, "mirror", "IP:127.0.0.1,DNS:localhost", &certificate))
            return "the test certificate could not be made";
        auto list =
            std::make_unique<httplib::SSLServer>(certificate.certFile.c_str(), certificate.keyFile.c_str());
        // Only a request whose since parameter equals the one lazerRequest sends gets listBody;
        // any other gets an empty list.
        list->Get("/ppy/get_beatmaps", [](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard<std::mutex> hold(seenLock);
            response.set_content(request.get_param_value("since") == "2015-01-01" ? listBody : "[]",
                                 "application/json");
        });
        auto packages = std::make_unique<httplib::Server>();
        packages->Get(R"(/beatmaps/(\d+)/(\d+)/full)", [](const httplib::Request& request,
                                                          httplib::Response& response) {
            // Maps the two path parts back to a set id: /beatmaps/0/1001/full gives 1001, and
            // /beatmaps/12/345/full gives 12 * 10000 + 345 = 120345.
            const uint32_t high = static_cast<uint32_t>(std::stoul(request.matches[1]));
            const uint32_t low = static_cast<uint32_t>(std::stoul(request.matches[2]));
            const uint32_t id = high == 0 ? low : high * 10000 + low;
            {
                std::lock_guard<std::mutex> hold(seenLock);
                packagesAsked.insert(id);
            }
            // Each package is the mirror's fixed-size bytes for its id, which the fake game
            // accepts.
            response.set_content(mirrorPackageBytes(id, 0, packageBytes), "application/octet-stream");
        });
        listServer = new TestServer(std::move(list));
        packageServer = new TestServer(std::move(packages));
        if (!listServer->running() || !packageServer->running()) return "a test server did not start";
        // Settings get the servers, the certificate authority file and the same state folder SetUp
        // uses.
        pointSettingsAt(*listServer, *packageServer, certificate.caFile, root + "/state");
        RetryPolicy policy;
        // Two attempts with a 20 ms first wait keep a failing transfer from stretching the run.
        policy.maxAttempts = 2;
        policy.firstWaitMs = 20;
        policy.connectTimeoutMs = 5000;
        setRetryPolicy(policy);
        return "";
    }
    // The servers live until the process ends, as the job's detached workers may.

    void SetUp() override {
        ASSERT_EQ(suiteFault, "");
        data = root + "/osu";
        state = root + "/state";
        // staging is lazerStagingFolder of the state folder, and lazerRequest passes it as the
        // songs folder.
        staging = lazerStagingFolder(state);
        batches = root + "/batches";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(staging);
        std::filesystem::create_directories(batches);
        // client.realm makes data a lazer data folder.
        ASSERT_TRUE(writeTestFile(data + "/client.realm", "realm"));
        // The game holds set 500 (two difficulties, a background and its audio).
        ASSERT_TRUE(
            fakelazer::writeStoreFile(data, fakelazer::hashName(1, 1), fakelazer::beatmapText("500", "a")));
        ASSERT_TRUE(
            fakelazer::writeStoreFile(data, fakelazer::hashName(1, 2), fakelazer::beatmapText("500", "b")));
        ASSERT_TRUE(fakelazer::writeStoreFile(data, fakelazer::hashName(2, 1), fakelazer::imageBytes()));
        ASSERT_TRUE(fakelazer::writeStoreFile(data, fakelazer::hashName(3, 1), fakelazer::audioBytes()));
        // An earlier job staged 600 (the game never took it) and 700 (the game has imported it since).
        ASSERT_TRUE(
            fakelazer::writeStoreFile(data, fakelazer::hashName(1, 3), fakelazer::beatmapText("700", "c")));
        ASSERT_TRUE(
            writeTestFile(staging + "/" + packageFileName(600), mirrorPackageBytes(600, 0, packageBytes)));
        ASSERT_TRUE(
            writeTestFile(staging + "/" + packageFileName(700), mirrorPackageBytes(700, 0, packageBytes)));

        // The fake game, started by the command's shell, learns its folders and its own program
        // path only from these variables. Overwriting keeps each test's values.
        setenv("FAKE_LAZER_DATA", data.c_str(), 1);
        setenv("FAKE_LAZER_RECORD", (root + "/record.txt").c_str(), 1);
        setenv("FAKE_LAZER_BATCHES", batches.c_str(), 1);
        setenv("FAKE_LAZER", VANTOR_FAKE_LAZER, 1);
    }

    // In the command, "fake-lazer" becomes $0 and the package paths the job appends become $@. The
    // list is written to a .tmp file and renamed to .txt, so batchesSeen never reads half a list,
    // and exec then runs the fake with the same arguments.
    JobRequest lazerRequest() const {
        JobRequest request;
        request.mode = JobMode::rankedDate;
        request.since = "2015-01-01";
        request.target = GameTarget::lazer;
        request.songsFolder = staging;
        request.lazerDataFolder = data;
        request.lazerIndexCache = state + "/lazer-index.bin";
        // Each start of the game leaves its packages in a file of its own, then the fake imports them.
        request.lazerCommand = {"/bin/sh", "-c",
                                "printf '%s\\n' \"$@\" > \"$FAKE_LAZER_BATCHES/$$.tmp\" && "
                                "mv \"$FAKE_LAZER_BATCHES/$$.tmp\" \"$FAKE_LAZER_BATCHES/$$.txt\"; "
                                "exec \"$FAKE_LAZER\" \"$@\"",
                                "fake-lazer"};
        return request;
    }

    // The packages of each start of the game, in no order.
    std::multiset<std::vector<std::string>> batchesSeen() const {
        std::multiset<std::vector<std::string>> seen;
        for (const auto& entry : std::filesystem::directory_iterator(batches)) {
            // Only renamed lists count; a .tmp still being written is skipped.
            if (entry.path().extension() != ".txt") continue;
            std::vector<std::string> lines;
            const std::string text = readTestFile(entry.path().string());
            // Splits on newlines. Each printf line ends with one, so the last split reaches
            // text.size() without adding an empty entry.
            for (size_t at = 0; at < text.size();) {
                const size_t end = text.find('\n', at);
                lines.push_back(text.substr(at, end - at));
                at = end == std::string::npos ? text.size() : end + 1;
            }
            // Sorting each batch and keeping the batches in a multiset makes the comparison ignore
            // the order of paths and of launches.
            std::sort(lines.begin(), lines.end());
            seen.insert(lines);
        }
        return seen;
    }

    // Waits (a bounded while) until the game's store names every set in `ids`.
    bool storeHolds(const std::vector<int32_t>& ids) const {
        // 600 tries 100 ms apart bound the wait at about a minute, since the fake's import may
        // still be running when the job returns.
        for (int i = 0; i < 600; ++i) {
            const LazerContents contents = scanLazerStore(data, "");
            // std::includes needs both ranges sorted; the ids passed are built ascending.
            if (std::includes(contents.setIds.begin(), contents.setIds.end(), ids.begin(), ids.end()))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    // Static, so the servers started once per suite outlive each test.
    static std::string root;
    static TestServer* listServer;
    static TestServer* packageServer;
    // Per-test folders under root: the game's data, the job's state, the staging folder and the
    // launch lists.
    std::string data, state, staging, batches;
};

std::string LazerJob::suiteFault;
std::string LazerJob::root;
TestServer* LazerJob::listServer = nullptr;
TestServer* LazerJob::packageServer = nullptr;

} // namespace

TEST_F(LazerJob, HeldSetsAreSkippedTheRestStagedAndHandedOnInBatchesAndImportedOnesDeleted) {
    // 500 is in the store, and 600 and 700 are staged from an earlier run, with 700 also in the
    // store. The 25 fresh sets 1001 to 1025 make 28 records in all.
    std::vector<std::string> records = {record(500), record(600), record(700)};
    std::vector<int32_t> fresh;
    for (uint32_t id = 1001; id <= 1025; ++id) {
        records.push_back(record(id));
        fresh.push_back(static_cast<int32_t>(id));
    }
    {
        std::lock_guard<std::mutex> hold(seenLock);
        // The list body is replaced under the lock because the list server's handler reads it.
        listBody = "[";
        for (size_t i = 0; i < records.size(); ++i)
            listBody += (i ? "," : "") + records[i];
        listBody += "]";
    }

    rankedDateJob(lazerRequest());

    // Only the 25 fresh sets may be fetched, each once.
    std::multiset<uint32_t> expectedAsked(fresh.begin(), fresh.end());
    {
        std::lock_guard<std::mutex> hold(seenLock);
        EXPECT_EQ(packagesAsked, expectedAsked)
            << "500 is in the game's store, 600 waits in the staging folder, 700 was imported";
    }
    const JobTally tally = jobTally();
    // The 25 fetched and staged packages succeed, while 500, 600 and 700 are skipped: 28 in all.
    EXPECT_EQ(tally.succeeded, 25);
    EXPECT_EQ(tally.skipped, 3);
    EXPECT_EQ(tally.failed, 0);
    EXPECT_EQ(pathKind(staging + "/" + packageFileName(700)), PathKind::missing)
        << "the package the game imported since the last job is deleted at the start";
    EXPECT_EQ(readTestFile(staging + "/" + packageFileName(600)), mirrorPackageBytes(600, 0, packageBytes));
    const std::string status = jobStatusText();
    // The status must start with the job's finished prefix and include the phrase about packages
    // still waiting for lazer.
    EXPECT_EQ(status.rfind("下载完毕！；", 0), 0u) << status;
    EXPECT_NE(status.find("个谱面包仍在等待 lazer 导入"), std::string::npos) << status;

    // Twenty packages make a batch; the job's end hands on the last five.
    ASSERT_TRUE(storeHolds(fresh)) << "the fake game did not import every package";
    std::multiset<size_t> sizes;
    std::vector<std::string> handed;
    for (const std::vector<std::string>& batch : batchesSeen()) {
        sizes.insert(batch.size());
        handed.insert(handed.end(), batch.begin(), batch.end());
    }
    // 25 packages give one batch of 20 and one of 5.
    EXPECT_EQ(sizes, (std::multiset<size_t>{5, 20}));
    std::sort(handed.begin(), handed.end());
    std::vector<std::string> expectedHanded;
    for (int32_t id : fresh)
        expectedHanded.push_back(staging + pathSeparator + packageFileName(static_cast<uint32_t>(id)));
    std::sort(expectedHanded.begin(), expectedHanded.end());
    EXPECT_EQ(handed, expectedHanded) << "whole packages in the staging folder, each once";
    // The job writes only into staging, so the store must hold no .osz.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(data)) {
        const std::string name = entry.path().filename().string();
        EXPECT_EQ(name.find(".osz"), std::string::npos)
            << "nothing is written into the game's folder: " << name;
    }

    // The next job finds every package imported: they are deleted, nothing is asked again, and
    // only the package the game never took still waits.
    {
        std::lock_guard<std::mutex> hold(seenLock);
        packagesAsked.clear();
    }
    // Skipped counts are compared as a difference, so the first run's count doesn't matter.
    const int32_t skippedBefore = jobTally().skipped;
    rankedDateJob(lazerRequest());
    {
        std::lock_guard<std::mutex> hold(seenLock);
        EXPECT_TRUE(packagesAsked.empty());
    }
    // All 28 records are skipped: 1001 to 1025, 500 and 700 are in the store, and 600 still waits
    // in staging.
    EXPECT_EQ(jobTally().skipped - skippedBefore, 28);
    EXPECT_EQ(stagedPackagesWaiting(staging), 1);
    EXPECT_EQ(pathKind(staging + "/" + packageFileName(600)), PathKind::file);
    // The status is exactly the finished prefix followed by the waiting text for one package.
    EXPECT_EQ(jobStatusText(), "下载完毕！；" + lazerWaitingText(1));
}

#else

// Without cpp-httplib the suite reports a skip instead of having no test.
TEST(LazerJob, NeedsTheTestServers) {
    GTEST_SKIP() << "the job's servers need cpp-httplib (the Linux build)";
}

#endif
