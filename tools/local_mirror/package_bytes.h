// The local mirror's beatmap packages: small zip archives (stored entries, no compression) holding one
// ".osu" text per difficulty, sized exactly and built only from the set id, the variant and the full size,
// so tests can rebuild every byte the mirror serves. It does not read the catalogue or touch files.
// Threads: any (pure functions).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Package variants as the package endpoint names them in the last path segment.
constexpr int mirrorVariantCount = 3;
inline const char* mirrorVariantWord(int variant) {
    static const char* const words[mirrorVariantCount] = {"full", "novideo", "mini"};
    return (variant >= 0 && variant < mirrorVariantCount) ? words[variant] : "";
}

// 0 full, 1 novideo, 2 mini; -1 for any other word.
inline int mirrorVariantIndex(const std::string& word) {
    for (int variant = 0; variant < mirrorVariantCount; ++variant)
        if (word == mirrorVariantWord(variant)) return variant;
    return -1;
}

// CRC-32 as zip uses it (reflected polynomial 0xEDB88320); pass the previous result to continue.
inline uint32_t mirrorCrc32(const char* data, size_t size, uint32_t crc = 0) {
    static const std::array<uint32_t, 256> table = [] {
        std::array<uint32_t, 256> t{};
        for (uint32_t n = 0; n < 256; ++n) {
            uint32_t c = n;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            t[n] = c;
        }
        return t;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
        crc = table[(crc ^ static_cast<unsigned char>(data[i])) & 0xFFu] ^ (crc >> 8);
    return ~crc;
}

// A set's number of difficulties (1 to 6): one .osu per difficulty in each package, and one list record per
// difficulty in a generated catalogue.
inline unsigned mirrorDifficultyCount(uint32_t setId) {
    uint64_t x = setId * 0x9E3779B97F4A7C15ull;
    x ^= x >> 29;
    return 1 + static_cast<unsigned>(x % 6);
}

namespace mirror_package_detail {

constexpr uint16_t dosTime = 0;                                   // 00:00:00
constexpr uint16_t dosDate = ((2014 - 1980) << 9) | (1 << 5) | 1; // 2014-01-01

inline void putLe16(std::string& out, uint32_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

inline void putLe32(std::string& out, uint32_t value) {
    putLe16(out, value & 0xFFFF);
    putLe16(out, value >> 16);
}

inline std::string entryName(uint32_t setId, unsigned entry) {
    return "Vantor Mirror - Set " + std::to_string(setId) + " (mirror) [Diff " + std::to_string(entry + 1) +
           "].osu";
}

inline std::string osuHead(uint32_t setId, int variant, unsigned entry) {
    const std::string id = std::to_string(setId);
    return "osu file format v14\r\n\r\n[General]\r\nAudioFilename: "
           "audio.mp3\r\n\r\n[Metadata]\r\nTitle:Set " +
           id + "\r\nVersion:Diff " + std::to_string(entry + 1) + "\r\nTags:" + mirrorVariantWord(variant) +
           "\r\nBeatmapSetID:" + id + "\r\n\r\n[HitObjects]\r\n";
}

// The .osu text of one entry, exactly `size` bytes (at least its head): the head, then hit-object lines
// drawn from a generator seeded by set, variant and entry, cut at `size`.
inline std::string osuText(uint32_t setId, int variant, unsigned entry, size_t size) {
    std::string text = osuHead(setId, variant, entry);
    uint64_t state = (static_cast<uint64_t>(setId) << 8) ^ (static_cast<uint64_t>(variant) << 4) ^ entry;
    state = state * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull;
    uint64_t time = 1000;
    while (text.size() < size) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        time += 100 + state % 400;
        text += std::to_string(state % 513) + "," + std::to_string((state >> 12) % 385) + "," +
                std::to_string(time) + ",1,0,0:0:0:0:\r\n";
    }
    text.resize(size);
    return text;
}

inline uint64_t archiveOverhead(uint32_t setId) {
    uint64_t overhead = 22; // end of central directory
    for (unsigned entry = 0; entry < mirrorDifficultyCount(setId); ++entry)
        overhead += 30 + 46 + 2 * entryName(setId, entry).size();
    return overhead;
}

} // namespace mirror_package_detail

// The smallest package the set can have: every entry holds its .osu head and nothing more.
inline uint64_t mirrorMinimumPackageSize(uint32_t setId) {
    using namespace mirror_package_detail;
    uint64_t size = archiveOverhead(setId);
    for (unsigned entry = 0; entry < mirrorDifficultyCount(setId); ++entry)
        size += osuHead(setId, 0, entry).size() + 3; // room for the longest variant word
    return size;
}

// Size in bytes of a set's package: full is fullBytes, novideo three quarters of it, mini a quarter, never
// less than the set's minimum (a full size of 8 KiB or more keeps full > novideo > mini).
inline uint64_t mirrorPackageSize(uint32_t setId, int variant, uint64_t fullBytes) {
    uint64_t size = fullBytes;
    if (variant == 1) size = fullBytes / 4 * 3 + fullBytes % 4 * 3 / 4;
    if (variant == 2) size = fullBytes / 4;
    const uint64_t minimum = mirrorMinimumPackageSize(setId);
    return size < minimum ? minimum : size;
}

// The whole archive of (set, variant) for a set whose full package has fullBytes bytes (below 4 GiB).
// Its length is exactly mirrorPackageSize(setId, variant, fullBytes); empty for an unknown variant.
inline std::string mirrorPackageBytes(uint32_t setId, int variant, uint64_t fullBytes) {
    using namespace mirror_package_detail;
    if (variant < 0 || variant >= mirrorVariantCount) return std::string();
    const unsigned entries = mirrorDifficultyCount(setId);
    const uint64_t total = mirrorPackageSize(setId, variant, fullBytes);
    const uint64_t payload = total - archiveOverhead(setId);

    std::string out;
    out.reserve(static_cast<size_t>(total));
    std::string central;
    for (unsigned entry = 0; entry < entries; ++entry) {
        const std::string name = entryName(setId, entry);
        const size_t size = static_cast<size_t>(payload / entries + (entry == 0 ? payload % entries : 0));
        const std::string text = osuText(setId, variant, entry, size);
        const uint32_t crc = mirrorCrc32(text.data(), text.size());
        const uint32_t offset = static_cast<uint32_t>(out.size());

        putLe32(out, 0x04034b50); // local file header
        putLe16(out, 10);         // version needed: 1.0 (stored)
        putLe16(out, 0);          // flags
        putLe16(out, 0);          // method: stored
        putLe16(out, dosTime);
        putLe16(out, dosDate);
        putLe32(out, crc);
        putLe32(out, static_cast<uint32_t>(text.size()));
        putLe32(out, static_cast<uint32_t>(text.size()));
        putLe16(out, static_cast<uint32_t>(name.size()));
        putLe16(out, 0); // extra length
        out += name;
        out += text;

        putLe32(central, 0x02014b50); // central directory header
        putLe16(central, 20);         // made by: MS-DOS, 2.0
        putLe16(central, 10);
        putLe16(central, 0);
        putLe16(central, 0);
        putLe16(central, dosTime);
        putLe16(central, dosDate);
        putLe32(central, crc);
        putLe32(central, static_cast<uint32_t>(text.size()));
        putLe32(central, static_cast<uint32_t>(text.size()));
        putLe16(central, static_cast<uint32_t>(name.size()));
        putLe16(central, 0); // extra length
        putLe16(central, 0); // comment length
        putLe16(central, 0); // disk
        putLe16(central, 0); // internal attributes
        putLe32(central, 0); // external attributes
        putLe32(central, offset);
        central += name;
    }
    const uint32_t centralOffset = static_cast<uint32_t>(out.size());
    out += central;
    putLe32(out, 0x06054b50); // end of central directory
    putLe16(out, 0);
    putLe16(out, 0);
    putLe16(out, entries);
    putLe16(out, entries);
    putLe32(out, static_cast<uint32_t>(central.size()));
    putLe32(out, centralOffset);
    putLe16(out, 0); // comment length
    return out;
}
