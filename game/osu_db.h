// The set id of every beatmap the game lists in its osu!.db, read by streaming the file through a
// fixed buffer: memory grows with the number of sets, never with the file. Every length and count
// is checked against the bytes that are there; a damaged file gives a result, never a crash.
// Nothing else of the file is kept, and nothing is written. Threads: any (no shared state).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class OsuDbStatus {
    ok,
    missing,        // no file at the path
    unreadable,     // the file exists but opening or reading it failed
    damaged,        // the bytes do not follow the layout of the file's version
    unknownVersion, // a version number outside the years the game has written
};

struct OsuDbContents {
    OsuDbStatus status = OsuDbStatus::missing;
    int32_t version = 0;  // from the header; 0 when not read
    uint32_t entries = 0; // beatmap entries read whole
    // The positive set ids of the entries read whole, sorted, each once. For a damaged file these
    // are only the entries before the damage.
    std::vector<int32_t> setIds;
};

// The layout changes the reader knows (the file's version is the game's build date, YYYYMMDD).
constexpr int32_t osuDbSinglesVersion = 20140609;     // difficulty values as singles, star ratings
constexpr int32_t osuDbEntrySizeVersion = 20160408;   // entries start with their size ...
constexpr int32_t osuDbNoEntrySizeVersion = 20191106; // ... and no longer from this one on
constexpr int32_t osuDbFloatStarsVersion = 20250107;  // star ratings as singles instead of doubles
// Versions outside these hold a layout nobody has described, or are not versions at all.
constexpr int32_t oldestOsuDbVersion = 20070101;
constexpr int32_t newestOsuDbVersion = 20991231;

constexpr size_t osuDbChunkBytes = 1u << 20;

// Reads the file at `path` (UTF-8) through a buffer of `chunkBytes` (at least 16).
OsuDbContents readOsuDb(const std::string& path, size_t chunkBytes = osuDbChunkBytes);
// The same rules over bytes already in memory, fed through a buffer of `chunkBytes`.
OsuDbContents readOsuDbBytes(std::string_view bytes, size_t chunkBytes = osuDbChunkBytes);
