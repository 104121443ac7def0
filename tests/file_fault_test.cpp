/*
 * Tests that fileFaultFromErrno and fileFaultFromWindowsError sort platform error codes into
 * FileFault kinds, and that faultStopsEveryWrite marks only the folder-wide kinds as stopping the
 * job. Those kinds are no space, folder gone, access denied, read-only and device gone. Each table
 * row pairs one code with its expected kind and stop flag, and every row is checked both ways.
 * Name, busy and other faults stay the failure of a single set.
 */
#include "platform/file_fault.h"

#include <gtest/gtest.h>

#include <cerrno>

// Which faults stop a job (every later write into the folder would meet them) and which stay the
// failure of one set, for the codes each build meets.
TEST(FileFault, ErrnoCodes) {
    // The zero row checks that success maps to FileFault::none, which never stops a job.
    const struct {
        int code;
        FileFault fault;
        bool stopsTheJob;
    } cases[] = {
        {ENOSPC, FileFault::noSpace, true},
        {ENOENT, FileFault::folderGone, true},
        {ENOTDIR, FileFault::folderGone, true},
        {EACCES, FileFault::accessDenied, true},
        {EPERM, FileFault::accessDenied, true},
        {EROFS, FileFault::readOnly, true},
        {EIO, FileFault::deviceGone, true},
        {ENODEV, FileFault::deviceGone, true},
        {ENAMETOOLONG, FileFault::nameRefused, false},
        {EINVAL, FileFault::nameRefused, false},
        {EILSEQ, FileFault::nameRefused, false},
        {EWOULDBLOCK, FileFault::busy, false},
        {EISDIR, FileFault::other, false},
        {EEXIST, FileFault::other, false},
        {0, FileFault::none, false},
    };
    for (const auto& c : cases) {
        // The stop check is fed the mapped kind, not the raw code, so a wrong mapping can fail
        // both expectations of one row.
        EXPECT_EQ(fileFaultFromErrno(c.code), c.fault) << c.code;
        EXPECT_EQ(faultStopsEveryWrite(fileFaultFromErrno(c.code)), c.stopsTheJob) << c.code;
    }
}

// The codes are written as plain numbers; the name column only labels a failing row and is never
// passed to the function.
TEST(FileFault, WindowsSystemErrorCodes) {
    const struct {
        uint32_t code;
        const char* name;
        FileFault fault;
        bool stopsTheJob;
    } cases[] = {
        {112, "ERROR_DISK_FULL", FileFault::noSpace, true},
        {39, "ERROR_HANDLE_DISK_FULL", FileFault::noSpace, true},
        {3, "ERROR_PATH_NOT_FOUND", FileFault::folderGone, true},
        {2, "ERROR_FILE_NOT_FOUND", FileFault::folderGone, true},
        {5, "ERROR_ACCESS_DENIED", FileFault::accessDenied, true},
        {19, "ERROR_WRITE_PROTECT", FileFault::readOnly, true},
        {21, "ERROR_NOT_READY", FileFault::deviceGone, true},
        {55, "ERROR_DEV_NOT_EXIST", FileFault::deviceGone, true},
        {1617, "ERROR_DEVICE_REMOVED", FileFault::deviceGone, true},
        {123, "ERROR_INVALID_NAME", FileFault::nameRefused, false},
        {206, "ERROR_FILENAME_EXCED_RANGE", FileFault::nameRefused, false},
        {32, "ERROR_SHARING_VIOLATION", FileFault::busy, false},
        {80, "ERROR_FILE_EXISTS", FileFault::other, false},
        {0, "ERROR_SUCCESS", FileFault::none, false},
    };
    // Two Windows codes can share a kind, as disk full and handle disk full both give noSpace.
    for (const auto& c : cases) {
        EXPECT_EQ(fileFaultFromWindowsError(c.code), c.fault) << c.name;
        EXPECT_EQ(faultStopsEveryWrite(fileFaultFromWindowsError(c.code)), c.stopsTheJob) << c.name;
    }
}
