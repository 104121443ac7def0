// Why a file operation failed, in the terms a download job decides by: a fault that will fail every
// later write into the same folder (no space, the folder or its device gone, no right to write, a
// read-only file system) or one that belongs to one file (a name refused, a file another program
// holds). Reads the system's error codes only; the job decides what to do.
// Threads: any (lastFileFault reads the calling thread's error state).
#pragma once

#include <cstdint>
#include <string>

enum class FileFault {
    none,
    noSpace,      // ENOSPC, EDQUOT; ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL
    folderGone,   // ENOENT, ENOTDIR; ERROR_PATH_NOT_FOUND, ERROR_FILE_NOT_FOUND
    accessDenied, // EACCES, EPERM; ERROR_ACCESS_DENIED
    readOnly,     // EROFS; ERROR_WRITE_PROTECT
    deviceGone,   // EIO, ENODEV, ENXIO, ESTALE; ERROR_NOT_READY, ERROR_DEV_NOT_EXIST, ...
    nameRefused,  // ENAMETOOLONG, EINVAL, EILSEQ; ERROR_INVALID_NAME, ERROR_FILENAME_EXCED_RANGE
    busy,         // a file another writer holds: EWOULDBLOCK; ERROR_SHARING_VIOLATION, ERROR_LOCK_VIOLATION
    other,
};

// errno values as <cerrno> names them on this system.
FileFault fileFaultFromErrno(int code);
// Windows system error codes (GetLastError), the same numbers on every build.
FileFault fileFaultFromWindowsError(uint32_t code);

// The fault of the file call that has just failed on this thread (errno; on Windows the system
// error of the failed call). Call it before any other call that may change them.
FileFault lastFileFault();

// True for the faults that will fail every later write into the same folder.
bool faultStopsEveryWrite(FileFault fault);

// A word for standard output: "no space", "folder gone", ...
const char* fileFaultName(FileFault fault);

// The bytes the calling user may still write on the file system holding `folder`; false when the
// system cannot say.
bool freeDiskBytes(const std::string& folder, uint64_t* bytes);
