/*
 * Tests replaceFile, writeFileReplacing and temporaryPathBeside, each test in a fresh temporary
 * folder that is removed afterwards. replaceFile moves one file over another, or simply renames it
 * when the target does not exist. writeFileReplacing writes a temporary file beside the target and
 * then renames it over the target, so a failed rename leaves the old target. filesInFolder counts
 * the folder's entries to show that no temporary file is left behind.
 */
#include "platform/file_replace.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

class FileReplace : public ::testing::Test {
  protected:
    // The prefix only names the folder; each test gets its own.
    void SetUp() override { folder = makeTempFolder("vantor-replace-").u8string(); }
    // The error_code overload keeps cleanup from throwing when removal fails.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(fs::u8path(folder), ignored);
    }
    std::string path(const char* name) const { return folder + pathSeparator + name; }
    // Counts files and folders alike, without recursion: after the failed write into "taken", the
    // one entry is that folder, not the file inside it.
    size_t filesInFolder() const {
        size_t count = 0;
        for (const auto& entry : fs::directory_iterator(fs::u8path(folder))) {
            (void)entry;
            ++count;
        }
        return count;
    }
    std::string folder;
};

TEST_F(FileReplace, ReplaceFileReplacesAnExistingTarget) {
    ASSERT_TRUE(writeTestFile(path("new"), "new content"));
    ASSERT_TRUE(writeTestFile(path("target"), "old content that is longer"));
    EXPECT_TRUE(replaceFile(path("new"), path("target")));
    EXPECT_EQ(readTestFile(path("target")), "new content");
    // The source is gone after a replace, so it moved rather than copied.
    EXPECT_EQ(pathKind(path("new")), PathKind::missing);

    // And renames when there is none.
    ASSERT_TRUE(writeTestFile(path("other"), "x"));
    EXPECT_TRUE(replaceFile(path("other"), path("fresh")));
    EXPECT_EQ(readTestFile(path("fresh")), "x");
    // A missing source makes the call fail and leaves the existing target's content as it was.
    EXPECT_FALSE(replaceFile(path("gone"), path("fresh")));
    EXPECT_EQ(readTestFile(path("fresh")), "x");
}

TEST_F(FileReplace, WholeWritesReplaceAndLeaveNoTemporaryFile) {
    // The last entry is built with an explicit length of 9 because a C string would end at its
    // leading NUL; the empty entry checks a zero-byte write.
    const std::string bytes[] = {std::string(100000, 'a'), "short", "", std::string("\0binary\r\n", 9)};
    for (const std::string& content : bytes) {
        EXPECT_TRUE(writeFileReplacing(path("file"), content));
        EXPECT_EQ(readTestFile(path("file")), content);
        // One entry after every write means the temporary file was renamed or removed.
        EXPECT_EQ(filesInFolder(), 1u);
    }
}

TEST_F(FileReplace, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    // The target is a folder: the temporary file is written, the rename fails.
    ASSERT_TRUE(makeDirectory(path("taken")));
    ASSERT_TRUE(writeTestFile(path("taken") + pathSeparator + "inside", "kept"));
    EXPECT_FALSE(writeFileReplacing(path("taken"), "new"));
    EXPECT_EQ(pathKind(path("taken")), PathKind::directory);
    EXPECT_EQ(readTestFile(path("taken") + pathSeparator + "inside"), "kept");
    // Still one entry: the temporary file written for the failed rename was removed.
    EXPECT_EQ(filesInFolder(), 1u);

    // No folder to write in at all.
    EXPECT_FALSE(writeFileReplacing(path("missing") + pathSeparator + "file", "new"));
    EXPECT_EQ(filesInFolder(), 1u);
}

TEST_F(FileReplace, TemporaryNamesAreBesideAndDistinct) {
    // Two calls for the same target must give different names, so concurrent writers do not share
    // a temporary file.
    const std::string first = temporaryPathBeside(path("state.json"));
    const std::string second = temporaryPathBeside(path("state.json"));
    EXPECT_NE(first, second);
    EXPECT_EQ(first.compare(0, path("state.json").size(), path("state.json")), 0);
    // Searching past the folder's own separator finds none, so the name adds no subfolder.
    EXPECT_EQ(first.find(pathSeparator, folder.size() + 1), std::string::npos) << "same folder";
}
