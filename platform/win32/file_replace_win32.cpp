/*
 * Windows support for swapping a fully written file into place: flush it to disk, then move the
 * temporary file over the target.
 */
#include "platform/file_replace.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <io.h>

#include "platform/utf.h"

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string units = utf8ToUtf16(text);
    return std::wstring(units.begin(), units.end());
}

} // namespace

bool flushFileToDisk(FILE* file) {
    if (std::fflush(file) != 0) return false;
    return _commit(_fileno(file)) == 0;
}

bool replaceFile(const std::string& from, const std::string& to) {
    // WRITE_THROUGH makes the call return only once the move has reached the disk.
    return MoveFileExW(wide(from).c_str(), wide(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

std::string temporaryPathBeside(const std::string& path) {
    // The process id and a per-process counter keep names from different processes and threads
    // apart.
    static std::atomic<unsigned long> counter{0};
    return path + ".tmp." + std::to_string(static_cast<unsigned long>(GetCurrentProcessId())) + "." +
           std::to_string(counter++);
}
