/*
 * Lists a folder's entries with FindFirstFileExW and hands each name, as UTF-8, to the caller's
 * callback together with a directory flag. It also reports a file's age from its last write time.
 * Paths reach the wide Windows calls through wideText.
 */
#include "platform/dir_list.h"

#include <windows.h>

#include "platform/utf.h"
#include "platform/win32/wide_text.h"

namespace {

int64_t fileTimeTicks(const FILETIME& time) {
    return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
}

} // namespace

bool listFolder(const std::string& folder, const std::function<void(std::string_view, bool)>& visit) {
    std::wstring pattern = wideText(folder);
    // A separator is added only when missing, so "C:\x" and "C:\x\" both search "C:\x\*".
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern.push_back(L'\\');
    pattern.push_back(L'*');
    // The basic information level skips the short 8.3 names, and the large fetch asks for many
    // entries per call: both matter in a folder of tens of thousands.
    WIN32_FIND_DATAW data;
    const HANDLE find = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch,
                                         nullptr, FIND_FIRST_EX_LARGE_FETCH);
    // False when the folder cannot be searched.
    if (find == INVALID_HANDLE_VALUE) return false;
    std::string name;
    do {
        const wchar_t* wideName = data.cFileName;
        // The "." and ".." entries are skipped, so the callback sees only real children.
        if (wideName[0] == L'.' && (wideName[1] == L'\0' || (wideName[1] == L'.' && wideName[2] == L'\0')))
            continue;
        const char16_t* units = reinterpret_cast<const char16_t*>(wideName);
        name.clear();
        // The name buffer is reused across entries; a lone surrogate in a name turns into U+FFFD.
        utf16ToUtf8(std::u16string_view(units, textLength(units)), &name);
        visit(std::string_view(name), (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return true;
}

bool fileAgeSeconds(const std::string& path, int64_t* seconds) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(wideText(path).c_str(), GetFileExInfoStandard, &data)) return false;
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // FILETIME counts 100-nanosecond ticks.
    *seconds = (fileTimeTicks(now) - fileTimeTicks(data.ftLastWriteTime)) / 10000000;
    return true;
}
