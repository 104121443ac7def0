/*
 * Works out where the program's data folders and executable live on Windows, using environment
 * values read through the EnvironmentValue callable rather than the process environment. APPDATA
 * and LOCALAPPDATA count only when they are absolute drive or share folders. findProgramOnPath
 * walks PATH, and a test the caller supplies decides which candidate file is accepted.
 */
#include "platform/program_places.h"

#include "platform/fs.h"

namespace {

// The variable without trailing separators when it names a folder with a drive or a share
// (C:\..., \\server\...); else empty.
std::string absoluteFolder(const EnvironmentValue& environment, const char* variable) {
    std::optional<std::string> value = environment(variable);
    if (!value) return "";
    // Trailing separators are removed only while more than three characters remain, so "C:\" keeps
    // its backslash long enough to pass the drive test below, and "D:\data\" becomes "D:\data".
    while (value->size() > 3 && (value->back() == '\\' || value->back() == '/'))
        value->pop_back();
    const std::string& text = *value;
    const bool drive = text.size() >= 3 && text[1] == ':' && (text[2] == '\\' || text[2] == '/');
    // A share needs two equal leading separators, as in \\server or //server.
    const bool share = text.size() >= 3 && (text[0] == '\\' || text[0] == '/') && text[0] == text[1];
    if (!drive && !share) return "";
    if (text.back() == '\\' || text.back() == '/') value->pop_back(); // "C:\" + "\osu"
    return *value;
}

bool hasExtension(const std::string& name) {
    // A dot at index 0 does not count, so ".profile" has no extension and "tool.cmd" has one.
    const size_t dot = name.find_last_of('.');
    return dot != std::string::npos && dot > 0;
}

} // namespace

std::vector<std::string> lazerDefaultDataFolders(const EnvironmentValue& environment) {
    const std::string roaming = absoluteFolder(environment, "APPDATA");
    if (roaming.empty()) return {};
    return {roaming + "\\osu"};
}

std::string lazerInstalledProgram(const EnvironmentValue& environment) {
    const std::string local = absoluteFolder(environment, "LOCALAPPDATA");
    if (local.empty()) return "";
    return local + "\\osulazer\\current\\osu!.exe";
}

std::vector<std::string> lazerProgramNames() {
    return {};
}

std::string findProgramOnPath(const std::string& name, const EnvironmentValue& environment,
                              const std::function<bool(const std::string& path)>& isProgram) {
    // A name with a separator or a drive colon is already a path and is never searched for.
    if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return "";
    std::optional<std::string> path = environment("PATH");
    if (!path) path = environment("Path"); // the lookup may be case-sensitive where Windows is not
    if (!path) return "";
    std::vector<std::string> names = {name};
    // Without an extension, name.exe is tried before the bare name in each folder.
    if (!hasExtension(name)) names.insert(names.begin(), name + ".exe");
    size_t start = 0;
    // The <= lets an empty entry after a trailing ';' be read, but empty and relative entries are
    // skipped below, so only drive or UNC folders are searched. Example: for name "git" and PATH
    // "C:\bin;tools;"D:\x"", the candidates are C:\bin\git.exe, C:\bin\git, D:\x\git.exe and then
    // D:\x\git.
    while (start <= path->size()) {
        size_t end = path->find(';', start);
        if (end == std::string::npos) end = path->size();
        std::string folder = path->substr(start, end - start);
        start = end + 1;
        if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"')
            folder = folder.substr(1, folder.size() - 2);
        const bool absolute = (folder.size() >= 3 && folder[1] == ':') ||
                              (folder.size() >= 2 && folder[0] == '\\' && folder[1] == '\\');
        if (!absolute) continue;
        if (folder.back() != '\\' && folder.back() != '/') folder.push_back('\\');
        for (const std::string& candidate : names)
            if (isProgram(folder + candidate)) return folder + candidate;
    }
    return "";
}

// Any existing entry that is not a directory passes; nothing about its contents is checked.
bool isProgramFile(const std::string& path) {
    return pathKind(path) == PathKind::file;
}
