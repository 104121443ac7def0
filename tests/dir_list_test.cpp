// Listing a folder: every entry once with its kind, UTF-8 names, links taken as their targets;
// and a file's age.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "platform/dir_list.h"
#include "wine_prefix_fixture.h"

namespace {

// Each test gets a fresh temporary folder, which is removed afterwards with any errors ignored.
class FolderListing : public ::testing::Test {
  protected:
    void SetUp() override { root = makeTempFolder("vantor-list-"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    fs::path root;
};

TEST_F(FolderListing, GivesEachEntryOnceWithItsKind) {
    // The names include spaces, non-Latin UTF-8, a leading dot, and a folder with dots in its
    // name. This means each kind must come from the entry itself and not from something like an
    // extension.
    std::vector<FolderEntry> expected = {
        {"123 Artist - Title", true}, {"456 A - B.osz", false}, {"游戏 ♪", true},
        {"ファイル.txt", false},      {".hidden", false},       {"a.b.c", true},
    };
    for (const FolderEntry& entry : expected) {
        if (entry.isFolder)
            fs::create_directories(root / fs::u8path(entry.name));
        else
            writeTextFile(root / fs::u8path(entry.name), "x");
    }
    writeTextFile(root / "123 Artist - Title" / "inside.osu", "x"); // not listed: one level only
    // Links are added only when registryIsWinePrefix() is true; otherwise just the six plain
    // entries are expected.
    if (registryIsWinePrefix()) {
        // A link counts as what it points to; a broken one as a file.
        fs::create_directory_symlink(root / "a.b.c", root / "link to folder");
        fs::create_symlink(root / "456 A - B.osz", root / "link to file");
        // The target "gone" is never created, so this link stays broken.
        fs::create_symlink(root / "gone", root / "broken link");
        expected.push_back({"link to folder", true});
        expected.push_back({"link to file", false});
        expected.push_back({"broken link", false});
    }

    std::vector<FolderEntry> listed;
    ASSERT_TRUE(listFolder(root.u8string(), &listed));
    // Both lists are sorted by name, so the check does not depend on the order in which listFolder
    // returns entries.
    auto byName = [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; };
    std::sort(expected.begin(), expected.end(), byName);
    std::sort(listed.begin(), listed.end(), byName);
    ASSERT_EQ(listed.size(), expected.size());
    for (size_t i = 0; i < listed.size(); ++i) {
        EXPECT_EQ(listed[i].name, expected[i].name);
        EXPECT_EQ(listed[i].isFolder, expected[i].isFolder) << expected[i].name;
    }

    // The callback form sees the same, with a trailing separator on the folder too.
    size_t visited = 0;
    ASSERT_TRUE(listFolder(root.u8string() + static_cast<char>(fs::path::preferred_separator),
                           [&](std::string_view name, bool) {
                               ++visited;
                               EXPECT_NE(name, ".");
                               EXPECT_NE(name, "..");
                           }));
    EXPECT_EQ(visited, expected.size());
}

TEST_F(FolderListing, AnEmptyOrMissingFolder) {
    // The stale entry shows that listFolder clears the vector before filling it, since an empty
    // folder must leave it empty.
    std::vector<FolderEntry> listed = {{"stale", true}};
    EXPECT_TRUE(listFolder(root.u8string(), &listed));
    EXPECT_TRUE(listed.empty());
    // A missing path and a regular file both return false.
    EXPECT_FALSE(listFolder((root / "missing").u8string(), &listed));
    writeTextFile(root / "file", "x");
    EXPECT_FALSE(listFolder((root / "file").u8string(), &listed));
}

TEST_F(FolderListing, FileAgeCountsFromTheLastChange) {
    const fs::path file = root / fs::u8path("旧 file.osz.part");
    writeTextFile(file, "x");
    const auto now = fs::file_time_type::clock::now();
    struct Case {
        int setBack;
        int64_t least;
        int64_t most; // the test's own run time is the slack
    };
    // Each case moves the modification time setBack seconds into the past. The age must then fall
    // in [least, most); for example, 1000 gives an age between 999 and 1599. A negative setBack is
    // a future time and gives a negative age.
    const Case cases[] = {{1000, 999, 1600},
                          {0, -1, 600},
                          {-5000, -5001, -4400},
                          {86400 * 400, 86400 * 400 - 1, 86400 * 400 + 600}};
    for (const Case& c : cases) {
        fs::last_write_time(file, now - std::chrono::seconds(c.setBack));
        int64_t age = 0;
        ASSERT_TRUE(fileAgeSeconds(file.u8string(), &age));
        EXPECT_GE(age, c.least) << c.setBack;
        EXPECT_LT(age, c.most) << c.setBack;
    }
    // The preset 12345 shows that a failed lookup leaves the output untouched.
    int64_t age = 12345;
    EXPECT_FALSE(fileAgeSeconds((root / "missing").u8string(), &age));
    EXPECT_EQ(age, 12345);
}

} // namespace
