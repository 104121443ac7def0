// vantor-mirror: a local stand-in for the beatmap mirror service, for tests, benchmarks and the demo. It
// serves the beatmap list over HTTPS and packages over plain HTTP on 127.0.0.1 only, with faults on demand.
// Usage and formats: tools/local_mirror/README.md (and --help).

#include "local_mirror/file_write.h"
#include "local_mirror/catalogue.h"
#include "local_mirror/faults.h"
#include "local_mirror/json_text.h"
#include "local_mirror/package_bytes.h"
#include "local_mirror/players.h"
#include "local_mirror/rate_limit.h"
#include "local_mirror/request_log.h"
#include "local_mirror/test_certs.h"
#include "settings/local_mirror_ports.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <pthread.h>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The default ports come from the header the client's settings read too, so the two always agree.
const std::string usage =
    "usage: vantor-mirror [options]\n"
    "  --https-port N          list endpoint port (default " +
    std::to_string(localMirrorListPort) +
    "; 0 picks a free one)\n"
    "  --http-port N           package endpoint port (default " +
    std::to_string(localMirrorPackagePort) +
    "; 0 picks a free one)\n"
    "  --alt-port N            second package port, a redirect target (default " +
    std::to_string(localMirrorRedirectPort) +
    ")\n"
    "  --ports-file FILE       write {\"https\":P,\"http\":P,\"alt_http\":P,\"pid\":N,\"ca_file\":...} once "
    "listening\n"
    "  --cert-dir DIR          test CA and server certificate, made when missing (default mirror-certs)\n"
    "  --catalogue FILE        load the records from a JSON file instead of generating them\n"
    "  --seed N --sets N       generate N sets from the seed (defaults 1 and 200)\n"
    "  --start-date YYYY-MM-DD first ranking day of a generated catalogue (default 2014-01-01)\n"
    "  --first-id N            first set id of a generated catalogue (default 9990)\n"
    "  --package-kb N          full package size in KiB, 8 or more (default 256); novideo 3/4, mini 1/4\n"
    "  --page-size N           records per list page (default 500)\n"
    "  --ignore-since-for-users  a beatmap list by mapper (u=) ignores since, as some mirrors do\n"
    "  --ascii-json            escape non-ASCII and \"/\" in list JSON\n"
    "  --faults FILE           fault rules (JSON), read again whenever the file changes\n"
    "  --log FILE              request log, one JSON line per request\n"
    "  --threads N             worker threads per server (default 32)\n"
    "  --packages-per-minute N package requests per client and window, then 429 (default 0: no limit)\n"
    "  --rate-window-seconds S length of a client's window (default 60)\n"
    "  --ban-grace-ms N        asking again this long after a 429 is forgiven, later bans (default 2000)\n"
    "  --ban-seconds S         a ban's length, every package request 418 (default 3600)\n"
    "  --missing-percent P     this share of the available sets 404 as packages (default 0)\n"
    "  --missing-seed S        which sets those are (default 1)\n"
    "  --write-missing FILE    write the ids of the missing sets, one a line\n"
    "  --write-catalogue FILE  write the records as the list sends them\n"
    "  --write-players FILE    write the players and their best scores per ruleset (JSON)\n"
    "  --write-package ID WORD FILE  write the package bytes of set ID (full|novideo|mini) and exit\n"
    "  --no-serve              write the requested files and exit\n";

struct Options {
    int httpsPort = localMirrorListPort;
    int httpPort = localMirrorPackagePort;
    int altPort = localMirrorRedirectPort;
    std::string portsFile;
    std::string certDir = "mirror-certs";
    std::string cataloguePath;
    std::string writeCataloguePath;
    std::string writePlayersPath;
    std::string faultsPath;
    std::string logPath;
    CatalogueOptions catalogue;
    size_t pageSize = 500;
    bool ignoreSinceForUsers = false;
    size_t threads = 32;
    RateLimitSettings rateLimit;
    unsigned missingPercent = 0;
    uint64_t missingSeed = 1;
    std::string writeMissingPath;
    bool noServe = false;
    bool help = false;
    bool writePackage = false;
    uint32_t packageSet = 0;
    int packageVariant = -1;
    std::string packageFile;
};

template <typename T> bool parseNumber(const std::string& text, T low, T high, T& out) {
    T value{};
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (text.empty() || result.ec != std::errc() || result.ptr != end || value < low || value > high)
        return false;
    out = value;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string inlineValue;
        bool hasInline = false;
        const size_t equals = name.find('=');
        if (name.rfind("--", 0) == 0 && equals != std::string::npos) {
            inlineValue = name.substr(equals + 1);
            name.resize(equals);
            hasInline = true;
        }
        auto value = [&](std::string& out) {
            if (hasInline) {
                out = inlineValue;
                return true;
            }
            if (i + 1 >= argc) {
                error = name + " needs a value";
                return false;
            }
            out = argv[++i];
            return true;
        };
        std::string text;
        auto number = [&](auto low, auto high, auto& out) {
            if (!value(text)) return false;
            if (!parseNumber(text, low, high, out)) {
                error = name + ": expected a whole number from " + std::to_string(low) + " to " +
                        std::to_string(high);
                return false;
            }
            return true;
        };
        bool ok = true;
        uint64_t kib = 0;
        int64_t seconds = 0;
        if (name == "--help" || name == "-h")
            options.help = true;
        else if (name == "--https-port")
            ok = number(0, 65535, options.httpsPort);
        else if (name == "--http-port")
            ok = number(0, 65535, options.httpPort);
        else if (name == "--alt-port")
            ok = number(0, 65535, options.altPort);
        else if (name == "--ports-file")
            ok = value(options.portsFile);
        else if (name == "--cert-dir")
            ok = value(options.certDir);
        else if (name == "--catalogue")
            ok = value(options.cataloguePath);
        else if (name == "--write-catalogue")
            ok = value(options.writeCataloguePath);
        else if (name == "--write-players")
            ok = value(options.writePlayersPath);
        else if (name == "--ignore-since-for-users")
            options.ignoreSinceForUsers = true;
        else if (name == "--faults")
            ok = value(options.faultsPath);
        else if (name == "--log")
            ok = value(options.logPath);
        else if (name == "--seed")
            ok = number(uint64_t(0), UINT64_MAX, options.catalogue.seed);
        else if (name == "--sets")
            ok = number(0u, 1000000u, options.catalogue.sets);
        else if (name == "--first-id")
            ok = number(1u, 2000000000u, options.catalogue.firstId);
        else if (name == "--page-size")
            ok = number(size_t(1), size_t(100000), options.pageSize);
        else if (name == "--threads")
            ok = number(size_t(1), size_t(1024), options.threads);
        else if (name == "--packages-per-minute")
            ok = number(0u, 1000000u, options.rateLimit.perWindow);
        else if (name == "--ban-grace-ms")
            ok = number(int64_t(0), int64_t(86400000), options.rateLimit.graceMs);
        else if (name == "--missing-percent")
            ok = number(0u, 100u, options.missingPercent);
        else if (name == "--missing-seed")
            ok = number(uint64_t(0), UINT64_MAX, options.missingSeed);
        else if (name == "--write-missing")
            ok = value(options.writeMissingPath);
        else if (name == "--ascii-json")
            options.catalogue.asciiJson = true;
        else if (name == "--no-serve")
            options.noServe = true;
        else if (name == "--package-kb") {
            ok = number(uint64_t(8), uint64_t(1024 * 1024), kib);
            options.catalogue.fullBytes = kib * 1024;
        } else if (name == "--rate-window-seconds") {
            ok = number(int64_t(1), int64_t(86400), seconds);
            options.rateLimit.windowMs = seconds * 1000;
        } else if (name == "--ban-seconds") {
            ok = number(int64_t(0), int64_t(31536000), seconds);
            options.rateLimit.banMs = seconds * 1000;
        } else if (name == "--start-date") {
            ok = value(text) && parseDay(text, options.catalogue.startDay);
            if (!ok && error.empty()) error = "--start-date: expected YYYY-MM-DD";
        } else if (name == "--write-package") {
            if (hasInline || i + 3 >= argc) {
                error = "--write-package needs ID WORD FILE";
                return false;
            }
            options.writePackage = true;
            options.packageVariant = mirrorVariantIndex(argv[i + 2]);
            options.packageFile = argv[i + 3];
            if (!parseNumber<uint32_t>(argv[i + 1], 1, 2147483647u, options.packageSet) ||
                options.packageVariant < 0) {
                error = "--write-package: expected a set id and full, novideo or mini";
                return false;
            }
            i += 3;
        } else {
            error = "unknown option " + name;
            return false;
        }
        if (!ok) return false;
    }
    return true;
}

std::atomic<bool> stopping{false};

// Sleeps in short steps so that stopping the mirror never waits for a long stall.
bool pause(double seconds) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (stopping) return false;
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
    return !stopping;
}

// What one request has done so far, for its log line. A connection's requests all run on one thread, from
// the pre-routing handler through the body to the logger, so a thread-local record is enough.
struct Trace {
    int64_t startMs = 0;
    uint64_t bytes = 0;
    bool streamed = false; // body sent by a content provider, counted in `bytes`
    std::string fault;
    bool firstRefusal = false; // the rate limit's first 429 of a client's wait
};
thread_local Trace trace;

// Resets the TCP connection between 127.0.0.1:localPort and the peer's remotePort. cpp-httplib does not
// hand out its sockets, so find ours among the process's descriptors; connecting a TCP socket to AF_UNSPEC
// aborts the connection with a RST and leaves the descriptor to its owner to close.
bool resetConnection(int localPort, int remotePort) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (!folder) return false;
    bool done = false;
    while (dirent* entry = ::readdir(folder)) {
        int fd = -1;
        if (!parseNumber(std::string(entry->d_name), 0, INT_MAX, fd)) continue;
        sockaddr_in local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != localPort)
            continue;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            ntohs(peer.sin_port) != remotePort)
            continue;
        sockaddr unspecified{};
        unspecified.sa_family = AF_UNSPEC;
        done = ::connect(fd, &unspecified, sizeof unspecified) == 0;
        break;
    }
    ::closedir(folder);
    return done;
}

// How a body goes out: the bytes, how many of them to send, where to stall, the pace, and how to end.
struct BodyPlan {
    enum class End { Complete, Close, Reset };
    std::shared_ptr<const std::string> data;
    uint64_t sendBytes = 0;
    uint64_t stallAt = UINT64_MAX;
    double stallSeconds = 0;
    uint64_t bytesPerSecond = 0;
    End end = End::Complete;
    int localPort = 0;
    int remotePort = 0;
};

struct BodyState {
    bool stalled = false;
    bool paced = false;
    std::chrono::steady_clock::time_point paceStart;
    uint64_t paceFrom = 0;
};

// One step of a body: sends the next piece at `offset`. Returns false to make cpp-httplib drop the
// connection; `finished` tells a body without length that everything went out.
bool sendStep(const BodyPlan& plan, BodyState& state, size_t offset, httplib::DataSink& sink,
              bool& finished) {
    finished = false;
    if (stopping) return false;
    if (offset >= plan.sendBytes) {
        finished = true;
        return plan.end == BodyPlan::End::Complete;
    }
    if (!state.stalled && offset >= plan.stallAt) {
        state.stalled = true;
        state.paced = false;
        if (!pause(plan.stallSeconds)) return false;
    }
    uint64_t limit = plan.sendBytes;
    if (!state.stalled && plan.stallAt < limit) limit = plan.stallAt;
    uint64_t chunk = std::min<uint64_t>(limit - offset, 64 * 1024);
    if (plan.bytesPerSecond) {
        if (!state.paced) {
            state.paced = true;
            state.paceStart = std::chrono::steady_clock::now();
            state.paceFrom = offset;
        }
        chunk = std::min<uint64_t>(chunk, std::max<uint64_t>(1, plan.bytesPerSecond / 20));
        const double due =
            static_cast<double>(offset + chunk - state.paceFrom) / static_cast<double>(plan.bytesPerSecond);
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - state.paceStart).count();
        if (due > elapsed && !pause(due - elapsed)) return false;
    }
    if (!sink.write(plan.data->data() + offset, static_cast<size_t>(chunk))) return false;
    trace.bytes += chunk;
    if (offset + chunk < plan.sendBytes) return true;
    finished = true;
    if (plan.end == BodyPlan::End::Reset) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // let the peer take the bytes first
        resetConnection(plan.localPort, plan.remotePort);
        return false;
    }
    return plan.end == BodyPlan::End::Complete;
}

enum class Framing { Length, Chunked, Close };

void sendBody(httplib::Response& res, const char* contentType, BodyPlan plan, Framing framing) {
    trace.streamed = true;
    // A stall always holds back at least the last byte, or a short body would simply be complete.
    if (plan.stallAt != UINT64_MAX && plan.sendBytes > 0)
        plan.stallAt = std::min(plan.stallAt, plan.sendBytes - 1);
    auto state = std::make_shared<BodyState>();
    if (framing == Framing::Length) {
        res.set_content_provider(plan.data->size(), contentType,
                                 [plan, state](size_t offset, size_t, httplib::DataSink& sink) {
                                     bool finished = false;
                                     return sendStep(plan, *state, offset, sink, finished);
                                 });
    } else if (framing == Framing::Chunked) {
        res.set_chunked_content_provider(contentType, [plan, state](size_t offset, httplib::DataSink& sink) {
            bool finished = false;
            const bool ok = sendStep(plan, *state, offset, sink, finished);
            if (ok && finished) sink.done();
            return ok;
        });
    } else {
        // Neither length nor chunking: the body ends when the connection closes, so close it at the end
        // (returning false) rather than let it idle in keep-alive while the client waits for more.
        res.set_header("Connection", "close");
        res.set_content_provider(contentType, [plan, state](size_t offset, httplib::DataSink& sink) {
            bool finished = false;
            const bool ok = sendStep(plan, *state, offset, sink, finished);
            return ok && !finished;
        });
    }
}

const char* reasonPhrase(int status) {
    switch (status) {
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 410:
        return "Gone";
    case 418:
        return "I'm a teapot";
    case 429:
        return "Too Many Requests";
    case 451:
        return "Unavailable For Legal Reasons";
    case 500:
        return "Internal Server Error";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Temporarily Unavailable";
    case 504:
        return "Gateway Time-out";
    default:
        return status >= 500 ? "Server Error" : "Error";
    }
}

std::string statusPage(int status) {
    const std::string line = std::to_string(status) + " " + reasonPhrase(status);
    return "<!DOCTYPE html>\n<html><head><title>" + line + "</title></head><body><center><h1>" + line +
           "</h1></center><hr><center>nginx</center></body></html>\n";
}

const char htmlErrorPage[] =
    "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Service temporarily unavailable"
    "</title></head><body><h1>Oops! Something went wrong.</h1><p>The server is under maintenance, please try "
    "again"
    " later.</p></body></html>\n";

// The part of a fault that both servers carry out alike: its name goes to the log line, its Retry-After
// to the headers, and a status or HTML fault answers with its page. True when that page is the answer.
bool answerWithFaultPage(const FaultRule& rule, httplib::Response& res) {
    if (rule.kind != FaultKind::None) trace.fault = rule.name;
    if (rule.retryAfter >= 0) res.set_header("Retry-After", std::to_string(rule.retryAfter));
    switch (rule.kind) {
    case FaultKind::Status:
        res.status = rule.status ? rule.status : 500;
        res.set_content(statusPage(res.status), "text/html");
        return true;
    case FaultKind::Html:
        res.status = rule.status ? rule.status : 200;
        res.set_content(htmlErrorPage, "text/html; charset=utf-8");
        return true;
    default:
        return false;
    }
}

// How all of `data` goes out on the request's connection under the rule's fault: where it stalls, how much
// of it is sent and how it ends, its pace, and (packages only) the framing the fault asks for.
BodyPlan faultBodyPlan(const FaultRule& rule, std::shared_ptr<const std::string> data,
                       const httplib::Request& req, Framing& framing) {
    BodyPlan plan;
    plan.data = std::move(data);
    plan.sendBytes = plan.data->size();
    plan.bytesPerSecond = rule.bytesPerSecond;
    plan.localPort = req.local_port;
    plan.remotePort = req.remote_port;
    framing = Framing::Length;
    switch (rule.kind) {
    case FaultKind::Stall:
        plan.stallAt = rule.afterBytes;
        plan.stallSeconds = rule.seconds;
        break;
    case FaultKind::Reset:
        plan.sendBytes = std::min<uint64_t>(rule.afterBytes, plan.sendBytes);
        plan.end = BodyPlan::End::Reset;
        break;
    case FaultKind::Short:
        plan.sendBytes -= std::min<uint64_t>(rule.missingBytes, plan.sendBytes);
        plan.end = BodyPlan::End::Close;
        break;
    case FaultKind::Chunked:
        framing = Framing::Chunked;
        break;
    case FaultKind::NoLength:
        framing = Framing::Close;
        break;
    default:
        break;
    }
    return plan;
}

// A cache of recent packages, so that retries and parallel fetches of one set build it only once.
class PackageCache {
  public:
    std::shared_ptr<const std::string> get(uint32_t setId, int variant, uint64_t fullBytes) {
        const auto key = std::make_pair(setId, variant);
        {
            std::lock_guard<std::mutex> guard(lock);
            for (const auto& entry : entries)
                if (entry.first == key) return entry.second;
        }
        auto bytes = std::make_shared<const std::string>(mirrorPackageBytes(setId, variant, fullBytes));
        std::lock_guard<std::mutex> guard(lock);
        entries.emplace_back(key, bytes);
        total += bytes->size();
        while (total > capacity && entries.size() > 1) {
            total -= entries.front().second->size();
            entries.pop_front();
        }
        return bytes;
    }

  private:
    static constexpr uint64_t capacity = 256ull * 1024 * 1024;
    std::mutex lock;
    std::deque<std::pair<std::pair<uint32_t, int>, std::shared_ptr<const std::string>>> entries;
    uint64_t total = 0;
};

struct Mirror {
    Options options;
    Catalogue catalogue;
    std::vector<Player> players;
    std::unique_ptr<FaultBook> faults;
    std::unique_ptr<RateLimiter> limiter;
    std::set<uint32_t> missing; // available sets whose packages this instance answers with 404
    RequestLog log;
    PackageCache packages;
    int altPort = 0;
};

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The rate limit, ahead of everything else a package request meets: every answer of a limited mirror
// carries the X-RateLimit headers, and a refusal or ban is the answer. True when it is.
bool answerWithRateLimit(Mirror& mirror, const httplib::Request& req, httplib::Response& res) {
    if (!mirror.limiter->enabled()) return false;
    const RateDecision decision = mirror.limiter->decide(req.remote_addr, steadyMs());
    res.set_header("X-RateLimit-Limit", std::to_string(decision.limit));
    res.set_header("X-RateLimit-Remaining", std::to_string(decision.remaining));
    res.set_header("X-RateLimit-Reset", std::to_string(decision.resetSeconds));
    switch (decision.verdict) {
    case RateVerdict::Allowed:
        return false;
    case RateVerdict::Limited:
        trace.fault = "rate_limit";
        trace.firstRefusal = decision.firstRefusal;
        res.status = 429;
        res.set_header("Retry-After", std::to_string(std::max<int64_t>(1, decision.resetSeconds)));
        res.set_content("Too many requests: at most " + std::to_string(decision.limit) + " packages per " +
                            std::to_string(mirror.options.rateLimit.windowMs / 1000) + " s. Wait " +
                            std::to_string(std::max<int64_t>(1, decision.resetSeconds)) +
                            " s; asking sooner gets you banned.\n",
                        "text/plain");
        return true;
    case RateVerdict::Banned:
        trace.fault = "banned";
        res.status = 418;
        res.set_content("Banned for asking during the wait; try again in " +
                            std::to_string(decision.resetSeconds) + " s.\n",
                        "text/plain");
        return true;
    }
    return false;
}

// "/beatmaps/0/<id>" for ids below 10000, "/beatmaps/<id / 10000>/<id % 10000, four digits>" otherwise.
bool parsePackagePath(const std::string& high, const std::string& low, uint32_t& setId) {
    auto plain = [](const std::string& text) { return !text.empty() && (text == "0" || text[0] != '0'); };
    uint32_t a = 0, b = 0;
    if (high == "0") {
        if (!plain(low) || !parseNumber<uint32_t>(low, 1, 9999, b)) return false;
        setId = b;
        return true;
    }
    if (!plain(high) || low.size() != 4 || !parseNumber<uint32_t>(high, 1, 214748, a) ||
        !parseNumber<uint32_t>(low, 0, 9999, b))
        return false;
    const uint64_t id = static_cast<uint64_t>(a) * 10000 + b;
    if (id > 2147483647u) return false;
    setId = static_cast<uint32_t>(id);
    return true;
}

void servePackage(Mirror& mirror, const httplib::Request& req, httplib::Response& res, uint32_t setId,
                  int variant, bool withFaults) {
    const auto set = mirror.catalogue.sets.find(setId);
    if (set == mirror.catalogue.sets.end() || !set->second.available) {
        res.status = 404;
        return;
    }
    if (mirror.missing.count(setId)) {
        trace.fault = "missing";
        res.status = 404;
        return;
    }
    const FaultRule rule = withFaults ? mirror.faults->pickPackage(setId, variant) : FaultRule();
    if (answerWithFaultPage(rule, res)) return;
    const std::string word = mirrorVariantWord(variant);
    const std::string origin = "http://127.0.0.1:";
    switch (rule.kind) {
    case FaultKind::Redirect: {
        const int port = rule.to == "port" ? mirror.altPort : req.local_port;
        res.set_redirect(rule.location.empty()
                             ? origin + std::to_string(port) + "/d/" + std::to_string(setId) + "/" + word
                             : rule.location,
                         rule.status ? rule.status : 302);
        return;
    }
    case FaultKind::RedirectLoop:
        res.set_redirect(origin + std::to_string(req.local_port) + req.target,
                         rule.status ? rule.status : 302);
        return;
    default:
        break;
    }

    Framing framing = Framing::Length;
    const BodyPlan plan =
        faultBodyPlan(rule, mirror.packages.get(setId, variant, set->second.fullBytes), req, framing);
    res.status = 200;
    res.set_header("Content-Disposition", "attachment; filename=\"" + std::to_string(setId) + ".osz\"");
    sendBody(res, "application/x-osu-beatmap-archive", plan, framing);
}

enum class ListCall { Beatmaps, UserBest };

// The answer of a list call without faults: status and body. Like the service: a missing or empty
// parameter means no filter (or its default), a malformed one is a 400 with an error object.
int listBody(const Mirror& mirror, const httplib::Request& req, ListCall call, std::string& body) {
    auto invalid = [&body](const char* what) {
        body = std::string("{\"error\":\"invalid ") + what + "\"}";
        return 400;
    };
    const std::string since = req.get_param_value("since"), mode = req.get_param_value("m");
    const std::string user = req.get_param_value("u"), type = req.get_param_value("type");
    int modeNumber = -1;
    UserQuery userQuery;
    if (call == ListCall::Beatmaps) {
        PageQuery query;
        // Some mirrors list a mapper's beatmaps whatever the since; a client walking them by date must
        // notice a page that brings nothing new.
        const bool ignoreSince = mirror.options.ignoreSinceForUsers && !user.empty();
        if (!ignoreSince && !since.empty() && !parseDateTime(since, query.since)) return invalid("since");
        if (!mode.empty() && !parseNumber(mode, 0, 3, modeNumber)) return invalid("m");
        if (!parseUserQuery(user, type, userQuery)) return invalid("type");
        query.mode = modeNumber;
        query.byMapper = !user.empty();
        query.mapper = userQuery;
        query.byBeatmap = !req.get_param_value("b").empty();
        query.beatmapId = req.get_param_value("b");
        body = cataloguePage(mirror.catalogue, query, mirror.options.pageSize);
        return 200;
    }
    // get_user_best: the osu! ruleset unless told otherwise, ten scores unless told, at most a hundred.
    size_t limit = 10;
    const std::string limitText = req.get_param_value("limit");
    modeNumber = 0;
    if (!mode.empty() && !parseNumber(mode, 0, 3, modeNumber)) return invalid("m");
    if (!parseUserQuery(user, type, userQuery)) return invalid("type");
    if (!limitText.empty() && !parseNumber(limitText, size_t(1), SIZE_MAX, limit)) return invalid("limit");
    body = userBestPage(mirror.players, userQuery, modeNumber, std::min<size_t>(limit, 100));
    return 200;
}

void serveList(Mirror& mirror, const httplib::Request& req, httplib::Response& res, ListCall call) {
    const bool hasSince = req.has_param("since"), hasMode = req.has_param("m");
    const std::string since = req.get_param_value("since"), mode = req.get_param_value("m");
    const FaultRule rule = mirror.faults->pickList(hasSince, since, hasMode, mode);
    if (answerWithFaultPage(rule, res)) return;
    const char* json = "application/json; charset=utf-8";
    switch (rule.kind) {
    case FaultKind::Error:
        res.status = rule.status ? rule.status : 200;
        res.set_content("{\"error\":" + jsonString(rule.message) + "}", json);
        return;
    case FaultKind::Empty:
        res.status = rule.status ? rule.status : 200;
        res.set_content("[]", json);
        return;
    case FaultKind::Body:
        res.status = rule.status ? rule.status : 200;
        res.set_content(rule.body, rule.contentType);
        return;
    default:
        break;
    }

    std::string body;
    const int status = listBody(mirror, req, call, body);
    if (status != 200) {
        res.status = status;
        res.set_content(body, json);
        return;
    }
    res.status = rule.status ? rule.status : 200;
    if (rule.kind == FaultKind::Cut)
        body.resize(rule.cutBytes >= 0 ? std::min<size_t>(static_cast<size_t>(rule.cutBytes), body.size())
                                       : body.size() / 2);
    if (rule.kind == FaultKind::None || rule.kind == FaultKind::Cut) {
        res.set_content(body, json);
        return;
    }
    Framing framing = Framing::Length;
    const BodyPlan plan =
        faultBodyPlan(rule, std::make_shared<const std::string>(std::move(body)), req, framing);
    sendBody(res, json, plan, framing);
}

void setUpServer(httplib::Server& server, Mirror& mirror, const char* name) {
    const size_t threads = mirror.options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Plain address reuse only: with SO_REUSEPORT a second mirror on a taken port would start silently.
    server.set_socket_options([](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        trace = Trace();
        trace.startMs = wallClockMs();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Error statuses without a body of their own get a small HTML page, as a web server would send.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
            if (!res.body.empty() || res.content_provider_)
                return httplib::Server::HandlerResponse::Unhandled;
            res.set_content(statusPage(res.status), "text/html");
            return httplib::Server::HandlerResponse::Handled;
        }));
    server.set_logger([&mirror, name](const httplib::Request& req, const httplib::Response& res) {
        RequestLogLine line;
        line.server = name;
        line.method = req.method;
        line.path = req.path;
        const size_t question = req.target.find('?');
        if (question != std::string::npos) line.query = req.target.substr(question + 1);
        line.referer = req.get_header_value("Referer");
        line.status = res.status;
        line.bytes = trace.streamed ? trace.bytes : res.body.size();
        line.endMs = wallClockMs();
        line.startMs = trace.startMs ? trace.startMs : line.endMs;
        line.fault = trace.fault;
        // The grace for asking again runs from when the refusal has gone out, which is now.
        if (trace.firstRefusal) mirror.limiter->refusalSent(req.remote_addr, steadyMs());
        mirror.log.write(line);
        trace = Trace();
    });
}

void addPackageRoutes(httplib::Server& server, Mirror& mirror, bool primary) {
    if (primary) {
        server.Get(R"(/beatmaps/([^/]+)/([^/]+)/([^/]+))",
                   [&mirror](const httplib::Request& req, httplib::Response& res) {
                       if (answerWithRateLimit(mirror, req, res)) return;
                       uint32_t setId = 0;
                       const int variant = mirrorVariantIndex(req.matches[3]);
                       if (variant < 0 || !parsePackagePath(req.matches[1], req.matches[2], setId)) {
                           res.status = 404;
                           return;
                       }
                       servePackage(mirror, req, res, setId, variant, true);
                   });
    }
    // Where redirects point: the plain package, never a fault.
    server.Get(R"(/d/([1-9][0-9]{0,9})/([a-z]+))",
               [&mirror](const httplib::Request& req, httplib::Response& res) {
                   if (answerWithRateLimit(mirror, req, res)) return;
                   uint32_t setId = 0;
                   const int variant = mirrorVariantIndex(req.matches[2]);
                   if (variant < 0 || !parseNumber<uint32_t>(req.matches[1], 1, 2147483647u, setId)) {
                       res.status = 404;
                       return;
                   }
                   servePackage(mirror, req, res, setId, variant, false);
               });
}

bool bindServer(httplib::Server& server, int port, int& bound, const char* what, std::string& error) {
    if (port == 0) {
        bound = server.bind_to_any_port("127.0.0.1");
    } else {
        bound = server.bind_to_port("127.0.0.1", port) ? port : -1;
    }
    if (bound <= 0) {
        error = std::string("cannot listen on 127.0.0.1:") + std::to_string(port) + " for the " + what +
                " (port in use?)";
        return false;
    }
    return true;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "vantor-mirror: %s\n", message.c_str());
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    Mirror mirror;
    Options& options = mirror.options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "vantor-mirror: %s\n%s", error.c_str(), usage.c_str());
        return 2;
    }
    if (options.help) {
        std::fputs(usage.c_str(), stdout);
        return 0;
    }

    // Block the stop signals before any thread starts, so that only the main thread's sigwait takes them;
    // a peer closing early must not kill the process with SIGPIPE.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    if (!options.cataloguePath.empty()) {
        if (!loadCatalogue(options.cataloguePath, options.catalogue, mirror.catalogue, error))
            return fail(error);
    } else {
        generateCatalogue(options.catalogue, mirror.catalogue);
    }
    if (!options.writeCataloguePath.empty() &&
        !writeCatalogue(mirror.catalogue, options.writeCataloguePath, error))
        return fail(error);
    mirror.players = generatePlayers(mirror.catalogue, options.catalogue.seed, options.catalogue.asciiJson);
    if (!options.writePlayersPath.empty() &&
        !writePlayers(mirror.players, options.writePlayersPath, options.catalogue.asciiJson, error))
        return fail(error);
    const std::vector<uint32_t> missing =
        missingSets(mirror.catalogue, options.missingPercent, options.missingSeed);
    mirror.missing.insert(missing.begin(), missing.end());
    if (!options.writeMissingPath.empty()) {
        std::string ids;
        for (const uint32_t id : missing)
            ids += std::to_string(id) + "\n";
        if (!writeFileAtomically(options.writeMissingPath, ids, error)) return fail(error);
    }
    if (options.writePackage) {
        const auto set = mirror.catalogue.sets.find(options.packageSet);
        if (set == mirror.catalogue.sets.end() || !set->second.available)
            return fail("set " + std::to_string(options.packageSet) +
                        " is not an available set of the catalogue");
        const std::string bytes =
            mirrorPackageBytes(options.packageSet, options.packageVariant, set->second.fullBytes);
        if (!writeFileAtomically(options.packageFile, bytes, error)) return fail(error);
        return 0;
    }
    if (options.noServe) return 0;

    TestCertPaths certs;
    if (!ensureTestCertificates(options.certDir, certs, error)) return fail(error);
    if (!options.logPath.empty() && !mirror.log.open(options.logPath, error)) return fail(error);
    mirror.faults = std::make_unique<FaultBook>(options.faultsPath);
    mirror.limiter = std::make_unique<RateLimiter>(options.rateLimit);

    httplib::SSLServer https(certs.certFile.c_str(), certs.keyFile.c_str());
    httplib::Server http, alt;
    if (!https.is_valid()) return fail("cannot load " + certs.certFile + " and " + certs.keyFile);
    setUpServer(https, mirror, "https");
    setUpServer(http, mirror, "http");
    setUpServer(alt, mirror, "alt");
    https.Get("/ppy/get_beatmaps", [&mirror](const httplib::Request& req, httplib::Response& res) {
        serveList(mirror, req, res, ListCall::Beatmaps);
    });
    https.Get("/ppy/get_user_best", [&mirror](const httplib::Request& req, httplib::Response& res) {
        serveList(mirror, req, res, ListCall::UserBest);
    });
    addPackageRoutes(http, mirror, true);
    addPackageRoutes(alt, mirror, false);

    int httpsPort = 0, httpPort = 0;
    if (!bindServer(https, options.httpsPort, httpsPort, "list endpoint", error) ||
        !bindServer(http, options.httpPort, httpPort, "package endpoint", error) ||
        !bindServer(alt, options.altPort, mirror.altPort, "second package port", error))
        return fail(error);

    std::thread listHost([&] { https.listen_after_bind(); });
    std::thread packageHost([&] { http.listen_after_bind(); });
    std::thread altHost([&] { alt.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!(https.is_running() && http.is_running() && alt.is_running()) &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int status = 0;
    if (!(https.is_running() && http.is_running() && alt.is_running())) {
        status = fail("the servers did not start");
    } else {
        char* caPath = ::realpath(certs.caFile.c_str(), nullptr);
        std::string ports =
            "{\"https\":" + std::to_string(httpsPort) + ",\"http\":" + std::to_string(httpPort) +
            ",\"alt_http\":" + std::to_string(mirror.altPort) + ",\"pid\":" + std::to_string(::getpid()) +
            ",\"ca_file\":" + jsonString(caPath ? caPath : certs.caFile) + "}\n";
        std::free(caPath);
        if (!options.portsFile.empty() && !writeFileAtomically(options.portsFile, ports, error)) {
            status = fail(error);
        } else {
            std::printf("vantor-mirror: list https://127.0.0.1:%d packages http://127.0.0.1:%d alt "
                        "http://127.0.0.1:%d "
                        "pid %d\n%s",
                        httpsPort, httpPort, mirror.altPort, static_cast<int>(::getpid()), ports.c_str());
            std::fflush(stdout);
            int signal = 0;
            sigwait(&stopSignals, &signal);
        }
    }

    stopping = true;
    https.stop();
    http.stop();
    alt.stop();
    listHost.join();
    packageHost.join();
    altHost.join();
    if (!options.portsFile.empty()) std::remove(options.portsFile.c_str());
    return status;
}
