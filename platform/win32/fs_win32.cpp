#include "platform/fs.h"

#include <windows.h>

#include <cwchar>

#include "platform/utf.h"
#include "platform/win32/wide_text.h"

const char pathSeparator = '\\';

FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
}

PathKind pathKind(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(wideText(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return PathKind::missing;
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PathKind::directory : PathKind::file;
}

bool renamePath(const std::string& from, const std::string& to) {
    return MoveFileExW(wideText(from).c_str(), wideText(to).c_str(), 0) != 0;
}

bool removeFile(const std::string& path) {
    return DeleteFileW(wideText(path).c_str()) != 0;
}

bool makeDirectory(const std::string& path) {
    return CreateDirectoryW(wideText(path).c_str(), nullptr) != 0 || GetLastError() == ERROR_ALREADY_EXISTS;
}

bool setCurrentDirectory(const std::string& path) {
    return SetCurrentDirectoryW(wideText(path).c_str()) != 0;
}

std::string currentDirectory() {
    wchar_t buffer[32768];
    const DWORD length = GetCurrentDirectoryW(32768, buffer);
    if (length == 0 || length >= 32768) return std::string();
    return utf16ToUtf8(std::u16string(buffer, buffer + length));
}
