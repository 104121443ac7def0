// A stand-in for osu!lazer's data folder in tests and benchmarks: files/<h0>/<h0h1>/<hash>
// entries holding beatmap text of chosen sets, image and audio bytes, and client.realm. Names
// are 64 hex digits made from a number, not real SHA-256 sums: the index trusts the names.
// Shared by the tests, the fake game (fake_lazer.cpp) and the benchmark; standard C++ only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace fakelazer {

// 64 hex digits: `kind` (one digit) and `number` spread so that names fill many folders.
inline std::string hashName(unsigned kind, uint64_t number) {
    // A mix of the number's bits, so consecutive numbers land in different folders.
    uint64_t mixed = number * 0x9E3779B97F4A7C15ull;
    mixed ^= mixed >> 29;
    char text[65];
    std::snprintf(text, sizeof text, "%016llx%x%015llx%016llx%016llx", static_cast<unsigned long long>(mixed),
                  kind & 15u, static_cast<unsigned long long>(number & 0xFFFFFFFFFFFFFull),
                  static_cast<unsigned long long>(~mixed), static_cast<unsigned long long>(number));
    return text;
}

// A beatmap file as the game stores it; `setIdLine` is the value after "BeatmapSetID:" (empty:
// no such line). `padding` bytes of [General] lines go before [Metadata].
inline std::string beatmapText(const std::string& setIdLine, const std::string& title, size_t padding = 0) {
    std::string text = "osu file format v14\r\n\r\n[General]\r\nAudioFilename: audio.mp3\r\n";
    while (padding > 0) {
        const std::string line = "// padding line to push metadata further down\r\n";
        text += line;
        padding = padding > line.size() ? padding - line.size() : 0;
    }
    text +=
        "\r\n[Metadata]\r\nTitle:" + title + "\r\nArtist:Fake Artist\r\nCreator:Tester\r\nVersion:Hard\r\n";
    if (!setIdLine.empty()) text += "BeatmapID:1\r\nBeatmapSetID:" + setIdLine + "\r\n";
    text += "\r\n[Difficulty]\r\nHPDrainRate:5\r\n\r\n[HitObjects]\r\n256,192,1000,1,0\r\n";
    return text;
}

// Bytes that look like a PNG image and an MP3 file.
inline std::string imageBytes() {
    return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + std::string(300, '\x11');
}
inline std::string audioBytes() {
    return std::string("ID3\x04\0\0\0\0\0\0", 10) + std::string(2000, '\x22');
}

// Writes `bytes` as the store file named `hash` under `dataFolder`; false when it cannot.
inline bool writeStoreFile(const std::filesystem::path& dataFolder, const std::string& hash,
                           const std::string& bytes) {
    const std::filesystem::path folder = dataFolder / "files" / hash.substr(0, 1) / hash.substr(0, 2);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    FILE* file = std::fopen((folder / hash).string().c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

} // namespace fakelazer
