// What a folder holds: its entries' names (UTF-8) and whether each is a folder, read in one pass
// so that a Songs folder of 50,000 sets costs one walk; and how long ago a file last changed.
// Nothing here creates, changes or deletes anything.
// Threads: any (no shared state).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

struct FolderEntry {
    std::string name; // UTF-8; on Windows a name with no UTF-8 form holds U+FFFD and opens nothing
    bool isFolder = false;
};

// Calls `visit(name, isFolder)` once for each entry of `folder` but "." and "..", in the order
// the file system gives them. A link (or Windows junction) counts as what it points to; a broken
// one as a file. False when the folder cannot be opened; then nothing was visited.
bool listFolder(const std::string& folder, const std::function<void(std::string_view, bool)>& visit);

// The same into a vector (cleared first).
bool listFolder(const std::string& folder, std::vector<FolderEntry>* entries);

// Seconds from the file's last modification to now; negative for a time in the future.
// False when the file cannot be examined.
bool fileAgeSeconds(const std::string& path, int64_t* seconds);
