/*
 * Maps POSIX errno values and Windows error codes onto one FileFault set, so a job decides by the
 * same enum on either platform. faultStopsEveryWrite then sorts a fault into folder-wide or
 * per-file, and fileFaultName gives its word for output. Any code not listed falls to other, which
 * counts as per-file.
 */
#include "platform/file_fault.h"

#include <cerrno>

FileFault fileFaultFromErrno(int code) {
    switch (code) {
    case 0:
        return FileFault::none;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return FileFault::noSpace;
    case ENOENT:
    case ENOTDIR:
        return FileFault::folderGone;
    case EACCES:
    case EPERM:
        return FileFault::accessDenied;
    case EROFS:
        return FileFault::readOnly;
    case EIO:
    case ENODEV:
    case ENXIO:
#ifdef ESTALE
    case ESTALE:
#endif
#ifdef ENOTCONN
    case ENOTCONN:
#endif
        return FileFault::deviceGone;
    case ENAMETOOLONG:
    // EINVAL and EILSEQ are filed with the overlong name, as faults of this one file's name.
    case EINVAL:
    case EILSEQ:
        return FileFault::nameRefused;
    case EWOULDBLOCK:
#if defined(EAGAIN) && EAGAIN != EWOULDBLOCK
    case EAGAIN:
#endif
    case EBUSY:
    case ETXTBSY:
        return FileFault::busy;
    default:
        return FileFault::other;
    }
}

FileFault fileFaultFromWindowsError(uint32_t code) {
    switch (code) {
    // As plain numbers, these codes need no Windows header and compile on any platform.
    case 0: // ERROR_SUCCESS
        return FileFault::none;
    case 112: // ERROR_DISK_FULL
    case 39:  // ERROR_HANDLE_DISK_FULL
        return FileFault::noSpace;
    case 2: // ERROR_FILE_NOT_FOUND
    case 3: // ERROR_PATH_NOT_FOUND
        return FileFault::folderGone;
    case 5: // ERROR_ACCESS_DENIED
        return FileFault::accessDenied;
    case 19: // ERROR_WRITE_PROTECT
        return FileFault::readOnly;
    case 15:   // ERROR_INVALID_DRIVE
    case 21:   // ERROR_NOT_READY
    case 55:   // ERROR_DEV_NOT_EXIST
    case 1167: // ERROR_DEVICE_NOT_CONNECTED
    case 1617: // ERROR_DEVICE_REMOVED
    case 483:  // ERROR_DEVICE_HARDWARE_ERROR
    case 1117: // ERROR_IO_DEVICE
        return FileFault::deviceGone;
    case 123: // ERROR_INVALID_NAME
    case 206: // ERROR_FILENAME_EXCED_RANGE
    case 161: // ERROR_BAD_PATHNAME
        return FileFault::nameRefused;
    case 32: // ERROR_SHARING_VIOLATION
    case 33: // ERROR_LOCK_VIOLATION
        return FileFault::busy;
    default:
        return FileFault::other;
    }
}

bool faultStopsEveryWrite(FileFault fault) {
    switch (fault) {
    case FileFault::noSpace:
    case FileFault::folderGone:
    case FileFault::accessDenied:
    case FileFault::readOnly:
    case FileFault::deviceGone:
        return true;
    case FileFault::none:
    case FileFault::nameRefused:
    case FileFault::busy:
    case FileFault::other:
        return false;
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return false;
}

const char* fileFaultName(FileFault fault) {
    switch (fault) {
    case FileFault::none:
        return "none";
    case FileFault::noSpace:
        return "no space";
    case FileFault::folderGone:
        return "folder gone";
    case FileFault::accessDenied:
        return "access denied";
    case FileFault::readOnly:
        return "read-only file system";
    case FileFault::deviceGone:
        return "device gone";
    case FileFault::nameRefused:
        return "name refused";
    case FileFault::busy:
        return "held by another writer";
    case FileFault::other:
        return "other";
    }
    return "?";
}
