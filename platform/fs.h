// Files and folders named by UTF-8 paths. Windows goes through the wide APIs so that any install
// path works; Linux uses the paths as they are.
// Threads: any.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

extern const char pathSeparator; // '\\' on Windows, '/' elsewhere

// `name` inside `folder`: the two joined by pathSeparator unless `folder` is empty or already ends
// in a separator ('/' counts on every build).
std::string pathIn(const std::string& folder, std::string_view name);

// fopen with a UTF-8 path; mode as for fopen ("rb", "wb", ...).
FILE* openFile(const std::string& path, const char* mode);

// Opens the file for writing ("wb": made, or emptied) and holds it for this process until it is
// closed. Null when another process holds it (a writer that is alive), or it cannot be opened.
// A file whose writer died is not held: the operating system lets go of it with the process.
FILE* openFileHeld(const std::string& path);
// True when another process holds the file through openFileHeld.
bool isFileHeld(const std::string& path);
// The file's bytes in `out`, which is emptied first. False when the file cannot be opened or read, or
// holds more than `largest` bytes; `out` then keeps what had been read (at most one chunk past `largest`).
bool readWholeFile(const std::string& path, std::string* out, size_t largest = SIZE_MAX);

enum class PathKind { missing, file, directory };
PathKind pathKind(const std::string& path);

// True on success. Renaming never replaces an existing target on any build.
bool renamePath(const std::string& from, const std::string& to);
bool removeFile(const std::string& path);
bool makeDirectory(const std::string& path);
bool setCurrentDirectory(const std::string& path);
std::string currentDirectory();
