#include "platform/dir_list.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

bool listFolder(const std::string& folder, const std::function<void(std::string_view, bool)>& visit) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    const int dirFd = dirfd(dir);
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Only some file systems leave the type unknown, and a link's type is its target's: those
        // few entries cost a stat, relative to the open folder so no path is built.
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat info;
            isFolder = fstatat(dirFd, name, &info, 0) == 0 && S_ISDIR(info.st_mode);
        }
        visit(std::string_view(name), isFolder);
    }
    closedir(dir);
    return true;
}

bool fileAgeSeconds(const std::string& path, int64_t* seconds) {
    struct stat info;
    if (stat(path.c_str(), &info) != 0) return false;
    *seconds = static_cast<int64_t>(time(nullptr)) - static_cast<int64_t>(info.st_mtime);
    return true;
}
