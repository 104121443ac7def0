// Small servers for the Linux build's tests: throw-away CAs and server certificates made with the
// openssl command, and a cpp-httplib server on 127.0.0.1 with a port the system picks, run on a
// thread of its own. Not for the Windows build (no cpp-httplib there).
// Threads: build and stop a TestServer on the test's thread; handlers run on the server's threads.
#pragma once

#include <httplib.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

// A new empty folder under the system's temporary folder; empty text on failure.
inline std::string makeTempFolder(const char* prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
    if (!mkdtemp(&pattern[0])) return std::string();
    return pattern;
}

struct TestCertificate {
    std::string caFile;   // the CA that signed it (PEM)
    std::string certFile; // the server's certificate (PEM)
    std::string keyFile;  // its private key
};

// A CA named `name` and a server certificate it signed, with subjectAltName `san`
// ("IP:127.0.0.1,DNS:localhost"), written into `folder`. False when openssl failed.
inline bool makeTestCertificate(const std::string& folder, const std::string& name, const std::string& san,
                                TestCertificate* out) {
    const std::string base = folder + "/" + name;
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string command =
        "openssl req -x509" + ec + " -keyout '" + base + "-ca.key' -out '" + base +
        "-ca.crt' -days 3 -subj '/CN=" + name + " test CA' && openssl req" + ec + " -keyout '" + base +
        ".key' -out '" + base + ".csr' -subj '/CN=" + name + "' && printf 'subjectAltName=" + san +
        "\\nbasicConstraints=CA:FALSE\\n' > '" + base + ".ext' && openssl x509 -req -in '" + base +
        ".csr' -CA '" + base + "-ca.crt' -CAkey '" + base + "-ca.key' -CAcreateserial -out '" + base +
        ".crt' -days 3 -extfile '" + base + ".ext'";
    if (std::system(("( " + command + " ) >/dev/null 2>&1").c_str()) != 0) return false;
    out->caFile = base + "-ca.crt";
    out->certFile = base + ".crt";
    out->keyFile = base + ".key";
    return true;
}

// Runs `server` (handlers already set) on 127.0.0.1 at a free port until destroyed.
class TestServer {
  public:
    explicit TestServer(std::unique_ptr<httplib::Server> server) : server_(std::move(server)) {
        server_->set_keep_alive_max_count(1);
        port_ = server_->bind_to_any_port("127.0.0.1");
        if (port_ <= 0) return;
        thread_ = std::thread([this] { server_->listen_after_bind(); });
        for (int i = 0; i < 500 && !server_->is_running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~TestServer() {
        server_->stop();
        if (thread_.joinable()) thread_.join();
    }
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    bool running() const { return port_ > 0 && server_->is_running(); }
    int port() const { return port_; }
    httplib::Server& server() { return *server_; }

  private:
    std::unique_ptr<httplib::Server> server_;
    std::thread thread_;
    int port_ = -1;
};

// Points the program's settings at a list server over HTTPS and a package server over HTTP of the
// test's own, trusting `caFile`, with the state kept in `stateFolder`. The settings are read at
// their first use, so this comes before the first job of the process.
inline void pointSettingsAt(const TestServer& list, const TestServer& packages, const std::string& caFile,
                            const std::string& stateFolder) {
    const std::string listUrl = "https://127.0.0.1:" + std::to_string(list.port());
    const std::string packageUrl = "http://127.0.0.1:" + std::to_string(packages.port());
    setenv("VANTOR_LIST_URL", listUrl.c_str(), 1);
    setenv("VANTOR_PACKAGE_URL", packageUrl.c_str(), 1);
    setenv("VANTOR_REFERER_URL", listUrl.c_str(), 1);
    setenv("VANTOR_CA_FILE", caFile.c_str(), 1);
    setenv("VANTOR_STATE_DIR", stateFolder.c_str(), 1);
}
