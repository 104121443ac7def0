#include "platform/app_paths.h"

#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>
#include <vector>

#include "platform/fs.h"
#include "platform/utf.h"

namespace {

std::string narrow(const wchar_t* text, size_t length) {
    return utf16ToUtf8(std::u16string(text, text + length));
}

// The folder the program was started from, without a trailing separator; empty when unknown.
std::string programFolder() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return "";
        if (length < buffer.size()) {
            std::string path = narrow(buffer.data(), length);
            const size_t cut = path.find_last_of("\\/");
            return cut == std::string::npos ? "" : path.substr(0, cut);
        }
        if (buffer.size() >= 32768) return ""; // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

// The roaming application-data folder (%APPDATA%); empty when neither the shell nor the
// environment names one.
std::string roamingAppData() {
    PWSTR known = nullptr;
    std::string folder;
    if (SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &known) == S_OK && known)
        folder = narrow(known, std::wcslen(known));
    CoTaskMemFree(known); // also when the call failed, as the documentation asks
    if (folder.empty()) {
        const wchar_t* variable = _wgetenv(L"APPDATA");
        if (variable && *variable) folder = narrow(variable, std::wcslen(variable));
    }
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

} // namespace

std::string appSettingsFilePath() {
    const std::string beside = programFolder();
    if (!beside.empty()) {
        const std::string portable = beside + "\\VantorMapsDownloader.json";
        if (pathKind(portable) == PathKind::file) return portable;
    }
    const std::string roaming = roamingAppData();
    if (roaming.empty()) return "";
    return roaming + "\\VantorMapsDownloader\\settings.json";
}

std::string appStateFolder() {
    const std::string roaming = roamingAppData();
    if (roaming.empty()) return "";
    return roaming + "\\VantorMapsDownloader";
}
