/*
 * Collects the set ids the game already has, from names in the Songs folder and from osu!.db, into
 * a LibraryIndex. A LibraryIndex is a sorted vector of unique ids behind a mutex, so other threads
 * can query it while it is being filled. buildLibraryIndex gathers ids without the lock and hands
 * them to addAll in one merge. sweepStalePartFiles removes leftover temporary package files from
 * the same folder.
 */
#include "game/library_index.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "game/package_name.h"
#include "platform/dir_list.h"
#include "platform/fs.h"
#include "platform/log.h"

namespace {

// Only `text` is folded to lowercase, so `ending` matches only when it is given in lowercase.
bool endsWithIgnoringCase(std::string_view text, std::string_view ending) {
    if (text.size() < ending.size()) return false;
    const std::string_view tail = text.substr(text.size() - ending.size());
    for (size_t i = 0; i < ending.size(); ++i) {
        char c = tail[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != ending[i]) return false;
    }
    return true;
}

} // namespace

// The name must start with digits that either end it or are followed by a space: "123 Artist -
// Title" and "123" give 123, while "123abc" and "Artist 123" give false.
bool setIdOfFolderName(std::string_view name, int32_t* setId) {
    size_t digits = 0;
    while (digits < name.size() && name[digits] >= '0' && name[digits] <= '9')
        ++digits;
    if (digits == 0 || (digits < name.size() && name[digits] != ' ')) return false;
    // parseSetId refuses a leading zero and anything past 2147483647, so each set has one name.
    return parseSetId(std::string(name.substr(0, digits)), setId);
}

bool setIdOfPackageName(std::string_view name, int32_t* setId) {
    const std::string_view ending = packageFileSuffix;
    if (!endsWithIgnoringCase(name, ending)) return false;
    return setIdOfFolderName(name.substr(0, name.size() - ending.size()), setId);
}

bool LibraryIndex::contains(int32_t setId) const {
    std::lock_guard<std::mutex> lock(lock_);
    return std::binary_search(ids_.begin(), ids_.end(), setId);
}

void LibraryIndex::add(int32_t setId) {
    std::lock_guard<std::mutex> lock(lock_);
    const auto at = std::lower_bound(ids_.begin(), ids_.end(), setId);
    if (at == ids_.end() || *at != setId) ids_.insert(at, setId);
}

// The vector comes by value so a caller can move it in, as buildLibraryIndex does, without a copy.
void LibraryIndex::addAll(std::vector<int32_t> setIds) {
    // Sorting the newcomers happens before the lock; only the merge holds it.
    std::sort(setIds.begin(), setIds.end());
    setIds.erase(std::unique(setIds.begin(), setIds.end()), setIds.end());
    std::vector<int32_t> merged;
    // `merged` is declared before the lock, so after the swap the old ids are freed only once the
    // lock has been released.
    std::lock_guard<std::mutex> lock(lock_);
    // An empty index takes the sorted, unique newcomers as they are.
    if (ids_.empty()) {
        ids_.swap(setIds);
        return;
    }
    merged.reserve(ids_.size() + setIds.size());
    // Both ranges are sorted and unique, so set_union keeps every id once and in order.
    std::set_union(ids_.begin(), ids_.end(), setIds.begin(), setIds.end(), std::back_inserter(merged));
    ids_.swap(merged);
}

void LibraryIndex::clear() {
    // The ids are swapped out under the lock and freed when `old` is destroyed, after the lock is
    // released.
    std::vector<int32_t> old;
    std::lock_guard<std::mutex> lock(lock_);
    ids_.swap(old);
}

size_t LibraryIndex::size() const {
    std::lock_guard<std::mutex> lock(lock_);
    return ids_.size();
}

// Adds to the index; ids already in it stay, so a second build only adds to what is there.
LibraryScan buildLibraryIndex(const std::string& songsFolder, const std::string& osuDbPath,
                              LibraryIndex* index) {
    const auto started = std::chrono::steady_clock::now();
    LibraryScan scan;
    std::vector<int32_t> found;
    scan.songsListed = listFolder(songsFolder, [&](std::string_view name, bool isFolder) {
        int32_t setId;
        if (isFolder) {
            ++scan.folders;
            if (!setIdOfFolderName(name, &setId)) return;
            ++scan.setFolders;
        } else {
            if (!setIdOfPackageName(name, &setId)) return;
            ++scan.packages;
        }
        found.push_back(setId);
    });

    // Only an osu!.db read as ok contributes ids; a missing one is passed over silently, and any
    // other status is logged while the Songs folder's ids are kept.
    if (!osuDbPath.empty()) {
        OsuDbContents db = readOsuDb(osuDbPath);
        scan.dbStatus = db.status;
        scan.dbVersion = db.version;
        if (db.status == OsuDbStatus::ok) {
            scan.dbIds = static_cast<uint32_t>(db.setIds.size());
            found.insert(found.end(), db.setIds.begin(), db.setIds.end());
        } else if (db.status != OsuDbStatus::missing) {
            // Ids read before the damage may already be garbage: the folder alone is the safe answer.
            if (db.status == OsuDbStatus::unknownVersion)
                logLine("library: osu!.db is of version %ld, which this tool does not know; using the Songs "
                        "folder alone",
                        static_cast<long>(db.version));
            else
                logLine("library: osu!.db %s; using the Songs folder alone",
                        db.status == OsuDbStatus::damaged ? "is damaged" : "cannot be read");
        }
    }

    index->addAll(std::move(found));
    scan.indexed = index->size();
    scan.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    return scan;
}

int sweepStalePartFiles(const std::string& songsFolder, int64_t minAgeSeconds) {
    const std::string ending = std::string(packageFileSuffix) + temporaryFileSuffix;
    std::vector<std::string> candidates;
    // Only names made of a set-id part followed by the package suffix and then the temporary
    // suffix become candidates.
    listFolder(songsFolder, [&](std::string_view name, bool isFolder) {
        int32_t setId;
        if (isFolder || name.size() <= ending.size() || name.substr(name.size() - ending.size()) != ending)
            return;
        if (!setIdOfFolderName(name.substr(0, name.size() - ending.size()), &setId)) return;
        candidates.emplace_back(name);
    });
    // Deleted after the listing, so the walk never sees its own changes.
    int removed = 0;
    for (const std::string& name : candidates) {
        const std::string path = pathIn(songsFolder, name);
        int64_t age;
        // A file is removed only when its age can be read, is at least minAgeSeconds and no
        // process holds the file; the returned count covers only removals that succeeded.
        if (fileAgeSeconds(path, &age) && age >= minAgeSeconds && !isFileHeld(path) && removeFile(path))
            ++removed;
    }
    return removed;
}
