/*
 * Tests how finished .osz packages are handed to the lazer game. LazerBatcher collects paths and
 * starts the game command with a batch appended once 20 packages gather, once 30 s have passed
 * since the batch's first package, or on flush. A Recorder takes the place of the program starter
 * and the clock so that starts and time can be checked. Staging-folder tests then check that
 * packages whose set id the game store already holds are deleted and the rest are counted as
 * waiting. On Linux, a fake game also imports a batch end to end.
 */
#include "job/lazer_handoff.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "game/lazer_index.h"
#include "platform/host_command.h"
#include "support/fake_lazer_store.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// What the batcher started, with a clock the test moves.
struct Recorder {
    // Milliseconds, moved forward by the tests by hand.
    int64_t now = 1000;
    // Every start returns this value; one test sets notFound to simulate a missing game.
    LaunchResult answer = LaunchResult::started;
    std::vector<std::vector<std::string>> started;

    // Records each argv and returns the chosen answer without running anything.
    ProgramStarter starter() {
        return [this](const std::vector<std::string>& argv) {
            started.push_back(argv);
            return answer;
        };
    }
    MillisecondClock clock() {
        return [this] { return now; };
    }
};

// Paths for packages first to first+count-1, e.g. packages(21, 20) gives 21 to 40.
std::vector<std::string> packages(int first, int count) {
    std::vector<std::string> paths;
    for (int i = first; i < first + count; ++i)
        paths.push_back("/state/lazer-staging/" + std::to_string(i) + " A - T.osz");
    return paths;
}

// Builds the argv the batcher should pass: the game command followed by the batch's paths.
std::vector<std::string> withCommand(std::vector<std::string> command,
                                     const std::vector<std::string>& paths) {
    command.insert(command.end(), paths.begin(), paths.end());
    return command;
}

} // namespace

TEST(LazerHandoff, ABatchGoesAtTwentyPackages) {
    Recorder recorder;
    LazerBatcher batcher({"flatpak", "run", "sh.ppy.osu"}, recorder.starter(), recorder.clock());
    const std::vector<std::string> paths = packages(1, 45);
    for (const std::string& path : paths) {
        batcher.add(path);
        // 45 adds at 100 ms apart span 4.5 s, well under 30 s, so batches go out at the 20th and
        // 40th package.
        recorder.now += 100; // 45 packages in 4.5 s: only the count hands them on
    }
    ASSERT_EQ(recorder.started.size(), 2u);
    const std::vector<std::string> command = {"flatpak", "run", "sh.ppy.osu"};
    EXPECT_EQ(recorder.started[0], withCommand(command, packages(1, 20)));
    EXPECT_EQ(recorder.started[1], withCommand(command, packages(21, 20)));
    // Flush sends the remaining 5 packages, 41 to 45.
    batcher.flush();
    ASSERT_EQ(recorder.started.size(), 3u);
    EXPECT_EQ(recorder.started[2], withCommand(command, packages(41, 5)))
        << "the job's end hands on the rest";
    batcher.flush();
    EXPECT_EQ(recorder.started.size(), 3u) << "nothing left: the game is not started again";
    const LazerHandoffCounts counts = batcher.counts();
    // Three successful starts carried all 45 packages.
    EXPECT_EQ(counts.batches, 3u);
    EXPECT_EQ(counts.packagesHandedOn, 45u);
    EXPECT_EQ(counts.failedBatches, 0u);
}

TEST(LazerHandoff, ABatchGoesThirtySecondsAfterItsFirstPackage) {
    Recorder recorder;
    LazerBatcher batcher({"osu!"}, recorder.starter(), recorder.clock());
    // With an empty batch no timer runs, so poll starts nothing.
    batcher.poll();
    EXPECT_TRUE(recorder.started.empty()) << "no batch, nothing to hand on";
    batcher.add("/s/1.osz");
    recorder.now += 20000;
    batcher.add("/s/2.osz");
    // The first add was at 1000 and now is 30999, 29999 ms after it, one millisecond short.
    recorder.now += 9999;
    batcher.poll();
    EXPECT_TRUE(recorder.started.empty()) << "29.999 s after the first";
    // At exactly 30000 ms after the first package the poll sends both.
    recorder.now += 1;
    batcher.poll();
    ASSERT_EQ(recorder.started.size(), 1u);
    EXPECT_EQ(recorder.started[0], (std::vector<std::string>{"osu!", "/s/1.osz", "/s/2.osz"}));

    // The next batch's clock starts at its own first package, and a late add hands it on too.
    recorder.now += 60000;
    // The batch is empty, so even 60 s later the poll starts nothing.
    batcher.poll();
    EXPECT_EQ(recorder.started.size(), 1u);
    batcher.add("/s/3.osz");
    recorder.now += 30000;
    // This add lands 30000 ms after /s/3, so the add itself sends the batch without a poll.
    batcher.add("/s/4.osz");
    ASSERT_EQ(recorder.started.size(), 2u);
    EXPECT_EQ(recorder.started[1], (std::vector<std::string>{"osu!", "/s/3.osz", "/s/4.osz"}));
}

TEST(LazerHandoff, PackagesTheGameCouldNotTakeAreCountedAsNotHandedOn) {
    Recorder recorder;
    recorder.answer = LaunchResult::notFound;
    LazerBatcher batcher({"/gone/osu.AppImage"}, recorder.starter(), recorder.clock());
    for (const std::string& path : packages(1, 3))
        batcher.add(path);
    batcher.flush();
    // The start is tried once; a failed start is not retried.
    EXPECT_EQ(recorder.started.size(), 1u);
    LazerHandoffCounts counts = batcher.counts();
    // A failed start is not counted in batches, and all 3 of its packages count as not handed on.
    EXPECT_EQ(counts.batches, 0u);
    EXPECT_EQ(counts.failedBatches, 1u);
    EXPECT_EQ(counts.packagesNotHandedOn, 3u);

    // With an empty command the starter is never called, yet the package still counts as not
    // handed on.
    LazerBatcher noGame({}, recorder.starter(), recorder.clock());
    noGame.add("/s/1.osz");
    noGame.flush();
    EXPECT_EQ(recorder.started.size(), 1u) << "no command: nothing is started";
    EXPECT_EQ(noGame.counts().packagesNotHandedOn, 1u);
}

TEST(LazerHandoff, TheWaitingTextCountsPackages) {
    // Zero waiting packages gives empty text.
    EXPECT_EQ(lazerWaitingText(0), "");
    EXPECT_EQ(lazerWaitingText(3), "3 个谱面包仍在等待 lazer 导入");
    // The staging folder is lazer-staging under the state folder, joined with the platform
    // separator.
    EXPECT_EQ(lazerStagingFolder("/state"), std::string("/state") + pathSeparator + "lazer-staging");
}

namespace {

// A state folder with a staging folder, and a fake lazer data folder with a store.
class StagedForLazer : public ::testing::Test {
  protected:
    // The fake store holds one beatmap of set 500 and one image, so set 500 counts as imported.
    void SetUp() override {
        root_ = makeTempFolder("vantor-lazer-handoff-");
        staging_ = lazerStagingFolder((root_ / "state").string());
        fs::create_directories(staging_);
        data_ = root_ / "osu";
        writeTextFile(data_ / "client.realm", "realm");
        fakelazer::writeStoreFile(data_, fakelazer::hashName(1, 1), fakelazer::beatmapText("500", "held"));
        fakelazer::writeStoreFile(data_, fakelazer::hashName(1, 2), fakelazer::imageBytes());
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    std::string stage(const std::string& name,
                      const std::string& bytes = std::string("PK\x03\x04zipdata", 11)) {
        const std::string path = (fs::path(staging_) / name).string();
        EXPECT_TRUE(writeTestFile(path, bytes));
        return path;
    }

    fs::path root_;
    std::string staging_;
    fs::path data_;
};

} // namespace

TEST_F(StagedForLazer, ImportedPackagesAreDeletedAndTheRestWait) {
    stage("500 Held - Set.osz");
    stage("600 Waiting - Set.osz");
    stage("700.osz");
    stage("800 Partial.osz.part");
    stage("notes.txt");
    // Only names ending in .osz count, so the .part and .txt files are not waiting packages.
    EXPECT_EQ(stagedPackagesWaiting(staging_), 3);
    // 500 and 700 match set ids in the list, 600 does not, and 100 has no package, giving 2
    // deleted and 1 waiting.
    const StagedPackages staged = removeImportedPackages(staging_, {100, 500, 700});
    EXPECT_EQ(staged.deleted, 2);
    EXPECT_EQ(staged.waiting, 1);
    EXPECT_EQ(pathKind(staging_ + pathSeparator + "500 Held - Set.osz"), PathKind::missing);
    EXPECT_EQ(pathKind(staging_ + pathSeparator + "700.osz"), PathKind::missing);
    EXPECT_EQ(pathKind(staging_ + pathSeparator + "600 Waiting - Set.osz"), PathKind::file);
    EXPECT_EQ(pathKind(staging_ + pathSeparator + "800 Partial.osz.part"), PathKind::file) << "not a package";
    EXPECT_EQ(pathKind(staging_ + pathSeparator + "notes.txt"), PathKind::file);
    EXPECT_EQ(stagedPackagesWaiting(staging_), 1);
}

TEST_F(StagedForLazer, TheFakeGameImportsABatchAndTheNextScanCleansUp) {
    // The fake game is started only where the separator is '/', that is the Linux build.
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build starts the fake game here";
    const std::string record = (root_ / "record.txt").string();
    // These variables tell the fake game where to write its record and which data folder to import
    // into.
    ASSERT_TRUE(setEnvironment("FAKE_LAZER_RECORD", record));
    ASSERT_TRUE(setEnvironment("FAKE_LAZER_DATA", data_.string()));
    const std::string cache = (root_ / "state" / "lazer-index.bin").string();
    // The first scan finds only set 500 and writes the cache used by the later scan.
    EXPECT_EQ(scanLazerStore(data_.string(), cache).setIds, (std::vector<int32_t>{500}));

    std::vector<std::string> staged = {stage("601 Artist - One.osz"), stage("602 Artist - Two.osz"),
                                       stage("603 Broken.osz", "not a zip")};
    // The real starter and a steady clock; flush below sends the batch at once.
    LazerBatcher batcher({VANTOR_FAKE_LAZER}, startProgram, steadyMilliseconds());
    for (const std::string& path : staged)
        batcher.add(path);
    batcher.flush();
    // The count reflects a successful start, not a finished import; all three paths were passed
    // on.
    EXPECT_EQ(batcher.counts().packagesHandedOn, 3u);

    // Waits up to 600 × 100 ms, 60 s, for the fake game to write its record.
    for (int i = 0; i < 600 && pathKind(record) != PathKind::file; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The fake game received all three paths in the order they were added.
    EXPECT_EQ(readTestFile(record), staged[0] + "\n" + staged[1] + "\n" + staged[2] + "\n");

    const LazerContents contents = scanLazerStore(data_.string(), cache);
    EXPECT_EQ(contents.setIds, (std::vector<int32_t>{500, 601, 602}));
    // The cache from the first scan covers the old files, so only the two imported files are read.
    EXPECT_EQ(contents.scan.filesRead, 2u) << "only the imported files are new";
    const StagedPackages left = removeImportedPackages(staging_, contents.setIds);
    EXPECT_EQ(left.deleted, 2);
    EXPECT_EQ(left.waiting, 1);
    // The package the game did not import stays in the staging folder.
    EXPECT_EQ(pathKind(staged[2]), PathKind::file) << "the package the game did not take waits";
    EXPECT_EQ(lazerWaitingText(stagedPackagesWaiting(staging_)), "1 个谱面包仍在等待 lazer 导入");
}
