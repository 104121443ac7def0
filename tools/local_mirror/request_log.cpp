/*
 * Writes the request log as JSON lines. open creates or empties the file and keeps its descriptor,
 * write formats one RequestLogLine into a complete line and hands it to that descriptor, and the
 * destructor closes it. Until open succeeds, write does nothing.
 */
#include "local_mirror/request_log.h"

#include "local_mirror/json_text.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

int64_t wallClockMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

RequestLog::~RequestLog() {
    if (fd >= 0) ::close(fd);
}

bool RequestLog::open(const std::string& path, std::string& error) {
    // O_TRUNC starts each run with an empty log, and O_CLOEXEC keeps the descriptor from child
    // processes.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) error = "cannot open " + path + ": " + std::strerror(errno);
    return fd >= 0;
}

void RequestLog::write(const RequestLogLine& line) {
    if (fd < 0) return;
    // startMs is split into whole seconds for gmtime_r and a millisecond remainder; 1500 gives
    // "1970-01-01T00:00:01.500Z".
    const std::time_t seconds = static_cast<std::time_t>(line.startMs / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[64];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(line.startMs % 1000));
    std::string text = "{\"time\":";
    appendJsonString(text, time, JsonEscape::Ascii);
    text += ",\"server\":";
    appendJsonString(text, line.server, JsonEscape::Ascii);
    text += ",\"method\":";
    appendJsonString(text, line.method, JsonEscape::Ascii);
    text += ",\"path\":";
    appendJsonString(text, line.path, JsonEscape::Ascii);
    text += ",\"query\":";
    appendJsonString(text, line.query, JsonEscape::Ascii);
    text += ",\"referer\":";
    appendJsonString(text, line.referer, JsonEscape::Ascii);
    // Status, byte count and times go in as bare JSON numbers.
    text += ",\"status\":" + std::to_string(line.status) + ",\"bytes\":" + std::to_string(line.bytes) +
            ",\"start_ms\":" + std::to_string(line.startMs) + ",\"end_ms\":" + std::to_string(line.endMs) +
            ",\"fault\":";
    appendJsonString(text, line.fault, JsonEscape::Ascii);
    text += "}\n";
    // Non-ASCII is escaped, so a raw path that is not UTF-8 still gives valid JSON.
    // O_APPEND makes each write land whole at the end, whichever thread writes.
    size_t done = 0;
    // Partial writes continue from where they stopped and EINTR retries; any other error or a
    // zero-byte write drops the rest of the line without reporting.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
}
