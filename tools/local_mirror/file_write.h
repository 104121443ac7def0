// Writing one of the mirror's own files whole: the text goes to a temporary name beside it and is
// renamed over it, so a reader (a test polling for the ports file) never sees half a file.
// Threads: any; two writers of one path at once leave the later rename's text.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

inline bool writeFileAtomically(const std::string& path, const std::string& text, std::string& error) {
    const std::string temporary = path + ".tmp." + std::to_string(::getpid());
    {
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        if (!(file << text) || !file.flush()) {
            error = "cannot write " + temporary;
            return false;
        }
    }
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = "cannot rename " + temporary + " to " + path;
        std::remove(temporary.c_str());
        return false;
    }
    return true;
}
