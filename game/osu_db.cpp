#include "game/osu_db.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/fs.h"

namespace {

// Fills `to` with up to `room` bytes; 0 at the end of the data or on an error.
using FillBytes = size_t (*)(void* source, unsigned char* to, size_t room);

// A forward-only cursor over data that arrives in pieces. Small fields are read in place from the
// buffer; a skip past the buffer's end is arithmetic plus further reads, so skipping a string
// costs nothing per byte.
class ByteReader {
  public:
    ByteReader(FillBytes fill, void* source, size_t capacity)
        : fill_(fill), source_(source), buffer_(std::max<size_t>(capacity, minimumCapacity)) {}

    bool byte(uint8_t* value) {
        if (!have(1)) return false;
        *value = buffer_[pos_++];
        return true;
    }

    bool int32(int32_t* value) {
        if (!have(4)) return false;
        uint32_t bits = 0;
        for (int i = 3; i >= 0; --i)
            bits = bits << 8 | buffer_[pos_ + i];
        pos_ += 4;
        std::memcpy(value, &bits, sizeof bits);
        return true;
    }

    bool skip(uint64_t count) {
        while (count > end_ - pos_) {
            count -= end_ - pos_;
            pos_ = end_ = 0;
            if (!fillMore()) return false;
        }
        pos_ += static_cast<size_t>(count);
        return true;
    }

    // 0x00 (no string) or 0x0b, a ULEB128 byte length and the bytes.
    bool skipString() {
        uint8_t marker;
        if (!byte(&marker)) return false;
        if (marker == 0x00) return true;
        if (marker != 0x0b) return false;
        uint64_t length = 0;
        for (unsigned shift = 0;; shift += 7) {
            uint8_t part;
            if (shift > 63 || !byte(&part)) return false;
            length |= static_cast<uint64_t>(part & 0x7f) << shift;
            if (!(part & 0x80)) break;
        }
        return skip(length);
    }

    // `count` records of `size` bytes whose bytes 0 and `secondAt` must be `first` and `second`.
    bool skipTagged(uint32_t count, size_t size, uint8_t first, size_t secondAt, uint8_t second) {
        for (uint32_t i = 0; i < count; ++i) {
            if (!have(size)) return false;
            if (buffer_[pos_] != first || buffer_[pos_ + secondAt] != second) return false;
            pos_ += size;
        }
        return true;
    }

    bool atEnd() { return !have(1); }

  private:
    static constexpr size_t minimumCapacity = 16;

    // At least `count` (<= minimumCapacity) bytes in the buffer from pos_ on.
    bool have(size_t count) {
        if (end_ - pos_ >= count) return true;
        std::memmove(buffer_.data(), buffer_.data() + pos_, end_ - pos_);
        end_ -= pos_;
        pos_ = 0;
        while (end_ < count)
            if (!fillMore()) return false;
        return true;
    }

    bool fillMore() {
        if (ended_) return false;
        const size_t got = fill_(source_, buffer_.data() + end_, buffer_.size() - end_);
        if (got == 0) ended_ = true;
        end_ += got;
        return got > 0;
    }

    FillBytes fill_;
    void* source_;
    std::vector<unsigned char> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool ended_ = false;
};

struct FileSource {
    FILE* file;
    bool error = false;
};

size_t fillFromFile(void* source, unsigned char* to, size_t room) {
    FileSource* file = static_cast<FileSource*>(source);
    const size_t got = std::fread(to, 1, room, file->file);
    if (got == 0 && std::ferror(file->file)) file->error = true;
    return got;
}

struct MemorySource {
    std::string_view bytes;
    size_t offset = 0;
};

size_t fillFromMemory(void* source, unsigned char* to, size_t room) {
    MemorySource* memory = static_cast<MemorySource*>(source);
    const size_t got = std::min(room, memory->bytes.size() - memory->offset);
    std::memcpy(to, memory->bytes.data() + memory->offset, got);
    memory->offset += got;
    return got;
}

// One beatmap entry; `setId` is its set id. False when the bytes break off or break the layout.
bool readEntry(ByteReader& in, int32_t version, int32_t* setId) {
    const bool singles = version >= osuDbSinglesVersion;
    // Only the builds of 2016 to 2019 wrote each entry's size; older files have none.
    const bool sized = version >= osuDbEntrySizeVersion && version < osuDbNoEntrySizeVersion;
    if (sized && !in.skip(4)) return false;
    for (int i = 0; i < 9; ++i) // artist .. .osu file name
        if (!in.skipString()) return false;
    // Status, three object counts, modification time, four difficulty values, slider velocity.
    if (!in.skip(1 + 3 * 2 + 8 + (singles ? 4 * 4 : 4) + 8)) return false;
    if (singles) {
        // Four lists of star ratings: 0x08 and an int (mods), then 0x0d and a double, or from
        // 2025 0x0c and a single.
        const bool floats = version >= osuDbFloatStarsVersion;
        for (int mode = 0; mode < 4; ++mode) {
            int32_t count;
            if (!in.int32(&count) || count < 0) return false;
            if (!in.skipTagged(static_cast<uint32_t>(count), floats ? 10 : 14, 0x08, 5, floats ? 0x0c : 0x0d))
                return false;
        }
    }
    int32_t timingPoints, beatmapId;
    if (!in.skip(3 * 4) || !in.int32(&timingPoints) || timingPoints < 0) return false; // three times
    if (!in.skip(static_cast<uint64_t>(timingPoints) * 17)) return false; // double, double, bool each
    if (!in.int32(&beatmapId) || !in.int32(setId)) return false;
    // Thread id, four grades, local offset, stack leniency, mode; source and tags.
    if (!in.skip(4 + 4 + 2 + 4 + 1) || !in.skipString() || !in.skipString()) return false;
    if (!in.skip(2) || !in.skipString()) return false;         // online offset, title font
    if (!in.skip(1 + 8 + 1) || !in.skipString()) return false; // unplayed, last played, osz2; folder name
    if (!in.skip(8 + 5 + (singles ? 0 : 2) + 4 + 1)) return false;
    return true;
}

OsuDbContents readFrom(ByteReader& in) {
    OsuDbContents result;
    int32_t version, beatmaps;
    if (!in.int32(&version)) {
        result.status = OsuDbStatus::damaged;
        return result;
    }
    result.version = version;
    if (version < oldestOsuDbVersion || version > newestOsuDbVersion) {
        result.status = OsuDbStatus::unknownVersion;
        return result;
    }
    // Folder count, account unlocked, unlock date, player name, beatmap count.
    bool whole = in.skip(4 + 1 + 8) && in.skipString() && in.int32(&beatmaps) && beatmaps >= 0;
    // Each entry consumes bytes, so a count far beyond the file's size ends at its end.
    for (int32_t i = 0; whole && i < beatmaps; ++i) {
        int32_t setId;
        whole = readEntry(in, version, &setId);
        if (!whole) break;
        ++result.entries;
        // A set's difficulties usually follow each other; other repeats go at the end.
        if (setId > 0 && (result.setIds.empty() || result.setIds.back() != setId))
            result.setIds.push_back(setId);
    }
    // The user's permissions close the file.
    whole = whole && in.skip(4) && in.atEnd();
    std::sort(result.setIds.begin(), result.setIds.end());
    result.setIds.erase(std::unique(result.setIds.begin(), result.setIds.end()), result.setIds.end());
    result.setIds.shrink_to_fit();
    result.status = whole ? OsuDbStatus::ok : OsuDbStatus::damaged;
    return result;
}

} // namespace

OsuDbContents readOsuDb(const std::string& path, size_t chunkBytes) {
    FileSource source{openFile(path, "rb")};
    if (!source.file) {
        OsuDbContents result;
        result.status = pathKind(path) == PathKind::missing ? OsuDbStatus::missing : OsuDbStatus::unreadable;
        return result;
    }
    ByteReader in(fillFromFile, &source, chunkBytes);
    OsuDbContents result = readFrom(in);
    std::fclose(source.file);
    // A read error looks like an early end to the reader; it is the disk's fault, not the file's.
    if (source.error) result.status = OsuDbStatus::unreadable;
    return result;
}

OsuDbContents readOsuDbBytes(std::string_view bytes, size_t chunkBytes) {
    MemorySource source{bytes};
    ByteReader in(fillFromMemory, &source, chunkBytes);
    return readFrom(in);
}
