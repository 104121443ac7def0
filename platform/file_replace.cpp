/*
 * Replaces a file by writing a temporary copy beside it, forcing that copy to disk, closing it and
 * renaming it over the target.
 */
#include "platform/file_replace.h"

#include "platform/fs.h"

bool writeFileReplacing(const std::string& path, std::string_view bytes) {
    const std::string temporary = temporaryPathBeside(path);
    FILE* file = openFile(temporary, "wb");
    if (!file) return false;
    bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // Flush and close still run after a failed write, so the handle is always closed before any
    // clean-up.
    written = flushFileToDisk(file) && written;
    written = std::fclose(file) == 0 && written;
    if (written && replaceFile(temporary, path)) return true;
    removeFile(temporary);
    return false;
}
