// Test support: runs the local mirror (tools/local_mirror) on ephemeral 127.0.0.1 ports for one test
// program, with a catalogue, a fault config the tests rewrite while it runs, and its request log.
// The mirror is a Linux program; the Windows build starts it under Wine through the host's shell.
// Threads: the test's main thread.
#pragma once

#include <curl/curl.h>
#include <json/json.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/host_command.h"
#include "support/test_files.h"

namespace local_mirror {

inline bool writeLocalFile(const std::string& path, const std::string& bytes) {
    FILE* file = openFile(path, "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

inline bool parseJson(const std::string& text, Json::Value* value) {
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream stream(text);
    return Json::parseFromStream(builder, stream, value, &errors);
}

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// The mirror program: $VANTOR_HOST_TOOLS_DIR, else that cache setting of this build, else the
// tools folder of this build (the Linux build).
inline std::string mirrorProgram() {
    std::string tools;
    if (const char* fromEnvironment = std::getenv("VANTOR_HOST_TOOLS_DIR")) tools = fromEnvironment;
    if (tools.empty()) {
        std::istringstream cache(readTestFile(pathFromHost(VANTOR_BINARY_DIR "/CMakeCache.txt")));
        const std::string key = "VANTOR_HOST_TOOLS_DIR:PATH=";
        for (std::string line; std::getline(cache, line);)
            if (line.compare(0, key.size(), key) == 0) tools = line.substr(key.size());
    }
    if (tools.empty()) tools = VANTOR_BINARY_DIR "/tools";
    return tools + "/vantor-mirror";
}

inline bool waitFor(bool (*done)(const std::string&), const std::string& path,
                    std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done(path)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

class LocalMirror {
  public:
    // `hostRoot`: a folder path as host programs see it, made fresh for this mirror.
    // `catalogue`: a JSON array of list records ("package_kb" sets a package's size).
    bool start(const std::string& hostRootPath, const std::string& catalogue, std::string* error) {
        hostRoot = hostRootPath;
        localRoot = pathFromHost(hostRoot);
        std::error_code ignored;
        std::filesystem::create_directories(std::filesystem::u8path(localRoot), ignored);
        const std::string program = mirrorProgram();
        if (pathKind(pathFromHost(program)) != PathKind::file) {
            *error = "no local mirror at " + program + " (build the Linux tools, set VANTOR_HOST_TOOLS_DIR)";
            return false;
        }
        if (!writeLocalFile(local("catalogue.json"), catalogue) || !setFaults("{}")) {
            *error = "cannot write into " + localRoot;
            return false;
        }
        // `timeout` ends a mirror that a crashed test left behind.
        const std::string command =
            "exec timeout 1200 " + shellQuote(program) +
            " --https-port 0 --http-port 0 --alt-port 0 --ports-file " + shellQuote(host("ports.json")) +
            " --cert-dir " + shellQuote(host("certs")) + " --catalogue " +
            shellQuote(host("catalogue.json")) + " --faults " + shellQuote(host("faults.json")) + " --log " +
            shellQuote(host("requests.log")) + " >" + shellQuote(host("mirror.out")) + " 2>&1";
        if (!startHostCommand(command)) {
            *error = "cannot start " + program;
            return false;
        }
        const auto present = [](const std::string& path) { return pathKind(path) == PathKind::file; };
        Json::Value ports;
        if (!waitFor(present, local("ports.json"), std::chrono::seconds(30)) ||
            !parseJson(readTestFile(local("ports.json")), &ports)) {
            *error = "the mirror did not start: " + readTestFile(local("mirror.out"));
            return false;
        }
        httpsPort = ports["https"].asInt();
        httpPort = ports["http"].asInt();
        altPort = ports["alt_http"].asInt();
        pid = ports["pid"].asInt64();
        return true;
    }

    // Stops the mirror by its process id and waits until it has gone.
    void stop() {
        if (pid <= 0) return;
        startHostCommand("kill " + std::to_string(pid));
        const auto gone = [](const std::string& path) { return pathKind(path) == PathKind::missing; };
        waitFor(gone, local("ports.json"), std::chrono::seconds(10));
        pid = 0;
    }

    void removeFiles() {
        // Windows cannot remove a folder that is a process's current directory.
        setCurrentDirectory(pathFromHost(VANTOR_BINARY_DIR));
        std::error_code ignored;
        std::filesystem::remove_all(std::filesystem::u8path(localRoot), ignored);
    }

    // Replaces the fault rules. The mirror reads them again on its next package request; one
    // request for `quietPath` (a package without faults) makes it do so before the test's own,
    // so that concurrent first requests cannot reload the rules twice and reset their counts.
    bool setFaults(const std::string& config) {
        // A new file under a new inode, so the change is seen even within one clock tick.
        const std::string temporary = local("faults.next");
        if (!writeLocalFile(temporary, config)) return false;
        removeFile(local("faults.json"));
        if (!renamePath(temporary, local("faults.json"))) return false;
        return pid <= 0 || quietPath.empty() || get(packageUrl() + quietPath);
    }

    static bool get(const std::string& url) {
        CURL* handle = curl_easy_init();
        if (!handle) return false;
        curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
        curl_easy_setopt(
            handle, CURLOPT_WRITEFUNCTION,
            +[](char*, size_t size, size_t count, void*) { return size * count; });
        curl_easy_setopt(handle, CURLOPT_TIMEOUT, 30L);
        const bool ok = curl_easy_perform(handle) == CURLE_OK;
        curl_easy_cleanup(handle);
        return ok;
    }

    // The request log so far, one object per request.
    std::vector<Json::Value> requests() const {
        std::vector<Json::Value> lines;
        std::istringstream log(readTestFile(local("requests.log")));
        for (std::string line; std::getline(log, line);) {
            Json::Value value;
            if (!line.empty() && parseJson(line, &value)) lines.push_back(value);
        }
        return lines;
    }

    std::string packageUrl() const { return "http://127.0.0.1:" + std::to_string(httpPort); }
    std::string host(const std::string& name) const { return hostRoot + "/" + name; }
    std::string local(const std::string& name) const { return localRoot + pathSeparator + name; }

    std::string quietPath; // e.g. "/beatmaps/0/<id>/mini"
    std::string hostRoot, localRoot;
    int httpsPort = 0, httpPort = 0, altPort = 0;
    int64_t pid = 0;
};

// A folder name unique to this run, under the build's test folder.
inline std::string freshHostFolder(const std::string& tag) {
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::string(VANTOR_BINARY_DIR) + "/tests/" + tag + "-" + std::to_string(stamp);
}

} // namespace local_mirror
