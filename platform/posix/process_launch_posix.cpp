#include "platform/process_launch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/program_places.h"

namespace {

// execvp's search done here, before the fork: a child of a threaded process may only make
// async-signal-safe calls, and the search allocates.
std::string programPath(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    return findProgramOnPath(
        name,
        [](const char* variable) -> std::optional<std::string> {
            const char* value = std::getenv(variable);
            if (!value) return std::nullopt;
            return std::string(value);
        },
        isProgramFile);
}

void writeAll(int fd, const void* bytes, size_t size) {
    const char* at = static_cast<const char*>(bytes);
    while (size > 0) {
        const ssize_t wrote = write(fd, at, size);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        at += wrote;
        size -= static_cast<size_t>(wrote);
    }
}

} // namespace

LaunchResult startProgram(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0].empty()) return LaunchResult::refused;
    const std::string path = programPath(argv[0]);
    if (path.empty()) return LaunchResult::notFound;
    struct stat info;
    if (stat(path.c_str(), &info) != 0)
        return errno == EACCES ? LaunchResult::refused : LaunchResult::notFound;

    std::vector<char*> arguments;
    for (const std::string& argument : argv)
        arguments.push_back(const_cast<char*>(argument.c_str()));
    arguments.push_back(nullptr);

    // The grandchild reports a failed exec through this pipe; a successful exec closes it (it is
    // close-on-exec) with nothing written.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0) return LaunchResult::refused;

    // Twice forked: the middle child ends at once and is reaped here, so the program becomes
    // init's child and never a zombie of ours, and no SIGCHLD handling of the host is disturbed.
    const pid_t middle = fork();
    if (middle < 0) {
        close(report[0]);
        close(report[1]);
        return LaunchResult::refused;
    }
    if (middle == 0) {
        close(report[0]);
        setsid(); // its own session: a terminal's hang-up or Ctrl+C to us does not reach it
        const pid_t program = fork();
        if (program != 0) _exit(program < 0 ? 1 : 0);
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0) {
            dup2(null, 0);
            dup2(null, 1);
            dup2(null, 2);
            if (null > 2) close(null);
        }
        execv(path.c_str(), arguments.data());
        const int error = errno;
        writeAll(report[1], &error, sizeof error);
        _exit(127);
    }
    close(report[1]);
    int status = 0;
    while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
    }
    int error = 0;
    ssize_t got;
    do {
        got = read(report[0], &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    close(report[0]);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return LaunchResult::refused;
    if (got == static_cast<ssize_t>(sizeof error))
        return error == ENOENT || error == ENOTDIR ? LaunchResult::notFound : LaunchResult::refused;
    return LaunchResult::started;
}
