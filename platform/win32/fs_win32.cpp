#include "platform/fs.h"

#include <windows.h>

#include <cwchar>
#include <fcntl.h>
#include <io.h>

#include "platform/utf.h"
#include "platform/win32/wide_text.h"

const char pathSeparator = '\\';

FILE* openFile(const std::string& path, const char* mode) {
    return _wfopen(wideText(path).c_str(), wideText(mode).c_str());
}

FILE* openFileHeld(const std::string& path) {
    // No write or delete sharing: while the handle is open, no other process can write the file,
    // and opening it fails for a second writer instead of cutting the first one's bytes.
    HANDLE handle = CreateFileW(wideText(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return nullptr;
    const int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_WRONLY | _O_BINARY);
    if (descriptor < 0) {
        const DWORD fault = GetLastError(); // what the caller asks about, not CloseHandle's
        CloseHandle(handle);
        SetLastError(fault);
        return nullptr;
    }
    FILE* file = _fdopen(descriptor, "wb");
    if (!file) {
        const DWORD fault = GetLastError();
        _close(descriptor); // closes the handle too
        SetLastError(fault);
    }
    return file;
}

bool isFileHeld(const std::string& path) {
    // Asking for no write sharing fails while a writer has the file open.
    HANDLE handle = CreateFileW(wideText(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        CloseHandle(handle);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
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
