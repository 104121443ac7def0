#include "game/lazer_install.h"

#include "platform/fs.h"
#include "platform/program_places.h"

const char lazerRealmFileName[] = "client.realm";
const char lazerStorageFileName[] = "storage.ini";

namespace {

// storage.ini is a line or two; anything much larger is not the game's.
constexpr size_t largestStorageIni = 64 * 1024;

std::string_view trimmed(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

std::string pathIn(const std::string& folder, const char* name) {
    std::string path = folder;
    if (!path.empty() && path.back() != pathSeparator && path.back() != '/') path.push_back(pathSeparator);
    return path + name;
}

} // namespace

std::optional<std::string> storageIniFullPath(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = line.find('=');
        if (equals == std::string_view::npos || trimmed(line.substr(0, equals)) != "FullPath") continue;
        const std::string_view value = trimmed(line.substr(equals + 1));
        if (value.empty()) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

std::optional<std::string> lazerDataFolderAt(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::string dataFolder = folder;
    std::string ini;
    if (readWholeFile(pathIn(folder, lazerStorageFileName), &ini, largestStorageIni))
        if (const std::optional<std::string> moved = storageIniFullPath(ini)) dataFolder = *moved;
    if (pathKind(pathIn(dataFolder, lazerRealmFileName)) != PathKind::file) return std::nullopt;
    return dataFolder;
}

std::vector<std::string> splitCommandWords(std::string_view command) {
    std::vector<std::string> words;
    size_t start = 0;
    while (start < command.size()) {
        const size_t first = command.find_first_not_of(" \t", start);
        if (first == std::string_view::npos) break;
        size_t end = command.find_first_of(" \t", first);
        if (end == std::string_view::npos) end = command.size();
        words.emplace_back(command.substr(first, end - first));
        start = end;
    }
    return words;
}

LazerInstall findLazer(const SettingsValues& settings, const EnvironmentLookup& environment) {
    LazerInstall install;
    if (settings.lazerDataFolder && !settings.lazerDataFolder->empty()) {
        if (const std::optional<std::string> folder = lazerDataFolderAt(*settings.lazerDataFolder))
            install.dataFolder = *folder;
        else
            install.notes.push_back("lazer: the data folder " + *settings.lazerDataFolder +
                                    " (lazerDataFolder) holds no " + lazerRealmFileName + "; not used");
    } else {
        for (const std::string& candidate : lazerDefaultDataFolders(environment)) {
            if (const std::optional<std::string> folder = lazerDataFolderAt(candidate)) {
                install.dataFolder = *folder;
                break;
            }
        }
    }

    if (settings.lazerCommand && !settings.lazerCommand->empty()) {
        install.command = splitCommandWords(*settings.lazerCommand);
        return install;
    }
    const std::string installed = lazerInstalledProgram(environment);
    if (!installed.empty() && isProgramFile(installed)) {
        install.command = {installed};
        return install;
    }
    for (const std::string& name : lazerProgramNames()) {
        const std::string found = findProgramOnPath(name, environment, isProgramFile);
        if (!found.empty()) {
            install.command = {found};
            break;
        }
    }
    return install;
}
