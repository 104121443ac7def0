// The local mirror's request log: one JSON line per request, appended with a single write so lines from
// concurrent requests never mix, and on disk as soon as the request ends. It does not rotate or read back.
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

struct RequestLogLine {
    const char* server = ""; // "https", "http" or "alt"
    std::string method;
    std::string path;
    std::string query;   // the raw query text after "?", empty when there is none
    std::string referer; // the "referer" request header, empty when absent
    int status = 0;
    uint64_t bytes = 0;  // body bytes handed to the connection
    int64_t startMs = 0; // wall clock, milliseconds since 1970, when the request had been read
    int64_t endMs = 0;   // when its response had been sent or given up
    std::string fault;   // the fault applied, empty when none
};

class RequestLog {
  public:
    RequestLog() = default;
    RequestLog(const RequestLog&) = delete;
    RequestLog& operator=(const RequestLog&) = delete;
    ~RequestLog();

    // Starts a fresh log at `path` (truncated). False with a message on failure.
    bool open(const std::string& path, std::string& error);
    void write(const RequestLogLine& line);

  private:
    int fd = -1;
};

int64_t wallClockMs();
