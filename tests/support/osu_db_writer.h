// Writes osu!.db files in the game's layout for a chosen version, for the tests and the benchmark:
// every field of every entry present, with plausible values, and where the fields a test may want
// to break lie. Not a complete model of the game's data: only the layout is faithful.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TestBeatmap {
    int32_t setId = 1;
    int32_t beatmapId = 1;
    int starPairs = 2; // per game mode
    int timingPoints = 3;
    std::string folder = "1 Artist - Title";
    std::string tags = "tag";
};

// One entry's bytes and the offsets (from the entry's start) of fields worth breaking.
struct TestDbEntry {
    std::string bytes;
    size_t starCountAt = 0;   // the first star-rating list's count (versions from 20140609)
    size_t starPairsAt = 0;   // its first pair
    size_t timingCountAt = 0; // the timing point count
    size_t setIdAt = 0;
    size_t folderAt = 0; // the folder name string's marker byte
};

class TestDbWriter {
  public:
    explicit TestDbWriter(int32_t version) : version_(version) {}

    std::string header(int32_t beatmapCount) const {
        std::string out;
        putInt(out, version_);
        putInt(out, beatmapCount); // folder count: any number
        out.push_back(1);          // account unlocked
        putLong(out, 0);           // unlock date
        putString(out, "player");
        putInt(out, beatmapCount);
        return out;
    }

    TestDbEntry entry(const TestBeatmap& map) const {
        const bool singles = version_ >= 20140609;
        TestDbEntry e;
        std::string& out = e.bytes;
        putString(out, "Artist");
        out.push_back(0); // no Unicode artist
        putString(out, "Title");
        putString(out, "\xe6\xa0\x87\xe9\xa2\x98"); // a Unicode title
        putString(out, "Mapper");
        putString(out, "Insane");
        putString(out, "audio.mp3");
        putString(out, "0123456789abcdef0123456789abcdef");
        putString(out, "Artist - Title (Mapper) [Insane].osu");
        out.push_back(4); // ranked
        putShort(out, 300);
        putShort(out, 200);
        putShort(out, 1);
        putLong(out, 638000000000000000);
        for (int i = 0; i < 4; ++i) {
            if (singles)
                putSingle(out, 8.5f);
            else
                out.push_back(8);
        }
        putDouble(out, 1.4);
        if (singles) {
            const bool floats = version_ >= 20250107;
            for (int mode = 0; mode < 4; ++mode) {
                if (mode == 0) e.starCountAt = out.size();
                putInt(out, map.starPairs);
                if (mode == 0) e.starPairsAt = out.size();
                for (int pair = 0; pair < map.starPairs; ++pair) {
                    out.push_back(0x08);
                    putInt(out, pair * 64);
                    if (floats) {
                        out.push_back(0x0c);
                        putSingle(out, 5.25f);
                    } else {
                        out.push_back(0x0d);
                        putDouble(out, 5.25);
                    }
                }
            }
        }
        putInt(out, 180);
        putInt(out, 185000);
        putInt(out, 60000);
        e.timingCountAt = out.size();
        putInt(out, map.timingPoints);
        for (int i = 0; i < map.timingPoints; ++i) {
            putDouble(out, 333.33);
            putDouble(out, 1000.0 * i);
            out.push_back(1);
        }
        putInt(out, map.beatmapId);
        e.setIdAt = out.size();
        putInt(out, map.setId);
        putInt(out, 0);           // thread id
        out.append(4, '\x09');    // grades: none
        putShort(out, 0);         // local offset
        putSingle(out, 0.7f);     // stack leniency
        out.push_back(0);         // mode
        putString(out, "Source"); // source
        putString(out, map.tags);
        putShort(out, 0); // online offset
        out.push_back(0); // no title font
        out.push_back(1); // unplayed
        putLong(out, 0);  // last played
        out.push_back(0); // not osz2
        e.folderAt = out.size();
        putString(out, map.folder);
        putLong(out, 638000000000000000); // last checked
        out.append(5, '\0');              // ignore sound, skin, storyboard, video, visual override
        if (!singles) putShort(out, 0);
        putInt(out, 0);                                    // last modification
        out.push_back(0);                                  // mania scroll speed
        if (version_ >= 20160408 && version_ < 20191106) { // the size, in these builds only
            std::string sized;
            putInt(sized, static_cast<int32_t>(out.size()));
            out.insert(0, sized);
            e.starCountAt += 4;
            e.starPairsAt += 4;
            e.timingCountAt += 4;
            e.setIdAt += 4;
            e.folderAt += 4;
        }
        return e;
    }

    static std::string footer() {
        std::string out;
        putInt(out, 4); // permissions: supporter
        return out;
    }

    static void putInt(std::string& out, int32_t value) {
        const uint32_t bits = static_cast<uint32_t>(value);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>(bits >> (8 * i)));
    }
    static void putShort(std::string& out, int16_t value) {
        const uint16_t bits = static_cast<uint16_t>(value);
        out.push_back(static_cast<char>(bits));
        out.push_back(static_cast<char>(bits >> 8));
    }
    static void putLong(std::string& out, int64_t value) {
        const uint64_t bits = static_cast<uint64_t>(value);
        for (int i = 0; i < 8; ++i)
            out.push_back(static_cast<char>(bits >> (8 * i)));
    }
    static void putSingle(std::string& out, float value) {
        uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putInt(out, static_cast<int32_t>(bits));
    }
    static void putDouble(std::string& out, double value) {
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        putLong(out, static_cast<int64_t>(bits));
    }
    static void putUleb(std::string& out, uint64_t value) {
        do {
            uint8_t part = value & 0x7f;
            value >>= 7;
            if (value) part |= 0x80;
            out.push_back(static_cast<char>(part));
        } while (value);
    }
    static void putString(std::string& out, const std::string& text) {
        out.push_back(0x0b);
        putUleb(out, text.size());
        out += text;
    }

  private:
    int32_t version_;
};

// A whole file: the header, the entries in order, the permissions. `entryEnds` receives, when
// given, each entry's end offset in the file.
inline std::string makeTestDb(int32_t version, const std::vector<TestBeatmap>& maps,
                              std::vector<size_t>* entryEnds = nullptr) {
    const TestDbWriter writer(version);
    std::string out = writer.header(static_cast<int32_t>(maps.size()));
    for (const TestBeatmap& map : maps) {
        out += writer.entry(map).bytes;
        if (entryEnds) entryEnds->push_back(out.size());
    }
    return out + TestDbWriter::footer();
}
