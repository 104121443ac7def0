/*
 * Implements the file layer with POSIX calls: plain fopen, writer files guarded by an exclusive
 * flock, a probe for such held files, and path queries and changes. openFileHeld and isFileHeld
 * work as a pair: the writer's advisory lock lasts while its file is open, and the probe sees it
 * as a refused shared lock.
 */
#include "platform/fs.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

const char pathSeparator = '/';

FILE* openFile(const std::string& path, const char* mode) {
    return std::fopen(path.c_str(), mode);
}

FILE* openFileHeld(const std::string& path) {
    // Emptied only once the lock is ours: another writer's bytes are never cut.
    const int descriptor = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (descriptor < 0) return nullptr;
    // LOCK_NB makes an already held file fail at once instead of blocking.
    if (flock(descriptor, LOCK_EX | LOCK_NB) != 0 || ftruncate(descriptor, 0) != 0) {
        const int fault = errno; // what the caller asks about, not close's
        close(descriptor);
        errno = fault;
        return nullptr;
    }
    // From here the FILE owns the descriptor, and fclose releases the lock with it.
    FILE* file = fdopen(descriptor, "wb");
    if (!file) {
        const int fault = errno;
        close(descriptor);
        errno = fault;
    }
    return file;
}

bool isFileHeld(const std::string& path) {
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0) return false;
    // Only a lock refused with EWOULDBLOCK counts as held; a missing file or any other failure
    // reads as not held.
    const bool held = flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    close(descriptor);
    return held;
}

PathKind pathKind(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to a folder counts as a directory and a broken link as
    // missing.
    if (stat(path.c_str(), &info) != 0) return PathKind::missing;
    return S_ISDIR(info.st_mode) ? PathKind::directory : PathKind::file;
}

bool renamePath(const std::string& from, const std::string& to) {
    // rename(2) would silently replace a file; Windows' rename never does. Keep one behaviour.
    if (pathKind(to) != PathKind::missing) return false;
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool removeFile(const std::string& path) {
    return unlink(path.c_str()) == 0;
}

bool makeDirectory(const std::string& path) {
    // An existing path counts as success, whatever its kind.
    return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

bool setCurrentDirectory(const std::string& path) {
    return chdir(path.c_str()) == 0;
}

std::string currentDirectory() {
    // A current directory longer than the buffer makes getcwd fail and gives an empty string.
    char buffer[4096];
    return getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string();
}
