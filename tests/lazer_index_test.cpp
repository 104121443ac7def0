/*
 * Tests the lazer store index. readBeatmapHead classifies the start of a store file and reads
 * BeatmapSetID from [Metadata]. storeHashOfName parses file names of 64 hex digits. scanLazerStore
 * walks a data folder, returns the set ids in sorted order and keeps a cache file so later scans
 * read only new files. FakeLazerStore builds a store with known sets, unset beatmaps, images,
 * audio, an empty file and two files that are not store entries. files_ counts the files the scan
 * should see.
 */
#include "game/lazer_index.h"

#include <gtest/gtest.h>

#include "support/fake_lazer_store.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

using fakelazer::beatmapText;
using fakelazer::hashName;
using fakelazer::writeStoreFile;

TEST(LazerIndex, TheHeadTellsABeatmapAndItsSet) {
    // Used twice below: cut to lazerHeadBytes the result is needMore, and read whole it yields set
    // 5000.
    const std::string longMetadata = beatmapText("5000", "T", 6000); // the set id past 4 KiB
    const struct {
        const char* what;
        std::string bytes;
        // True when the bytes are the whole file; false means only a prefix was read, so an
        // undecided head may answer needMore.
        bool whole;
        BeatmapHead kind;
        int32_t setId;
    } cases[] = {
        {"a set", beatmapText("123456", "T"), true, BeatmapHead::beatmap, 123456},
        {"spaces around the value", "osu file format v3\n[Metadata]\nBeatmapSetID:  77 \n", true,
         BeatmapHead::beatmap, 77},
        {"a byte-order mark and blank lines first",
         "\xEF\xBB\xBF\r\nosu file format v14\r\n[Metadata]\r\nBeatmapSetID:9", true, BeatmapHead::beatmap,
         9},
        {"-1 is no set", beatmapText("-1", "T"), true, BeatmapHead::beatmap, 0},
        {"0 is no set", beatmapText("0", "T"), true, BeatmapHead::beatmap, 0},
        {"not a number", beatmapText("12x", "T"), true, BeatmapHead::beatmap, 0},
        {"past int32", beatmapText("99999999999", "T"), true, BeatmapHead::beatmap, 0},
        {"no set line in [Metadata]", beatmapText("", "T"), false, BeatmapHead::beatmap, 0},
        {"the key outside [Metadata] does not count",
         "osu file format v14\n[General]\nBeatmapSetID:5\n[Metadata]\n[Events]\n", false,
         BeatmapHead::beatmap, 0},
        {"metadata past the bytes read", longMetadata.substr(0, lazerHeadBytes), false, BeatmapHead::needMore,
         0},
        {"the same read whole", longMetadata, true, BeatmapHead::beatmap, 5000},
        {"a cut line may go on", "osu file format v14\n[Metadata]\nBeatmapSetID:12", false,
         BeatmapHead::needMore, 0},
        {"an image", fakelazer::imageBytes(), false, BeatmapHead::notBeatmap, 0},
        {"audio", fakelazer::audioBytes(), true, BeatmapHead::notBeatmap, 0},
        {"a storyboard", "[Events]\n//Background and Video events\n", true, BeatmapHead::notBeatmap, 0},
        {"empty", "", true, BeatmapHead::notBeatmap, 0},
    };
    for (const auto& c : cases) {
        // The -99 start shows that readBeatmapHead writes setId in every case, with 0 when there
        // is no usable set.
        int32_t setId = -99;
        EXPECT_EQ(readBeatmapHead(c.bytes, c.whole, &setId), c.kind) << c.what;
        EXPECT_EQ(setId, c.setId) << c.what;
    }
}

TEST(LazerIndex, StoreNamesAreSixtyFourHexDigits) {
    StoreHash hash;
    const std::string name = hashName(3, 42);
    ASSERT_TRUE(storeHashOfName(name, &hash));
    char back[65];
    // Writes the 32 parsed bytes back as lower-case hex and compares the result with the name, so
    // parsing loses nothing.
    for (size_t i = 0; i < 32; ++i)
        std::snprintf(back + 2 * i, 3, "%02x", hash[i]);
    EXPECT_EQ(std::string(back), name);
    std::string upper = name;
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    StoreHash fromUpper;
    // An upper-case name parses to the same bytes as the lower-case one.
    ASSERT_TRUE(storeHashOfName(upper, &fromUpper));
    EXPECT_EQ(fromUpper, hash);
    // Rejects 63 digits, 65 digits, a non-hex 'g' and an ordinary file name.
    for (const std::string& bad :
         {name.substr(1), name + "0", name.substr(0, 63) + "g", std::string("client.realm")})
        EXPECT_FALSE(storeHashOfName(bad, &hash)) << bad;
}

namespace {

// A data folder with a store of beatmaps of known sets, images and audio.
class FakeLazerStore : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = makeTempFolder("vantor-lazer-store-");
        data_ = root_ / "osu";
        writeTextFile(data_ / "client.realm", "realm");
        cache_ = (root_ / "state" / "lazer-index.bin").string();
        fs::create_directories(root_ / "state");
        uint64_t n = 0;
        // Three sets with three difficulties each give 9 beatmap files, numbered 0 to 8 in that
        // order.
        for (const int32_t set : {1001, 1002, 1003})
            for (int difficulty = 0; difficulty < 3; ++difficulty)
                add(beatmapText(std::to_string(set), "d" + std::to_string(difficulty)), n++);
        // The sets -1 and 0 count as beatmap files but add no set, so beatmapFiles is 12 while
        // sets is 4.
        add(beatmapText("-1", "unsubmitted"), n++);
        add(beatmapText("0", "local"), n++);
        // Set 2002's line lies past the first read, so the scan must read further to find it.
        add(beatmapText("2002", "late", 6000), n++); // its set id lies past the first read
        for (int i = 0; i < 5; ++i) {
            add(fakelazer::imageBytes(), n++);
            add(fakelazer::audioBytes(), n++);
        }
        add("", n++); // an empty file
        // Not store files: a wrong name, and a file beside the folders.
        writeTextFile(data_ / "files" / "a" / "ab" / "notahash.txt", beatmapText("3003", "x"));
        writeTextFile(data_ / "files" / hashName(1, 999), beatmapText("3004", "x"));
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Only files written here count in files_.
    void add(const std::string& bytes, uint64_t number) {
        ASSERT_TRUE(writeStoreFile(data_, hashName(1, number), bytes));
        ++files_;
    }

    fs::path root_;
    fs::path data_;
    std::string cache_;
    uint32_t files_ = 0;
};

} // namespace

// A first scan has no cache, so every file is read and the cache is then written.
TEST_F(FakeLazerStore, TheScanFindsEverySetAndLeavesNonSetsOut) {
    const LazerContents contents = scanLazerStore(data_.string(), cache_);
    EXPECT_EQ(contents.setIds, (std::vector<int32_t>{1001, 1002, 1003, 2002}));
    const LazerScan& scan = contents.scan;
    EXPECT_TRUE(scan.storeListed);
    EXPECT_FALSE(scan.cacheRead);
    EXPECT_TRUE(scan.cacheWritten);
    EXPECT_EQ(scan.filesSeen, files_);
    EXPECT_EQ(scan.filesRead, files_);
    EXPECT_EQ(scan.fromCache, 0u);
    EXPECT_EQ(scan.beatmapFiles, 12u);
    EXPECT_EQ(scan.sets, 4u);
    // The cache size is expected to be 12 bytes plus 36 per file seen.
    EXPECT_EQ(fs::file_size(cache_), 12 + 36u * files_);
}

TEST_F(FakeLazerStore, ALaterScanReadsOnlyNewFilesAndForgetsGoneOnes) {
    const LazerContents first = scanLazerStore(data_.string(), cache_);
    ASSERT_TRUE(first.scan.cacheWritten);

    // Nothing new: nothing read, the same answer.
    const LazerContents second = scanLazerStore(data_.string(), cache_);
    EXPECT_TRUE(second.scan.cacheRead);
    EXPECT_EQ(second.scan.filesRead, 0u);
    EXPECT_EQ(second.scan.fromCache, files_);
    EXPECT_EQ(second.setIds, first.setIds);
    EXPECT_EQ(second.scan.beatmapFiles, first.scan.beatmapFiles);

    // Two new beatmaps and an image arrive; one set's files go.
    ASSERT_TRUE(writeStoreFile(data_, hashName(2, 1), beatmapText("4004", "new")));
    ASSERT_TRUE(writeStoreFile(data_, hashName(2, 2), beatmapText("4005", "new")));
    ASSERT_TRUE(writeStoreFile(data_, hashName(2, 3), fakelazer::imageBytes()));
    // Numbers 6 to 8 are set 1003, after 1001 at 0-2 and 1002 at 3-5.
    for (uint64_t n = 6; n < 9; ++n) { // set 1003's three difficulties
        const std::string name = hashName(1, n);
        // A store file lives at files/<first hex digit>/<first two digits>/<name>.
        fs::remove(data_ / "files" / name.substr(0, 1) / name.substr(0, 2) / name);
    }
    const LazerContents third = scanLazerStore(data_.string(), cache_);
    // Only the three new files are read; the removed ones are dropped without a read.
    EXPECT_EQ(third.scan.filesRead, 3u);
    EXPECT_EQ(third.scan.fromCache, files_ - 3);
    EXPECT_EQ(third.setIds, (std::vector<int32_t>{1001, 1002, 2002, 4004, 4005}));
    // Three entries were removed and three added, so the cache is the same size as before.
    EXPECT_EQ(fs::file_size(cache_), 12 + 36u * files_) << "three gone, three new";

    const LazerContents fourth = scanLazerStore(data_.string(), cache_);
    EXPECT_EQ(fourth.scan.filesRead, 0u);
    EXPECT_EQ(fourth.setIds, third.setIds);
}

TEST_F(FakeLazerStore, ADamagedCacheIsReadAgainFromTheStore) {
    ASSERT_TRUE(scanLazerStore(data_.string(), cache_).scan.cacheWritten);
    const std::string whole = readTestFile(cache_);
    std::string unsorted = whole;
    // Swaps bytes 12-47 with bytes 48-83, so the cache entries are no longer in sorted order.
    std::swap_ranges(unsorted.begin() + 12, unsorted.begin() + 48,
                     unsorted.begin() + 48); // first two entries
    // The damaged caches are: short by one byte, one byte too long, first 8 bytes replaced,
    // unsorted, and empty.
    const std::string damaged[] = {whole.substr(0, whole.size() - 1), whole + "x",
                                   "VLZIDX9\n" + whole.substr(8), unsorted, ""};
    for (const std::string& bytes : damaged) {
        ASSERT_TRUE(writeTestFile(cache_, bytes));
        const LazerContents contents = scanLazerStore(data_.string(), cache_);
        // Each damaged cache is rejected whole, every file is read again, and the cache is
        // rewritten identical to the original.
        EXPECT_FALSE(contents.scan.cacheRead) << bytes.size();
        EXPECT_EQ(contents.scan.filesRead, files_) << bytes.size();
        EXPECT_EQ(contents.setIds, (std::vector<int32_t>{1001, 1002, 1003, 2002}));
        EXPECT_EQ(readTestFile(cache_), whole) << "the cache is whole again";
    }
}

TEST_F(FakeLazerStore, NoStoreFindsNothingAndNoCacheIsKeptWhenNoneIsNamed) {
    ASSERT_TRUE(scanLazerStore(data_.string(), cache_).scan.cacheWritten);
    const std::string cache = readTestFile(cache_);
    // A missing data folder lists nothing and writes no cache, so the earlier cache survives.
    const LazerContents missing = scanLazerStore((root_ / "nothing").string(), cache_);
    EXPECT_FALSE(missing.scan.storeListed);
    EXPECT_FALSE(missing.scan.cacheWritten);
    EXPECT_TRUE(missing.setIds.empty());
    EXPECT_EQ(readTestFile(cache_), cache) << "a store out of reach forgets nothing";
    // An empty cache path means no cache is read or kept, so a repeat scan again reads every file.
    const LazerContents uncached = scanLazerStore(data_.string(), "");
    EXPECT_EQ(uncached.setIds.size(), 4u);
    EXPECT_FALSE(uncached.scan.cacheWritten);
    EXPECT_EQ(scanLazerStore(data_.string(), "").scan.filesRead, files_);
}
