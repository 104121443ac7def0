#include "platform/file_fault.h"

#include <windows.h>

#include <cerrno>

#include "platform/win32/wide_text.h"

FileFault lastFileFault() {
    // The C run time's write and close keep the system error of the call that failed, as
    // CreateFileW and MoveFileW do; errno only says less.
    const DWORD code = GetLastError();
    if (code != 0) return fileFaultFromWindowsError(code);
    return fileFaultFromErrno(errno);
}

bool freeDiskBytes(const std::string& folder, uint64_t* bytes) {
    ULARGE_INTEGER available;
    if (!GetDiskFreeSpaceExW(wideText(folder).c_str(), &available, nullptr, nullptr)) return false;
    *bytes = available.QuadPart;
    return true;
}
