#include "platform/host_command.h"

#include <cstdlib>

bool startHostCommand(const std::string& command) {
    // The outer shell puts the command in the background and ends at once, so this returns
    // promptly, and the command is not our child (nothing to reap).
    const std::string line = "( " + command + " ) </dev/null >/dev/null 2>&1 &";
    return std::system(line.c_str()) == 0;
}

std::string pathFromHost(const std::string& hostPath) {
    return hostPath;
}

bool setEnvironment(const std::string& name, const std::string& value) {
    return setenv(name.c_str(), value.c_str(), 1) == 0;
}
