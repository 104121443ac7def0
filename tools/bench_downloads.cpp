// Benchmark of the package downloads: the program's own download machinery (dispatchDownload and
// its workers, headless), `curl --parallel --parallel-max 10` and `aria2c -j10`, each run as a child
// process against the local mirror on the same URLs, with wall time, CPU time and peak memory.
// Usage and the meaning of the figures: docs/benchmark.md. Linux only (the mirror is a Linux tool).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>

#include "download/download_slots.h"
#include "download/package_request.h"
#include "download/status_lines.h"
#include "local_mirror/package_bytes.h"
#include "pages/game_folder.h"
#include "pages/selection.h"
#include "platform/fs.h"
#include "platform/host_command.h"
#include "ui/ui_context.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The design's own pauses: the job sleeps after each hand-off, a finished slot waits before it frees.
constexpr double handOffSeconds = 0.020;
constexpr double finishPauseSeconds = 1.000;

struct Scenario {
    const char* title;
    uint32_t firstId;
    int records;
    int packageKb;
    uint64_t bytesPerSecond; // per connection; 0: unthrottled
    int presentEvery;        // every record but each presentEvery-th is present beforehand; 0: none
};

const Scenario scenarios[] = {
    {"200 sets x 1 MB", 100001, 200, 1024, 0, 0},
    {"60 sets x 8 MB, 4 MB/s", 200001, 60, 8192, 4u << 20, 0},
    {"2000 records, 90% present", 300001, 2000, 1024, 0, 10},
};

bool isPresent(const Scenario& scenario, int index) {
    return scenario.presentEvery > 0 && index % scenario.presentEvery != 0;
}

std::string packagePathOf(uint32_t id) {
    char path[64];
    if (id < 10000)
        std::snprintf(path, sizeof path, "/beatmaps/0/%" PRIu32 "/full", id);
    else
        std::snprintf(path, sizeof path, "/beatmaps/%" PRIu32 "/%04" PRIu32 "/full", id / 10000, id % 10000);
    return path;
}

std::string titleOf(uint32_t id) {
    return "Set " + std::to_string(id);
}
std::string packageFileOf(uint32_t id) {
    return std::to_string(id) + " Bench - " + titleOf(id) + ".osz";
}

bool writeText(const std::string& path, const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    return static_cast<bool>(file << text) && static_cast<bool>(file.flush());
}

std::string readText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

struct Measure {
    bool ran = false;
    int status = -1;
    double wall = 0, cpu = 0, peakMb = 0;
};

// Runs a program to its end with its output sent to `logPath`, and measures it.
// Starts a program (looked up in PATH) with standard input from /dev/null and both outputs to
// `logPath`; false when it cannot be started.
bool spawnLogged(const std::vector<std::string>& arguments, const std::string& logPath, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int spawned = posix_spawnp(pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0;
}

Measure runMeasured(const std::vector<std::string>& arguments, const std::string& logPath) {
    Measure measure;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (!spawnLogged(arguments, logPath, &pid)) return measure;
    int status = 0;
    struct rusage usage {};
    wait4(pid, &status, 0, &usage);
    measure.wall = std::chrono::duration<double>(Clock::now() - start).count();
    measure.ran = true;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    measure.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
    measure.peakMb = usage.ru_maxrss / 1024.0;
    return measure;
}

// One mirror per scenario, our child, stopped by its process id.
struct Mirror {
    pid_t pid = 0;
    int port = 0;

    bool start(const std::string& program, const std::string& folder, const Scenario& scenario) {
        std::string catalogue = "[";
        std::string faults = "{\"packages\":{";
        for (int i = 0; i < scenario.records; ++i) {
            const uint32_t id = scenario.firstId + i;
            catalogue +=
                std::string(i ? ",\n" : "") + "{\"beatmapset_id\":\"" + std::to_string(id) +
                "\",\"approved_date\":\"2014-01-01 00:00:00\",\"download_unavailable\":\"0\",\"mode\":\"0\","
                "\"package_kb\":" +
                std::to_string(scenario.packageKb) + "}";
        }
        if (scenario.bytesPerSecond)
            faults += "\"*\":{\"fault\":\"throttle\",\"bytes_per_second\":" +
                      std::to_string(scenario.bytesPerSecond) + "}";
        if (!writeText(folder + "/catalogue.json", catalogue + "]") ||
            !writeText(folder + "/faults.json", faults + "}}"))
            return false;
        const std::vector<std::string> arguments = {program,
                                                    "--https-port",
                                                    "0",
                                                    "--http-port",
                                                    "0",
                                                    "--ports-file",
                                                    folder + "/ports.json",
                                                    "--cert-dir",
                                                    folder + "/certs",
                                                    "--catalogue",
                                                    folder + "/catalogue.json",
                                                    "--faults",
                                                    folder + "/faults.json",
                                                    "--log",
                                                    folder + "/requests.log"};
        if (!spawnLogged(arguments, folder + "/mirror.out", &pid)) {
            pid = 0;
            return false;
        }
        for (int i = 0; i < 3000; ++i) {
            const std::string ports = readText(folder + "/ports.json");
            const size_t at = ports.find("\"http\":");
            if (at != std::string::npos) {
                port = std::atoi(ports.c_str() + at + 7);
                return port > 0;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    void stop() {
        if (pid <= 0) return;
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = 0;
    }
};

// The design's bound for the tool: ten slots, a 20 ms pause after each hand-off, each download
// holding its slot for its own transfer time plus the 1000 ms finish pause; a skip holds none.
double designBound(const std::vector<double>& transferSeconds, const std::vector<bool>& present) {
    std::vector<double> freeAt(downloadSlotCount, 0.0);
    double now = 0;
    for (size_t i = 0; i < present.size(); ++i) {
        auto slot = std::min_element(freeAt.begin(), freeAt.end());
        const double start = std::max(now, *slot);
        *slot = start + (present[i] ? 0.0 : transferSeconds[i] + finishPauseSeconds);
        now = start + handOffSeconds;
    }
    return std::max(now, *std::max_element(freeAt.begin(), freeAt.end()));
}

// Seconds the mirror spent serving each path, from its request log after byte `from`.
std::vector<std::pair<std::string, double>> servedSeconds(const std::string& log, size_t from) {
    std::vector<std::pair<std::string, double>> served;
    std::istringstream lines(log.size() > from ? log.substr(from) : std::string());
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        Json::Value value;
        std::string errors;
        std::istringstream text(line);
        if (!Json::parseFromStream(builder, text, &value, &errors)) continue;
        served.emplace_back(value["path"].asString(),
                            (value["end_ms"].asInt64() - value["start_ms"].asInt64()) / 1000.0);
    }
    return served;
}

std::string makeFolder(const std::string& path) {
    mkdir(path.c_str(), 0755);
    return path;
}

// Counts the files of the expected size in `folder` among `names`.
int completeFiles(const std::string& folder, const std::vector<std::string>& names, uint64_t size) {
    int complete = 0;
    for (const std::string& name : names) {
        struct stat info;
        if (stat((folder + "/" + name).c_str(), &info) == 0 && static_cast<uint64_t>(info.st_size) == size)
            ++complete;
    }
    return complete;
}

// Child mode: the download machinery, fed as the ranked-date job feeds it, without a window.
int runTool(const std::string& packageUrl, const std::string& game, const std::string& idFile) {
    setEnvironment("VANTOR_PACKAGE_URL", packageUrl);
    createUiContext();
    gameFolder = game + "/";
    songsFolder = gameFolder + "Songs";
    if (!setCurrentDirectory(game + "/Songs")) return 3;
    selection.packageVariant = 0;
    prepareLibrary();
    std::istringstream ids(readText(idFile));
    int records = 0;
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        dispatchDownload(id, "Bench", titleOf(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10))));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++records;
    }
    while (freeSlotCount() != downloadSlotCount)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the last idle lines and tally
    const int handled = downloadTally.succeeded + downloadTally.skipped;
    std::fprintf(stderr, "succeeded %d skipped %d failed %d\n", downloadTally.succeeded.load(),
                 downloadTally.skipped.load(), downloadTally.failed.load());
    std::fflush(stderr);
    std::_Exit(handled == records && downloadTally.failed == 0 ? 0 : 1);
}

void printRow(const char* scenario, const char* program, const Measure& m, const Measure& curl,
              const std::string& check, const std::string& bound) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%-27s %-7s %8.2f %8.2f %8.1f   %6.2f %6.2f %6.2f   %-9s %s\n", scenario, program, m.wall,
                m.cpu, m.peakMb, ratio(m.wall, curl.wall), ratio(m.cpu, curl.cpu),
                ratio(m.peakMb, curl.peakMb), check.c_str(), bound.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::string(argv[1]) == "--run-tool") return runTool(argv[2], argv[3], argv[4]);

    std::string self = argv[0];
    std::string mirrorProgram = self.substr(0, self.find_last_of('/') + 1) + "vantor-mirror";
    std::string work = "/tmp/vantor-bench-" + std::to_string(getpid());
    std::vector<int> chosen;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--mirror" && i + 1 < argc)
            mirrorProgram = argv[++i];
        else if (option == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (option == "--scenario" && i + 1 < argc)
            chosen.push_back(std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: %s [--mirror PATH] [--work DIR] [--scenario 1|2|3]...\n", argv[0]);
            return 2;
        }
    }
    if (chosen.empty()) chosen = {1, 2, 3};
    if (self.find('/') == std::string::npos) self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) self.assign(resolved, static_cast<size_t>(length));
    makeFolder(work);

    std::printf("%-27s %-7s %8s %8s %8s   %6s %6s %6s   %-9s %s\n", "scenario", "program", "wall s", "CPU s",
                "peak MB", "wall", "CPU", "memory", "files", "design bound s");
    std::printf("%-27s %-7s %8s %8s %8s   %20s\n", "", "", "", "", "", "(ratios to curl)");
    int failures = 0;
    for (int number : chosen) {
        if (number < 1 || number > 3) continue;
        const Scenario& scenario = scenarios[number - 1];
        const std::string folder = makeFolder(work + "/scenario-" + std::to_string(number));
        Mirror mirror;
        if (!mirror.start(mirrorProgram, folder, scenario)) {
            std::fprintf(stderr, "cannot start the mirror %s (see %s/mirror.out)\n", mirrorProgram.c_str(),
                         folder.c_str());
            mirror.stop();
            return 1;
        }
        const std::string base = "http://127.0.0.1:" + std::to_string(mirror.port);
        const uint64_t size = mirrorPackageSize(scenario.firstId, 0, uint64_t(scenario.packageKb) * 1024);

        // What a general downloader has to fetch: the sets not present. Same URLs for everyone.
        std::string curlConfig, ariaInput, warmConfig, ids;
        std::vector<std::string> fetchedNames, toolNames;
        for (int i = 0; i < scenario.records; ++i) {
            const uint32_t id = scenario.firstId + i;
            ids += std::to_string(id) + "\n";
            if (isPresent(scenario, i)) continue;
            const std::string url = base + packagePathOf(id);
            fetchedNames.push_back(std::to_string(id) + ".osz");
            toolNames.push_back(packageFileOf(id));
            curlConfig += "url = \"" + url + "\"\noutput = \"" + std::to_string(id) + ".osz\"\n";
            ariaInput += url + "\n  out=" + std::to_string(id) + ".osz\n";
            warmConfig += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
        }
        writeText(folder + "/curl.config", curlConfig);
        writeText(folder + "/aria2.input", ariaInput);
        writeText(folder + "/warm.config", warmConfig);
        writeText(folder + "/ids.txt", ids);

        // The mirror builds a package on first use and keeps recent ones: build them before timing,
        // where they fit in its cache (throttled sets are slow anyway and are not warmed).
        if (!scenario.bytesPerSecond)
            runMeasured({"curl", "--parallel", "--parallel-max", "10", "-s", "-K", folder + "/warm.config"},
                        folder + "/warm.log");

        const std::string curlDir = makeFolder(folder + "/curl");
        const Measure curl = runMeasured({"curl", "--parallel", "--parallel-max", "10", "-s", "-S",
                                          "--output-dir", curlDir, "-K", folder + "/curl.config"},
                                         folder + "/curl.log");
        const int curlFiles = completeFiles(curlDir, fetchedNames, size);

        const std::string ariaDir = makeFolder(folder + "/aria2");
        const Measure aria =
            runMeasured({"aria2c", "-j10", "-x1", "-s1", "--file-allocation=none", "--allow-overwrite=true",
                         "--auto-file-renaming=false", "--console-log-level=error", "--summary-interval=0",
                         "--download-result=hide", "-d", ariaDir, "-i", folder + "/aria2.input"},
                        folder + "/aria2.log");
        const int ariaFiles = completeFiles(ariaDir, fetchedNames, size);

        const size_t logBeforeTool = readText(folder + "/requests.log").size();
        const std::string game = makeFolder(folder + "/game");
        const std::string songs = makeFolder(game + "/Songs");
        for (int i = 0; i < scenario.records; ++i)
            if (isPresent(scenario, i)) writeText(songs + "/" + packageFileOf(scenario.firstId + i), "");
        const Measure tool =
            runMeasured({self, "--run-tool", base, game, folder + "/ids.txt"}, folder + "/tool.log");
        const int toolFiles = completeFiles(songs, toolNames, size);
        mirror.stop();

        // The tool's own transfer times, as the mirror served them, fill the design's schedule.
        const int fetched = static_cast<int>(fetchedNames.size());
        std::vector<double> transfers(scenario.records, 0.0);
        std::vector<bool> present(scenario.records, false);
        const auto served = servedSeconds(readText(folder + "/requests.log"), logBeforeTool);
        double transferTotal = 0;
        for (int i = 0; i < scenario.records; ++i) {
            present[i] = isPresent(scenario, i);
            const std::string path = packagePathOf(scenario.firstId + i);
            for (const auto& request : served)
                if (request.first == path) transfers[i] += request.second;
            transferTotal += transfers[i];
        }
        char bound[64];
        std::snprintf(bound, sizeof bound, "%.2f (transfer %.3f s/set)", designBound(transfers, present),
                      transferTotal / std::max(fetched, 1));

        auto check = [fetched](int files, const Measure& m) {
            return std::to_string(files) + "/" + std::to_string(fetched) +
                   (m.ran && m.status == 0 ? "" : " !");
        };
        printRow(scenario.title, "tool", tool, curl, check(toolFiles, tool), bound);
        printRow("", "curl", curl, curl, check(curlFiles, curl), "");
        printRow("", "aria2c", aria, curl, check(ariaFiles, aria), "");
        if (toolFiles != fetched || curlFiles != fetched || ariaFiles != fetched || tool.status ||
            curl.status || aria.status) {
            ++failures;
            std::fprintf(stderr, "scenario %d did not fetch every file (marked !): logs in %s\n", number,
                         folder.c_str());
        } else {
            const std::string remove = "rm -rf '" + folder + "'";
            if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
        }
    }
    rmdir(work.c_str());
    return failures ? 1 : 0;
}
