#include "platform/app_paths.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

namespace {

std::string withoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/') return withoutTrailingSlashes(home);
    // No usable HOME (a service, a stripped environment): the account's own entry.
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd entry;
    struct passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) return "";
    if (!found->pw_dir || found->pw_dir[0] != '/') return "";
    return withoutTrailingSlashes(found->pw_dir);
}

// $variable when it holds an absolute path (the XDG rule: relative values are ignored), else
// ~/fallback; empty when neither can be named.
std::string xdgFolder(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/') return withoutTrailingSlashes(value);
    const std::string home = homeFolder();
    if (home.empty()) return "";
    return (home == "/" ? "" : home) + "/" + fallback;
}

} // namespace

std::string appSettingsFilePath() {
    const std::string config = xdgFolder("XDG_CONFIG_HOME", ".config");
    if (config.empty()) return "";
    return (config == "/" ? "" : config) + "/vantor-maps-downloader/settings.json";
}

std::string appStateFolder() {
    const std::string state = xdgFolder("XDG_STATE_HOME", ".local/state");
    if (state.empty()) return "";
    return (state == "/" ? "" : state) + "/vantor-maps-downloader";
}
