#include "platform/host_command.h"

#include <windows.h>

#include <cstdlib>
#include <vector>

#include "platform/win32/wide_text.h"

namespace {

// One argument quoted the way the command-line parser of the C run time splits it again.
std::string quoteArgument(const std::string& argument) {
    std::string quoted = "\"";
    size_t backslashes = 0;
    for (char c : argument) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"')
            quoted.append(backslashes * 2 + 1, '\\');
        else
            quoted.append(backslashes, '\\');
        backslashes = 0;
        quoted.push_back(c);
    }
    quoted.append(backslashes * 2, '\\');
    quoted.push_back('"');
    return quoted;
}

} // namespace

bool startHostCommand(const std::string& command) {
    // Under Wine, a Unix path names a Unix program, which Wine starts with fork and exec; there is
    // then no Windows process to wait for, which suits a command that runs in the background.
    const std::string line = quoteArgument(pathFromHost("/bin/sh")) + " -c " +
                             quoteArgument("( " + command + " ) </dev/null >/dev/null 2>&1 &");
    std::wstring text = wideText(line);
    std::vector<wchar_t> buffer(text.begin(), text.end());
    buffer.push_back(L'\0');
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process))
        return false;
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
    return true;
}

std::string pathFromHost(const std::string& hostPath) {
    // Wine shows the host's root as drive Z:.
    std::string path = "Z:" + hostPath;
    for (char& c : path)
        if (c == '/') c = '\\';
    return path;
}

bool setEnvironment(const std::string& name, const std::string& value) {
    // The narrow copy is the one std::getenv reads.
    return _putenv_s(name.c_str(), value.c_str()) == 0;
}
