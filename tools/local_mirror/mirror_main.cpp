// vantor-mirror: a local stand-in for the beatmap mirror service, for tests, benchmarks and the demo. It
// serves the beatmap list over HTTPS and packages over plain HTTP on 127.0.0.1 only, with faults on demand.
// Usage and formats: tools/local_mirror/README.md (and --help).

#include "local_mirror/api_v2_routes.h"
#include "local_mirror/body_sender.h"
#include "local_mirror/file_write.h"
#include "local_mirror/json_text.h"
#include "local_mirror/list_routes.h"
#include "local_mirror/mirror_state.h"
#include "local_mirror/package_routes.h"
#include "local_mirror/server_setup.h"
#include "local_mirror/test_certs.h"

#include <httplib.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

// Prints under the program's name on stderr and yields exit status 1, so both main and serve can
// end with return fail(error).
int fail(const std::string& message) {
    std::fprintf(stderr, "vantor-mirror: %s\n", message.c_str());
    return 1;
}

// The catalogue, the players and the files asked for. False with a message on failure.
bool prepareData(Mirror& mirror, std::string& error) {
    // The catalogue comes first because the players and the missing sets are both derived from it.
    // Each optional file write stops the run at its first failure, and the later files are then
    // not written.
    const Options& options = mirror.options;
    if (!options.cataloguePath.empty()) {
        if (!loadCatalogue(options.cataloguePath, options.catalogue, mirror.catalogue, error)) return false;
    } else {
        generateCatalogue(options.catalogue, mirror.catalogue);
    }
    if (!options.writeCataloguePath.empty() &&
        !writeCatalogue(mirror.catalogue, options.writeCataloguePath, error))
        return false;
    // The roster is built from the catalogue and its seed, so a loaded catalogue gives players
    // matching its own sets.
    mirror.players = generatePlayers(mirror.catalogue, options.catalogue.seed, options.catalogue.asciiJson);
    if (!options.writePlayersPath.empty() &&
        !writePlayers(mirror.players, options.writePlayersPath, options.catalogue.asciiJson, error))
        return false;
    const std::vector<uint32_t> missing =
        missingSets(mirror.catalogue, options.missingPercent, options.missingSeed);
    // The set is what the package routes consult for their 404s; the file below keeps the order in
    // which missingSets returned the ids.
    mirror.missing.insert(missing.begin(), missing.end());
    if (!options.writeMissingPath.empty()) {
        // One id per line, each line ending in a newline: ids 9991 and 10012 give "9991\n10012\n",
        // and no missing sets give an empty file.
        std::string ids;
        for (const uint32_t id : missing)
            ids += std::to_string(id) + "\n";
        if (!writeFileAtomically(options.writeMissingPath, ids, error)) return false;
    }
    return true;
}

bool writePackageFile(const Mirror& mirror, std::string& error) {
    const Options& options = mirror.options;
    const auto set = mirror.catalogue.sets.find(options.packageSet);
    // Only an available set of the catalogue has package bytes; an unknown or unavailable id fails
    // with a message and writes nothing.
    if (set == mirror.catalogue.sets.end() || !set->second.available) {
        error = "set " + std::to_string(options.packageSet) + " is not an available set of the catalogue";
        return false;
    }
    const std::string bytes =
        mirrorPackageBytes(options.packageSet, options.packageVariant, set->second.fullBytes);
    return writeFileAtomically(options.packageFile, bytes, error);
}

// One server of the mirror and the thread it listens on.
struct Host {
    // The server is not owned: it lives on serve's stack, and Host only points at it.
    httplib::Server* server = nullptr;
    const char* what = "";
    // 0 until bindServer fills in the port actually bound.
    int port = 0;
    std::thread thread;
};

// Polled from the main thread while the listen threads start, and checked once more after the
// deadline.
bool allRunning(const std::vector<Host>& hosts) {
    for (const Host& host : hosts)
        if (!host.server->is_running()) return false;
    return true;
}

// Runs the servers until SIGTERM or SIGINT. Returns the exit status.
int serve(Mirror& mirror, const sigset_t& stopSignals) {
    const Options& options = mirror.options;
    std::string error;
    TestCertPaths certs;
    // Certificates and log come before any server exists, so a failure here returns with nothing
    // to stop.
    if (!ensureTestCertificates(options.certDir, certs, error)) return fail(error);
    if (!options.logPath.empty() && !mirror.log.open(options.logPath, error)) return fail(error);
    mirror.faults = std::make_unique<FaultBook>(options.faultsPath);
    mirror.limiter = std::make_unique<RateLimiter>(options.rateLimit);
    // The option is in seconds and the book in milliseconds: the default 86400 s gives 86400000
    // ms.
    mirror.tokens = std::make_unique<TokenBook>(options.tokenSeconds * 1000);
    for (const std::string& text : options.packagePaths) {
        mirror.packageTemplates.emplace_back();
        parsePackageTemplate(text, mirror.packageTemplates.back(), error); // checked with the options
    }
    if (options.apiV2()) buildApiV2Catalogue(mirror.catalogue, mirror.players, mirror.v2);

    // Both TLS servers load the same certificate and key. The HTTPS package server is built even
    // without --https-packages, so its certificate check runs either way.
    httplib::SSLServer https(certs.certFile.c_str(), certs.keyFile.c_str());
    httplib::SSLServer httpsPackages(certs.certFile.c_str(), certs.keyFile.c_str());
    httplib::Server http, alt;
    if (!https.is_valid() || !httpsPackages.is_valid())
        return fail("cannot load " + certs.certFile + " and " + certs.keyFile);
    setUpServer(https, mirror, "https");
    setUpServer(http, mirror, "http");
    setUpServer(alt, mirror, "alt");
    addListRoutes(https, mirror);
    if (options.apiV2()) addApiV2Routes(https, mirror);
    addPackageRoutes(http, mirror, PackageServer::Plain);
    addPackageRoutes(alt, mirror, PackageServer::Alt);

    // The order of hosts matches wanted: list, packages, second package port, and the HTTPS
    // package port only with --https-packages.
    std::vector<Host> hosts(3);
    hosts[0] = Host{&https, "list endpoint", 0, {}};
    hosts[1] = Host{&http, "package endpoint", 0, {}};
    hosts[2] = Host{&alt, "second package port", 0, {}};
    if (options.httpsPackages) {
        setUpServer(httpsPackages, mirror, "https_packages");
        addPackageRoutes(httpsPackages, mirror, PackageServer::Tls);
        hosts.push_back(Host{&httpsPackages, "HTTPS package endpoint", 0, {}});
    }
    const int wanted[] = {options.httpsPort, options.httpPort, options.altPort, options.httpsPackagePort};
    // A wanted port of 0 lets the system pick one; bindServer reports the bound port into the
    // host.
    for (size_t i = 0; i < hosts.size(); ++i)
        if (!bindServer(*hosts[i].server, wanted[i], hosts[i].port, hosts[i].what, error)) return fail(error);
    // Stored before any server listens, so redirect answers to the second package port name its
    // real port.
    mirror.altPort = hosts[2].port;

    // Each thread holds a reference into hosts, so the vector must not grow or move from here
    // until the joins.
    for (Host& host : hosts)
        host.thread = std::thread([&host] { host.server->listen_after_bind(); });
    // Waits up to ten seconds, checking every 5 ms. The ports file is written only after every
    // server runs, so a test that reads it can connect at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!allRunning(hosts) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));

    int status = 0;
    if (!allRunning(hosts)) {
        status = fail("the servers did not start");
    } else {
        // realpath allocates its result or returns null; on null the file's path as given is
        // written instead, and the buffer is freed right after use.
        char* caPath = ::realpath(certs.caFile.c_str(), nullptr);
        // For example
        // {"https":8443,"http":8080,"alt_http":8081,"pid":1234,"ca_file":"/tmp/ca.pem"} with a
        // newline, plus "https_packages" when that server runs.
        std::string ports = "{\"https\":" + std::to_string(hosts[0].port) +
                            ",\"http\":" + std::to_string(hosts[1].port) +
                            ",\"alt_http\":" + std::to_string(hosts[2].port);
        if (options.httpsPackages) ports += ",\"https_packages\":" + std::to_string(hosts[3].port);
        ports += ",\"pid\":" + std::to_string(::getpid()) +
                 ",\"ca_file\":" + jsonString(caPath ? caPath : certs.caFile) + "}\n";
        std::free(caPath);
        if (!options.portsFile.empty() && !writeFileAtomically(options.portsFile, ports, error)) {
            status = fail(error);
        } else {
            std::printf("vantor-mirror: list https://127.0.0.1:%d packages http://127.0.0.1:%d alt "
                        "http://127.0.0.1:%d "
                        "pid %d\n%s",
                        hosts[0].port, hosts[1].port, hosts[2].port, static_cast<int>(::getpid()),
                        ports.c_str());
            std::fflush(stdout);
            // Returns only when SIGINT or SIGTERM arrives; the signal number itself is not used.
            int signal = 0;
            sigwait(&stopSignals, &signal);
        }
    }

    // Shutdown runs on every path once the threads exist, failure included, so each thread is
    // joined before its server on this stack goes away.
    stopSending();
    for (Host& host : hosts)
        host.server->stop();
    for (Host& host : hosts)
        host.thread.join();
    // Removed on exit so a test never reads ports of a mirror that has stopped.
    if (!options.portsFile.empty()) std::remove(options.portsFile.c_str());
    return status;
}

} // namespace

int main(int argc, char** argv) {
    Mirror mirror;
    std::string error;
    // Bad options exit with status 2 and the usage text; failures after parsing exit with 1.
    if (!parseOptions(argc, argv, mirror.options, error)) {
        std::fprintf(stderr, "vantor-mirror: %s\n%s", error.c_str(), mirrorUsage().c_str());
        return 2;
    }
    if (mirror.options.help) {
        std::fputs(mirrorUsage().c_str(), stdout);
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

    // --write-package and --no-serve still run prepareData first, so the files asked for are
    // written before the early exit.
    if (!prepareData(mirror, error)) return fail(error);
    if (mirror.options.writePackage) return writePackageFile(mirror, error) ? 0 : fail(error);
    if (mirror.options.noServe) return 0;
    return serve(mirror, stopSignals);
}
