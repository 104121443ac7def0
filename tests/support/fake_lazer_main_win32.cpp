// The fake lazer's entry on Windows: wmain, so that package paths arrive whole whatever the code
// page (narrow arguments turn letters outside it into '?'), made UTF-8 for the shared part.
#include <windows.h>

#include <cstdlib>

#include "fake_lazer.h"

namespace {

std::string utf8(const wchar_t* text) {
    const int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return "";
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], size, nullptr, nullptr);
    out.pop_back(); // the terminating zero
    return out;
}

std::optional<std::string> variable(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    return value ? std::optional<std::string>(utf8(value)) : std::nullopt;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i)
        arguments.push_back(utf8(argv[i]));
    return runFakeLazer(arguments, variable(L"FAKE_LAZER_DATA"), variable(L"FAKE_LAZER_RECORD"));
}
