// The osu!.db reader: files written in the game's layout for each layout change, read back whole at
// buffer sizes that split every field; then damaged copies (cut short anywhere, huge counts and
// lengths, wrong markers, wrong versions), each giving its status and only what came before.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "game/osu_db.h"
#include "support/osu_db_writer.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// One version on each side of every layout change.
const int32_t versions[] = {20131111, 20140609, 20160403, 20160407, 20160408,
                            20191105, 20191106, 20250106, 20250107, 20250302};

// Three sets, one with several difficulties; long tags need a two-byte length; a set id of -1
// (an unsubmitted map) and a repeat that is not next to its first appearance.
std::vector<TestBeatmap> sampleMaps() {
    std::vector<TestBeatmap> maps;
    const int32_t sets[] = {1001, 1001, 1001, 2002, -1, 3003, 2002};
    for (size_t i = 0; i < sizeof sets / sizeof sets[0]; ++i) {
        TestBeatmap map;
        map.setId = sets[i];
        map.beatmapId = static_cast<int32_t>(5000 + i);
        map.starPairs = static_cast<int>(i % 3) * 5; // 0, 5, 10 pairs
        map.timingPoints = static_cast<int>(i % 4);
        map.folder = std::to_string(sets[i]) + " Artist - Title";
        map.tags = std::string(100 + 40 * i, 't');
        maps.push_back(map);
    }
    return maps;
}

// The distinct positive set ids of the first `count` maps, sorted.
std::vector<int32_t> idsOfFirst(const std::vector<TestBeatmap>& maps, size_t count) {
    std::set<int32_t> ids;
    for (size_t i = 0; i < count && i < maps.size(); ++i)
        if (maps[i].setId > 0) ids.insert(maps[i].setId);
    return std::vector<int32_t>(ids.begin(), ids.end());
}

void putIntAt(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

TEST(OsuDb, ReadsEverySetIdOfEachLayoutAtAnyBufferSize) {
    const std::vector<TestBeatmap> maps = sampleMaps();
    const std::vector<int32_t> expected = {1001, 2002, 3003};
    const size_t chunkSizes[] = {16, 17, 31, 64, 1000, osuDbChunkBytes};
    for (int32_t version : versions) {
        const std::string bytes = makeTestDb(version, maps);
        for (size_t chunk : chunkSizes) {
            const OsuDbContents read = readOsuDbBytes(bytes, chunk);
            EXPECT_EQ(read.status, OsuDbStatus::ok) << version << " chunk " << chunk;
            EXPECT_EQ(read.version, version);
            EXPECT_EQ(read.entries, maps.size()) << version << " chunk " << chunk;
            EXPECT_EQ(read.setIds, expected) << version << " chunk " << chunk;
        }
    }
}

TEST(OsuDb, AnEmptyListIsOk) {
    for (int32_t version : versions) {
        const OsuDbContents read = readOsuDbBytes(makeTestDb(version, {}));
        EXPECT_EQ(read.status, OsuDbStatus::ok) << version;
        EXPECT_TRUE(read.setIds.empty());
    }
}

// A file read with the rules of a neighbouring layout must not pass: the version decides.
TEST(OsuDb, TheVersionDecidesTheLayout) {
    const std::vector<TestBeatmap> maps = sampleMaps();
    const std::pair<int32_t, int32_t> swaps[] = {
        {20131111, 20140609}, {20140609, 20131111}, {20160407, 20160408}, {20160408, 20160407},
        {20191105, 20191106}, {20191106, 20191105}, {20250106, 20250107}, {20250107, 20250106},
    };
    for (const auto& swap : swaps) {
        std::string bytes = makeTestDb(swap.first, maps);
        putIntAt(bytes, 0, static_cast<uint32_t>(swap.second));
        EXPECT_EQ(readOsuDbBytes(bytes).status, OsuDbStatus::damaged)
            << "written as " << swap.first << ", labelled " << swap.second;
    }
}

// One entry laid out field by field as the game's build of 2016-04-03 wrote it, apart from the
// writer above so that a shared mistake cannot hide: singles and double star ratings, but no entry
// size in front (that came with 20160408).
std::string entryOf20160403(int32_t beatmapId, int32_t setId) {
    using W = TestDbWriter;
    std::string e;
    for (const char* text : {"Artist", "", "Title", "", "Mapper", "Hard", "audio.mp3",
                             "0123456789abcdef0123456789abcdef", "a.osu"}) {
        if (*text)
            W::putString(e, text);
        else
            e.push_back(0x00); // no Unicode text
    }
    e.push_back(4); // ranked
    W::putShort(e, 120);
    W::putShort(e, 80);
    W::putShort(e, 2);
    W::putLong(e, 635950000000000000);
    for (int i = 0; i < 4; ++i)
        W::putSingle(e, 6.0f);
    W::putDouble(e, 1.8);
    for (int mode = 0; mode < 4; ++mode) { // one star rating per mode: 0x08 mods, 0x0d double
        W::putInt(e, 1);
        e.push_back(0x08);
        W::putInt(e, 0);
        e.push_back(0x0d);
        W::putDouble(e, 4.5);
    }
    W::putInt(e, 90);     // drain time
    W::putInt(e, 95000);  // total time
    W::putInt(e, 30000);  // preview time
    W::putInt(e, 1);      // one timing point
    W::putDouble(e, 400); // beat length
    W::putDouble(e, 0);   // offset
    e.push_back(1);       // inherits nothing
    W::putInt(e, beatmapId);
    W::putInt(e, setId);
    W::putInt(e, 0);         // thread id
    e.append(4, '\x09');     // grades
    W::putShort(e, 0);       // local offset
    W::putSingle(e, 0.7f);   // stack leniency
    e.push_back(0);          // mode
    W::putString(e, "Src");  // source
    W::putString(e, "tags"); // tags
    W::putShort(e, 0);       // online offset
    e.push_back(0x00);       // no title font
    e.push_back(1);          // unplayed
    W::putLong(e, 0);        // last played
    e.push_back(0);          // not osz2
    W::putString(e, std::to_string(setId) + " Artist - Title");
    W::putLong(e, 0);  // last checked
    e.append(5, '\0'); // five overrides
    W::putInt(e, 0);   // last modification
    e.push_back(0);    // mania scroll speed
    return e;
}

TEST(OsuDb, ReadsAFileOfTheBuildBeforeEntrySizes) {
    std::string bytes;
    TestDbWriter::putInt(bytes, 20160403);
    TestDbWriter::putInt(bytes, 2); // folders
    bytes.push_back(1);
    TestDbWriter::putLong(bytes, 0);
    TestDbWriter::putString(bytes, "player");
    TestDbWriter::putInt(bytes, 3);
    bytes += entryOf20160403(71, 4242) + entryOf20160403(72, 4242) + entryOf20160403(73, 4343);
    TestDbWriter::putInt(bytes, 0); // permissions
    for (size_t chunk : {size_t(16), size_t(64), osuDbChunkBytes}) {
        const OsuDbContents read = readOsuDbBytes(bytes, chunk);
        EXPECT_EQ(read.status, OsuDbStatus::ok) << chunk;
        EXPECT_EQ(read.version, 20160403);
        EXPECT_EQ(read.entries, 3u) << chunk;
        EXPECT_EQ(read.setIds, (std::vector<int32_t>{4242, 4343})) << chunk;
    }
    // The writer the other cases use lays this build out the same way.
    std::vector<TestBeatmap> maps(1);
    maps[0].setId = 4242;
    const std::string written = makeTestDb(20160403, maps);
    const OsuDbContents read = readOsuDbBytes(written);
    EXPECT_EQ(read.status, OsuDbStatus::ok);
    EXPECT_EQ(read.setIds, (std::vector<int32_t>{4242}));
}

TEST(OsuDb, AFileCutShortAnywhereGivesTheEntriesBeforeTheCut) {
    const std::vector<TestBeatmap> maps = sampleMaps();
    for (int32_t version : versions) {
        std::vector<size_t> ends;
        const std::string bytes = makeTestDb(version, maps, &ends);
        for (size_t length = 0; length < bytes.size(); ++length) {
            const size_t whole = static_cast<size_t>(std::upper_bound(ends.begin(), ends.end(), length) -
                                                     ends.begin()); // entries ending by then
            for (size_t chunk : {size_t(16), size_t(64)}) {
                const OsuDbContents read = readOsuDbBytes(std::string_view(bytes).substr(0, length), chunk);
                ASSERT_EQ(read.status, OsuDbStatus::damaged) << version << " cut at " << length;
                ASSERT_EQ(read.entries, whole) << version << " cut at " << length;
                ASSERT_EQ(read.setIds, idsOfFirst(maps, whole)) << version << " cut at " << length;
            }
        }
    }
}

TEST(OsuDb, HugeCountsAndLengthsEndAtTheFilesEnd) {
    const std::vector<TestBeatmap> maps = sampleMaps();
    for (int32_t version : versions) {
        const TestDbWriter writer(version);
        const std::string header = writer.header(static_cast<int32_t>(maps.size()));
        const size_t countAt = header.size() - 4;
        std::vector<size_t> ends;
        const std::string good = makeTestDb(version, maps, &ends);
        const size_t lastStart = ends[ends.size() - 2];
        const TestDbEntry last = writer.entry(maps.back());

        struct Case {
            const char* what;
            std::string bytes;
            size_t wholeEntries;
        };
        std::vector<Case> cases;
        auto withInt = [&](size_t at, uint32_t value) {
            std::string bytes = good;
            putIntAt(bytes, at, value);
            return bytes;
        };
        cases.push_back({"beatmap count 2^31", withInt(countAt, 0x80000000u), 0});
        cases.push_back({"beatmap count 2^31-1", withInt(countAt, 0x7fffffffu), maps.size()});
        cases.push_back({"beatmap count one more", withInt(countAt, static_cast<uint32_t>(maps.size() + 1)),
                         maps.size()});
        cases.push_back({"beatmap count one less", withInt(countAt, static_cast<uint32_t>(maps.size() - 1)),
                         maps.size() - 1});
        cases.push_back(
            {"timing points 2^31-1", withInt(lastStart + last.timingCountAt, 0x7fffffffu), maps.size() - 1});
        cases.push_back(
            {"timing points 2^31", withInt(lastStart + last.timingCountAt, 0x80000000u), maps.size() - 1});
        if (version >= osuDbSinglesVersion) {
            cases.push_back(
                {"star ratings 2^31-1", withInt(lastStart + last.starCountAt, 0x7fffffffu), maps.size() - 1});
            cases.push_back(
                {"star ratings 2^31", withInt(lastStart + last.starCountAt, 0x80000000u), maps.size() - 1});
            if (maps.back().starPairs > 0) {
                std::string bytes = good;
                bytes[lastStart + last.starPairsAt] = 0x09; // not the mods' marker
                cases.push_back({"wrong pair marker", bytes, maps.size() - 1});
                bytes = good;
                bytes[lastStart + last.starPairsAt + 5] = version >= osuDbFloatStarsVersion ? 0x0d : 0x0c;
                cases.push_back({"the other layout's rating marker", bytes, maps.size() - 1});
            }
        }
        {
            // The folder name's length as a ULEB128 of 2^40: past the end of any file.
            std::string bytes = good.substr(0, lastStart + last.folderAt + 1);
            TestDbWriter::putUleb(bytes, uint64_t(1) << 40);
            bytes += good.substr(lastStart + last.folderAt + 2);
            cases.push_back({"string length past the end", bytes, maps.size() - 1});
            // Eleven continuation bytes: more than any 64-bit length.
            bytes = good.substr(0, lastStart + last.folderAt + 1) + std::string(11, '\x80') + "\x01" +
                    good.substr(lastStart + last.folderAt + 2);
            cases.push_back({"endless length", bytes, maps.size() - 1});
            bytes = good;
            bytes[lastStart + last.folderAt] = 0x05;
            cases.push_back({"string marker 0x05", bytes, maps.size() - 1});
        }
        cases.push_back({"a byte after the end", good + "x", maps.size()});
        cases.push_back({"no permissions", good.substr(0, good.size() - 4), maps.size()});

        for (const Case& c : cases) {
            const OsuDbContents read = readOsuDbBytes(c.bytes, 64);
            EXPECT_EQ(read.status, OsuDbStatus::damaged) << version << ": " << c.what;
            EXPECT_EQ(read.entries, c.wholeEntries) << version << ": " << c.what;
            EXPECT_EQ(read.setIds, idsOfFirst(maps, c.wholeEntries)) << version << ": " << c.what;
        }
    }
}

TEST(OsuDb, VersionsOutsideTheGamesYearsAreUnknown) {
    const std::vector<TestBeatmap> maps = sampleMaps();
    struct Case {
        uint32_t version;
        OsuDbStatus status;
    };
    const Case cases[] = {
        {0, OsuDbStatus::unknownVersion},
        {20061231, OsuDbStatus::unknownVersion},
        {21000101, OsuDbStatus::unknownVersion},
        {99999999, OsuDbStatus::unknownVersion},
        {0xffffffffu, OsuDbStatus::unknownVersion}, // -1
        {0x80000000u, OsuDbStatus::unknownVersion},
        {20991231, OsuDbStatus::ok}, // a future build with the newest known layout
    };
    for (const Case& c : cases) {
        std::string bytes = makeTestDb(20250107, maps);
        putIntAt(bytes, 0, c.version);
        const OsuDbContents read = readOsuDbBytes(bytes);
        EXPECT_EQ(read.status, c.status) << c.version;
        if (c.status != OsuDbStatus::ok) {
            EXPECT_TRUE(read.setIds.empty()) << c.version;
        }
    }
    EXPECT_EQ(readOsuDbBytes("").status, OsuDbStatus::damaged);
    EXPECT_EQ(readOsuDbBytes("\x01\x02").status, OsuDbStatus::damaged);
}

TEST(OsuDb, ReadsFilesAndTellsMissingFromUnreadable) {
    const fs::path folder = makeTempFolder("vantor-osudb-");
    const std::vector<TestBeatmap> maps = sampleMaps();
    const std::string path = (folder / "osu!.db").u8string();
    ASSERT_TRUE(writeTestFile(path, makeTestDb(20250107, maps)));
    for (size_t chunk : {size_t(16), size_t(100), osuDbChunkBytes}) {
        const OsuDbContents read = readOsuDb(path, chunk);
        EXPECT_EQ(read.status, OsuDbStatus::ok);
        EXPECT_EQ(read.setIds, (std::vector<int32_t>{1001, 2002, 3003}));
    }
    EXPECT_EQ(readOsuDb((folder / "no such file").u8string()).status, OsuDbStatus::missing);
    EXPECT_EQ(readOsuDb(folder.u8string()).status, OsuDbStatus::unreadable); // a folder, not a file
    std::error_code ignored;
    fs::remove_all(folder, ignored);
}

} // namespace
