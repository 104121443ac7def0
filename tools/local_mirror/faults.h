// Faults the local mirror injects, read from a JSON file (format in tools/local_mirror/README.md) and read
// again whenever the file changes, so a test can switch faults while the mirror runs. It only decides which
// fault a request gets; the servers carry it out.
// Threads: any; pick* take the book's own lock for a moment and never do I/O under it.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <tuple>
#include <vector>

enum class FaultKind {
    None,
    Status,       // packages and list: that status, a small HTML body, optional Retry-After
    Html,         // 200 with an HTML error page
    Stall,        // send afterBytes, then nothing for `seconds`, then the rest
    Reset,        // send afterBytes, then reset the connection
    Short,        // announce the full length, send missingBytes fewer, close
    Chunked,      // packages: no Content-Length, chunked body
    NoLength,     // packages: neither length nor chunking, the end of the body is the close
    Redirect,     // packages: 302 to another path or to the second package port
    RedirectLoop, // packages: 302 to the same URL
    Throttle,     // packages: bytesPerSecond per connection
    Cut,          // list: the JSON text cut short
    Error,        // list: {"error":"..."}
    Empty,        // list: "[]"
    Body,         // list: any body and content type
};

struct FaultRule {
    FaultKind kind = FaultKind::None;
    std::string name;            // the "fault" word, for the request log
    int status = 0;              // 0: the kind's usual status
    int retryAfter = -1;         // seconds for a Retry-After header; -1: none
    uint64_t afterBytes = 1024;  // Stall, Reset
    double seconds = 30;         // Stall
    uint64_t missingBytes = 1;   // Short
    uint64_t bytesPerSecond = 0; // Throttle, and a pace for any fault that sends a body; 0: full speed
    std::string to = "path";     // Redirect: "path" (this port) or "port" (the second package port)
    std::string location;        // Redirect: an explicit Location instead
    int64_t cutBytes = -1;       // Cut: bytes kept; -1: half
    std::string message = "Please provide a valid API key."; // Error
    std::string body;                                        // Body
    std::string contentType = "text/plain";                  // Body

    // Which requests the rule takes.
    int times = -1;   // only the first `times` matching requests (per set for packages); -1: all
    int variant = -1; // packages: only this variant
    bool matchSince = false;
    std::string since; // list: only this exact "since" value
    bool matchMode = false;
    std::string mode; // list: only this exact "m" value
    int request = 0;  // list: only the n-th list request (1-based); 0: any
};

struct FaultConfig {
    std::map<std::string, std::vector<FaultRule>> packages; // by set id text, or "*" for every set
    std::vector<FaultRule> list;
};

// Reads a config document; false with a message when it is malformed.
bool parseFaultConfig(const std::string& text, FaultConfig& config, std::string& error);

class FaultBook {
  public:
    explicit FaultBook(std::string path) : path(std::move(path)) {}

    // The fault for one request (kind None when no rule takes it), counted against the rule's "times".
    FaultRule pickPackage(uint32_t setId, int variant);
    FaultRule pickList(bool hasSince, const std::string& since, bool hasMode, const std::string& mode);

  private:
    void refresh();

    const std::string path;
    std::mutex lock;
    std::tuple<bool, ino_t, int64_t, int64_t> stamp{false, 0, 0, 0}; // exists, inode, mtime ns, size
    FaultConfig config;
    std::map<std::tuple<std::string, size_t, uint32_t>, int> packageUses; // (key, rule, set) -> uses
    std::vector<int> listUses;
    int listRequests = 0;
};
