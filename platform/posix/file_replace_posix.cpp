#include "platform/file_replace.h"

#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

bool flushFileToDisk(FILE* file) {
    if (std::fflush(file) != 0) return false;
    return fsync(fileno(file)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    if (std::rename(from.c_str(), to.c_str()) != 0) return false;
    // The rename itself lives in the folder: sync it too so that the new name survives a power
    // cut. The file is already replaced when this fails, so the result does not depend on it.
    const size_t cut = to.find_last_of('/');
    const std::string folder = cut == std::string::npos ? "." : (cut == 0 ? "/" : to.substr(0, cut));
    const int handle = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (handle >= 0) {
        fsync(handle);
        close(handle);
    }
    return true;
}

std::string temporaryPathBeside(const std::string& path) {
    static std::atomic<unsigned long> counter{0};
    return path + ".tmp." + std::to_string(static_cast<long>(getpid())) + "." + std::to_string(counter++);
}
