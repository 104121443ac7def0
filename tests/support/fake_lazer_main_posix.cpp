// The fake lazer's entry on POSIX systems: arguments and environment are bytes, taken as UTF-8.
#include <cstdlib>

#include "fake_lazer.h"

namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

int main(int argc, char** argv) {
    return runFakeLazer(std::vector<std::string>(argv + 1, argv + argc), variable("FAKE_LAZER_DATA"),
                        variable("FAKE_LAZER_RECORD"));
}
