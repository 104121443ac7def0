// Benchmark of building the library index: a Songs folder of 50,000 set folders and an osu!.db of
// about 200 MB in the 2025 layout, made in a scratch folder; then buildLibraryIndex timed (best of
// three, the files warm in the page cache), with the ids found and the peak resident memory.
// Then osu!lazer's file store: 1,000,000 files of which a fifth are beatmaps of 50,000 sets
// (--lazer-files; 0 leaves it out), scanned with no cache and again with it.
// Usage and the figures seen: docs/benchmark.md. Linux only (getrusage).
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "game/lazer_index.h"
#include "game/library_index.h"
#include "game/osu_db.h"
#include "platform/dir_list.h"
#include "tests/support/fake_lazer_store.h"
#include "tests/support/osu_db_writer.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

long peakRssKb() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // kilobytes on Linux
}

// A positive whole number, or `fallback` when the text is not one.
long positiveNumber(const char* text, long fallback) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return end != text && *end == '\0' && value > 0 && value < 100000000 ? value : fallback;
}

int32_t setIdOf(int index) {
    return 100000 + index * 7; // spread like real ids, no two alike
}

// A beatmap as the game stores a ranked map: star ratings for a few dozen mod combinations in
// each mode, a handful of timing points, tags of a couple of hundred bytes.
TestBeatmap benchMap(int set, int difficulty) {
    TestBeatmap map;
    map.setId = setIdOf(set);
    map.beatmapId = 1000000 + set * 8 + difficulty;
    map.starPairs = 24;
    map.timingPoints = 20;
    map.folder = std::to_string(map.setId) + " Bench Artist - Bench Title " + std::to_string(set);
    map.tags = std::string(220, 't');
    return map;
}

bool writeDb(const std::string& path, int sets, uint64_t targetBytes, uint32_t* beatmapsWritten) {
    const TestDbWriter writer(osuDbFloatStarsVersion);
    const size_t entryBytes = writer.entry(benchMap(0, 0)).bytes.size();
    const int beatmaps = static_cast<int>(targetBytes / entryBytes);
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const std::string header = writer.header(beatmaps);
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();
    for (int i = 0; ok && i < beatmaps; ++i) {
        // Every set gets its difficulties one after another, as the game lists them.
        const int set = static_cast<int>(static_cast<int64_t>(i) * sets / beatmaps);
        const std::string entry = writer.entry(benchMap(set, i % 8)).bytes;
        ok = std::fwrite(entry.data(), 1, entry.size(), file) == entry.size();
    }
    const std::string footer = TestDbWriter::footer();
    ok = ok && std::fwrite(footer.data(), 1, footer.size(), file) == footer.size();
    ok = std::fclose(file) == 0 && ok;
    *beatmapsWritten = static_cast<uint32_t>(beatmaps);
    return ok;
}

// A lazer store of `files` files: every fifth a beatmap, four difficulties a set, the rest images
// and audio; then a scan without the cache and one with it. False when the sets found are wrong.
bool benchLazerStore(const std::string& work, long files) {
    const std::string data = work + "/lazer";
    const std::string cache = work + "/lazer-index.bin";
    const long beatmaps = files / 5;
    const long sets = (beatmaps + 3) / 4;
    Clock::time_point start = Clock::now();
    for (long i = 0; i < files; ++i) {
        std::string bytes;
        if (i % 5 == 0) {
            const long beatmap = i / 5;
            bytes = fakelazer::beatmapText(std::to_string(setIdOf(static_cast<int>(beatmap / 4))),
                                           "Bench " + std::to_string(beatmap), 600);
        } else {
            bytes = i % 5 == 1 ? fakelazer::audioBytes() : fakelazer::imageBytes();
        }
        if (!fakelazer::writeStoreFile(data, fakelazer::hashName(1, static_cast<uint64_t>(i)), bytes)) {
            std::fprintf(stderr, "cannot write the lazer store in %s\n", data.c_str());
            return false;
        }
    }
    std::printf("made a lazer store of %ld files (%ld beatmaps of %ld sets) in %.0f ms\n", files, beatmaps,
                sets, millisecondsSince(start));
    std::fflush(stdout);

    const long rssBefore = peakRssKb();
    const LazerContents cold = scanLazerStore(data, cache);
    const long rssCold = peakRssKb();
    std::error_code error;
    const double cacheMb = static_cast<double>(fs::file_size(cache, error)) / (1 << 20);
    const LazerContents warm = scanLazerStore(data, cache);
    const long rssWarm = peakRssKb();
    for (const LazerContents* run : {&cold, &warm}) {
        const LazerScan& scan = run->scan;
        std::printf("lazer scan %s: %.1f ms; files %u, read %u, from the cache %u, beatmaps %u, sets %u%s\n",
                    run == &cold ? "cold (no cache)" : "warm (cache)", scan.milliseconds, scan.filesSeen,
                    scan.filesRead, scan.fromCache, scan.beatmapFiles, scan.sets,
                    scan.cacheWritten ? "" : "; the cache was NOT written");
    }
    std::printf(
        "lazer cache: %.1f MB; peak RSS %.1f MB before the scans, %.1f MB after the cold one, %.1f MB "
        "after the warm one\n",
        cacheMb, rssBefore / 1024.0, rssCold / 1024.0, rssWarm / 1024.0);
    std::fflush(stdout);
    const bool found = cold.setIds.size() == static_cast<size_t>(sets) && warm.setIds == cold.setIds &&
                       warm.scan.filesRead == 0;
    if (!found) std::printf("MISSING: expected %ld lazer sets, and none read on the warm scan\n", sets);
    start = Clock::now();
    fs::remove_all(data, error);
    fs::remove(cache, error);
    std::printf("removed the lazer store in %.0f ms\n", millisecondsSince(start));
    return found;
}

} // namespace

int main(int argc, char** argv) {
    int sets = 50000;
    uint64_t dbMb = 200;
    long lazerFiles = 1000000;
    bool stable = true;
    std::string work = "/tmp/vantor-bench-library-" + std::to_string(getpid());
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--lazer-files") == 0)
            lazerFiles = std::strcmp(argv[i + 1], "0") == 0 ? 0 : positiveNumber(argv[i + 1], lazerFiles);
        else if (std::strcmp(argv[i], "--stable") == 0)
            stable = std::strcmp(argv[i + 1], "0") != 0;
        else if (std::strcmp(argv[i], "--sets") == 0)
            sets = static_cast<int>(positiveNumber(argv[i + 1], sets));
        else if (std::strcmp(argv[i], "--db-mb") == 0)
            dbMb = static_cast<uint64_t>(positiveNumber(argv[i + 1], static_cast<long>(dbMb)));
        else if (std::strcmp(argv[i], "--work") == 0)
            work = argv[i + 1];
    }
    // The lazer store first, so that its peak memory is its own and not osu!.db's.
    bool lazerFound = true;
    if (lazerFiles > 0) {
        std::error_code made;
        fs::create_directories(work, made);
        lazerFound = benchLazerStore(work, lazerFiles);
    }
    if (!stable) {
        std::error_code ignored;
        fs::remove_all(work, ignored);
        return lazerFound ? 0 : 1;
    }

    const std::string songs = work + "/Songs";
    const std::string db = work + "/osu!.db";
    std::error_code error;
    fs::create_directories(songs, error);
    if (error) {
        std::fprintf(stderr, "cannot make %s\n", songs.c_str());
        return 1;
    }

    Clock::time_point start = Clock::now();
    for (int i = 0; i < sets; ++i) {
        const std::string name =
            std::to_string(setIdOf(i)) + " Bench Artist - Bench Title " + std::to_string(i);
        fs::create_directory(songs + "/" + name, error);
    }
    std::printf("made %d set folders in %.0f ms\n", sets, millisecondsSince(start));
    start = Clock::now();
    uint32_t beatmaps = 0;
    if (!writeDb(db, sets, dbMb << 20, &beatmaps)) {
        std::fprintf(stderr, "cannot write %s\n", db.c_str());
        fs::remove_all(work, error);
        return 1;
    }
    std::printf("wrote osu!.db (version %d): %u beatmaps, %.1f MB in %.0f ms\n", osuDbFloatStarsVersion,
                beatmaps, static_cast<double>(fs::file_size(db)) / (1 << 20), millisecondsSince(start));
    std::fflush(stdout);
    const long rssBefore = peakRssKb();

    // The parts alone, once each, then the whole build three times.
    start = Clock::now();
    size_t entries = 0;
    listFolder(songs, [&entries](std::string_view, bool) { ++entries; });
    const double listMs = millisecondsSince(start);
    start = Clock::now();
    const OsuDbContents contents = readOsuDb(db);
    const double dbMs = millisecondsSince(start);
    std::printf("list Songs alone: %.1f ms (%zu entries); read osu!.db alone: %.1f ms (%zu set ids, %s)\n",
                listMs, entries, dbMs, contents.setIds.size(),
                contents.status == OsuDbStatus::ok ? "ok" : "NOT ok");

    double best = 0;
    LibraryScan scan;
    for (int run = 0; run < 3; ++run) {
        LibraryIndex index;
        scan = buildLibraryIndex(songs, db, &index);
        if (run == 0 || scan.milliseconds < best) best = scan.milliseconds;
        std::printf("build %d: %.1f ms\n", run + 1, scan.milliseconds);
    }
    std::printf(
        "buildLibraryIndex best of 3: %.1f ms; folders %u (set folders %u), packages %u, osu!.db ids %u, "
        "index %zu\n",
        best, scan.folders, scan.setFolders, scan.packages, scan.dbIds, scan.indexed);
    std::printf("peak RSS: %.1f MB before the builds, %.1f MB after\n", rssBefore / 1024.0,
                peakRssKb() / 1024.0);

    start = Clock::now();
    fs::remove_all(work, error);
    std::printf("removed the scratch folder in %.0f ms\n", millisecondsSince(start));
    const bool found = scan.indexed == static_cast<size_t>(sets) && scan.dbStatus == OsuDbStatus::ok;
    if (!found) std::printf("MISSING: expected %d sets and a readable osu!.db\n", sets);
    return found && lazerFound ? 0 : 1;
}
