// Reading one value of the Windows registry, and turning a Windows folder named there into a
// folder this process can open. Windows reads its own registry; Linux reads the registry files of
// the Wine prefix the game runs in. Nothing is ever written.
// Threads: any (no shared state besides the files read).
#pragma once

#include <cstdint>
#include <string>

// Selector of a predefined root key:
// 0 HKEY_CLASSES_ROOT, 1 HKEY_CURRENT_USER, 2 HKEY_LOCAL_MACHINE, 3 HKEY_USERS,
// 4 HKEY_PERFORMANCE_DATA, 5 HKEY_CURRENT_CONFIG, 6 HKEY_DYN_DATA,
// 7 HKEY_CURRENT_USER_LOCAL_SETTINGS, 8 HKEY_PERFORMANCE_TEXT, 9 HKEY_PERFORMANCE_NLSTEXT.
// The Wine reader knows 0, 1 and 2; the others cannot be opened there.
using RegistryRoot = int32_t;
constexpr RegistryRoot registryClassesRoot = 0;
constexpr RegistryRoot registryCurrentUser = 1;
constexpr RegistryRoot registryLocalMachine = 2;

constexpr uint32_t registryString = 1; // REG_SZ
constexpr uint32_t registryNumber = 4; // REG_DWORD

struct RegistryValue {
    uint32_t type = 0;   // registryString, registryNumber, another type number, or 0: no such value
    bool read = false;   // the text or the number below was read
    std::u16string text; // a string's text up to its first NUL
    uint32_t number = 0; // a 32-bit number
    std::string origin;  // where the value came from: the Wine prefix folder on Linux, empty on Windows
};

// Reads the value `valueName` (empty: the key's default value) of `subKey` below `root`.
// False when the key cannot be opened (or the root is unknown); then `value` is left as it was.
bool readRegistryValue(RegistryRoot root, const std::u16string& subKey, const std::u16string& valueName,
                       RegistryValue* value);

// The folder this process opens for `windowsFolder` (drive letter, backslashes, trailing
// backslash), read from the registry at `origin`. Windows: the folder as it is. Linux: the Unix
// folder behind the prefix's dosdevices drive link, ending in "/". Empty when it has none.
std::string localFolderOf(const std::string& windowsFolder, const std::string& origin);
