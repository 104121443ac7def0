#include "local_mirror/server_setup.h"

#include "local_mirror/body_sender.h"
#include "local_mirror/fault_answers.h"

#include <chrono>
#include <sys/socket.h>

int64_t steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::string maskedQuery(const std::string& query) {
    static const char* const secret[] = {"k", "client_secret", "access_token"};
    std::string out;
    for (size_t start = 0; start <= query.size();) {
        size_t end = query.find('&', start);
        if (end == std::string::npos) end = query.size();
        const std::string pair = query.substr(start, end - start);
        const size_t equals = pair.find('=');
        const std::string name = pair.substr(0, equals);
        bool masked = false;
        for (const char* key : secret)
            masked = masked || (name == key && equals != std::string::npos);
        out += masked ? name + "=***" : pair;
        if (end < query.size()) out += "&";
        start = end + 1;
    }
    return out;
}

void setUpServer(httplib::Server& server, Mirror& mirror, const char* name) {
    const size_t threads = mirror.options.threads;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // Like the web servers mirrors run on (nginx keeps 1000 requests a connection): a client that
    // keeps its connections pays one handshake for many packages, not one for every five.
    server.set_keep_alive_max_count(1000);
    // Plain address reuse only: with SO_REUSEPORT a second mirror on a taken port would start silently.
    const int sendBuffer = static_cast<int>(mirror.options.sendBufferBytes);
    server.set_socket_options([sendBuffer](socket_t sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        // Accepted connections take the listening socket's buffer sizes.
        if (sendBuffer > 0) ::setsockopt(sock, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    });
    server.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestTrace() = RequestTrace();
        requestTrace().startMs = wallClockMs();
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
        RequestTrace& trace = requestTrace();
        RequestLogLine line;
        line.server = name;
        line.method = req.method;
        line.path = req.path;
        const size_t question = req.target.find('?');
        if (question != std::string::npos) line.query = maskedQuery(req.target.substr(question + 1));
        line.referer = req.get_header_value("Referer");
        line.status = res.status;
        line.bytes = trace.streamed ? trace.bytes : res.body.size();
        line.endMs = wallClockMs();
        line.startMs = trace.startMs ? trace.startMs : line.endMs;
        line.fault = trace.fault;
        // The grace for asking again runs from when the refusal has gone out, which is now.
        if (trace.firstRefusal) mirror.limiter->refusalSent(req.remote_addr, steadyMs());
        mirror.log.write(line);
        trace = RequestTrace();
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
