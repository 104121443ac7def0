// What the game already holds: the set ids named by the Songs folder's set folders and package
// files, and those listed in osu!.db, gathered in one pass and then kept up to date by the workers
// as they finish sets. Also the clean-up of temporary files that dead transfers left behind.
// Does not download or show anything.
// Threads: LibraryIndex any (its own small lock, never held during I/O); the functions any.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "game/osu_db.h"

// The set id a Songs folder's name starts with: a plain decimal set id (1 to 2147483647, no
// leading zero, as parseSetId takes it) followed by a space or the end of the name.
// "123456 Artist - Title" is 123456, "123" is 123; "123abc", "0123 x", "99999999999 x" name none.
bool setIdOfFolderName(std::string_view name, int32_t* setId);

// The set id of a package file's name: "<set id>.osz" or "<set id> <anything>.osz", the ending
// compared without letter case.
bool setIdOfPackageName(std::string_view name, int32_t* setId);

// A set of set ids, sorted in a plain vector: four bytes a set, lookups by binary search.
class LibraryIndex {
  public:
    bool contains(int32_t setId) const;
    void add(int32_t setId);
    void addAll(std::vector<int32_t> setIds);
    void clear();
    size_t size() const;

  private:
    mutable std::mutex lock_;
    std::vector<int32_t> ids_; // sorted, each once
};

// What one build found.
struct LibraryScan {
    bool songsListed = false; // the Songs folder could be read
    uint32_t folders = 0;     // folders in it
    uint32_t setFolders = 0;  // of them, named after a set
    uint32_t packages = 0;    // package files named after a set
    OsuDbStatus dbStatus = OsuDbStatus::missing;
    int32_t dbVersion = 0;
    uint32_t dbIds = 0;      // distinct set ids taken from osu!.db (0 unless it was read whole)
    size_t indexed = 0;      // the index's size afterwards
    double milliseconds = 0; // wall time of the whole build
};

// Lists `songsFolder` once and reads `osuDbPath` (skipped when empty), adding every set id found
// to `index`. A damaged osu!.db, or one of an unknown version, is left out whole and says so in
// one line on stdout; a missing one is silently left out.
LibraryScan buildLibraryIndex(const std::string& songsFolder, const std::string& osuDbPath,
                              LibraryIndex* index);

// Deletes the temporary files this tool writes ("<set id>[ name].osz.part") in `songsFolder` that
// last changed at least `minAgeSeconds` ago and that no live transfer holds (platform/fs.h
// openFileHeld); younger or held ones may belong to a live transfer, of this copy or another, and stay.
// Returns how many were deleted.
int sweepStalePartFiles(const std::string& songsFolder, int64_t minAgeSeconds);
