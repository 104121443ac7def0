/*
 * Finds lazer's data folder and the command that starts it, using the settings, a storage.ini
 * redirect and the platform's default places, without writing anything. findLazer settles the data
 * folder through lazerDataFolderAt, which applies storageIniFullPath. It then takes the command
 * from the settings, the installed program or PATH, stopping at the first that gives one.
 */
#include "game/lazer_install.h"

#include "game/text_lines.h"
#include "platform/fs.h"
#include "platform/program_places.h"

const char lazerRealmFileName[] = "client.realm";
const char lazerStorageFileName[] = "storage.ini";

namespace {

// storage.ini is a line or two; anything much larger is not the game's.
constexpr size_t largestStorageIni = 64 * 1024;

} // namespace

std::optional<std::string> storageIniFullPath(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    KeyValueLine entry;
    // The first FullPath line decides: an empty value there gives nullopt even when a later line
    // names a folder.
    for (size_t start = 0; nextKeyValueLine(text, &start, '=', &entry);) {
        if (entry.key != "FullPath") continue;
        if (entry.value.empty()) return std::nullopt;
        return std::string(entry.value);
    }
    return std::nullopt;
}

std::optional<std::string> lazerDataFolderAt(const std::string& folder) {
    if (folder.empty()) return std::nullopt;
    std::string dataFolder = folder;
    std::string ini;
    // A missing or oversized storage.ini, or one without a usable FullPath, leaves `folder` itself
    // as the candidate.
    if (readWholeFile(pathIn(folder, lazerStorageFileName), &ini, largestStorageIni))
        if (const std::optional<std::string> moved = storageIniFullPath(ini)) dataFolder = *moved;
    if (pathKind(pathIn(dataFolder, lazerRealmFileName)) != PathKind::file) return std::nullopt;
    return dataFolder;
}

// Runs of spaces and tabs count as one separator, and those at either end make no word: " a\t b "
// gives "a" and "b".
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
    // A data folder set in the settings is the only one tried; when it fails, the default places
    // are not searched and a note says why.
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

    // The data folder is settled before this point, so it is kept whichever way the command is
    // found.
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
