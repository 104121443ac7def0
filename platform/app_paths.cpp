#include "platform/app_paths.h"

#include "platform/fs.h"

bool makeDirectories(const std::string& path) {
    if (path.empty()) return false;
    if (pathKind(path) == PathKind::directory) return true;
    // Every prefix that ends before a separator, shortest first. Prefixes that are no folder of
    // their own ("C:", "\\server") or that exist already fail harmlessly; only the end counts.
    for (size_t i = 1; i < path.size(); ++i) {
        const char c = path[i];
        if ((c == '/' || c == pathSeparator) && path[i - 1] != '/' && path[i - 1] != pathSeparator)
            makeDirectory(path.substr(0, i));
    }
    makeDirectory(path);
    return pathKind(path) == PathKind::directory;
}
