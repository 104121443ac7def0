/*
 * Checks readWholeFile against files written by writeTestFile. Every byte must come back unchanged
 * for sizes on both sides of the read's chunk and of a caller's size limit. A file larger than the
 * limit must be refused. A missing file or folder must fail and leave the output empty.
 */
#include "platform/fs.h"

#include <gtest/gtest.h>

#include <string>

#include "support/test_files.h"

namespace {

// Bytes that a text-mode or NUL-terminated read would change: line ends, NULs and bytes above 0x7f.
std::string mixedBytes(size_t size) {
    std::string bytes(size, '\0');
    // The pattern hits both kinds of byte that a lossy read would alter: i = 0 gives a NUL, and i
    // = 1 gives 131, which is above 0x7f.
    for (size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return bytes;
}

} // namespace

TEST(ReadWholeFile, ReadsEveryByteUpToTheLimit) {
    const size_t chunk = 16384; // the read's own chunk: sizes around it cross the loop's edges
    const struct {
        const char* what;
        size_t size;
        size_t largest;
        bool read;
    } cases[] = {
        {"empty file", 0, SIZE_MAX, true},
        {"one byte", 1, SIZE_MAX, true},
        {"one chunk less a byte", chunk - 1, SIZE_MAX, true},
        {"one chunk", chunk, SIZE_MAX, true},
        {"several chunks and a part", 3 * chunk + 17, SIZE_MAX, true},
        {"exactly the limit", 5000, 5000, true},
        {"one byte over the limit", 5001, 5000, false},
        {"empty file, limit 0", 0, 0, true},
        {"one byte, limit 0", 1, 0, false},
        {"limit inside a later chunk", 2 * chunk + 1, 2 * chunk, false},
    };
    const std::string name = "fs_test_read.bin";
    for (const auto& c : cases) {
        const std::string bytes = mixedBytes(c.size);
        ASSERT_TRUE(writeTestFile(name, bytes)) << c.what;
        // Filled first, so a successful read has to replace this text rather than append to it.
        std::string out = "left over from before";
        EXPECT_EQ(readWholeFile(name, &out, c.largest), c.read) << c.what;
        if (c.read) {
            EXPECT_EQ(out, bytes) << c.what;
        }
        removeFile(name);
    }
}

TEST(ReadWholeFile, MissingFileIsAnErrorAndLeavesNothingBehind) {
    std::string out = "left over from before";
    EXPECT_FALSE(readWholeFile("fs_test_no_such_file.bin", &out));
    EXPECT_TRUE(out.empty());
    EXPECT_FALSE(readWholeFile("fs_test_no_such_folder/file.bin", &out));
}
