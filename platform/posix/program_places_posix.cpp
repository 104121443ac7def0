/*
 * Lists the folders where lazer data may lie, names the lazer program names, and finds programs
 * along PATH. The environment is read only through the caller's EnvironmentValue, and only
 * isProgramFile touches the file system. Data folders follow the XDG data rule first, then add a
 * second folder under the home.
 */
#include "platform/program_places.h"

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The variable when it holds an absolute path, without trailing slashes ("/" becomes "", so that
// appending "/osu" still names the root's child); nullopt when it is unset, empty or relative.
std::optional<std::string> absoluteFolder(const EnvironmentValue& environment, const char* variable) {
    std::optional<std::string> value = environment(variable);
    // Example: "/home/a//" becomes "/home/a", while a relative "data" gives nullopt.
    if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
    while (!value->empty() && value->back() == '/')
        value->pop_back();
    return value;
}

} // namespace

std::vector<std::string> lazerDefaultDataFolders(const EnvironmentValue& environment) {
    std::vector<std::string> folders;
    const std::optional<std::string> home = absoluteFolder(environment, "HOME");
    // With HOME "/home/a" and no XDG_DATA_HOME, the first folder is "/home/a/.local/share/osu".
    if (const std::optional<std::string> data = absoluteFolder(environment, "XDG_DATA_HOME"))
        folders.push_back(*data + "/osu");
    else if (home)
        folders.push_back(*home + "/.local/share/osu");
    // Added whenever HOME is usable, even when XDG_DATA_HOME chose the first folder.
    if (home) folders.push_back(*home + "/.var/app/sh.ppy.osu/data/osu");
    return folders;
}

std::string lazerInstalledProgram(const EnvironmentValue&) {
    // No fixed install location is known here, so callers get an empty path.
    return "";
}

std::vector<std::string> lazerProgramNames() {
    return {"osu-lazer", "osu!"};
}

std::string findProgramOnPath(const std::string& name, const EnvironmentValue& environment,
                              const std::function<bool(const std::string& path)>& isProgram) {
    // A name with a slash is not looked up: it already is a path.
    if (name.empty() || name.find('/') != std::string::npos) return "";
    const std::optional<std::string> path = environment("PATH");
    if (!path) return "";
    size_t start = 0;
    // The `<=` lets the entry after the last colon be examined. PATH "/usr/bin::/bin" yields
    // "/usr/bin", "" and "/bin".
    while (start <= path->size()) {
        size_t end = path->find(':', start);
        if (end == std::string::npos) end = path->size();
        std::string folder = path->substr(start, end - start);
        start = end + 1;
        // Empty and relative entries are skipped, so an empty entry or "." never names the current
        // directory.
        if (folder.empty() || folder[0] != '/') continue;
        if (folder.back() != '/') folder.push_back('/');
        const std::string candidate = folder + name;
        if (isProgram(candidate)) return candidate;
    }
    return "";
}

bool isProgramFile(const std::string& path) {
    struct stat info;
    // stat follows links, so a link to an executable regular file counts. access checks X_OK
    // against the real user and group IDs.
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}
