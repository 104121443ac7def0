/*
 * Turns the thread's errno into a FileFault, and reports how many bytes on a folder's file system
 * unprivileged users may still fill.
 */
#include "platform/file_fault.h"

#include <sys/statvfs.h>

#include <cerrno>

FileFault lastFileFault() {
    return fileFaultFromErrno(errno);
}

bool freeDiskBytes(const std::string& folder, uint64_t* bytes) {
    struct statvfs info;
    if (statvfs(folder.c_str(), &info) != 0) return false;
    *bytes = static_cast<uint64_t>(info.f_bavail) * static_cast<uint64_t>(info.f_frsize);
    return true;
}
