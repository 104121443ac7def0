/*
 * Collects each entry the callback overload visits into the cleared vector, and returns that
 * overload's success.
 */
#include "platform/dir_list.h"

bool listFolder(const std::string& folder, std::vector<FolderEntry>* entries) {
    entries->clear();
    return listFolder(folder, [entries](std::string_view name, bool isFolder) {
        entries->push_back(FolderEntry{std::string(name), isFolder});
    });
}
