/*
 * Works out which beatmap sets lazer's file store holds by walking its two folder levels and
 * turning each hash-named file into a StoreEntry. Only files the cache file does not list are
 * opened. Each new file gets a first read of lazerHeadBytes for readBeatmapHead, and a longer read
 * only when that answers needMore. The cache is read once at the start into a hash-sorted vector
 * that every lookup binary-searches. At the end, the entries seen in this scan and the ones just
 * learned are merged back into one sorted vector and written through a temporary file, and no
 * state outlives a call.
 */
#include "game/lazer_index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "game/text_lines.h"
#include "platform/dir_list.h"
#include "platform/file_replace.h"
#include "platform/fs.h"

namespace {

// The first 8 of the cache file's 12 header bytes; readStoreCache refuses a file whose start
// differs, and writeStoreCache writes them first.
constexpr char cacheMark[8] = {'V', 'L', 'Z', 'I', 'D', 'X', '1', '\n'};
// 32 hash bytes plus a 4-byte set id, so a chunk of 4096 entries is 147456 bytes.
constexpr size_t entryBytes = 36;
// A beatmap's [Metadata] comes after [General] and [Editor], a few hundred bytes in; a file that
// names no set within this much names none.
constexpr size_t largestBeatmapRead = 1024 * 1024;

// A whole number from -2147483648 to 2147483647 with an optional sign and nothing else.
bool parseWhole(std::string_view text, int64_t* value) {
    bool negative = false;
    if (!text.empty() && (text[0] == '-' || text[0] == '+')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // At most 10 digits after the sign, so the int64 cannot overflow before the range test:
    // "-2147483648" builds 2147483648, is negated and passes, while "2147483648" builds the same
    // number and fails.
    if (text.empty() || text.size() > 10) return false;
    int64_t number = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        number = number * 10 + (c - '0');
    }
    *value = negative ? -number : number;
    // When false comes from this range test, *value already holds the out-of-range number.
    return *value >= INT32_MIN && *value <= INT32_MAX;
}

// -1 for any byte that is not a hex digit, which makes storeHashOfName refuse the name.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Orders hashes bytewise with the first byte most significant; the cache file keeps this order,
// and every binary search and merge here relies on it.
bool hashLess(const StoreEntry& a, const StoreEntry& b) {
    return std::memcmp(a.hash.data(), b.hash.data(), a.hash.size()) < 0;
}

// Lowest byte first: 0x01020304 is stored as 04 03 02 01, and getLittleEndian reverses it.
void putLittleEndian(uint32_t value, unsigned char* out) {
    for (int i = 0; i < 4; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * i));
}

uint32_t getLittleEndian(const unsigned char* in) {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(in[i]) << (8 * i);
    return value;
}

// Reads up to `limit` bytes of the open file into `out` (appending); the count read.
size_t readInto(FILE* file, size_t limit, std::string* out) {
    // The string grows by `limit` first so fread writes straight into it, then shrinks to what
    // arrived. fread may return fewer bytes than asked, so it is called again until the limit is
    // met or it returns 0, at end of file or on an error the caller tells apart with ferror.
    const size_t before = out->size();
    out->resize(before + limit);
    size_t got = 0;
    while (got < limit) {
        const size_t step = std::fread(&(*out)[before + got], 1, limit - got, file);
        if (step == 0) break;
        got += step;
    }
    out->resize(before + got);
    return got;
}

// What one stored file is: its set id, 0 for a beatmap of no set, storeNotBeatmap; false when it
// could not be read.
bool classifyFile(const std::string& path, std::string* buffer, int32_t* value) {
    // A failed open leaves *value untouched; the caller counts the file as unreadable, and since
    // it is not learned it is tried again next scan.
    FILE* file = openFile(path, "rb");
    if (!file) return false;
    // One read call per file: the C library's own buffer would only copy.
    std::setvbuf(file, nullptr, _IONBF, 0);
    buffer->clear();
    size_t got = readInto(file, lazerHeadBytes, buffer);
    bool ok = !std::ferror(file);
    int32_t setId = 0;
    // Fewer than lazerHeadBytes read means the whole file is in the buffer, so readBeatmapHead may
    // give a final answer; after a read error notBeatmap only fills the variable, because ok false
    // returns before it is used.
    BeatmapHead head = ok ? readBeatmapHead(*buffer, got < lazerHeadBytes, &setId) : BeatmapHead::notBeatmap;
    if (ok && head == BeatmapHead::needMore) {
        // The second read fills the buffer up to largestBeatmapRead in all and is then treated as
        // whole, so the answer is final; a BeatmapSetID beyond that limit is never seen, and the
        // file counts as a beatmap of set 0.
        got = readInto(file, largestBeatmapRead - buffer->size(), buffer);
        ok = !std::ferror(file);
        head = readBeatmapHead(*buffer, true, &setId);
    }
    std::fclose(file);
    if (!ok) return false;
    *value = head == BeatmapHead::notBeatmap ? storeNotBeatmap : setId;
    return true;
}

} // namespace

BeatmapHead readBeatmapHead(std::string_view bytes, bool whole, int32_t* setId) {
    *setId = 0;
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    const size_t start = bytes.find_first_not_of(" \t\r\n");
    if (start == std::string_view::npos) return BeatmapHead::notBeatmap;
    bytes.remove_prefix(start);
    constexpr std::string_view signature = "osu file format v";
    if (bytes.substr(0, signature.size()) != signature) return BeatmapHead::notBeatmap;

    bool inMetadata = false;
    size_t at = 0;
    while (at < bytes.size()) {
        size_t end = bytes.find('\n', at);
        if (end == std::string_view::npos) {
            if (!whole) return BeatmapHead::needMore; // the line may go on
            end = bytes.size();
        }
        const std::string_view line = trimmedBlanks(bytes.substr(at, end - at));
        at = end + 1;
        // A line starting with '[' is a section header; only an exact "[Metadata]" after trimming
        // opens the section the key is looked for in.
        if (!line.empty() && line[0] == '[') {
            if (inMetadata) return BeatmapHead::beatmap; // the section ended without a set id
            inMetadata = line == "[Metadata]";
            continue;
        }
        if (!inMetadata) continue;
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos || trimmedBlanks(line.substr(0, colon)) != "BeatmapSetID")
            continue;
        int64_t value = 0;
        // Only 1 through 2147483647 become the set id; "abc" or an out-of-range number leaves 0
        // but still ends the read as a beatmap, since the first BeatmapSetID line decides.
        if (parseWhole(trimmedBlanks(line.substr(colon + 1)), &value) && value > 0)
            *setId = static_cast<int32_t>(value); // -1 and 0 are the game's "no set"
        return BeatmapHead::beatmap;
    }
    // The bytes ran out without an answer: this is final as a beatmap of no set when they are the
    // whole file, otherwise the caller should read more.
    return whole ? BeatmapHead::beatmap : BeatmapHead::needMore;
}

// Two digits per byte, high digit first: "ab" gives 0xab. A bad digit returns false after the
// earlier bytes of *hash have already been written.
bool storeHashOfName(std::string_view name, StoreHash* hash) {
    if (name.size() != 64) return false;
    for (size_t i = 0; i < 32; ++i) {
        const int high = hexValue(name[2 * i]);
        const int low = hexValue(name[2 * i + 1]);
        if (high < 0 || low < 0) return false;
        (*hash)[i] = static_cast<uint8_t>(high * 16 + low);
    }
    return true;
}

// A short header or a wrong mark leaves ok false and count 0, so the entry loop never runs.
bool readStoreCache(const std::string& path, std::vector<StoreEntry>* entries) {
    entries->clear();
    FILE* file = openFile(path, "rb");
    if (!file) return false;
    unsigned char header[12];
    bool ok = std::fread(header, 1, sizeof header, file) == sizeof header &&
              std::memcmp(header, cacheMark, sizeof cacheMark) == 0;
    const uint32_t count = ok ? getLittleEndian(header + 8) : 0;
    // Read in chunks into a vector reserved from the count, checked against the file's real end.
    std::vector<unsigned char> chunk(entryBytes * 4096);
    // The reservation is capped at 64Mi entries so a damaged count cannot ask for a huge block up
    // front; a count larger than the file holds fails at the short fread below.
    if (ok) entries->reserve(std::min<uint32_t>(count, 64u << 20));
    while (ok && entries->size() < count) {
        const size_t want = std::min<size_t>(count - entries->size(), 4096);
        // fread counts whole 36-byte entries, so a file cut mid-entry also returns fewer than
        // `want`.
        if (std::fread(chunk.data(), entryBytes, want, file) != want) {
            ok = false;
            break;
        }
        for (size_t i = 0; i < want; ++i) {
            StoreEntry entry;
            std::memcpy(entry.hash.data(), &chunk[i * entryBytes], 32);
            entry.setId = static_cast<int32_t>(getLittleEndian(&chunk[i * entryBytes + 32]));
            // Each hash must be strictly greater than the one before, so a repeated hash also
            // rejects the file.
            if (!entries->empty() && !hashLess(entries->back(), entry)) ok = false; // not sorted: not ours
            entries->push_back(entry);
        }
    }
    // Any byte after the counted entries means the file is not of this format.
    ok = ok && std::fgetc(file) == EOF;
    std::fclose(file);
    if (!ok) {
        entries->clear();
        // shrink_to_fit gives back the possibly large reservation, keeping the promise that a
        // failed read leaves the vector empty.
        entries->shrink_to_fit();
    }
    return ok;
}

bool writeStoreCache(const std::string& path, const std::vector<StoreEntry>& entries) {
    // Writes to a temporary file beside `path` and replaces `path` only when every step succeeded,
    // so a failed write leaves the previous cache in place.
    const std::string temporary = temporaryPathBeside(path);
    FILE* file = openFile(temporary, "wb");
    if (!file) return false;
    unsigned char header[12];
    std::memcpy(header, cacheMark, sizeof cacheMark);
    putLittleEndian(static_cast<uint32_t>(entries.size()), header + 8);
    bool ok = std::fwrite(header, 1, sizeof header, file) == sizeof header;
    std::vector<unsigned char> chunk;
    chunk.reserve(entryBytes * 4096);
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        const StoreEntry& entry = entries[i];
        const size_t at = chunk.size();
        chunk.resize(at + entryBytes);
        std::memcpy(&chunk[at], entry.hash.data(), 32);
        putLittleEndian(static_cast<uint32_t>(entry.setId), &chunk[at + 32]);
        // Entries collect in the chunk and are written when it reaches its capacity or after the
        // last entry; an empty vector writes only the 12-byte header with count 0.
        if (chunk.size() == chunk.capacity() || i + 1 == entries.size()) {
            ok = std::fwrite(chunk.data(), 1, chunk.size(), file) == chunk.size();
            chunk.clear();
        }
    }
    // flushFileToDisk and fclose are called before `&& ok` is tested, so the file is flushed and
    // closed even after a failed write.
    ok = flushFileToDisk(file) && ok;
    ok = std::fclose(file) == 0 && ok;
    ok = ok && replaceFile(temporary, path);
    if (!ok) removeFile(temporary);
    return ok;
}

// The cache is read before the walk so each file can be checked against it; `seen` runs parallel
// to `known`, with one flag per cache entry.
LazerContents scanLazerStore(const std::string& dataFolder, const std::string& cachePath) {
    const auto started = std::chrono::steady_clock::now();
    LazerContents contents;
    LazerScan& scan = contents.scan;

    std::vector<StoreEntry> known;
    if (!cachePath.empty()) scan.cacheRead = readStoreCache(cachePath, &known);
    std::vector<bool> seen(known.size(), false);
    std::vector<StoreEntry> learned;
    std::string buffer;
    buffer.reserve(lazerHeadBytes);

    // storeNotBeatmap counts nothing; set 0 counts as a beatmap but adds no id.
    const auto note = [&](int32_t value) {
        if (value == storeNotBeatmap) return;
        ++scan.beatmapFiles;
        if (value > 0) contents.setIds.push_back(value);
    };
    const auto visitFile = [&](const std::string& folder, std::string_view name) {
        StoreEntry entry;
        // Names that spell no hash are skipped without being counted in filesSeen.
        if (!storeHashOfName(name, &entry.hash)) return;
        ++scan.filesSeen;
        const auto at = std::lower_bound(known.begin(), known.end(), entry, hashLess);
        // lower_bound finds the first entry not less than this hash; it is the same hash only when
        // this hash is not less than it either.
        if (at != known.end() && !hashLess(entry, *at)) {
            seen[static_cast<size_t>(at - known.begin())] = true;
            ++scan.fromCache;
            note(at->setId);
            return;
        }
        // A file the cache does not know is opened, and its answer is queued in `learned` for the
        // cache; unreadable files are not queued.
        if (!classifyFile(pathIn(folder, name), &buffer, &entry.setId)) {
            ++scan.unreadable;
            return;
        }
        ++scan.filesRead;
        learned.push_back(entry);
        note(entry.setId);
    };

    // files/<h0>/<h0h1>/<hash>: two levels of folders, named by the hash's first digits.
    const std::string store = pathIn(dataFolder, "files");
    std::vector<std::string> firstLevel;
    // storeListed reflects the top-level listing alone; a listing that fails below it just yields
    // no names.
    scan.storeListed = listFolder(store, [&](std::string_view name, bool isFolder) {
        if (isFolder) firstLevel.emplace_back(name);
    });
    std::vector<std::string> secondLevel;
    std::vector<std::string> names;
    for (const std::string& first : firstLevel) {
        const std::string firstPath = pathIn(store, first);
        secondLevel.clear();
        listFolder(firstPath, [&](std::string_view name, bool isFolder) {
            if (isFolder) secondLevel.emplace_back(name);
        });
        for (const std::string& second : secondLevel) {
            const std::string folder = pathIn(firstPath, second);
            // The names first, then the reads: the folder is not held open while its files are.
            names.clear();
            listFolder(folder, [&](std::string_view name, bool isFolder) {
                if (!isFolder) names.emplace_back(name);
            });
            for (const std::string& name : names)
                visitFile(folder, name);
        }
    }

    // Several beatmaps of one set share its id, so the ids are sorted and made unique before the
    // sets are counted.
    std::sort(contents.setIds.begin(), contents.setIds.end());
    contents.setIds.erase(std::unique(contents.setIds.begin(), contents.setIds.end()), contents.setIds.end());
    scan.sets = static_cast<uint32_t>(contents.setIds.size());

    // The cache becomes what the store holds now: files gone from it are dropped.
    const bool allSeen = std::find(seen.begin(), seen.end(), false) == seen.end();
    if (cachePath.empty() || !scan.storeListed) {
        // A store that cannot be listed now (a drive not mounted) says nothing of what it holds.
        scan.cacheWritten = false;
    } else if (learned.empty() && allSeen && scan.cacheRead) {
        // Nothing to change: every cached entry is still in the store and no new file was read. A
        // missing or damaged cache (cacheRead false) falls through to the rewrite, even when that
        // writes no entries.
        scan.cacheWritten = true;
    } else {
        // Entries not seen in this scan belong to files gone from the store; compacting keeps the
        // rest in their sorted order.
        size_t kept = 0;
        for (size_t i = 0; i < known.size(); ++i)
            if (seen[i]) known[kept++] = known[i];
        known.resize(kept);
        std::sort(learned.begin(), learned.end(), hashLess);
        const auto sameHash = [](const StoreEntry& a, const StoreEntry& b) { return a.hash == b.hash; };
        // Two names that differ only in hex case spell the same hash, so one hash can be learned
        // twice; one copy is kept because readStoreCache rejects repeats.
        learned.erase(std::unique(learned.begin(), learned.end(), sameHash), learned.end());
        if (known.empty()) {
            known.swap(learned); // a first scan: no second copy of a million entries
        } else {
            // `known` and `learned` are each sorted and share no hash, since learned files were
            // not found in the cache, so merging them keeps the strict order the file needs;
            // `learned` is emptied first to free its memory before the merge.
            const size_t middle = known.size();
            known.insert(known.end(), learned.begin(), learned.end());
            learned = std::vector<StoreEntry>();
            std::inplace_merge(known.begin(), known.begin() + static_cast<std::ptrdiff_t>(middle),
                               known.end(), hashLess);
        }
        scan.cacheWritten = writeStoreCache(cachePath, known);
    }
    scan.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return contents;
}
