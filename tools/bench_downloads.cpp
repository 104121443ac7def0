// Benchmark of the package downloads: the program's own download machinery (dispatchDownload and
// its workers, headless), `curl --parallel --parallel-max 10` and `aria2c -j10`, each run as a child
// process against the local mirror on the same URLs, with wall time, CPU time and peak memory; and
// against a mirror that limits packages per minute, how many 429 and 418 answers each one caused;
// and a long run of the tool alone with its memory, threads and open files sampled along the way.
// Three more rows, each run only when asked for: two limited mirrors at once against the sum of
// their limits, CPU per MB over HTTPS, and the bandwidth cap's throughput as the mirror saw it.
// Usage and the meaning of the figures: docs/benchmark.md. Linux only (the mirror is a Linux tool).
#include <dirent.h>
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
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <json/json.h>

#include "job/download_slots.h"
#include "job/job_state.h"
#include "local_mirror/package_bytes.h"
#include "platform/fs.h"
#include "platform/host_command.h"
#include "transfer/package_request.h"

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
    uint64_t bytesPerSecond;       // per connection; 0: unthrottled
    int presentEvery;              // every record but each presentEvery-th is present beforehand; 0: none
    int packagesPerMinute;         // the mirror's limit per client; 0: none
    bool toolOnly = false;         // the long run: the tool alone, its process sampled along the way
    int mirrors = 1;               // package mirrors the tool is given at once (each with the limit above)
    bool https = false;            // packages over HTTPS (the mirror's --https-packages)
    int64_t capBytesPerSecond = 0; // the tool's VANTOR_MAX_BYTES_PER_SECOND; 0: none
};

const Scenario scenarios[] = {
    {"200 sets x 1 MB", 100001, 200, 1024, 0, 0, 0},
    {"60 sets x 8 MB, 4 MB/s", 200001, 60, 8192, 4u << 20, 0, 0},
    {"2000 records, 90% present", 300001, 2000, 1024, 0, 10, 0},
    {"200 sets x 1 MB, 120/min", 100001, 200, 1024, 0, 0, 120},
    {"20000 sets x 8 KB, long run", 500001, 20000, 8, 0, 0, 0, true},
    {"240 sets x 1 MB, 2 x 60/min", 600001, 240, 1024, 0, 0, 60, false, 2},
    {"200 sets x 1 MB, HTTPS", 700001, 200, 1024, 0, 0, 0, false, 1, true},
    {"60 sets x 1 MB, cap 4 MiB/s", 800001, 60, 1024, 0, 0, 0, false, 1, false, 4 << 20},
};
constexpr int scenarioCount = static_cast<int>(sizeof scenarios / sizeof scenarios[0]);
// Run only when asked for: at 120 packages a minute each program needs a minute or more, the long
// run takes more than half an hour, and the rows after it measure one thing each (two limited
// mirrors take some four minutes).
constexpr int defaultScenarioCount = 3;

// A program that has not ended by then against the limiting mirror is stopped and counted as failed,
// so that a client stuck waiting shows up as a figure instead of a benchmark that never ends.
constexpr int limitedRunTimeoutSeconds = 1200;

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
    bool timedOut = false;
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

// `timeoutSeconds` > 0: the child is killed once it has run that long (polled every 10 ms);
// 0: waited for without a limit.
Measure runMeasured(const std::vector<std::string>& arguments, const std::string& logPath,
                    int timeoutSeconds = 0) {
    Measure measure;
    pid_t pid = 0;
    const Clock::time_point start = Clock::now();
    if (!spawnLogged(arguments, logPath, &pid)) return measure;
    int status = 0;
    struct rusage usage {};
    if (timeoutSeconds <= 0) {
        wait4(pid, &status, 0, &usage);
    } else {
        const Clock::time_point deadline = start + std::chrono::seconds(timeoutSeconds);
        while (wait4(pid, &status, WNOHANG, &usage) == 0) {
            if (Clock::now() >= deadline && !measure.timedOut) {
                measure.timedOut = true;
                kill(pid, SIGKILL);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    measure.wall = std::chrono::duration<double>(Clock::now() - start).count();
    measure.ran = true;
    measure.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    measure.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                  usage.ru_stime.tv_usec / 1e6;
    measure.peakMb = usage.ru_maxrss / 1024.0;
    return measure;
}

// One mirror per scenario (per program where it limits packages), our child, stopped by its
// process id. Its request log is `logName` in the folder.
struct Mirror {
    pid_t pid = 0;
    int port = 0;

    int httpsPort = 0; // the HTTPS package port, with scenario.https

    bool start(const std::string& program, const std::string& folder, const Scenario& scenario,
               const std::string& logName, const std::vector<std::string>& extraArguments = {}) {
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
        std::vector<std::string> arguments = {program,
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
                                              folder + "/" + logName};
        if (scenario.packagesPerMinute > 0) {
            arguments.push_back("--packages-per-minute");
            arguments.push_back(std::to_string(scenario.packagesPerMinute));
        }
        if (scenario.https) arguments.push_back("--https-packages");
        arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
        // A ports file left by an earlier mirror of the same folder must not be taken for ours.
        unlink((folder + "/ports.json").c_str());
        if (!spawnLogged(arguments, folder + "/mirror.out", &pid)) {
            pid = 0;
            return false;
        }
        for (int i = 0; i < 3000; ++i) {
            const std::string ports = readText(folder + "/ports.json");
            const size_t at = ports.find("\"http\":");
            if (at != std::string::npos) {
                port = std::atoi(ports.c_str() + at + 7);
                const size_t tls = ports.find("\"https_packages\":");
                if (tls != std::string::npos) httpsPort = std::atoi(ports.c_str() + tls + 17);
                return port > 0 && (!scenario.https || httpsPort > 0);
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

// The request log's lines after byte `from`, those that are JSON objects.
std::vector<Json::Value> logEntries(const std::string& log, size_t from) {
    std::vector<Json::Value> entries;
    std::istringstream lines(log.size() > from ? log.substr(from) : std::string());
    Json::CharReaderBuilder builder;
    for (std::string line; std::getline(lines, line);) {
        Json::Value value;
        std::string errors;
        std::istringstream text(line);
        if (Json::parseFromStream(builder, text, &value, &errors) && value.isObject())
            entries.push_back(value);
    }
    return entries;
}

// Seconds the mirror spent serving each path, from its request log after byte `from`.
std::vector<std::pair<std::string, double>> servedSeconds(const std::string& log, size_t from) {
    std::vector<std::pair<std::string, double>> served;
    for (const Json::Value& value : logEntries(log, from))
        served.emplace_back(value["path"].asString(),
                            (value["end_ms"].asInt64() - value["start_ms"].asInt64()) / 1000.0);
    return served;
}

// Package answers with HTTP status `status` in a request log.
int packageAnswers(const std::string& log, int status) {
    int count = 0;
    for (const Json::Value& value : logEntries(log, 0))
        if (value["server"].asString() != "https" && value["status"].asInt() == status) ++count;
    return count;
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

// The tool's own process at one moment of the long run, from /proc/self.
struct ProcessSample {
    int done = 0;         // sets succeeded, skipped or failed by then
    double seconds = 0;   // since the first set was handed on
    long residentKb = -1; // VmRSS
    long threads = -1;
    long openFiles = -1; // entries of /proc/self/fd
};

// The number after `key` on a line of /proc/self/status; -1 when it is not there.
long statusNumber(const std::string& status, const char* key) {
    const size_t at = status.find(key);
    if (at == std::string::npos) return -1;
    const char* begin = status.c_str() + at + std::strlen(key);
    char* end = nullptr;
    const long value = std::strtol(begin, &end, 10);
    return end != begin ? value : -1;
}

ProcessSample sampleProcess(int done, Clock::time_point since) {
    ProcessSample sample;
    sample.done = done;
    sample.seconds = std::chrono::duration<double>(Clock::now() - since).count();
    const std::string status = readText("/proc/self/status");
    sample.residentKb = statusNumber(status, "\nVmRSS:");
    sample.threads = statusNumber(status, "\nThreads:");
    if (DIR* folder = opendir("/proc/self/fd")) {
        long entries = 0;
        while (const dirent* entry = readdir(folder))
            if (entry->d_name[0] != '.') ++entries;
        closedir(folder);
        sample.openFiles = entries - 1; // the listing's own descriptor
    }
    return sample;
}

int setsDone() {
    const JobTally tally = jobTally();
    return tally.succeeded + tally.skipped + tally.failed;
}

// Child mode: the download machinery, fed as the ranked-date job feeds it, without a window. With
// `sampleFile` it samples its own process before the first set, once 100 sets, half of them and all
// but 100 are done, and after the last, and writes the samples there, one a line.
int runTool(const std::string& packageUrl, const std::string& game, const std::string& idFile,
            const std::string& sampleFile) {
    setEnvironment("VANTOR_PACKAGE_URL", packageUrl);
    JobRequest request;
    request.gameFolder = game + "/";
    request.songsFolder = game + "/Songs";
    if (pathKind(request.songsFolder) != PathKind::directory) return 3;
    // As the game page does: the slots name a set's package relative to the songs folder.
    if (!setCurrentDirectory(request.songsFolder)) return 3;
    prepareLibrary(request);
    const std::string idText = readText(idFile);
    const int total = static_cast<int>(std::count(idText.begin(), idText.end(), '\n'));
    // Between sets, where the job thread would be anyway: a sampler thread of its own would be
    // counted among the threads it samples.
    std::vector<int> marks;
    if (!sampleFile.empty() && total >= 300) marks = {100, total / 2, total - 100};
    std::vector<ProcessSample> samples;
    const Clock::time_point start = Clock::now();
    if (!sampleFile.empty()) samples.push_back(sampleProcess(0, start));
    auto sampleAtMark = [&] {
        const int done = setsDone();
        if (!samples.empty() && samples.size() - 1 < marks.size() && done >= marks[samples.size() - 1])
            samples.push_back(sampleProcess(done, start));
    };
    std::istringstream ids(idText);
    int records = 0;
    for (std::string id; std::getline(ids, id);) {
        if (id.empty()) continue;
        dispatchDownload(SetRecord{
            id, "Bench", titleOf(static_cast<uint32_t>(std::strtoul(id.c_str(), nullptr, 10))), ""});
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ++records;
        sampleAtMark();
    }
    while (freeSlotCount() != downloadSlotCount) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        sampleAtMark();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20)); // the last idle lines and tally
    if (!sampleFile.empty()) {
        samples.push_back(sampleProcess(setsDone(), start));
        std::string text;
        for (const ProcessSample& sample : samples) {
            char line[128];
            std::snprintf(line, sizeof line, "%d %.3f %ld %ld %ld\n", sample.done, sample.seconds,
                          sample.residentKb, sample.threads, sample.openFiles);
            text += line;
        }
        writeText(sampleFile, text);
    }
    const JobTally tally = jobTally();
    const int handled = tally.succeeded + tally.skipped;
    std::fprintf(stderr, "succeeded %d skipped %d failed %d\n", tally.succeeded, tally.skipped, tally.failed);
    std::fflush(stderr);
    std::_Exit(handled == records && tally.failed == 0 ? 0 : 1);
}

// One program's run and what the limiting mirror answered it.
struct ProgramRun {
    Measure measure;
    int files = 0;
    int tooManyRequests = 0; // 429 answers
    int banned = 0;          // 418 answers

    // CPU milliseconds per MiB of the package files it completed; 0 without any.
    double cpuPerMb(uint64_t fileSize) const {
        const double mb = static_cast<double>(files) * static_cast<double>(fileSize) / (1024.0 * 1024.0);
        return mb > 0 ? measure.cpu * 1000.0 / mb : 0.0;
    }
};

void printHeader() {
    std::printf("%-27s %-7s %8s %8s %8s %9s   %6s %6s %6s %6s   %-9s %s\n", "scenario", "program", "wall s",
                "CPU s", "peak MB", "CPU ms/MB", "wall", "CPU", "memory", "CPU/MB", "files",
                "design bound s");
    std::printf("%-27s %-7s %8s %8s %8s %9s   %27s\n", "", "", "", "", "", "", "(ratios to curl)");
}

// The long run: the tool's figures, then its process as sampled along the way (`samples`, as the
// child wrote them: sets done, seconds, VmRSS in KiB, threads, open descriptors, one sample a line).
void printLongRun(const Scenario& scenario, const ProgramRun& tool, const std::string& check,
                  const std::string& bound, const std::string& samples) {
    std::printf("long run, %d sets x %d KB: the tool alone, files %s\n", scenario.records, scenario.packageKb,
                check.c_str());
    std::printf("  wall %.2f s, CPU %.2f s, peak %.1f MB, CPU %.2f ms/MB; design bound %s\n",
                tool.measure.wall, tool.measure.cpu, tool.measure.peakMb,
                tool.cpuPerMb(mirrorPackageSize(scenario.firstId, 0, uint64_t(scenario.packageKb) * 1024)),
                bound.c_str());
    static const char* const labels[] = {"before the first set", "start", "middle", "end",
                                         "after the last set"};
    std::printf("  %-22s %9s %9s %9s %8s %9s\n", "sample", "sets done", "time s", "VmRSS MB", "threads",
                "open fds");
    std::istringstream lines(samples);
    size_t row = 0;
    double lastSeconds = 0;
    int lastDone = 0;
    for (std::string line; std::getline(lines, line); ++row) {
        int done = 0;
        double seconds = 0;
        long residentKb = 0, threads = 0, openFiles = 0;
        std::istringstream fields(line);
        if (!(fields >> done >> seconds >> residentKb >> threads >> openFiles)) continue;
        const bool labelled = row < sizeof labels / sizeof labels[0];
        std::printf("  %-22s %9d %9.2f %9.1f %8ld %9ld\n", labelled ? labels[row] : "", done, seconds,
                    residentKb / 1024.0, threads, openFiles);
        lastSeconds = seconds;
        lastDone = done;
    }
    if (row == 0)
        std::printf("  (no samples: see the tool's log)\n");
    else
        std::printf("  %d sets in %.2f s from the first hand-on to the last free slot: %.2f sets/s\n",
                    lastDone, lastSeconds, lastSeconds > 0 ? lastDone / lastSeconds : 0.0);
    std::fflush(stdout);
}

void printRow(const char* scenario, const char* program, const ProgramRun& run, const ProgramRun& curl,
              uint64_t fileSize, const std::string& check, const std::string& bound) {
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    const Measure& m = run.measure;
    std::printf("%-27s %-7s %8.2f %8.2f %8.1f %9.2f   %6.2f %6.2f %6.2f %6.2f   %-9s %s\n", scenario, program,
                m.wall, m.cpu, m.peakMb, run.cpuPerMb(fileSize), ratio(m.wall, curl.measure.wall),
                ratio(m.cpu, curl.measure.cpu), ratio(m.peakMb, curl.measure.peakMb),
                ratio(run.cpuPerMb(fileSize), curl.cpuPerMb(fileSize)), check.c_str(), bound.c_str());
    std::fflush(stdout);
}

// What a general downloader has to fetch at the mirror `base`: the sets not present, the same URLs
// for everyone, as a curl config, an aria2c input file and a curl config that only warms the cache.
void writeUrlLists(const std::string& folder, const std::string& base, const Scenario& scenario) {
    std::string curlConfig, ariaInput, warmConfig;
    for (int i = 0; i < scenario.records; ++i) {
        const uint32_t id = scenario.firstId + i;
        if (isPresent(scenario, i)) continue;
        const std::string url = base + packagePathOf(id);
        curlConfig += "url = \"" + url + "\"\noutput = \"" + std::to_string(id) + ".osz\"\n";
        ariaInput += url + "\n  out=" + std::to_string(id) + ".osz\n";
        warmConfig += "url = \"" + url + "\"\noutput = \"/dev/null\"\n";
    }
    writeText(folder + "/curl.config", curlConfig);
    writeText(folder + "/aria2.input", ariaInput);
    writeText(folder + "/warm.config", warmConfig);
}

// Against a limiting mirror curl and aria2c get the options that come closest to keeping the limit
// without being told it: curl retries a 429 after the Retry-After it names (curl 7.66 and later);
// aria2c retries only a 503 (--retry-wait), so a 429 is the end of its file.
std::vector<std::string> curlArguments(const std::string& folder, const std::string& outputDir,
                                       bool limited) {
    std::vector<std::string> arguments = {"curl", "--parallel", "--parallel-max", "10", "-s", "-S"};
    if (limited) arguments.insert(arguments.end(), {"--retry", "10"});
    arguments.insert(arguments.end(), {"--output-dir", outputDir, "-K", folder + "/curl.config"});
    return arguments;
}

std::vector<std::string> ariaArguments(const std::string& folder, const std::string& outputDir,
                                       bool limited) {
    std::vector<std::string> arguments = {"aria2c",
                                          "-j10",
                                          "-x1",
                                          "-s1",
                                          "--file-allocation=none",
                                          "--allow-overwrite=true",
                                          "--auto-file-renaming=false",
                                          "--console-log-level=error",
                                          "--summary-interval=0",
                                          "--download-result=hide"};
    if (limited) arguments.insert(arguments.end(), {"--max-tries=10", "--retry-wait=5"});
    arguments.insert(arguments.end(), {"-d", outputDir, "-i", folder + "/aria2.input"});
    return arguments;
}

// One package answer of a request log.
struct PackageAnswer {
    int64_t startMs = 0, endMs = 0;
    int status = 0;
    int64_t bytes = 0;
};

// The package answers of a request log after byte `from` (the list's "https" lines left out).
std::vector<PackageAnswer> packageAnswersOf(const std::string& log, size_t from = 0) {
    std::vector<PackageAnswer> answers;
    for (const Json::Value& value : logEntries(log, from))
        if (value["server"].asString() != "https")
            answers.push_back({value["start_ms"].asInt64(), value["end_ms"].asInt64(),
                               value["status"].asInt(), value["bytes"].asInt64()});
    return answers;
}

int countStatus(const std::vector<PackageAnswer>& answers, int status) {
    return static_cast<int>(std::count_if(answers.begin(), answers.end(),
                                          [status](const PackageAnswer& a) { return a.status == status; }));
}

// The time a limited run's delivered sets took at the pace it kept. A mirror's window opens with the
// first request after the last window ended, and its sets may all go at that start, so the end of
// the transfers would flatter any client: the time is taken from the first request (of any mirror)
// to the opening of the last window in which a mirror delivered a set, plus that whole window, the
// latest of the mirrors. Back-to-back windows from the start give the limits' own pace. 0 without
// any delivered set.
double pacedSeconds(const std::vector<std::vector<PackageAnswer>>& perMirror, double windowSeconds) {
    const int64_t windowMs = static_cast<int64_t>(windowSeconds * 1000.0);
    int64_t first = INT64_MAX, lastOpening = INT64_MIN;
    for (const auto& answers : perMirror)
        for (const PackageAnswer& answer : answers)
            first = std::min(first, answer.startMs);
    for (const auto& answers : perMirror) {
        std::vector<PackageAnswer> sorted = answers;
        std::sort(sorted.begin(), sorted.end(),
                  [](const PackageAnswer& a, const PackageAnswer& b) { return a.startMs < b.startMs; });
        int64_t opening = INT64_MIN;
        for (const PackageAnswer& answer : sorted) {
            if (opening == INT64_MIN || answer.startMs >= opening + windowMs) opening = answer.startMs;
            if (answer.status == 200) lastOpening = std::max(lastOpening, opening);
        }
    }
    return lastOpening == INT64_MIN ? 0.0 : (lastOpening - first) / 1000.0 + windowSeconds;
}

// Runs the tool's child with extra environment variables, set in this process only around the spawn.
Measure runToolChildWith(const std::vector<std::string>& arguments, const std::string& logPath,
                         const std::vector<std::pair<std::string, std::string>>& variables,
                         int timeoutSeconds) {
    for (const auto& variable : variables)
        setenv(variable.first.c_str(), variable.second.c_str(), 1);
    const Measure measure = runMeasured(arguments, logPath, timeoutSeconds);
    for (const auto& variable : variables)
        unsetenv(variable.first.c_str());
    return measure;
}

// What each of the three extra rows needs: its folder, ids, game and the expected files.
struct RowSetup {
    std::string folder, game, songs, idFile;
    std::vector<std::string> fetchedNames, toolNames;
    uint64_t size = 0;
};

RowSetup setUpRow(const Scenario& scenario, const std::string& folder) {
    RowSetup row;
    row.folder = folder;
    row.size = mirrorPackageSize(scenario.firstId, 0, uint64_t(scenario.packageKb) * 1024);
    std::string ids;
    for (int i = 0; i < scenario.records; ++i) {
        const uint32_t id = scenario.firstId + i;
        ids += std::to_string(id) + "\n";
        row.fetchedNames.push_back(std::to_string(id) + ".osz");
        row.toolNames.push_back(packageFileOf(id));
    }
    row.idFile = folder + "/ids.txt";
    writeText(row.idFile, ids);
    row.game = makeFolder(folder + "/game");
    row.songs = makeFolder(row.game + "/Songs");
    return row;
}

bool startMirrorIn(Mirror& mirror, const std::string& program, const std::string& folder,
                   const Scenario& scenario, const std::vector<std::string>& extraArguments = {}) {
    if (mirror.start(program, folder, scenario, "requests.log", extraArguments)) return true;
    std::fprintf(stderr, "cannot start the mirror %s (see %s/mirror.out)\n", program.c_str(), folder.c_str());
    mirror.stop();
    return false;
}

// Row (a): the tool against `scenario.mirrors` mirrors at once, each limiting packages per minute
// and sending what mirrors mostly send (X-Ratelimit-* headers, no Retry-After), beside curl against
// one such mirror that does send Retry-After (curl has no other way to keep the limit). The ideal is
// the sum of the limits. True when the tool fetched every file without a ban.
bool runSeveralMirrors(const Scenario& scenario, const std::string& folder, const std::string& self,
                       const std::string& mirrorProgram) {
    const RowSetup row = setUpRow(scenario, folder);
    const int fetched = static_cast<int>(row.fetchedNames.size());
    constexpr double windowSeconds = 60.0;
    const std::vector<std::string> mirrorShape = {"--rate-headers", "X-Ratelimit", "--no-retry-after"};

    std::vector<Mirror> mirrors(static_cast<size_t>(scenario.mirrors));
    std::string bases;
    for (size_t k = 0; k < mirrors.size(); ++k) {
        if (!startMirrorIn(mirrors[k], mirrorProgram, makeFolder(folder + "/mirror-" + std::to_string(k + 1)),
                           scenario, mirrorShape)) {
            for (Mirror& mirror : mirrors)
                mirror.stop();
            return false;
        }
        bases += (k ? " http://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(mirrors[k].port);
    }
    ProgramRun tool;
    tool.measure = runMeasured({self, "--run-tool", bases, row.game, row.idFile}, folder + "/tool.log",
                               limitedRunTimeoutSeconds);
    std::vector<PackageAnswer> toolAnswers;
    std::vector<std::vector<PackageAnswer>> toolPerMirror;
    std::string split;
    for (size_t k = 0; k < mirrors.size(); ++k) {
        mirrors[k].stop();
        const auto answers =
            packageAnswersOf(readText(folder + "/mirror-" + std::to_string(k + 1) + "/requests.log"));
        split += (k ? "+" : "") + std::to_string(countStatus(answers, 200));
        toolAnswers.insert(toolAnswers.end(), answers.begin(), answers.end());
        toolPerMirror.push_back(answers);
    }
    tool.files = completeFiles(row.songs, row.toolNames, row.size);

    Mirror single;
    const std::string curlFolder = makeFolder(folder + "/mirror-curl");
    if (!startMirrorIn(single, mirrorProgram, curlFolder, scenario)) return false;
    writeUrlLists(folder, "http://127.0.0.1:" + std::to_string(single.port), scenario);
    const std::string curlDir = makeFolder(folder + "/curl");
    ProgramRun curl;
    curl.measure =
        runMeasured(curlArguments(folder, curlDir, true), folder + "/curl.log", limitedRunTimeoutSeconds);
    single.stop();
    const auto curlAnswers = packageAnswersOf(readText(curlFolder + "/requests.log"));
    curl.files = completeFiles(curlDir, row.fetchedNames, row.size);

    const double ideal = scenario.mirrors * scenario.packagesPerMinute;
    std::printf("%s: ideal (the sum of the limits) %.0f sets a minute, %.1f s for the %d sets\n",
                scenario.title, ideal, fetched * 60.0 / ideal, fetched);
    std::printf("  %-26s %8s %8s %8s %8s %8s %-9s %5s %5s  %s\n", "program", "wall s", "paced s", "sets/min",
                "of ideal", "CPU s", "files", "429s", "418s", "sets per mirror");
    auto line = [&](const char* name, const ProgramRun& run, const std::vector<PackageAnswer>& answers,
                    const std::vector<std::vector<PackageAnswer>>& byMirror, const std::string& perMirror) {
        const double paced = pacedSeconds(byMirror, windowSeconds);
        const double perMinute = paced > 0 ? countStatus(answers, 200) * 60.0 / paced : 0.0;
        std::printf("  %-26s %8.2f %8.2f %8.1f %7.1f%% %8.2f %-9s %5d %5d  %s\n", name, run.measure.wall,
                    paced, perMinute, perMinute * 100.0 / ideal, run.measure.cpu,
                    (std::to_string(run.files) + "/" + std::to_string(fetched) +
                     (run.measure.ran && run.measure.status == 0 ? "" : " !"))
                        .c_str(),
                    countStatus(answers, 429), countStatus(answers, 418), perMirror.c_str());
        return perMinute;
    };
    const double toolPace = line(("tool, " + std::to_string(scenario.mirrors) + " mirrors").c_str(), tool,
                                 toolAnswers, toolPerMirror, split);
    line("curl --parallel, 1 mirror", curl, curlAnswers, {curlAnswers}, "");
    std::printf("  target: the tool at 95%% of the ideal or more: %s\n",
                toolPace >= 0.95 * ideal ? "met" : "missed");
    std::fflush(stdout);
    return tool.files == fetched && tool.measure.status == 0 && countStatus(toolAnswers, 418) == 0;
}

// Row (b): CPU per MB over HTTPS, the tool (its CA through VANTOR_CA_FILE) beside curl.
bool runHttps(const Scenario& scenario, const std::string& folder, const std::string& self,
              const std::string& mirrorProgram, bool* headerShown) {
    const RowSetup row = setUpRow(scenario, folder);
    const int fetched = static_cast<int>(row.fetchedNames.size());
    Mirror mirror;
    if (!startMirrorIn(mirror, mirrorProgram, folder, scenario)) return false;
    const std::string base = "https://127.0.0.1:" + std::to_string(mirror.httpsPort);
    const std::string caFile = folder + "/certs/ca.pem";
    writeUrlLists(folder, base, scenario);
    runMeasured({"curl", "--parallel", "--parallel-max", "10", "-s", "--cacert", caFile, "-K",
                 folder + "/warm.config"},
                folder + "/warm.log");
    const std::string curlDir = makeFolder(folder + "/curl");
    ProgramRun curl, tool;
    curl.measure = runMeasured({"curl", "--parallel", "--parallel-max", "10", "-s", "-S", "--cacert", caFile,
                                "--output-dir", curlDir, "-K", folder + "/curl.config"},
                               folder + "/curl.log");
    tool.measure = runToolChildWith({self, "--run-tool", base, row.game, row.idFile}, folder + "/tool.log",
                                    {{"VANTOR_CA_FILE", caFile}}, 0);
    mirror.stop();
    curl.files = completeFiles(curlDir, row.fetchedNames, row.size);
    tool.files = completeFiles(row.songs, row.toolNames, row.size);
    auto check = [fetched](const ProgramRun& run) {
        return std::to_string(run.files) + "/" + std::to_string(fetched) +
               (run.measure.ran && run.measure.status == 0 ? "" : " !");
    };
    const double ratio =
        curl.cpuPerMb(row.size) > 0 ? tool.cpuPerMb(row.size) / curl.cpuPerMb(row.size) : 0.0;
    if (!*headerShown) printHeader();
    *headerShown = true;
    printRow(scenario.title, "tool", tool, curl, row.size, check(tool),
             std::string("target CPU/MB <= 1.5: ") + (ratio > 0 && ratio <= 1.5 ? "met" : "missed"));
    printRow("", "curl", curl, curl, row.size, check(curl), "");
    return tool.files == fetched && tool.measure.status == 0 && curl.files == fetched;
}

// Row (c): the tool under VANTOR_MAX_BYTES_PER_SECOND; its throughput as the mirror's log shows it
// (body bytes over the span from the first request's start to the last answer's end), and how far
// ahead of the cap the finished transfers ever were, in packages.
bool runCapped(const Scenario& scenario, const std::string& folder, const std::string& self,
               const std::string& mirrorProgram) {
    const RowSetup row = setUpRow(scenario, folder);
    const int fetched = static_cast<int>(row.fetchedNames.size());
    Mirror mirror;
    // A small send buffer, so that a request's end in the log is when the tool took its last
    // bytes, not when the mirror queued them for the socket.
    if (!startMirrorIn(mirror, mirrorProgram, folder, scenario, {"--send-buffer", "16384"})) return false;
    const std::string base = "http://127.0.0.1:" + std::to_string(mirror.port);
    writeUrlLists(folder, base, scenario);
    runMeasured({"curl", "--parallel", "--parallel-max", "10", "-s", "-K", folder + "/warm.config"},
                folder + "/warm.log");
    const size_t logBefore = readText(folder + "/requests.log").size();
    ProgramRun tool;
    tool.measure =
        runToolChildWith({self, "--run-tool", base, row.game, row.idFile}, folder + "/tool.log",
                         {{"VANTOR_MAX_BYTES_PER_SECOND", std::to_string(scenario.capBytesPerSecond)}},
                         limitedRunTimeoutSeconds);
    mirror.stop();
    tool.files = completeFiles(row.songs, row.toolNames, row.size);

    std::vector<PackageAnswer> answers = packageAnswersOf(readText(folder + "/requests.log"), logBefore);
    std::sort(answers.begin(), answers.end(),
              [](const PackageAnswer& a, const PackageAnswer& b) { return a.endMs < b.endMs; });
    int64_t first = INT64_MAX, last = 0, total = 0;
    for (const PackageAnswer& answer : answers) {
        first = std::min(first, answer.startMs);
        last = std::max(last, answer.endMs);
    }
    const double cap = static_cast<double>(scenario.capBytesPerSecond);
    double aheadBytes = 0;
    for (const PackageAnswer& answer : answers) {
        total += answer.bytes;
        aheadBytes = std::max(aheadBytes, total - cap * (answer.endMs - first) / 1000.0);
    }
    const double span = answers.empty() ? 0.0 : (last - first) / 1000.0;
    const double rate = span > 0 ? total / span : 0.0;
    const double aheadPackages = aheadBytes / static_cast<double>(row.size);
    const bool met = rate >= 0.95 * cap && rate <= cap && aheadPackages <= 1.0;
    std::printf("%s: the tool alone, files %d/%d%s, wall %.2f s, CPU %.2f s\n", scenario.title, tool.files,
                fetched, tool.measure.ran && tool.measure.status == 0 ? "" : " !", tool.measure.wall,
                tool.measure.cpu);
    std::printf(
        "  mirror log: %.1f MB in %.2f s = %.3f MiB/s, %.1f%% of the cap; most ahead of the cap: %.2f "
        "packages\n",
        total / 1e6, span, rate / (1024.0 * 1024.0), cap > 0 ? rate * 100.0 / cap : 0.0, aheadPackages);
    std::printf("  target: 95%% to 100%% of the cap, never more than one package ahead: %s\n",
                met ? "met" : "missed");
    std::fflush(stdout);
    return tool.files == fetched && tool.measure.status == 0;
}

} // namespace

int main(int argc, char** argv) {
    if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--run-tool")
        return runTool(argv[2], argv[3], argv[4], argc == 6 ? argv[5] : "");

    std::string self = argv[0];
    std::string mirrorProgram = self.substr(0, self.find_last_of('/') + 1) + "vantor-mirror";
    std::string work = "/tmp/vantor-bench-" + std::to_string(getpid());
    std::vector<int> chosen;
    int longRunSets = 0; // 0: the long run's own 20,000
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (option == "--mirror" && i + 1 < argc)
            mirrorProgram = argv[++i];
        else if (option == "--work" && i + 1 < argc)
            work = argv[++i];
        else if (option == "--scenario" && i + 1 < argc)
            chosen.push_back(std::atoi(argv[++i]));
        else if (option == "--long-run-sets" && i + 1 < argc && std::atoi(argv[i + 1]) >= 300)
            longRunSets = std::atoi(argv[++i]);
        else {
            std::fprintf(stderr,
                         "usage: %s [--mirror PATH] [--work DIR] [--scenario 1..8]... [--long-run-sets N]\n",
                         argv[0]);
            return 2;
        }
    }
    if (chosen.empty())
        for (int number = 1; number <= defaultScenarioCount; ++number)
            chosen.push_back(number);
    if (self.find('/') == std::string::npos) self = "/proc/self/exe";
    char resolved[4096];
    const ssize_t length = readlink("/proc/self/exe", resolved, sizeof resolved - 1);
    if (length > 0) self.assign(resolved, static_cast<size_t>(length));
    makeFolder(work);

    bool headerShown = false;
    int failures = 0;
    for (int number : chosen) {
        if (number < 1 || number > scenarioCount) continue;
        Scenario scenario = scenarios[number - 1];
        if (scenario.toolOnly && longRunSets > 0) scenario.records = longRunSets;
        const bool limited = scenario.packagesPerMinute > 0;
        const std::string folder = makeFolder(work + "/scenario-" + std::to_string(number));
        if (scenario.mirrors > 1 || scenario.https || scenario.capBytesPerSecond > 0) {
            const bool done = scenario.mirrors > 1 ? runSeveralMirrors(scenario, folder, self, mirrorProgram)
                              : scenario.https ? runHttps(scenario, folder, self, mirrorProgram, &headerShown)
                                               : runCapped(scenario, folder, self, mirrorProgram);
            if (!done) {
                ++failures;
                std::fprintf(stderr,
                             "scenario %d: not every file arrived, or the tool was banned: logs in %s\n",
                             number, folder.c_str());
            } else {
                const std::string remove = "rm -rf '" + folder + "'";
                if (std::system(remove.c_str()) != 0)
                    std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
            }
            continue;
        }
        const uint64_t size = mirrorPackageSize(scenario.firstId, 0, uint64_t(scenario.packageKb) * 1024);

        std::string ids;
        std::vector<std::string> fetchedNames, toolNames;
        for (int i = 0; i < scenario.records; ++i) {
            const uint32_t id = scenario.firstId + i;
            ids += std::to_string(id) + "\n";
            if (isPresent(scenario, i)) continue;
            fetchedNames.push_back(std::to_string(id) + ".osz");
            toolNames.push_back(packageFileOf(id));
        }
        writeText(folder + "/ids.txt", ids);
        const std::string curlDir = makeFolder(folder + "/curl");
        const std::string ariaDir = makeFolder(folder + "/aria2");
        const std::string game = makeFolder(folder + "/game");
        const std::string songs = makeFolder(game + "/Songs");
        for (int i = 0; i < scenario.records; ++i)
            if (isPresent(scenario, i)) writeText(songs + "/" + packageFileOf(scenario.firstId + i), "");

        ProgramRun curl, aria, tool;
        auto runCurl = [&](const std::string&) {
            return runMeasured(curlArguments(folder, curlDir, limited), folder + "/curl.log",
                               limited ? limitedRunTimeoutSeconds : 0);
        };
        auto runAria = [&](const std::string&) {
            return runMeasured(ariaArguments(folder, ariaDir, limited), folder + "/aria2.log",
                               limited ? limitedRunTimeoutSeconds : 0);
        };
        const std::string sampleFile = folder + "/samples.txt";
        auto runToolChild = [&](const std::string& base) {
            std::vector<std::string> arguments = {self, "--run-tool", base, game, folder + "/ids.txt"};
            if (scenario.toolOnly) arguments.push_back(sampleFile);
            return runMeasured(arguments, folder + "/tool.log", limited ? limitedRunTimeoutSeconds : 0);
        };
        std::string bound;
        if (!limited) {
            Mirror mirror;
            if (!mirror.start(mirrorProgram, folder, scenario, "requests.log")) {
                std::fprintf(stderr, "cannot start the mirror %s (see %s/mirror.out)\n",
                             mirrorProgram.c_str(), folder.c_str());
                mirror.stop();
                return 1;
            }
            const std::string base = "http://127.0.0.1:" + std::to_string(mirror.port);
            writeUrlLists(folder, base, scenario);

            // The mirror builds a package on first use and keeps recent ones: build them before
            // timing, where they fit in its cache (throttled sets are slow anyway and are not warmed).
            if (!scenario.bytesPerSecond && !scenario.toolOnly)
                runMeasured(
                    {"curl", "--parallel", "--parallel-max", "10", "-s", "-K", folder + "/warm.config"},
                    folder + "/warm.log");

            if (!scenario.toolOnly) {
                curl.measure = runCurl(base);
                aria.measure = runAria(base);
            }
            const size_t logBeforeTool = readText(folder + "/requests.log").size();
            tool.measure = runToolChild(base);
            mirror.stop();

            // The tool's own transfer times, as the mirror served them, fill the design's schedule.
            const int fetched = static_cast<int>(fetchedNames.size());
            std::vector<double> transfers(scenario.records, 0.0);
            std::vector<bool> present(scenario.records, false);
            std::unordered_map<std::string, double> servedByPath;
            for (const auto& request : servedSeconds(readText(folder + "/requests.log"), logBeforeTool))
                servedByPath[request.first] += request.second;
            double transferTotal = 0;
            for (int i = 0; i < scenario.records; ++i) {
                present[i] = isPresent(scenario, i);
                const auto served = servedByPath.find(packagePathOf(scenario.firstId + i));
                if (served != servedByPath.end()) transfers[i] = served->second;
                transferTotal += transfers[i];
            }
            char text[64];
            std::snprintf(text, sizeof text, "%.2f (transfer %.3f s/set)", designBound(transfers, present),
                          transferTotal / std::max(fetched, 1));
            bound = text;
        } else {
            // The mirror counts requests per client address, and every program here is 127.0.0.1:
            // each gets a mirror of its own, with a fresh window and no ban. Nothing is warmed, as
            // warming would spend the window; the mirror builds each package as it is asked for.
            struct Entry {
                const char* name;
                ProgramRun* run;
                std::function<Measure(const std::string&)> start;
            };
            const Entry entries[] = {
                {"curl", &curl, runCurl}, {"aria2c", &aria, runAria}, {"tool", &tool, runToolChild}};
            for (const Entry& entry : entries) {
                const std::string logName = std::string("requests-") + entry.name + ".log";
                Mirror mirror;
                if (!mirror.start(mirrorProgram, folder, scenario, logName)) {
                    std::fprintf(stderr, "cannot start the mirror %s (see %s/mirror.out)\n",
                                 mirrorProgram.c_str(), folder.c_str());
                    mirror.stop();
                    return 1;
                }
                const std::string base = "http://127.0.0.1:" + std::to_string(mirror.port);
                writeUrlLists(folder, base, scenario);
                entry.run->measure = entry.start(base);
                mirror.stop();
                const std::string log = readText(folder + "/" + logName);
                entry.run->tooManyRequests = packageAnswers(log, 429);
                entry.run->banned = packageAnswers(log, 418);
            }
        }
        curl.files = completeFiles(curlDir, fetchedNames, size);
        aria.files = completeFiles(ariaDir, fetchedNames, size);
        tool.files = completeFiles(songs, toolNames, size);

        const int fetched = static_cast<int>(fetchedNames.size());
        auto check = [fetched](const ProgramRun& run) {
            return std::to_string(run.files) + "/" + std::to_string(fetched) +
                   (run.measure.ran && run.measure.status == 0 ? "" : " !");
        };
        auto answers = [limited](const ProgramRun& run, const std::string& otherwise) {
            return limited ? "429s " + std::to_string(run.tooManyRequests) + ", 418s " +
                                 std::to_string(run.banned) + (run.measure.timedOut ? ", timed out" : "")
                           : otherwise;
        };
        auto complete = [fetched](const ProgramRun& run) {
            return run.files == fetched && run.measure.ran && run.measure.status == 0 && run.banned == 0;
        };
        if (scenario.toolOnly) {
            printLongRun(scenario, tool, check(tool), bound, readText(sampleFile));
        } else {
            if (!headerShown) printHeader();
            headerShown = true;
            printRow(scenario.title, "tool", tool, curl, size, check(tool), answers(tool, bound));
            printRow("", "curl", curl, curl, size, check(curl), answers(curl, ""));
            printRow("", "aria2c", aria, curl, size, check(aria), answers(aria, ""));
        }

        // Against the limiting mirror only the tool's shortfall fails the benchmark: aria2c cannot
        // retry a 429 at all, and what curl and aria2c lose there is part of the figures.
        const bool failed = limited || scenario.toolOnly
                                ? !complete(tool)
                                : !(complete(tool) && complete(curl) && complete(aria));
        if (failed) ++failures;
        if (failed || (!scenario.toolOnly && !(complete(tool) && complete(curl) && complete(aria)))) {
            std::fprintf(
                stderr,
                "scenario %d: not every file arrived, or a program was banned (marked !): logs in %s\n",
                number, folder.c_str());
        } else {
            const std::string remove = "rm -rf '" + folder + "'";
            if (std::system(remove.c_str()) != 0) std::fprintf(stderr, "cannot remove %s\n", folder.c_str());
        }
    }
    rmdir(work.c_str());
    return failures ? 1 : 0;
}
