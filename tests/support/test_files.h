// Whole-file reads and writes for the tests, through the program's own UTF-8 file API.
#pragma once

#include <cstdio>
#include <string>

#include "platform/fs.h"

// The file's bytes; empty when it cannot be opened.
inline std::string readTestFile(const std::string& path) {
    std::string bytes;
    if (FILE* file = openFile(path, "rb")) {
        char chunk[65536];
        size_t got;
        while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
            bytes.append(chunk, got);
        std::fclose(file);
    }
    return bytes;
}

// Creates or replaces the file with `bytes`; false when it cannot be written whole.
inline bool writeTestFile(const std::string& path, const std::string& bytes) {
    FILE* file = openFile(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
