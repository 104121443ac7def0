// The registry on Linux is the one of the Wine prefix the game runs in, read from the prefix's
// system.reg (HKEY_LOCAL_MACHINE) and user.reg (HKEY_CURRENT_USER). HKEY_CLASSES_ROOT is, as on
// Windows, HKEY_CURRENT_USER\Software\Classes laid over HKEY_LOCAL_MACHINE\Software\Classes.
#include "platform/registry.h"

#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/fs.h"
#include "platform/wine_registry_file.h"

namespace {

// The prefixes searched when WINEPREFIX is not set, in this order, below the home folder:
// Wine's default prefix, the prefix of the osu-winello install script, and the game folder that
// Lutris' osu! installer uses as its prefix.
const char* const usualPrefixes[] = {
    "/.wine",
    "/.local/share/wineprefixes/osu-wineprefix",
    "/Games/osu",
};

std::vector<std::string> candidatePrefixes() {
    const char* chosen = std::getenv("WINEPREFIX");
    if (chosen && *chosen) return {chosen}; // an explicit prefix is the only one Wine would use
    std::vector<std::string> prefixes;
    const char* home = std::getenv("HOME");
    if (!home || !*home) return prefixes;
    for (const char* prefix : usualPrefixes)
        prefixes.push_back(std::string(home) + prefix);
    return prefixes;
}

// A prefix's system.reg is a few megabytes; anything far larger is not a registry to read.
constexpr size_t largestRegistryFile = 256u << 20;

// The key at `path` in one registry file; false when the file or the key is missing.
bool readKeyFromFile(const std::string& file, const std::u16string& path, WineRegistryKey* key) {
    std::string text;
    return readWholeFile(file, &text, largestRegistryFile) && readWineKey(text, path, key);
}

const WineRegistryData* findValue(const WineRegistryKey& key, const std::u16string& valueName) {
    const auto it = key.values.find(foldRegistryName(valueName));
    return it == key.values.end() ? nullptr : &it->second;
}

void describe(const WineRegistryData& data, RegistryValue* value) {
    value->type = data.type;
    value->read = false;
    value->text.clear();
    value->number = 0;
    if (data.type == registryString) {
        // As RegQueryValueExW gives it: the text up to its first NUL, whether stored with one or not.
        for (size_t i = 0; i + 1 < data.data.size(); i += 2) {
            const char16_t unit = static_cast<char16_t>(data.data[i] | (data.data[i + 1] << 8));
            if (unit == 0) break;
            value->text.push_back(unit);
        }
        value->read = true;
    } else if (data.type == registryNumber && data.data.size() == 4) {
        value->number = static_cast<uint32_t>(data.data[0]) | static_cast<uint32_t>(data.data[1]) << 8 |
                        static_cast<uint32_t>(data.data[2]) << 16 | static_cast<uint32_t>(data.data[3]) << 24;
        value->read = true;
    }
}

bool isWinePrefix(const std::string& prefix) {
    return pathKind(prefix + "/system.reg") == PathKind::file;
}

// One prefix: false when the key is in none of the files that make up the root.
bool readFromPrefix(const std::string& prefix, RegistryRoot root, const std::u16string& subKey,
                    const std::u16string& valueName, RegistryValue* value) {
    WineRegistryKey userKey, machineKey;
    bool inUser = false, inMachine = false;
    switch (root) {
    case registryClassesRoot:
        inUser = readKeyFromFile(prefix + "/user.reg", u"Software\\Classes\\" + subKey, &userKey);
        inMachine = readKeyFromFile(prefix + "/system.reg", u"Software\\Classes\\" + subKey, &machineKey);
        break;
    case registryCurrentUser:
        inUser = readKeyFromFile(prefix + "/user.reg", subKey, &userKey);
        break;
    case registryLocalMachine:
        inMachine = readKeyFromFile(prefix + "/system.reg", subKey, &machineKey);
        break;
    default:
        return false;
    }
    if (!inUser && !inMachine) return false;
    RegistryValue found;
    found.origin = prefix;
    const WineRegistryData* data = inUser ? findValue(userKey, valueName) : nullptr;
    if (!data && inMachine) data = findValue(machineKey, valueName);
    if (data) describe(*data, &found);
    *value = std::move(found);
    return true;
}

} // namespace

bool readRegistryValue(RegistryRoot root, const std::u16string& subKey, const std::u16string& valueName,
                       RegistryValue* value) {
    if (root < 0 || root > 9) return false;
    // The first prefix that has the key answers, as if it were the only registry.
    for (const std::string& prefix : candidatePrefixes())
        if (isWinePrefix(prefix) && readFromPrefix(prefix, root, subKey, valueName, value)) return true;
    return false;
}

std::string localFolderOf(const std::string& windowsFolder, const std::string& origin) {
    // Only "X:\..." can be mapped: UNC and relative paths have no drive link.
    if (origin.empty() || windowsFolder.size() < 2 || windowsFolder[1] != ':') return std::string();
    char letter = windowsFolder[0];
    if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    if (letter < 'a' || letter > 'z') return std::string();
    if (windowsFolder.size() > 2 && windowsFolder[2] != '\\' && windowsFolder[2] != '/') return std::string();

    // The drive is a symbolic link in dosdevices (c: -> ../drive_c, z: -> /, or any folder).
    const std::string link = origin + "/dosdevices/" + letter + ":";
    char resolved[PATH_MAX];
    if (!realpath(link.c_str(), resolved)) return std::string();

    // Components are taken as Windows takes them: "." stays, ".." never climbs above the drive.
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 2; i <= windowsFolder.size(); ++i) {
        const char c = i < windowsFolder.size() ? windowsFolder[i] : '\\';
        if (c != '\\' && c != '/') {
            part.push_back(c);
            continue;
        }
        if (part == "..") {
            if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        part.clear();
    }
    std::string folder = resolved;
    if (folder.empty() || folder.back() != '/') folder.push_back('/');
    for (const std::string& name : parts)
        folder += name + "/";
    return folder;
}
