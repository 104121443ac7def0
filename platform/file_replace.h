// Replacing a file whole so that a process killed at any moment leaves either the old or the new
// content, never a mix: the new bytes go to a temporary file beside the target, reach the disk,
// and one rename that replaces the target finishes the change. Not a lock: when two writers
// replace one file at once, the later rename wins. (fs.h's renamePath never replaces.)
// Threads: any.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

// Flushes the C library's buffer and asks the system to put the file's data on the disk
// (fsync; _commit on Windows). True when both worked.
bool flushFileToDisk(FILE* file);

// Renames `from` to `to`, replacing `to` if it exists, in one step (rename(2); MoveFileExW with
// MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH). Both must be in the same folder.
bool replaceFile(const std::string& from, const std::string& to);

// A name beside `path` for its temporary copy, unique to this process and call.
std::string temporaryPathBeside(const std::string& path);

// Writes `bytes` as the whole new content of `path` through a temporary file and replaceFile.
// On failure the old file is untouched and the temporary file removed. A temporary file can be
// left behind only when the process dies between writing and renaming it.
bool writeFileReplacing(const std::string& path, std::string_view bytes);
