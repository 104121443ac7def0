#include "platform/user_name.h"

#include <cerrno>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>
#include <vector>

std::string userName() {
    // The password database knows the effective user even where USER is unset or stale (sudo,
    // services); USER is the fallback for users it does not list (some containers).
    std::vector<char> buffer(16384);
    for (int attempt = 0; attempt < 4; ++attempt) {
        passwd entry;
        passwd* found = nullptr;
        const int error = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE) {
            buffer.resize(buffer.size() * 4);
            continue;
        }
        if (error == 0 && found && found->pw_name && found->pw_name[0]) return found->pw_name;
        break;
    }
    const char* fromEnvironment = std::getenv("USER");
    return fromEnvironment ? std::string(fromEnvironment) : std::string();
}
