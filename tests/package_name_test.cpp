#include "game/package_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/fs.h"
#include "platform/utf.h"

TEST(PackageName, SetIdTakesOnlyPlainDecimalNumbers) {
    const struct {
        const char* text;
        bool taken;
        int32_t value;
    } cases[] = {
        {"1", true, 1},
        {"123", true, 123},
        {"2147483647", true, 2147483647},
        {"2147483648", false, 0},
        {"99999999999", false, 0},
        {"0", false, 0},
        {"0123", false, 0},
        {"", false, 0},
        {"-5", false, 0},
        {"+5", false, 0},
        {" 5", false, 0},
        {"5 ", false, 0},
        {"12a", false, 0},
        {"1e3", false, 0},
        {"../5", false, 0},
        {"5/../../x", false, 0},
        {"0x10", false, 0},
        {"\xef\xbc\x91", false, 0}, // full-width digit one
    };
    for (const auto& c : cases) {
        int32_t value = -1;
        EXPECT_EQ(parseSetId(c.text, &value), c.taken) << c.text;
        if (c.taken)
            EXPECT_EQ(value, c.value) << c.text;
        else
            EXPECT_EQ(value, -1) << c.text; // untouched on refusal
    }
    int32_t value = 0;
    EXPECT_FALSE(parseSetId(std::string("12\0"
                                        "3",
                                        4),
                            &value));
}

TEST(PackageName, ForbiddenBytesAreRemoved) {
    EXPECT_EQ(removeForbiddenChars("AC/DC - Hello. World?"), "ACDC - Hello World");
    EXPECT_EQ(removeForbiddenChars("a\\b/c|d:e*f?g<h>i\"j\rk\nl.m"), "abcdefghijklm");
    EXPECT_EQ(removeForbiddenChars(std::string("t\0a\tb\x1f"
                                               "c\x7f",
                                               8)),
              "tabc\x7f");
    // Multibyte characters survive byte for byte, also those whose bytes look like 0x2F etc. once
    // masked: comparison is on the unsigned byte.
    EXPECT_EQ(removeForbiddenChars("東方/ロック：Ünïcödé"), "東方ロック：Ünïcödé");
    EXPECT_EQ(removeForbiddenChars(""), "");
}

TEST(PackageName, NameJoinsIdArtistAndTitle) {
    EXPECT_EQ(makePackageName("/songs", "123", "AC/DC", "Hello. World?"), "123 ACDC - Hello World");
    EXPECT_EQ(makePackageName("/songs", "7", "", ""), "7  - ");
}

TEST(PackageName, LongNamesAreCutAtCharacterBoundariesToFitWithTheirEndings) {
    const std::string folder = currentDirectory();
    std::string title;
    for (int i = 0; i < 200; ++i)
        title += "長"; // 3 bytes, 1 UTF-16 unit each
    title += "abc";
    const std::string full = "123456 Artist - " + title;
    const std::string name = makePackageName(folder, "123456", "Artist", title);
    ASSERT_LT(name.size(), full.size());
    EXPECT_EQ(full.compare(0, name.size(), name), 0) << "the cut name is a prefix";
    std::u16string units;
    EXPECT_TRUE(utf8ToUtf16(name, &units)) << "no character is split";
    const std::string longest = name + packageFileSuffix + temporaryFileSuffix;
    EXPECT_LE(longest.size(), 255u);
    if (pathSeparator == '/') {
        EXPECT_GT(longest.size(), 252u) << "cut no further than needed";
    } else {
        const size_t pathUnits = utf8ToUtf16(folder).size() + 1 + utf8ToUtf16(longest).size();
        EXPECT_LE(pathUnits, 259u);
    }
    // The longest name made from it can really be created and removed.
    // (On Windows the path limit may cut further when the current folder is deep.)
    FILE* file = openFile(longest, "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_TRUE(removeFile(longest));

    // A short name is never cut.
    EXPECT_EQ(makePackageName(folder, "5", "a", "b"), "5 a - b");
}

TEST(PackageName, NoFolderIsDeepEnoughForTwoSetsToShareAName) {
    // The set id at the head of the name keeps every set's files apart. A Songs folder deep
    // enough that the name must be cut (on Windows the whole path counts) still never cuts into
    // the id: two sets writing one file would corrupt it, and one set's package would make the
    // other look present. Folders up to the longest Songs path the folder discovery takes.
    const std::string root = pathSeparator == '/' ? "/" : "C:\\";
    const struct {
        const char* first;
        const char* second;
    } pairs[] = {{"12345", "123456"}, {"7", "70"}, {"2147483647", "214748364"}};
    for (size_t depth = 200; depth <= 246; ++depth) {
        const std::string folder = root + std::string(depth, 'f') + pathSeparator + "Songs";
        for (const auto& pair : pairs) {
            const std::string first = makePackageName(folder, pair.first, "Artist", "Title");
            const std::string second = makePackageName(folder, pair.second, "Artist", "Title");
            EXPECT_EQ(first.compare(0, std::strlen(pair.first), pair.first), 0) << depth << ": " << first;
            EXPECT_EQ(second.compare(0, std::strlen(pair.second), pair.second), 0) << depth << ": " << second;
            EXPECT_NE(first, second) << depth;
        }
    }
}
