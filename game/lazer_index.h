// What osu!lazer holds, learned from its file store alone (files/<h0>/<h0h1>/<sha-256>), without
// its Realm database: the set ids named by the beatmap files there. What each stored file turned
// out to be is kept per hash in a cache file, so a later scan reads only files new to the store.
// Never writes into lazer's folder; the cache is the caller's file. Threads: any (no shared state).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// What a file's first bytes say.
enum class BeatmapHead {
    notBeatmap, // does not begin with "osu file format v"
    beatmap,    // a beatmap; the set id (or none) is known
    needMore,   // a beatmap whose [Metadata] section runs past the bytes given
};

// Reads the start of a stored file. For `beatmap`, `*setId` is the `BeatmapSetID:` of its
// [Metadata] section, or 0 when it names none, names -1 or 0 (no set), or is not a number. With
// `whole` (the bytes are the whole file) the answer is never `needMore`.
BeatmapHead readBeatmapHead(std::string_view bytes, bool whole, int32_t* setId);

// How many bytes of each new file are read first; beatmaps whose set id lies further are read
// again, further.
constexpr size_t lazerHeadBytes = 4096;

using StoreHash = std::array<uint8_t, 32>;

// The hash a store file's name spells (64 hex digits, either case); false for any other name.
bool storeHashOfName(std::string_view name, StoreHash* hash);

// What is known of one stored file, as the cache keeps it.
struct StoreEntry {
    StoreHash hash;
    int32_t setId; // > 0: a beatmap of that set; 0: a beatmap of no set; storeNotBeatmap: no beatmap
};
constexpr int32_t storeNotBeatmap = INT32_MIN;

// The cache file: an 8-byte mark, the entry count (4 bytes, little-endian), then per entry its
// 32 hash bytes and set id (4 bytes, little-endian), sorted by hash. 36 bytes a file.
// readStoreCache is false (and `entries` empty) for a file that is missing or not a whole,
// sorted cache of this format. writeStoreCache replaces the file whole (platform/file_replace.h).
bool readStoreCache(const std::string& path, std::vector<StoreEntry>* entries);
bool writeStoreCache(const std::string& path, const std::vector<StoreEntry>& entries);

struct LazerScan {
    bool storeListed = false;  // files/ could be listed
    bool cacheRead = false;    // the cache file was there and whole
    bool cacheWritten = false; // what was learned is saved (also true when nothing new was learned)
    uint32_t filesSeen = 0;    // store files found
    uint32_t filesRead = 0;    // of them, opened and read (new to the cache)
    uint32_t fromCache = 0;    // known from the cache, not opened
    uint32_t unreadable = 0;   // could not be read; tried again next scan
    uint32_t beatmapFiles = 0; // beatmap files among those seen
    uint32_t sets = 0;         // distinct set ids
    double milliseconds = 0;   // the whole scan
};

struct LazerContents {
    std::vector<int32_t> setIds; // sorted, each once; for LibraryIndex::addAll
    LazerScan scan;
};

// Walks `<dataFolder>/files`, reads what the cache at `cachePath` does not know, and replaces the
// cache (through a temporary file) with what the store holds now when that changed. An empty
// `cachePath` keeps no cache; a store that cannot be listed leaves the cache as it is.
LazerContents scanLazerStore(const std::string& dataFolder, const std::string& cachePath);
