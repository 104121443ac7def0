// The library index: which folder and package names name a set, the shared index under
// concurrent use, one build from a Songs folder and an osu!.db, and the sweep of stale .part files.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "game/library_index.h"
#include "platform/fs.h"
#include "support/osu_db_writer.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// One name and the set id it must yield; an expected 0 means the name must be rejected.
struct NameCase {
    const char* name;
    int32_t setId; // 0: names no set
};

// A folder name is accepted when it starts with a set id from 1 to 2147483647, with no sign or
// leading zero, followed by a space or the end. So "123_x", "123.x" and "2147483648 x" name no
// set.
TEST(LibraryNames, FolderNamesStartWithAPlainSetId) {
    const NameCase cases[] = {
        {"123 A - B", 123},
        {"123", 123},
        {"123456 Artist - Title", 123456},
        {"123 Mr. Saxobeat", 123},
        {"2147483647 Max", 2147483647},
        {"1 x", 1},
        {"123  two spaces", 123},
        {"123abc", 0},
        {"0123 x", 0}, // a set id has no leading zero
        {"0", 0},
        {"0 x", 0},
        {"2147483648 x", 0},
        {"99999999999 x", 0},
        {"-123 x", 0},
        {"+123 x", 0},
        {" 123 x", 0},
        {"123_x", 0},
        {"123-x", 0},
        {"123.x", 0},
        {"x 123", 0},
        {"", 0},
        {"456 A - B [no video].osz", 456}, // as a folder name, too
    };
    for (const NameCase& c : cases) {
        // Starts at -7, so a success that wrote no id fails the comparison below.
        int32_t setId = -7;
        EXPECT_EQ(setIdOfFolderName(c.name, &setId), c.setId != 0) << c.name;
        if (c.setId != 0) {
            EXPECT_EQ(setId, c.setId) << c.name;
        }
    }
}

// A package name is a set id then ".osz" in any letter case, either directly or after a space and
// further text. The folder set-id rules hold, and names ending in ".osz.part" or ".zip" name no
// package.
TEST(LibraryNames, PackageNamesAreASetIdAndOsz) {
    const NameCase cases[] = {
        {"456 A - B [no video].osz", 456}, {"456.osz", 456},     {"456.OSZ", 456},  {"456 A - B.Osz", 456},
        {"123 Mr. Saxobeat.osz", 123},     {"456 .osz", 456},    {"456", 0},        {"456 A - B", 0},
        {"456 A - B.osz.part", 0},         {"456 A - B.zip", 0}, {"456abc.osz", 0}, {"0456.osz", 0},
        {"99999999999 x.osz", 0},          {".osz", 0},          {"osz", 0},        {"", 0},
    };
    for (const NameCase& c : cases) {
        int32_t setId = -7;
        EXPECT_EQ(setIdOfPackageName(c.name, &setId), c.setId != 0) << c.name;
        if (c.setId != 0) {
            EXPECT_EQ(setId, c.setId) << c.name;
        }
    }
}

TEST(LibraryIndex, HoldsEachSetOnce) {
    LibraryIndex index;
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.contains(5));
    // Duplicates collapse: {30, 10, 20, 10}, 15, 10, 2147483647 and {5, 15, 25} give 7 distinct
    // ids.
    index.addAll({30, 10, 20, 10});
    index.add(15);
    index.add(10);
    index.add(2147483647);
    index.addAll({5, 15, 25});
    EXPECT_EQ(index.size(), 7u);
    for (int32_t id : {5, 10, 15, 20, 25, 30, 2147483647})
        EXPECT_TRUE(index.contains(id)) << id;
    for (int32_t id : {0, 1, 11, 31, -10})
        EXPECT_FALSE(index.contains(id)) << id;
    // clear empties the index, which stays usable afterwards.
    index.clear();
    EXPECT_EQ(index.size(), 0u);
    EXPECT_FALSE(index.contains(10));
}

// Workers add the sets they finish while others look theirs up: nothing added is lost, and what
// was there stays visible throughout.
TEST(LibraryIndex, WorkersAddAndLookUpAtOnce) {
    LibraryIndex index;
    std::vector<int32_t> present;
    // The odd ids 1 to 19999, 10000 of them, are there before any worker starts.
    for (int32_t id = 1; id <= 20000; id += 2)
        present.push_back(id);
    index.addAll(present);
    std::atomic<int> missingSeen{0};
    std::vector<std::thread> threads;
    for (int worker = 0; worker < 4; ++worker) {
        threads.emplace_back([&index, &missingSeen, worker] {
            // Worker w adds 2 + 2w, then every eighth id, so the four together add each even id
            // from 2 to 20000 once. Each worker checks that the new id and the odd id just below
            // it are both visible.
            for (int32_t id = 2 + 2 * worker; id <= 20000; id += 8) {
                index.add(id);
                if (!index.contains(id) || !index.contains(id - 1)) ++missingSeen;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(missingSeen.load(), 0);
    // 10000 odd ids plus 10000 even ids.
    EXPECT_EQ(index.size(), 20000u);
}

// A temporary root holding an empty Songs folder, with osu!.db placed beside that folder at the
// root.
class LibraryFolder : public ::testing::Test {
  protected:
    void SetUp() override {
        root = makeTempFolder("vantor-library-");
        songs = root / "Songs";
        fs::create_directories(songs);
    }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string songsPath() const { return songs.u8string(); }
    std::string dbPath() const { return (root / "osu!.db").u8string(); }
    // Names go through u8path, so UTF-8 names such as the non-ASCII folder below are taken as
    // UTF-8.
    void folder(const std::string& name) const { fs::create_directories(songs / fs::u8path(name)); }
    void file(const std::string& name) const { writeTextFile(songs / fs::u8path(name), "x"); }

    fs::path root, songs;
};

TEST_F(LibraryFolder, BuildsFromTheFolderAndTheDb) {
    for (const char* name : {"123 A - B", "456", "0123 x", "abc", "792.osz", "123 A - B (2)"})
        folder(name);
    for (const char* name : {"789 X - Y.osz", "790.OSZ", "791 Z.osz.part", "notes.txt", "793 no ending"})
        file(name);
    // Digits inside a name don't count: this folder starts with a non-digit, so 999 stays out.
    folder("鬼 999 inside");
    std::vector<TestBeatmap> maps(4);
    maps[0].setId = 456;
    maps[1].setId = 1000;
    maps[2].setId = 1001;
    maps[3].setId = 1000;
    // The db names 456 again, 1000 twice and 1001, so dbIds is 3.
    ASSERT_TRUE(writeTestFile(dbPath(), makeTestDb(20250107, maps)));

    LibraryIndex index;
    index.add(5); // a build adds to what is there
    // A good build prints nothing.
    testing::internal::CaptureStdout();
    const LibraryScan scan = buildLibraryIndex(songsPath(), dbPath(), &index);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_TRUE(scan.songsListed);
    // All 7 created folders are listed, the ".osz"-named and non-ASCII ones included. Three name a
    // set: "123 A - B", "123 A - B (2)" and "456".
    EXPECT_EQ(scan.folders, 7u);
    EXPECT_EQ(scan.setFolders, 3u); // 123 twice, 456
    // Only "789 X - Y.osz" and "790.OSZ" count. The .part file, the text file, the name without an
    // ending and the folder "792.osz" are not packages.
    EXPECT_EQ(scan.packages, 2u);
    EXPECT_EQ(scan.dbStatus, OsuDbStatus::ok);
    EXPECT_EQ(scan.dbVersion, 20250107);
    EXPECT_EQ(scan.dbIds, 3u);
    // indexed is the index size after the build: 123, 456, 789, 790, 1000 and 1001 plus the 5
    // already there make 7.
    EXPECT_EQ(scan.indexed, 7u);
    EXPECT_GE(scan.milliseconds, 0.0);
    for (int32_t id : {5, 123, 456, 789, 790, 1000, 1001})
        EXPECT_TRUE(index.contains(id)) << id;
    for (int32_t id : {791, 792, 793, 999})
        EXPECT_FALSE(index.contains(id)) << id;
}

TEST_F(LibraryFolder, ADbThatCannotBeTrustedLeavesTheFolderAlone) {
    folder("123 A - B");
    std::vector<TestBeatmap> maps(2);
    maps[0].setId = 500;
    maps[1].setId = 501;
    const std::string good = makeTestDb(20250107, maps);
    std::string oldVersion = good;
    // Zeroing the first four bytes makes the db read as version 0, as the expected message shows.
    oldVersion[0] = oldVersion[1] = oldVersion[2] = oldVersion[3] = 0;
    struct Case {
        const char* what;
        std::string bytes;
        OsuDbStatus status;
        std::string printed;
    };
    // A truncated db reads as damaged and the zeroed one as an unknown version. Each prints one
    // line and contributes no ids.
    const Case cases[] = {
        {"damaged", good.substr(0, good.size() - 10), OsuDbStatus::damaged,
         "library: osu!.db is damaged; using the Songs folder alone\n"},
        {"version 0", oldVersion, OsuDbStatus::unknownVersion,
         "library: osu!.db is of version 0, which this tool does not know; using the Songs folder alone\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(writeTestFile(dbPath(), c.bytes));
        LibraryIndex index;
        testing::internal::CaptureStdout();
        const LibraryScan scan = buildLibraryIndex(songsPath(), dbPath(), &index);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.what;
        EXPECT_EQ(scan.dbStatus, c.status) << c.what;
        EXPECT_EQ(scan.dbIds, 0u) << c.what;
        // Only the folder's 123 is indexed, so ids read from a db that later fails are dropped as
        // a whole.
        EXPECT_EQ(index.size(), 1u) << c.what;
        EXPECT_TRUE(index.contains(123)) << c.what;
        EXPECT_FALSE(index.contains(500)) << c.what; // read before the damage, yet left out
    }

    // No osu!.db, or none asked for: silent.
    fs::remove(fs::u8path(dbPath()));
    // A missing file and an empty path both report missing, without printing, and the Songs folder
    // still yields 123.
    for (const std::string& path : {dbPath(), std::string()}) {
        LibraryIndex index;
        testing::internal::CaptureStdout();
        const LibraryScan scan = buildLibraryIndex(songsPath(), path, &index);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(scan.dbStatus, OsuDbStatus::missing);
        EXPECT_EQ(index.size(), 1u);
    }
}

// Also the layouts of 2016 (before and after entries carried their size): a game that old still
// has its sets skipped.
TEST_F(LibraryFolder, AMissingSongsFolderStillReadsTheDb) {
    std::vector<TestBeatmap> maps(1);
    maps[0].setId = 77;
    for (int32_t version : {20160403, 20160408, 20191105}) {
        ASSERT_TRUE(writeTestFile(dbPath(), makeTestDb(version, maps)));
        LibraryIndex index;
        // When the Songs folder doesn't exist, songsListed is false and folders is 0, while each
        // db layout still yields 77.
        const LibraryScan scan = buildLibraryIndex((root / "no Songs").u8string(), dbPath(), &index);
        EXPECT_FALSE(scan.songsListed);
        EXPECT_EQ(scan.folders, 0u);
        EXPECT_EQ(scan.dbStatus, OsuDbStatus::ok) << version;
        EXPECT_TRUE(index.contains(77)) << version;
        EXPECT_EQ(index.size(), 1u);
    }
}

// Only files named with a set id plus a lowercase ".osz.part" and older than the limit in seconds
// are removed. Finished packages, other names, upper-case endings, folders and files dated ahead
// are left.
TEST_F(LibraryFolder, SweepsOnlyStaleTemporaryFiles) {
    struct Case {
        const char* name;
        bool isFolder;
        int ageSeconds;
        bool removed;
    };
    const Case cases[] = {
        {"100 A - B.osz.part", false, 700, true},
        {"101.osz.part", false, 601, true},
        {"102 C - D.osz.part", false, 300, false}, // may be a live transfer
        {"103 E - F.osz.part", false, 0, false},
        {"104 G - H.osz.part", false, -3600, false}, // changed "in the future"
        {"105 I - J.osz", false, 7000, false},       // a finished package
        {"notes.osz.part", false, 7000, false},      // not one of this tool's names
        {"0106 x.osz.part", false, 7000, false},
        {"107 K.OSZ.PART", false, 7000, false},
        {"108 L.osz.part.txt", false, 7000, false},
        {"109 M.osz.part", true, 7000, false}, // a folder
    };
    // One reference time, so every age is measured from the same instant.
    const auto now = fs::file_time_type::clock::now();
    for (const Case& c : cases) {
        const fs::path path = songs / c.name;
        if (c.isFolder)
            fs::create_directories(path);
        else
            writeTextFile(path, "partial");
        // Windows' run time cannot date a folder back; the Linux build still shows that an old one stays.
        std::error_code folderTimeFails;
        if (c.isFolder)
            fs::last_write_time(path, now - std::chrono::seconds(c.ageSeconds), folderTimeFails);
        else
            fs::last_write_time(path, now - std::chrono::seconds(c.ageSeconds));
    }
    // With a 600 s limit only the 700 s and 601 s files go.
    EXPECT_EQ(sweepStalePartFiles(songsPath(), 600), 2);
    for (const Case& c : cases)
        EXPECT_EQ(fs::exists(songs / c.name), !c.removed) << c.name;
    // A second sweep finds nothing left to remove.
    EXPECT_EQ(sweepStalePartFiles(songsPath(), 600), 0);
    // The caller's limit decides: a younger limit takes the younger file too.
    EXPECT_EQ(sweepStalePartFiles(songsPath() + pathSeparator, 200), 1);
    EXPECT_FALSE(fs::exists(songs / "102 C - D.osz.part"));
    // A missing folder sweeps nothing and returns 0 rather than failing.
    EXPECT_EQ(sweepStalePartFiles((root / "no Songs").u8string(), 0), 0);
}

} // namespace
