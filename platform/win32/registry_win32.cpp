/*
 * Reads one REG_SZ or REG_DWORD value from the Windows registry into a RegistryValue, opening the
 * key for query only and closing it before returning. A first query learns the value's type and
 * byte size, and a second query fills a buffer of that size. localFolderOf returns its first
 * argument unchanged.
 */
#include "platform/registry.h"

#include <windows.h>

#include <vector>

#include "platform/win32/wide_text.h"

namespace {

HKEY rootKey(RegistryRoot root) {
    static const HKEY roots[] = {
        HKEY_CLASSES_ROOT,     HKEY_CURRENT_USER,        HKEY_LOCAL_MACHINE, HKEY_USERS,
        HKEY_PERFORMANCE_DATA, HKEY_CURRENT_CONFIG,      HKEY_DYN_DATA,      HKEY_CURRENT_USER_LOCAL_SETTINGS,
        HKEY_PERFORMANCE_TEXT, HKEY_PERFORMANCE_NLSTEXT,
    };
    // The RegistryRoot number indexes this table directly; readRegistryValue checks that it lies
    // from 0 through 9 before calling.
    return roots[root];
}

} // namespace

bool readRegistryValue(RegistryRoot root, const std::u16string& subKey, const std::u16string& valueName,
                       RegistryValue* value) {
    if (root < 0 || root > 9) return false;
    HKEY key;
    if (RegOpenKeyExW(rootKey(root), wideText(subKey).c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return false;
    const std::wstring name = wideText(valueName);
    RegistryValue found;
    DWORD type = 0;
    DWORD size = 0;
    // The outcome is not needed: a missing value leaves the type at 0.
    RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    // A missing value, or one of another type, still returns true with read left false; false
    // means only that the root was out of range or the key would not open.
    found.type = type;
    if (type == REG_SZ) {
        // One UTF-16 unit per byte: twice the room needed, so the text always ends in a NUL even
        // when it was stored without one.
        std::vector<wchar_t> buffer(static_cast<size_t>(size) + 1, 0);
        DWORD bytes = size;
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(buffer.data()),
                             &bytes) == ERROR_SUCCESS) {
            // Copying stops at the first NUL, so text stored with an embedded NUL is cut there.
            for (size_t i = 0; i < buffer.size() && buffer[i] != 0; ++i)
                found.text.push_back(static_cast<char16_t>(buffer[i]));
            found.read = true;
        }
    } else if (type == REG_DWORD) {
        DWORD number = 0;
        DWORD bytes = sizeof number;
        if (RegQueryValueExW(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &bytes) ==
            ERROR_SUCCESS) {
            found.number = number;
            found.read = true;
        }
    }
    RegCloseKey(key);
    *value = std::move(found);
    return true;
}

std::string localFolderOf(const std::string& windowsFolder, const std::string&) {
    return windowsFolder;
}
