#include "local_mirror/body_sender.h"

#include "local_mirror/options.h"

#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <climits>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace {

std::atomic<bool> stopping{false};
thread_local RequestTrace trace;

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

} // namespace

RequestTrace& requestTrace() {
    return trace;
}

void stopSending() {
    stopping = true;
}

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
