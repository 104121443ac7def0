// The file services that need no system call of their own, built on openFile for every platform.
#include "platform/fs.h"

std::string pathIn(const std::string& folder, std::string_view name) {
    std::string path = folder;
    if (!path.empty() && path.back() != pathSeparator && path.back() != '/') path.push_back(pathSeparator);
    path.append(name);
    return path;
}

bool readWholeFile(const std::string& path, std::string* out, size_t largest) {
    out->clear();
    FILE* file = openFile(path, "rb");
    if (!file) return false;
    char chunk[16384];
    size_t got;
    while (out->size() <= largest && (got = std::fread(chunk, 1, sizeof chunk, file)) > 0)
        out->append(chunk, got);
    const bool ok = !std::ferror(file) && out->size() <= largest;
    std::fclose(file);
    return ok;
}
