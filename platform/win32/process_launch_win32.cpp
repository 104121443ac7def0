#include "platform/process_launch.h"

#include <windows.h>

#include <vector>

#include "platform/utf.h"

namespace {

std::wstring wide(const std::string& text) {
    const std::u16string utf16 = utf8ToUtf16(text);
    return std::wstring(utf16.begin(), utf16.end());
}

} // namespace

LaunchResult startProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return LaunchResult::refused;
    // CreateProcessW may write into the command line, so it gets a buffer of its own.
    const std::wstring line = wide(windowsCommandLine(argv));
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(L'\0');
    const bool isPath = argv[0].find_first_of("\\/") != std::string::npos;
    const std::wstring application = isPath ? wide(argv[0]) : std::wstring();

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // No handles inherited and no console: the program keeps nothing of ours open.
    const BOOL made =
        CreateProcessW(isPath ? application.c_str() : nullptr, buffer.data(), nullptr, nullptr, FALSE,
                       CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &process);
    if (!made) {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? LaunchResult::notFound
                                                                              : LaunchResult::refused;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return LaunchResult::started;
}
