/*
 * Writes log lines to standard output. logLine formats its printf-style arguments and hands the
 * text to logText, which adds the line end and writes and flushes it while holding one
 * process-wide lock.
 */
#include "platform/log.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {

// Built on first use, so a log call made during static initialization still finds the lock
// constructed.
std::mutex& outputLock() {
    static std::mutex lock;
    return lock;
}

} // namespace

void logText(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::lock_guard<std::mutex> lock(outputLock());
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void logLine(const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf consumes `args`, so a second formatting pass needs this copy.
    va_copy(again, args);
    const int length = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // A 100-byte line is written straight from `small`. A 600-byte line was cut to 511 bytes
    // there, so it is formatted again below.
    if (static_cast<size_t>(length) < sizeof small) {
        va_end(again);
        logText(std::string_view(small, static_cast<size_t>(length)));
        return;
    }
    // One byte more for the terminator that vsnprintf writes; the resize then drops it.
    std::string text(static_cast<size_t>(length) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.resize(static_cast<size_t>(length));
    logText(text);
}
