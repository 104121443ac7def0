// The local mirror (tools/vantor-mirror) as its users see it: list pages over HTTPS, zip packages over HTTP
// and the faults it injects, checked against the catalogue it writes and an independent zip reader. The
// mirror is a tool of the Linux build; where it was not built (the Windows build) these tests are skipped.

#include "tools/local_mirror/package_bytes.h"
#include "tools/local_mirror/rate_limit.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include "support/test_files.h"
#include <json/json.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sent as the referer header on every request `fetch` makes; the throttled-package log line is
// later checked to hold this exact text.
const char* const referer = "https://127.0.0.1/VantorMapsDownloader.exe";
// Must match the `--package-kb 16` given in SetUpTestSuite. The variant sizes are derived from it:
// `full` is 16384 bytes, variant 1 is 3/4 of that (12288) and variant 2 is 1/4 (4096).
constexpr uint64_t fullBytes = 16 * 1024; // --package-kb 16

std::string readFile(const fs::path& path) {
    return readTestFile(path.string());
}

void writeFile(const fs::path& path, const std::string& text) {
    // The text goes to a sibling `.tmp` file first and is then renamed over the target, so a
    // reader polling the target sees either the old content or the new content.
    const fs::path temporary = path.string() + ".tmp";
    {
        // The stream lives in its own block so it is flushed and closed before the rename;
        // renaming while it is still open could publish a file that is not fully written.
        std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
        file << text;
    }
    fs::rename(temporary, path); // a whole new file, so the mirror never reads half of one
}

// Parse errors are collected and then dropped, so a caller learns only true or false. `log()`
// relies on this to skip a line the mirror has not finished writing.
bool parseJson(const std::string& text, Json::Value& value) {
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    return reader->parse(text.data(), text.data() + text.size(), &value, &errors);
}

// Single quotes make a temporary path containing spaces or shell metacharacters reach `/bin/sh` as
// one word in the commands built by `start` and the tests.
std::string quoted(const fs::path& path) {
    return "'" + path.string() + "'";
}

// A query value as a client sends it: everything but the unreserved characters percent-encoded.
std::string percentEncoded(const std::string& text) {
    // Each byte outside the unreserved set becomes `%` followed by two upper-case hex digits, high
    // nibble first. For example, a space (0x20) becomes `%20`, so "a b" is sent as "a%20b".
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        // Testing on `unsigned char` keeps `std::isalnum` defined for UTF-8 bytes of 0x80 and
        // above. In the default C locale those bytes are encoded one by one.
        const unsigned char byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += hex[byte >> 4];
            out += hex[byte & 0xF];
        }
    }
    return out;
}

// Only A to Z are changed, so multi-byte UTF-8 names pass through untouched. The tests use this to
// query a name in a different letter case than the catalogue stores.
std::string lowerAscii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One mirror process, started in the background through the shell and stopped by its PID.
struct MirrorProcess {
    // The tests check whether this file exists to decide between skipping and running.
    fs::path exe = fs::path(VANTOR_BINARY_DIR) / "tools" / "vantor-mirror";
    // Shared by every run: made once, then reused (the mirror locks the folder while it checks it).
    fs::path certDir = fs::path(VANTOR_BINARY_DIR) / "mirror_test_certs";
    // Empty until `prepare` runs; `start` calls `prepare` itself when it is still empty.
    fs::path dir;
    // All zero until `start` reads them from the ports file. Port 0 on the command line lets the
    // system pick free ports, which the mirror then reports.
    int https = 0, http = 0, alt = 0;
    // Zero means no process to signal, so `stop` on an instance that never started, or was already
    // stopped, returns true at once.
    long pid = 0;
    std::string caFile;

    fs::path file(const char* name) const { return dir / name; }

    // Starts it on free ports with `options`; false (with the mirror's output in `why`) if it never listens.
    // A fresh working folder for its files.
    void prepare() {
        // Two draws are concatenated into the folder name so that concurrent runs, and several
        // instances in one run, are unlikely to share a folder. `create_directories` does not fail
        // if the folder already exists.
        std::random_device seed;
        dir = fs::temp_directory_path() /
              ("vantor_mirror_test_" + std::to_string(seed()) + std::to_string(seed()));
        fs::create_directories(dir);
    }

    // The trailing `&` puts the mirror in the background, so `system` returns as soon as the shell
    // has launched it. Its exit status reports on the shell, not on the mirror; whether the mirror
    // really started is judged from the ports file.
    bool start(const std::string& options, std::string& why) {
        if (dir.empty()) prepare();
        const std::string command = quoted(exe) + " --https-port 0 --http-port 0 --alt-port 0 --ports-file " +
                                    quoted(file("ports.json")) + " --cert-dir " + quoted(certDir) +
                                    " --log " + quoted(file("requests.log")) + " --faults " +
                                    quoted(file("faults.json")) + " " + options + " >" +
                                    quoted(file("output.txt")) + " 2>&1 &";
        // A non-zero result here means only that the shell could not run the line. A mirror that
        // exits at once is caught below, because it never writes `ports.json`.
        if (std::system(command.c_str()) != 0) {
            why = "cannot run " + command;
            return false;
        }
        Json::Value ports;
        // Polls for up to 1000 × 20 ms = 20 s. If the file never appears, parsing the empty read
        // fails and the mirror's own output is returned as the reason.
        for (int i = 0; i < 1000 && !fs::exists(file("ports.json")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (!parseJson(readFile(file("ports.json")), ports) || !ports.isObject()) {
            why = "the mirror did not start: " + readFile(file("output.txt"));
            return false;
        }
        // `asInt` on a missing key yields 0, so the final check rejects a ports file that lacks
        // any of the four numbers.
        https = ports["https"].asInt();
        http = ports["http"].asInt();
        alt = ports["alt_http"].asInt();
        pid = ports["pid"].asInt();
        caFile = ports["ca_file"].asString();
        return https > 0 && http > 0 && alt > 0 && pid > 0;
    }

    // SIGTERM by PID; a clean stop removes the ports file, so wait for that.
    bool stop() {
        // Stopping twice is harmless, because `pid` is reset below.
        if (pid <= 0) return true;
        const std::string command = "kill -TERM " + std::to_string(pid);
        const bool sent = std::system(command.c_str()) == 0;
        // Waits up to 20 s for the mirror to delete `ports.json` on its orderly exit. Success
        // needs both a delivered signal and a file that is gone.
        for (int i = 0; i < 1000 && fs::exists(file("ports.json")); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pid = 0;
        return sent && !fs::exists(file("ports.json"));
    }

    // The list and user-best calls go to the HTTPS port and need the test CA. Packages go to the
    // plain HTTP port and need no CA.
    std::string listUrl(const std::string& query) const {
        return "https://127.0.0.1:" + std::to_string(https) + "/ppy/get_beatmaps?" + query;
    }
    std::string userBestUrl(const std::string& query) const {
        return "https://127.0.0.1:" + std::to_string(https) + "/ppy/get_user_best?" + query;
    }
    std::string packageUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(http) + path;
    }

    // The log lines so far. A line is written just after its response went out, so a client can be done
    // before its line is there: wait until the log holds `path`.
    std::vector<Json::Value> log(const std::string& path) const {
        // Waits up to 500 × 20 ms = 10 s. It returns the whole log, not just the matching lines.
        // If `path` never shows up, it returns whatever the log holds, so the caller's own
        // expectations report the gap.
        for (int i = 0; i < 500; ++i) {
            const std::vector<Json::Value> lines = log();
            for (const Json::Value& line : lines)
                if (line["path"].asString() == path) return lines;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return log();
    }

    // The log once it holds at least `count` lines (or what it holds after a while).
    std::vector<Json::Value> log(size_t count) const {
        // Used where several requests must be logged but no single path marks the last one. After
        // about 10 s, a shorter log is returned as it is.
        std::vector<Json::Value> lines = log();
        for (int i = 0; i < 500 && lines.size() < count; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            lines = log();
        }
        return lines;
    }

    // A line that does not parse, such as a last line still being written, is dropped instead of
    // failing the read.
    std::vector<Json::Value> log() const {
        std::vector<Json::Value> lines;
        std::istringstream text(readFile(file("requests.log")));
        for (std::string line; std::getline(text, line);) {
            Json::Value value;
            if (parseJson(line, value)) lines.push_back(value);
        }
        return lines;
    }
};

// The package path as the tool builds it.
std::string packagePath(uint32_t setId, const char* word) {
    // Sets below 10000 use `/beatmaps/0/<id>/<word>`. Larger ids are split into id/10000 and a
    // four-digit, zero-padded id%10000. For example, 123456 becomes `/beatmaps/12/3456/full`, and
    // 100007 becomes `/beatmaps/10/0007/full`.
    char path[64];
    if (setId < 10000)
        std::snprintf(path, sizeof path, "/beatmaps/0/%u/%s", setId, word);
    else
        std::snprintf(path, sizeof path, "/beatmaps/%u/%04u/%s", setId / 10000, setId % 10000, word);
    return path;
}

// `code` is curl's transport result. `status` stays 0 when no response arrived. `contentLength` is
// -1 when the reply announced no length. `effectiveUrl` is the last URL reached after any
// redirects.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    curl_off_t contentLength = 0;
    std::string effectiveUrl;
};

// Serves as the write callback for both body and headers. Returning the full `size * count` tells
// curl every byte was taken; any other count would make curl abort the transfer.
size_t collect(char* data, size_t size, size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

struct FetchOptions {
    std::string caFile;
    // Any value above -2 turns redirect following on. curl reads -1 as "no limit"; the tests pass
    // 10 or 5.
    long maxRedirects = -2; // -2: do not follow
    // 0 leaves curl's low-speed check off. Otherwise the transfer is aborted with
    // CURLE_OPERATION_TIMEDOUT once it stays under 1000 bytes per second for this many seconds,
    // which is how the stall fault is detected without waiting it out.
    long lowSpeedSeconds = 0;
};

// Each call uses a fresh easy handle, so every request reaches the mirror on a new connection and
// the fault rules see each one separately. The info fields are read after `curl_easy_perform`. The
// header list is freed only after `curl_easy_cleanup`, because the handle refers to it until then.
Reply fetch(const std::string& url, const FetchOptions& options = FetchOptions()) {
    Reply reply;
    CURL* curl = curl_easy_init();
    // HTTP header names are case-insensitive, so the lower-case name is equivalent to `Referer`.
    curl_slist* headers = curl_slist_append(nullptr, (std::string("referer: ") + referer).c_str());
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L); // a guard against a hang, not a measurement
    // Stops curl from using signals for its timeouts, which matters when other threads may be
    // running in the test process.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // With no CA file, curl uses its default trust store, which does not know the mirror's test
    // CA. That is why every HTTPS call passes `caFile`, and the test of a bad CA gives a path that
    // does not exist.
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    if (options.maxRedirects > -2) {
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, options.maxRedirects);
    }
    if (options.lowSpeedSeconds) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1000L); // bytes per second
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, options.lowSpeedSeconds);
    }
    reply.code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.contentLength);
    char* effective = nullptr;
    // After redirects, this is the final URL; the redirect fault test compares it with the
    // alternate port's `/d/` path.
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (effective) reply.effectiveUrl = effective;
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return reply;
}

// An independent reader for what the mirror claims to serve: stored zip entries, checked byte by byte.
uint32_t bitwiseCrc32(const std::string& data) {
    // Computes the reflected CRC-32 that zip uses, bit by bit and with no table. The mask `0u -
    // (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial is
    // XORed in only then, without a branch.
    uint32_t crc = 0xFFFFFFFFu;
    for (unsigned char byte : data) {
        crc ^= byte;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Little-endian: bytes are taken from the highest offset down, so 50 4B 05 06 reads as 0x06054B50.
// `at()` throws `std::out_of_range` when an offset runs past the end of the data.
uint32_t le(const std::string& bytes, size_t at, int size) {
    uint32_t value = 0;
    for (int i = size - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(at + i));
    return value;
}

struct ZipEntry {
    std::string name;
    std::string data;
};

::testing::AssertionResult readZip(const std::string& zip, std::vector<ZipEntry>& entries) {
    entries.clear();
    // 22 bytes is the fixed end-of-central-directory record with no archive comment. The reader
    // expects that record to end the data exactly, so an archive carrying a comment is rejected.
    if (zip.size() < 22) return ::testing::AssertionFailure() << "too short for a zip archive";
    const size_t end = zip.size() - 22;
    if (le(zip, end, 4) != 0x06054b50) return ::testing::AssertionFailure() << "no end of central directory";
    // At offsets 10, 12 and 16 of the end record are the total entry count, the central
    // directory's size and its start offset.
    const uint32_t count = le(zip, end + 10, 2), centralSize = le(zip, end + 12, 4),
                   centralAt = le(zip, end + 16, 4);
    // Nothing may sit between the central directory and the end record.
    if (centralAt + centralSize != end) return ::testing::AssertionFailure() << "central directory misplaced";
    size_t at = centralAt;
    // Where the next local header must begin. It starts at 0 and then moves to just past each
    // entry's data, so gaps, overlaps or a reordered central directory all fail.
    size_t expectedLocal = 0;
    for (uint32_t i = 0; i < count; ++i) {
        if (le(zip, at, 4) != 0x02014b50) return ::testing::AssertionFailure() << "bad central header " << i;
        // Fields of the central header: method at 10, CRC at 16, compressed size at 20,
        // uncompressed size at 24, and name length at 28. Extra length is at 30, comment length at
        // 32, local header offset at 42, and the name begins at 46.
        const uint32_t method = le(zip, at + 10, 2), crc = le(zip, at + 16, 4), packed = le(zip, at + 20, 4),
                       size = le(zip, at + 24, 4), nameLength = le(zip, at + 28, 2);
        const uint32_t extra = le(zip, at + 30, 2), comment = le(zip, at + 32, 2),
                       local = le(zip, at + 42, 4);
        ZipEntry entry{zip.substr(at + 46, nameLength), std::string()};
        // Only method 0 (stored) with equal packed and plain sizes is accepted, because the data
        // is then compared byte for byte.
        if (method != 0 || packed != size)
            return ::testing::AssertionFailure() << entry.name << ": not stored";
        // The local header must repeat the central header's CRC (offset 14), size (offset 22) and
        // name (length at 26, text at 30).
        if (local != expectedLocal || le(zip, local, 4) != 0x04034b50 || le(zip, local + 14, 4) != crc ||
            le(zip, local + 22, 4) != size || zip.substr(local + 30, le(zip, local + 26, 2)) != entry.name)
            return ::testing::AssertionFailure() << entry.name << ": local header disagrees";
        // Data begins after the 30-byte local header, its name and its own extra field. That extra
        // field's length, at offset 28, may differ from the central one's.
        const size_t dataAt = local + 30 + le(zip, local + 26, 2) + le(zip, local + 28, 2);
        entry.data = zip.substr(dataAt, size);
        // `substr` returns fewer bytes when the data runs past the end, so a truncated entry fails
        // the size check before the CRC check.
        if (entry.data.size() != size || bitwiseCrc32(entry.data) != crc)
            return ::testing::AssertionFailure() << entry.name << ": CRC-32 mismatch";
        expectedLocal = dataAt + size;
        // Commented for: `at += 46 + nameLength + extra + comment;`.
        at += 46 + nameLength + extra + comment;
        entries.push_back(entry);
    }
    // The last entry's data must end exactly where the central directory begins.
    if (expectedLocal != centralAt)
        return ::testing::AssertionFailure() << "gap before the central directory";
    return ::testing::AssertionSuccess();
}

// Every test in this suite shares one mirror process, started once in SetUpTestSuite. The tests
// share its fault file and request log through the static members.
class MirrorTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        // Paired with `curl_global_cleanup` in TearDownTestSuite; it must run before any easy
        // handle is made.
        curl_global_init(CURL_GLOBAL_ALL);
        // The object is created even when the binary is missing, so SetUp and TearDownTestSuite
        // can always dereference `mirror`.
        mirror = new MirrorProcess();
        if (!fs::exists(mirror->exe)) return;
        std::string why;
        mirror->prepare();
        // Every test's expectations depend on these options. The catalogue count of 508 and the
        // field hash rest on seed 7 with 150 sets, and `fullBytes` rests on `--package-kb 16`.
        started = mirror->start("--seed 7 --sets 150 --page-size 40 --package-kb 16 --write-catalogue " +
                                    quoted(mirror->dir / "catalogue.json") + " --write-players " +
                                    quoted(mirror->dir / "players.json"),
                                why);
        startError = why;
        Json::Value root;
        // Records are kept in file order, which the catalogue test checks is oldest first.
        // `findSet` and the page walks depend on that order.
        if (started && parseJson(readFile(mirror->file("catalogue.json")), root))
            for (const Json::Value& record : root)
                catalogue.push_back(record);
        if (started) parseJson(readFile(mirror->file("players.json")), players);
    }
    static void TearDownTestSuite() {
        if (started) {
            EXPECT_TRUE(mirror->stop()) << "the mirror did not stop cleanly on SIGTERM";
        }
        std::error_code ignored;
        // VANTOR_KEEP_MIRROR_FILES keeps the mirror's folder (catalogue, log, output) for a look.
        if (!mirror->dir.empty() && !std::getenv("VANTOR_KEEP_MIRROR_FILES"))
            fs::remove_all(mirror->dir, ignored);
        delete mirror;
        curl_global_cleanup();
    }
    void SetUp() override {
        // Checked before the assertion on `started`, so a build without the mirror skips instead
        // of failing.
        if (!fs::exists(mirror->exe)) GTEST_SKIP() << "the local mirror is built on Linux only";
        ASSERT_TRUE(started) << startError;
        // More records than sets means at least one set has several difficulties; the package and
        // page tests need that.
        ASSERT_GT(catalogue.size(), 150u);
        // Each test starts with no fault rules, so a rule left by an earlier test, such as one
        // with unused `times`, cannot affect this one.
        setFaults("{}");
    }
    static void setFaults(const std::string& json) { writeFile(mirror->file("faults.json"), json); }

    // First available set matching `wanted`, read from the written catalogue.
    template <typename Pred> static uint32_t findSet(Pred wanted) {
        // The catalogue is oldest first, so this returns the earliest-approved matching available
        // set. It returns 0 when none matches, and callers assert against that.
        for (const Json::Value& record : catalogue) {
            const uint32_t id = static_cast<uint32_t>(std::stoul(record["beatmapset_id"].asString()));
            if (record["download_unavailable"].asString() == "0" && wanted(id)) return id;
        }
        return 0;
    }
    // Available long-form sets after the first `skip` of them (which other tests fetch).
    static std::vector<uint32_t> availableSets(size_t count, size_t skip) {
        std::vector<uint32_t> sets;
        for (const Json::Value& record : catalogue) {
            const uint32_t id = static_cast<uint32_t>(std::stoul(record["beatmapset_id"].asString()));
            // A set's difficulties are adjacent, so comparing with the last id kept drops repeats.
            // Collection stops at `count + skip` distinct ids. For example, `availableSets(10, 5)`
            // gathers 15 ids, and the erase below drops the first 5.
            if (record["download_unavailable"].asString() == "0" && id >= 10000 &&
                (sets.empty() || sets.back() != id) && sets.size() < count + skip)
                sets.push_back(id);
        }
        // `std::min` keeps the erase in range when fewer than `skip` sets were found.
        sets.erase(sets.begin(), sets.begin() + static_cast<std::ptrdiff_t>(std::min(skip, sets.size())));
        return sets;
    }

    static MirrorProcess* mirror;
    static bool started;
    static std::string startError;
    static std::vector<Json::Value> catalogue;
    static Json::Value players; // as --write-players wrote them
};
MirrorProcess* MirrorTest::mirror = nullptr;
bool MirrorTest::started = false;
std::string MirrorTest::startError;
std::vector<Json::Value> MirrorTest::catalogue;
Json::Value MirrorTest::players;

TEST_F(MirrorTest, CatalogueLooksLikeTheRealServiceOneRecordPerDifficulty) {
    // `nullKeys` gathers every key that is null in at least one record; the test later requires
    // `packs` and `diff_aim` among them.
    std::set<std::string> setsSeen, sharedTimes, nullKeys;
    std::map<std::string, std::set<std::string>> setsAt;
    std::string lastDate, lastSet, awkward;
    size_t unavailable = 0, longestTitle = 0;
    for (const Json::Value& record : catalogue) {
        for (const std::string& key : record.getMemberNames()) {
            ASSERT_TRUE(record[key].isString() || record[key].isNull()) << key;
            if (record[key].isNull()) nullKeys.insert(key);
        }
        const std::string set = record["beatmapset_id"].asString(), date = record["approved_date"].asString();
        // Dates have the fixed-width "YYYY-MM-DD hh:mm:ss" form, so plain string comparison orders
        // them in time.
        ASSERT_EQ(date.size(), 19u) << date;
        ASSERT_GE(date, lastDate) << "records must be oldest first";
        // A set's difficulties come together, each with the set's one ruleset and date.
        if (set != lastSet) {
            // Inserting into `setsSeen` fails only when a set id comes back after a different set
            // has appeared in between.
            EXPECT_TRUE(setsSeen.insert(set).second) << "set " << set << " appears in two runs";
        }
        setsAt[date].insert(set);
        // Commented for: `unavailable += record["download_unavailable"].asString() == "1";`.
        unavailable += record["download_unavailable"].asString() == "1";
        longestTitle = std::max(longestTitle, record["title"].asString().size());
        // Artist and title texts are joined so the checks below can find characters that are
        // awkward in file names, plus non-ASCII text, anywhere in the catalogue.
        awkward += record["artist"].asString() + record["title"].asString();
        lastDate = date;
        lastSet = set;
    }
    size_t records = 0;
    for (const std::string& set : setsSeen) {
        const uint32_t id = static_cast<uint32_t>(std::stoul(set));
        // `mirrorDifficultyCount` is the tool's own per-set count; the sum must equal the number
        // of catalogue records.
        records += mirrorDifficultyCount(id);
    }
    EXPECT_EQ(records, catalogue.size()) << "one record per difficulty";
    EXPECT_EQ(setsSeen.size(), 150u);
    EXPECT_GT(unavailable, 0u);
    EXPECT_GE(longestTitle, 300u);
    EXPECT_TRUE(nullKeys.count("packs") && nullKeys.count("diff_aim"));
    bool shared = false;
    // Commented for: `for (const auto& at : setsAt)`.
    for (const auto& at : setsAt)
        shared = shared || at.second.size() > 1;
    EXPECT_TRUE(shared) << "several sets should share one approved_date";
    for (const char* needle : {"/", "\\", ":", "*", "?", "\"", "<", ">", "|", ".", "晴天", "ななひら"})
        EXPECT_NE(awkward.find(needle), std::string::npos) << needle;
}

TEST_F(MirrorTest, ListPagesWalkTheCatalogueOldestFirstIncludingTheSinceDay) {
    const size_t pageSize = 40;
    // Each ruleset is walked on its own, starting before every record.
    for (const std::string mode : {"0", "1", "2", "3"}) {
        std::set<std::string> expectedIds, seenIds;
        for (const Json::Value& record : catalogue)
            if (record["mode"].asString() == mode) expectedIds.insert(record["beatmap_id"].asString());

        std::string since = "2014-01-01";
        int pages = 0;
        for (; pages < 100; ++pages) {
            const Reply reply = fetch(mirror->listUrl("since=" + since + "&m=" + mode), {mirror->caFile});
            ASSERT_EQ(reply.code, CURLE_OK) << curl_easy_strerror(reply.code);
            ASSERT_EQ(reply.status, 200);
            Json::Value page;
            ASSERT_TRUE(parseJson(reply.body, page) && page.isArray()) << reply.body.substr(0, 200);

            // The same page cut from the catalogue by hand: from midnight of the since day, this ruleset
            // only.
            std::vector<Json::Value> expected;
            for (const Json::Value& record : catalogue) {
                // The mirror lists from midnight of the `since` day, inclusive, so records earlier
                // on that day than the last page's record are counted again. That is why `seenIds`
                // is a set.
                if (record["approved_date"].asString() < since + " 00:00:00" ||
                    record["mode"].asString() != mode)
                    continue;
                // Commented for: `if (expected.size() < pageSize) expected.push_back(record);`.
                if (expected.size() < pageSize) expected.push_back(record);
            }
            ASSERT_EQ(page.size(), expected.size()) << "since " << since << " m " << mode;
            for (Json::ArrayIndex i = 0; i < page.size(); ++i) {
                ASSERT_EQ(page[i], expected[i]) << "since " << since << " m " << mode << " element " << i;
                seenIds.insert(page[i]["beatmap_id"].asString());
            }
            // A short page is the last one.
            if (page.size() < pageSize) break;
            // The next `since` is the date part of the page's last record. If 40 records of one
            // ruleset shared a single day, the walk would repeat that page; the 100-page cap and
            // the check below end such a walk.
            since =
                page[static_cast<Json::ArrayIndex>(pageSize - 1)]["approved_date"].asString().substr(0, 10);
        }
        EXPECT_LT(pages, 100);
        EXPECT_EQ(seenIds, expectedIds) << "m " << mode;
    }
    // Past the last record there is nothing: exactly "[]".
    const std::string last = catalogue.back()["approved_date"].asString().substr(0, 10);
    const int lastYear = std::stoi(last.substr(0, 4));
    const Reply after =
        fetch(mirror->listUrl("since=" + std::to_string(lastYear + 1) + "-01-01&m=0"), {mirror->caFile});
    EXPECT_EQ(after.status, 200);
    EXPECT_EQ(after.body, "[]");
}

TEST_F(MirrorTest, ListRejectsTheWrongCertificateAuthority) {
    // A CA file that does not exist gives curl nothing to verify against, so any result other than
    // CURLE_OK passes.
    const Reply reply =
        fetch(mirror->listUrl("since=2014-01-01&m=0"), {(mirror->dir / "missing.pem").string()});
    EXPECT_NE(reply.code, CURLE_OK);
    // The test CA's certificate names 127.0.0.1 and localhost.
    const Reply byName =
        fetch("https://localhost:" + std::to_string(mirror->https) + "/ppy/get_beatmaps?since=2014-01-01&m=0",
              {mirror->caFile});
    EXPECT_EQ(byName.code, CURLE_OK) << curl_easy_strerror(byName.code);
}

TEST_F(MirrorTest, PackagesAreZipArchivesOfOsuFilesSizedPerVariant) {
    // A set below 10000 exercises the short path form, and one at or above 10000 exercises the
    // long form.
    const uint32_t small = findSet([](uint32_t id) { return id < 10000; });
    const uint32_t large = findSet([](uint32_t id) { return id >= 10000; });
    ASSERT_NE(small, 0u);
    ASSERT_NE(large, 0u);
    for (const uint32_t setId : {small, large}) {
        size_t difficulties = 0;
        for (const Json::Value& record : catalogue)
            difficulties += record["beatmapset_id"].asString() == std::to_string(setId);
        // Starts above any size so the first variant passes the decreasing-size check.
        uint64_t previousSize = UINT64_MAX;
        // Variant sizes fall strictly: 16384, 12288 and 4096 bytes for `fullBytes` of 16 KiB.
        for (int variant = 0; variant < mirrorVariantCount; ++variant) {
            const Reply reply = fetch(mirror->packageUrl(packagePath(setId, mirrorVariantWord(variant))));
            SCOPED_TRACE(std::to_string(setId) + " " + mirrorVariantWord(variant));
            ASSERT_EQ(reply.code, CURLE_OK);
            ASSERT_EQ(reply.status, 200);
            EXPECT_EQ(reply.contentLength, static_cast<curl_off_t>(reply.body.size()));
            const uint64_t expectedSize = variant == 0   ? fullBytes
                                          : variant == 1 ? fullBytes * 3 / 4
                                                         : fullBytes / 4;
            EXPECT_EQ(reply.body.size(), expectedSize);
            EXPECT_LT(reply.body.size(), previousSize);
            previousSize = reply.body.size();
            // The served bytes must equal the tool's own generator for the same set, variant and
            // size.
            EXPECT_TRUE(reply.body == mirrorPackageBytes(setId, variant, fullBytes));

            std::vector<ZipEntry> entries;
            ASSERT_TRUE(readZip(reply.body, entries));
            ASSERT_EQ(entries.size(), difficulties);
            uint64_t content = 0;
            for (const ZipEntry& entry : entries) {
                EXPECT_EQ(entry.name.substr(entry.name.size() - 4), ".osu");
                EXPECT_EQ(entry.data.rfind("osu file format v14\r\n", 0), 0u) << entry.name;
                content += entry.data.size();
            }
            // The entries' texts must make up more than three quarters of the archive. For 16384
            // bytes, that means more than 12288 bytes of .osu text.
            EXPECT_GT(content, reply.body.size() * 3 / 4) << "the .osu texts carry the package's size";
        }
    }
    // The command line gives the same bytes without HTTP.
    const fs::path written = mirror->file("written.osz");
    // A separate run with the same seed, set count and package size must write exactly the bytes
    // the server sends for `novideo`.
    const std::string command = quoted(mirror->exe) +
                                " --seed 7 --sets 150 --package-kb 16 --write-package " +
                                std::to_string(large) + " novideo " + quoted(written);
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_TRUE(readFile(written) == fetch(mirror->packageUrl(packagePath(large, "novideo"))).body);
}

TEST_F(MirrorTest, PackagePathsOutsideTheTwoFormsAreNotFound) {
    const uint32_t small = findSet([](uint32_t id) { return id < 10000; });
    const uint32_t large = findSet([](uint32_t id) { return id >= 10000; });
    // The first set the catalogue marks as unavailable; its package must not be served, even
    // though the path is well formed.
    const uint32_t unavailable = [] {
        for (const Json::Value& record : catalogue)
            if (record["download_unavailable"].asString() == "1")
                return static_cast<uint32_t>(std::stoul(record["beatmapset_id"].asString()));
        return 0u;
    }();
    ASSERT_NE(unavailable, 0u);
    char padded[32];
    // `%05u` left-pads with zeros, so set 42 becomes "00042". Such a path names the right number
    // but must still be refused.
    std::snprintf(padded, sizeof padded, "%05u", small);
    const std::vector<std::string> paths = {
        "/beatmaps/0/" + std::to_string(large) + "/full", // long id in the short form
        "/beatmaps/" + std::to_string(large / 10000) + "/" +
            std::to_string(large % 10000 + 10000).substr(1, 3) + "/full", // three digits where four belong
        "/beatmaps/0/" + std::string(padded) + "/full",                   // leading zeros
        packagePath(small, "video"),
        packagePath(small, "Full"),
        packagePath(small, "full") + "/more",
        packagePath(unavailable, "full"),
        packagePath(2147483647u, "full"),
        "/beatmaps/0/0/full",
    };
    for (const std::string& path : paths) {
        const Reply reply = fetch(mirror->packageUrl(path));
        EXPECT_EQ(reply.status, 404) << path;
    }
    // A control: the same small set downloads on its correct path, so the 404s above come from the
    // path's shape.
    EXPECT_EQ(fetch(mirror->packageUrl(packagePath(small, "full"))).status, 200);
}

TEST_F(MirrorTest, PackageFaultsHappenAsConfiguredAndLimitedOnesClear) {
    // Skipping the first 5 long-id sets keeps these ten apart from sets other tests fetch.
    const std::vector<uint32_t> sets = availableSets(10, 5);
    ASSERT_EQ(sets.size(), 10u);
    const std::string id[10] = {std::to_string(sets[0]), std::to_string(sets[1]), std::to_string(sets[2]),
                                std::to_string(sets[3]), std::to_string(sets[4]), std::to_string(sets[5]),
                                std::to_string(sets[6]), std::to_string(sets[7]), std::to_string(sets[8]),
                                std::to_string(sets[9])};
    // One rule per set, keyed by set id. The rule for `id[7]` is a list: the `html` rule limited
    // to the word `mini`, then a bare 410. The log check below shows the bare 410 answering as a
    // `status` fault.
    setFaults("{\"packages\": {"
              "\"" +
              id[0] +
              "\": {\"fault\": \"status\", \"status\": 503, \"retry_after\": 7, \"times\": 2},"
              "\"" +
              id[1] +
              "\": {\"fault\": \"reset\", \"after_bytes\": 1000},"
              "\"" +
              id[2] +
              "\": {\"fault\": \"short\", \"missing_bytes\": 100},"
              "\"" +
              id[3] +
              "\": {\"fault\": \"chunked\"},"
              "\"" +
              id[4] +
              "\": {\"fault\": \"no_length\"},"
              "\"" +
              id[5] +
              "\": {\"fault\": \"redirect\", \"to\": \"port\"},"
              "\"" +
              id[6] +
              "\": {\"fault\": \"redirect_loop\"},"
              "\"" +
              id[7] +
              "\": [{\"fault\": \"html\", \"word\": \"mini\"}, 410],"
              "\"" +
              id[8] +
              "\": {\"fault\": \"stall\", \"after_bytes\": 500, \"seconds\": 30},"
              "\"" +
              id[9] + "\": {\"fault\": \"throttle\", \"bytes_per_second\": 32768}}}");
    // Commented for: `auto package = [&](int i, const char* word = "full") {`.
    auto package = [&](int i, const char* word = "full") {
        return mirrorPackageBytes(sets[i], mirrorVariantIndex(word), fullBytes);
    };
    auto url = [&](int i, const char* word = "full") {
        return mirror->packageUrl(packagePath(sets[i], word));
    };

    // Limited to two requests: then the set downloads, as a retry would find it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const Reply refused = fetch(url(0));
        EXPECT_EQ(refused.status, 503);
        EXPECT_NE(refused.headers.find("Retry-After: 7\r\n"), std::string::npos) << refused.headers;
    }
    const Reply third = fetch(url(0));
    EXPECT_EQ(third.status, 200);
    EXPECT_TRUE(third.body == package(0));

    // The connection is dropped after 1000 bytes. curl reports a receive error, and the body holds
    // exactly the package's first 1000 bytes.
    const Reply reset = fetch(url(1));
    EXPECT_EQ(reset.code, CURLE_RECV_ERROR) << curl_easy_strerror(reset.code);
    EXPECT_EQ(reset.body, package(1).substr(0, 1000));

    // The reply announces all 16384 bytes but sends 100 fewer before closing, which curl reports
    // as a partial file.
    const Reply shortBody = fetch(url(2));
    EXPECT_EQ(shortBody.code, CURLE_PARTIAL_FILE) << curl_easy_strerror(shortBody.code);
    EXPECT_EQ(shortBody.contentLength, static_cast<curl_off_t>(fullBytes));
    EXPECT_EQ(shortBody.body, package(2).substr(0, fullBytes - 100));

    for (int i : {3, 4}) { // chunked, then neither length nor chunking: the close ends the body
        const Reply unannounced = fetch(url(i));
        EXPECT_EQ(unannounced.code, CURLE_OK) << i;
        EXPECT_EQ(unannounced.contentLength, -1) << i;
        EXPECT_TRUE(unannounced.body == package(i)) << i;
    }

    // No CA is needed over plain HTTP, and up to 10 redirects are followed. The redirect leads to
    // the alternate port's `/d/<id>/<word>` path, which serves the same variant.
    const Reply moved = fetch(url(5, "novideo"), {"", 10});
    EXPECT_EQ(moved.code, CURLE_OK);
    EXPECT_EQ(moved.effectiveUrl,
              "http://127.0.0.1:" + std::to_string(mirror->alt) + "/d/" + id[5] + "/novideo");
    EXPECT_TRUE(moved.body == package(5, "novideo"));

    // A loop never reaches a final answer, so curl stops at the limit of 5.
    const Reply loop = fetch(url(6), {"", 5});
    EXPECT_EQ(loop.code, CURLE_TOO_MANY_REDIRECTS);

    const Reply html = fetch(url(7, "mini"));
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.body.rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(fetch(url(7, "full")).status, 410); // the word limits the first rule only

    // The stall pauses 30 s after 500 bytes. A 1 s low-speed limit aborts long before that and
    // before the 60 s overall timeout, leaving the first 500 bytes in the body.
    FetchOptions impatient;
    impatient.lowSpeedSeconds = 1;
    const Reply stalled = fetch(url(8), impatient);
    EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT) << curl_easy_strerror(stalled.code);
    EXPECT_EQ(stalled.body, package(8).substr(0, 500));

    // 16384 bytes at 32768 bytes per second take about 500 ms; the log check further down allows
    // 400 ms of that.
    const Reply slow = fetch(url(9));
    EXPECT_TRUE(slow.body == package(9));

    // The log has a line per request with the fault, status, body bytes and referer.
    // Lines come in the order responses finished, so group them by path and sort by arrival. A
    // stable sort: requests one after another can start within one millisecond, and their log
    // order is then their order.
    std::map<std::string, std::vector<Json::Value>> byPath;
    // Waits for the last request's path. Each `fetch` returned before the next one began, so
    // earlier requests' responses had already gone out.
    for (const Json::Value& line : mirror->log(packagePath(sets[9], "full")))
        byPath[line["path"].asString()].push_back(line);
    for (auto& lines : byPath)
        std::stable_sort(lines.second.begin(), lines.second.end(),
                         [](const Json::Value& a, const Json::Value& b) {
                             return a["start_ms"].asInt64() < b["start_ms"].asInt64();
                         });
    // Joins "status:fault:bytes" for each request to a path, in arrival order. A response without
    // a fault has an empty middle field, giving "200::16384".
    auto summary = [&](const std::string& path) {
        std::string text;
        for (const Json::Value& line : byPath[path])
            text += (text.empty() ? "" : " ") + line["status"].asString() + ":" + line["fault"].asString() +
                    ":" + line["bytes"].asString();
        return text;
    };
    // Two refusals, matching `times: 2`, then the whole 16384-byte package.
    EXPECT_EQ(summary(packagePath(sets[0], "full")), "503:status:193 503:status:193 200::16384");
    EXPECT_EQ(summary(packagePath(sets[1], "full")), "200:reset:1000");
    EXPECT_EQ(summary(packagePath(sets[5], "novideo")), "302:redirect:0");
    // 12288 is the `novideo` size (3/4 of 16384), served by the alternate listener that the next
    // line names.
    EXPECT_EQ(summary("/d/" + id[5] + "/novideo"), "200::12288");
    EXPECT_EQ(byPath["/d/" + id[5] + "/novideo"].at(0)["server"].asString(), "alt");
    EXPECT_EQ(summary(packagePath(sets[7], "full")), "410:status:139");
    ASSERT_EQ(byPath[packagePath(sets[9], "full")].size(), 1u);
    const Json::Value& throttled = byPath[packagePath(sets[9], "full")][0];
    EXPECT_EQ(throttled["fault"].asString(), "throttle");
    EXPECT_EQ(throttled["bytes"].asUInt64(), fullBytes);
    EXPECT_EQ(throttled["referer"].asString(), referer);
    // Half a second is the ideal time; the 400 ms floor leaves room for timer slack.
    EXPECT_GE(throttled["end_ms"].asInt64() - throttled["start_ms"].asInt64(), 400) << "16 KiB at 32 KiB/s";
}

TEST_F(MirrorTest, ListFaultsHappenAsConfigured) {
    // Each rule is chosen by its filters. The first refuses ruleset 1 twice with 500. The second
    // cuts replies for that `since` to 50 bytes. The third answers ruleset 2 with an error object,
    // and the fourth answers ruleset 3 with HTML.
    setFaults(R"({"list": [
        {"fault": "status", "status": 500, "m": "1", "times": 2},
        {"fault": "cut", "cut_bytes": 50, "since": "2014-01-10"},
        {"fault": "error", "m": "2"},
        {"fault": "html", "m": "3"}]})");
    for (int attempt = 0; attempt < 2; ++attempt)
        EXPECT_EQ(fetch(mirror->listUrl("since=2014-01-01&m=1"), {mirror->caFile}).status, 500);
    Json::Value value;
    const Reply cleared = fetch(mirror->listUrl("since=2014-01-01&m=1"), {mirror->caFile});
    EXPECT_EQ(cleared.status, 200);
    EXPECT_TRUE(parseJson(cleared.body, value) && value.isArray() && value.size() > 0);

    // The status is still 200, but the body is only the first 50 bytes of an array, so it no
    // longer parses.
    const Reply cut = fetch(mirror->listUrl("since=2014-01-10&m=0"), {mirror->caFile});
    EXPECT_EQ(cut.status, 200);
    EXPECT_EQ(cut.body.size(), 50u);
    EXPECT_EQ(cut.body[0], '[');
    EXPECT_FALSE(parseJson(cut.body, value));

    const Reply error = fetch(mirror->listUrl("since=2014-01-01&m=2"), {mirror->caFile});
    ASSERT_TRUE(parseJson(error.body, value));
    EXPECT_TRUE(value.isObject() && value["error"].isString()) << error.body;

    const Reply html = fetch(mirror->listUrl("since=2014-01-01&m=3"), {mirror->caFile});
    EXPECT_EQ(html.status, 200);
    EXPECT_EQ(html.body.rfind("<!DOCTYPE html>", 0), 0u);
}

// The beatmaps of one mapper, oldest first: what the catalogue holds under that name.
std::vector<Json::Value> mapperRecords(const std::vector<Json::Value>& records, const std::string& name,
                                       const std::string& mode = "") {
    // Keeps the catalogue's order, so the result is oldest first. An empty `mode` keeps every
    // ruleset.
    std::vector<Json::Value> own;
    for (const Json::Value& record : records)
        if (record["creator"].asString() == name && (mode.empty() || record["mode"].asString() == mode))
            own.push_back(record);
    return own;
}

// The mapper with the most records among those whose name a query must encode (a space and brackets).
std::string busiestAwkwardMapper(const std::vector<Json::Value>& records) {
    // Picks the name with a space and a '[' that has the most records. The comparison is strict,
    // so on a tie the name that sorts first in the map wins. It returns an empty string when no
    // name qualifies.
    std::map<std::string, size_t> count;
    for (const Json::Value& record : records)
        ++count[record["creator"].asString()];
    std::string best;
    for (const auto& entry : count)
        if (entry.first.find(' ') != std::string::npos && entry.first.find('[') != std::string::npos &&
            (best.empty() || entry.second > count[best]))
            best = entry.first;
    return best;
}

// Every record keeps the fields it had before each set got one consistent mapper: FNV-1a over
// "key=value\n" in key order, the creator fields left out, of the catalogue these options generated then.
// Other tests and the README's figures rest on those values. Each set has one mapper, each mapper one id.
TEST_F(MirrorTest, RecordsKeepTheirFieldsAndEachSetHasOneMapper) {
    // FNV-1a 64-bit: start from the offset basis, then for each byte XOR it in and multiply by the
    // FNV prime. Null fields hash as the text "null".
    uint64_t hash = 0xcbf29ce484222325ull;
    std::map<std::string, std::string> mapperOfSet, idOfName;
    for (const Json::Value& record : catalogue) {
        for (const std::string& key : record.getMemberNames()) {
            if (key == "creator" || key == "creator_id") continue;
            const std::string line =
                key + "=" + (record[key].isNull() ? "null" : record[key].asString()) + "\n";
            for (const unsigned char byte : line) {
                hash ^= byte;
                hash *= 0x100000001b3ull;
            }
        }
        const std::string name = record["creator"].asString(), id = record["creator_id"].asString();
        const std::string set = record["beatmapset_id"].asString();
        // `emplace` leaves an existing entry in place and returns it. Comparing that entry with
        // the current record checks that every record of a set agrees with the set's first record;
        // the same applies to name and id on the next line.
        EXPECT_EQ(mapperOfSet.emplace(set, name + "/" + id).first->second, name + "/" + id) << "set " << set;
        EXPECT_EQ(idOfName.emplace(name, id).first->second, id) << name;
    }
    EXPECT_EQ(catalogue.size(), 508u);
    EXPECT_EQ(hash, 0x265504f2f9daa6c6ull) << "a field other than the mapper's changed";

    std::set<std::string> ids;
    std::string names;
    for (const auto& entry : idOfName) {
        ids.insert(entry.second);
        names += entry.first;
    }
    // Every mapper has an id, so fewer distinct ids than names means two names share one.
    EXPECT_EQ(ids.size(), idOfName.size()) << "two mappers share an id";
    for (const char* needle : {" ", "[", "]", "_", "-"})
        EXPECT_NE(names.find(needle), std::string::npos) << "no mapper name with '" << needle << "'";

    // The default catalogue has a mapper of more than 100 records: several pages at --page-size 50.
    const fs::path written = mirror->file("default_catalogue.json");
    // With `--no-serve` and no seed or set options, the tool writes its default catalogue and
    // exits; a non-zero exit fails the test.
    ASSERT_EQ(std::system((quoted(mirror->exe) + " --no-serve --write-catalogue " + quoted(written)).c_str()),
              0);
    Json::Value defaults;
    ASSERT_TRUE(parseJson(readFile(written), defaults));
    std::map<std::string, size_t> perMapper;
    size_t most = 0;
    for (const Json::Value& record : defaults)
        most = std::max(most, ++perMapper[record["creator"].asString()]);
    EXPECT_GT(most, 100u);
}

// A client walks a mapper's beatmaps by date as it walks the ranked list: each page is the mapper's
// records from `since` on (by name in any letter case, or by id; with or without a type), and the walk
// brings every one of them.
TEST_F(MirrorTest, MapperPagesByNameOrIdWalkEveryOneOfTheMappersRecords) {
    const size_t pageSize = 40;
    const std::string name = busiestAwkwardMapper(catalogue);
    const std::vector<Json::Value> own = mapperRecords(catalogue, name);
    ASSERT_GT(own.size(), 2 * pageSize) << name << " should need several pages";
    // Id and ruleset come from the mapper's oldest record.
    const std::string id = own[0]["creator_id"].asString(), mode = own[0]["mode"].asString();
    // The four ways to name the mapper: the lower-cased name typed as a string, the name untyped,
    // the id typed as an id, and the id untyped.
    const std::string forms[] = {"u=" + percentEncoded(lowerAscii(name)) + "&type=string",
                                 "u=" + percentEncoded(name), "u=" + id + "&type=id", "u=" + id};
    // First every ruleset, then only the oldest record's one.
    for (const std::string& modeFilter : {std::string(), mode}) {
        const std::vector<Json::Value> wanted = mapperRecords(catalogue, name, modeFilter);
        std::set<std::string> wantedIds;
        for (const Json::Value& record : wanted)
            wantedIds.insert(record["beatmap_id"].asString());
        for (const std::string& form : forms) {
            std::string since;
            std::set<std::string> walked;
            int pages = 0;
            while (pages++ < 50) {
                const std::string query = form + (modeFilter.empty() ? "" : "&m=" + modeFilter) +
                                          (since.empty() ? "" : "&since=" + percentEncoded(since));
                SCOPED_TRACE(query);
                const Reply reply = fetch(mirror->listUrl(query), {mirror->caFile});
                ASSERT_EQ(reply.status, 200);
                Json::Value page;
                ASSERT_TRUE(parseJson(reply.body, page) && page.isArray());
                std::vector<Json::Value> expected;
                for (const Json::Value& record : wanted)
                    if (record["approved_date"].asString() >= since && expected.size() < pageSize)
                        expected.push_back(record);
                ASSERT_EQ(page.size(), expected.size());
                for (Json::ArrayIndex i = 0; i < page.size(); ++i) {
                    ASSERT_EQ(page[i], expected[i]) << "element " << i;
                    walked.insert(page[i]["beatmap_id"].asString());
                }
                if (page.size() < pageSize) break;
                since = page[page.size() - 1]["approved_date"].asString();
            }
            EXPECT_EQ(walked, wantedIds) << form << " m=" << modeFilter;
            if (modeFilter.empty()) {
                // More than 80 records at 39 new records per page need at least three pages.
                EXPECT_GE(pages, 3) << form;
            }
        }
    }

    // Anything but the name (letter case aside) or the id names nobody.
    const std::string nobody[] = {
        "u=" + percentEncoded(name + " "),
        "u=" + percentEncoded(name.substr(0, name.size() - 1)),
        "u=" + percentEncoded(name) + "&type=id",
        "u=" + id + "&type=string",
        "u=" + id + "0",
    };
    // A trailing space, a missing last character, the name typed as an id, the id typed as a
    // string, and the id with an extra 0 must each match nobody and give exactly "[]".
    for (const std::string& query : nobody)
        EXPECT_EQ(fetch(mirror->listUrl(query), {mirror->caFile}).body, "[]") << query;
}

// Some mirrors list a mapper's beatmaps from the start whatever the since: a client sees the same page
// again and must end its walk there. The ranked list keeps its since.
TEST_F(MirrorTest, IgnoreSinceForUsersRepeatsTheMappersFirstPage) {
    // A second mirror with its own ports and folder but the same seed, sets and page size, so its
    // records match the shared mirror's.
    MirrorProcess other;
    std::string why;
    ASSERT_TRUE(other.start("--seed 7 --sets 150 --page-size 40 --ignore-since-for-users", why)) << why;
    const std::vector<Json::Value> own = mapperRecords(catalogue, busiestAwkwardMapper(catalogue));
    ASSERT_GT(own.size(), 40u);
    const std::string user = "u=" + own[0]["creator_id"].asString();
    // The 41st record's date makes an honoured `since` give a different page than the mapper's
    // first.
    const std::string late = "&since=" + percentEncoded(own[40]["approved_date"].asString());

    const Reply ignoring = fetch(other.listUrl(user + late), {other.caFile});
    EXPECT_EQ(ignoring.status, 200);
    EXPECT_EQ(ignoring.body, fetch(mirror->listUrl(user), {mirror->caFile}).body) << "since ignored";
    EXPECT_NE(ignoring.body, fetch(mirror->listUrl(user + late), {mirror->caFile}).body)
        << "the usual mirror honours since";
    const std::string ranked = "m=0" + late;
    const Reply list = fetch(other.listUrl(ranked), {other.caFile});
    EXPECT_EQ(list.status, 200);
    EXPECT_EQ(list.body, fetch(mirror->listUrl(ranked), {mirror->caFile}).body)
        << "the ranked list keeps since";

    // This instance is not owned by the fixture, so it is stopped and its folder removed here.
    EXPECT_TRUE(other.stop());
    std::error_code ignored;
    fs::remove_all(other.dir, ignored);
}

TEST_F(MirrorTest, BeatmapByIdIsItsOneRecordOrNothing) {
    // Commented for: `const Json::Value& record = catalogue[catalogue.size() / 2];`.
    const Json::Value& record = catalogue[catalogue.size() / 2];
    const std::string id = record["beatmap_id"].asString(), mode = record["mode"].asString();
    // The next ruleset, wrapping around, so "3" becomes "0".
    const std::string otherMode = std::to_string((std::stoi(mode) + 1) % 4);
    // The first record whose mapper differs; its id must not match this beatmap.
    const std::string otherMapper = [&] {
        for (const Json::Value& item : catalogue)
            if (item["creator_id"] != record["creator_id"]) return item["creator_id"].asString();
        return std::string();
    }();
    struct Case {
        std::string query;
        bool found;
    };
    const Case cases[] = {
        {"b=" + id, true},
        {"b=" + id + "&m=" + mode, true},
        {"b=" + id + "&u=" + record["creator_id"].asString(), true},
        {"b=" + id + "&m=" + otherMode, false},
        {"b=" + id + "&u=" + otherMapper, false},
        {"b=" + std::to_string(std::stoull(id) + 1000000), false},
        {"b=abc", false},
    };
    // A hit must be exactly the one catalogue record, and a miss exactly "[]", both with status
    // 200.
    for (const Case& c : cases) {
        const Reply reply = fetch(mirror->listUrl(c.query), {mirror->caFile});
        EXPECT_EQ(reply.status, 200) << c.query;
        if (!c.found) {
            EXPECT_EQ(reply.body, "[]") << c.query;
            continue;
        }
        Json::Value page;
        ASSERT_TRUE(parseJson(reply.body, page)) << c.query;
        ASSERT_EQ(page.size(), 1u) << c.query;
        EXPECT_EQ(page[0], record) << c.query;
    }
}

// The players file promises what clients rely on; the endpoint serves exactly its lists.
TEST_F(MirrorTest, UserBestServesThePlayersListsHighestPpFirst) {
    ASSERT_TRUE(players.isArray());
    EXPECT_EQ(players.size(), 20u);
    // Commented for: `std::map<std::string, const Json::Value*> byBeatmap;`.
    std::map<std::string, const Json::Value*> byBeatmap;
    for (const Json::Value& record : catalogue)
        byBeatmap[record["beatmap_id"].asString()] = &record;
    const char* const keys[] = {"beatmap_id", "score",    "maxcombo",     "count50",
                                "count100",   "count300", "countmiss",    "countkatu",
                                "countgeki",  "perfect",  "enabled_mods", "user_id",
                                "date",       "rank",     "pp",           "replay_available"};
    size_t unknownBeatmaps = 0, sameSetTwice = 0;
    std::string names;
    for (const Json::Value& player : players) {
        names += player["name"].asString();
        for (const std::string mode : {"0", "1", "2", "3"}) {
            const Json::Value& best = player["best"][mode];
            SCOPED_TRACE(player["name"].asString() + " m=" + mode);
            EXPECT_LE(best.size(), 100u);
            std::set<std::string> beatmaps, sets;
            // Starts above any pp value. Comparing strictly also rejects two scores with equal pp.
            double previousPp = 1e9;
            for (const Json::Value& score : best) {
                for (const char* key : keys)
                    EXPECT_TRUE(score[key].isString()) << key;
                EXPECT_EQ(score["user_id"].asString(), player["id"].asString());
                EXPECT_EQ(score["date"].asString().size(), 19u);
                const double pp = std::stod(score["pp"].asString());
                EXPECT_LT(pp, previousPp) << "pp must fall strictly";
                previousPp = pp;
                const std::string beatmap = score["beatmap_id"].asString();
                EXPECT_TRUE(beatmaps.insert(beatmap).second) << "two scores on " << beatmap;
                const auto found = byBeatmap.find(beatmap);
                if (found == byBeatmap.end()) {
                    ++unknownBeatmaps;
                    continue;
                }
                EXPECT_EQ((*found->second)["mode"].asString(), mode) << beatmap;
                // Counts scores whose set already appeared earlier in the same player's list for
                // the same ruleset.
                sameSetTwice += !sets.insert((*found->second)["beatmapset_id"].asString()).second;
            }
        }
    }
    EXPECT_GT(unknownBeatmaps, 0u) << "some scores should be on beatmaps the catalogue lacks";
    EXPECT_GT(sameSetTwice, 0u) << "some lists should hold two difficulties of one set";
    for (const char* needle : {" ", "[", "]", "_", "-"})
        EXPECT_NE(names.find(needle), std::string::npos) << "no player name with '" << needle << "'";

    // A player whose name needs encoding and has capitals, with more scores than the default limit.
    const Json::Value* chosen = nullptr;
    for (const Json::Value& player : players) {
        const std::string name = player["name"].asString();
        // The name needs encoding (it has a space) and has capitals. Ruleset 1 needs more than 10
        // scores and ruleset 0 more than 20, so the default limit and an explicit smaller limit
        // both truncate.
        if (name.find(' ') != std::string::npos && name != lowerAscii(name) &&
            player["best"]["1"].size() > 10 && player["best"]["0"].size() > 20) {
            chosen = &player;
            break;
        }
    }
    ASSERT_NE(chosen, nullptr);
    const std::string name = (*chosen)["name"].asString(), id = (*chosen)["id"].asString();
    struct Case {
        std::string query;
        const char* mode;
        size_t count; // the first `count` scores of that ruleset
    };
    // Without `m`, ruleset 0 is served; without `limit`, 10 scores. A limit of 1000 returns at
    // most 100. Each case expects the first `count` scores of that list in order.
    const Case cases[] = {
        {"u=" + percentEncoded(name), "0", 10},
        {"u=" + percentEncoded(lowerAscii(name)) + "&type=string&m=1", "1", 10},
        {"u=" + id + "&type=id&m=0&limit=3", "0", 3},
        {"u=" + id + "&limit=1000", "0", std::min<size_t>(100, (*chosen)["best"]["0"].size())},
        {"u=" + percentEncoded(name) + "&m=1&limit=100", "1", (*chosen)["best"]["1"].size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const Reply reply = fetch(mirror->userBestUrl(c.query), {mirror->caFile});
        EXPECT_EQ(reply.status, 200);
        Json::Value page;
        ASSERT_TRUE(parseJson(reply.body, page) && page.isArray()) << reply.body.substr(0, 200);
        ASSERT_EQ(page.size(), c.count);
        for (Json::ArrayIndex i = 0; i < page.size(); ++i)
            EXPECT_EQ(page[i], (*chosen)["best"][c.mode][i]) << "score " << i;
    }

    // Nobody by that name or id: exactly "[]". An all-digit name is taken for an id unless typed.
    for (const std::string& query : {std::string("u=nobody"), "u=" + percentEncoded(name + "_"),
                                     "u=" + id + "1", "u=" + id + "&type=string"})
        EXPECT_EQ(fetch(mirror->userBestUrl(query), {mirror->caFile}).body, "[]") << query;
    for (const Json::Value& player : players) {
        const std::string digits = player["name"].asString();
        // Only all-digit names are tried. Untyped, they are taken as an id and must find nobody;
        // typed as strings, they must find the player's scores.
        if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
        EXPECT_EQ(fetch(mirror->userBestUrl("u=" + digits), {mirror->caFile}).body, "[]") << digits;
        Json::Value page;
        EXPECT_TRUE(
            parseJson(fetch(mirror->userBestUrl("u=" + digits + "&type=string"), {mirror->caFile}).body,
                      page) &&
            page.size() > 0)
            << digits;
    }
}

TEST_F(MirrorTest, NewListCallsRejectMalformedParameters) {
    struct Case {
        bool userBest;
        const char* query;
        const char* error;
    };
    // Each bad `type`, `m`, `since` or `limit` must be refused with 400 and exactly this JSON
    // error body.
    const Case cases[] = {
        {false, "u=Kiiro&type=name", "invalid type"},
        {false, "b=1&m=5", "invalid m"},
        {false, "u=Kiiro&since=2014-13-01", "invalid since"},
        {true, "u=Kiiro&type=user", "invalid type"},
        {true, "u=Kiiro&m=4", "invalid m"},
        {true, "u=Kiiro&limit=0", "invalid limit"},
        {true, "u=Kiiro&limit=ten", "invalid limit"},
    };
    for (const Case& c : cases) {
        const Reply reply =
            fetch(c.userBest ? mirror->userBestUrl(c.query) : mirror->listUrl(c.query), {mirror->caFile});
        EXPECT_EQ(reply.status, 400) << c.query;
        EXPECT_EQ(reply.body, std::string("{\"error\":\"") + c.error + "\"}") << c.query;
    }
}

// The new calls share the list's faults and log: a list rule takes them, and each line holds the raw query.
TEST_F(MirrorTest, NewListCallsMeetListFaultsAndAreLogged) {
    // The rule allows two refusals for ruleset 3. The first user-best call takes one and the
    // mapper list call takes the other, so the third call gets through.
    setFaults(R"({"list": [{"fault": "status", "status": 503, "m": "3", "times": 2}]})");
    const std::string name = players[0]["name"].asString();
    const std::string best = "u=" + percentEncoded(name) + "&m=3&limit=5";
    const std::string mapped = "u=" + catalogue[0]["creator_id"].asString() + "&m=3";
    EXPECT_EQ(fetch(mirror->userBestUrl(best), {mirror->caFile}).status, 503);
    EXPECT_EQ(fetch(mirror->listUrl(mapped), {mirror->caFile}).status, 503);
    const Reply cleared = fetch(mirror->userBestUrl(best), {mirror->caFile});
    EXPECT_EQ(cleared.status, 200);
    Json::Value page;
    // Commented for: `EXPECT_TRUE(parseJson(cleared.body, page) && page.size() == std::min(5u,
    // players[0]["best"]["3"].size()));`.
    EXPECT_TRUE(parseJson(cleared.body, page) && page.size() == std::min(5u, players[0]["best"]["3"].size()));

    std::vector<std::string> seen;
    // Waits for a user-best line, then keeps only this test's two queries. Sorting makes the
    // comparison independent of log order.
    for (const Json::Value& line : mirror->log("/ppy/get_user_best"))
        if (line["query"].asString() == best || line["query"].asString() == mapped)
            seen.push_back(line["path"].asString() + "?" + line["query"].asString() + " " +
                           line["status"].asString() + ":" + line["fault"].asString());
    std::sort(seen.begin(), seen.end());
    const std::vector<std::string> expected = {
        "/ppy/get_beatmaps?" + mapped + " 503:status",
        "/ppy/get_user_best?" + best + " 200:", "/ppy/get_user_best?" + best + " 503:status"};
    EXPECT_EQ(seen, expected);
}

// A hand-made catalogue file pins the day boundary: 23:59:59 belongs to its own day, 00:00:00 to the next.
TEST(MirrorCatalogueFile, SinceStartsAtMidnightAndModeFilters) {
    // A mirror of its own, outside the shared fixture. curl is set up only after the skip check,
    // so a skipped test leaves no init unpaired.
    MirrorProcess mirror;
    if (!fs::exists(mirror.exe)) GTEST_SKIP() << "the local mirror is built on Linux only";
    curl_global_init(CURL_GLOBAL_ALL);
    const fs::path source = fs::temp_directory_path() /
                            ("vantor_mirror_catalogue_" + std::to_string(std::random_device()()) + ".json");
    auto record = [](const char* set, const char* map, const char* mode, const char* date) {
        return std::string("{\"beatmapset_id\":\"") + set + "\",\"beatmap_id\":\"" + map + "\",\"mode\":\"" +
               mode + "\",\"approved_date\":\"" + date +
               "\",\"artist\":\"a\",\"title\":\"t\",\"download_unavailable\":\"0\"}";
    };
    // Deliberately out of order: the mirror lists by date.
    writeFile(source, "[" + record("5", "50", "0", "2014-03-03 00:00:01") + "," +
                          record("1", "10", "0", "2014-03-01 23:59:59") + "," +
                          record("2", "20", "0", "2014-03-02 00:00:00") + "," +
                          record("2", "21", "0", "2014-03-02 00:00:00") + "," +
                          record("3", "30", "1", "2014-03-02 12:00:00") + "," +
                          record("4", "40", "0", "2014-03-02 18:02:11") + "]");
    std::string why;
    // A page size of 3 makes page cuts visible with six records.
    ASSERT_TRUE(mirror.start("--page-size 3 --catalogue " + quoted(source), why)) << why;

    struct Case {
        const char* query;
        long status;
        const char* beatmapIds; // the page's "beatmap_id"s, or the exact body when it is not a list
    };
    // For `since=2014-03-02`, listing starts at 00:00:00 on that day. That includes 20 and 21 but
    // not 10 at 23:59:59 the day before, and the third slot goes to 40 before 50. Leaving out `m`
    // mixes rulesets (20 21 30). A month without its leading zero, or an impossible date, gives
    // 400.
    const Case cases[] = {
        {"since=2014-03-02&m=0", 200, "20 21 40"}, {"since=2014-03-01&m=0", 200, "10 20 21"},
        {"since=2014-03-03&m=0", 200, "50"},       {"since=2014-03-02&m=1", 200, "30"},
        {"since=2014-03-02", 200, "20 21 30"},     {"since=2014-03-04&m=0", 200, "[]"},
        {"since=2014-03-02&m=2", 200, "[]"},       {"since=2014-3-02&m=0", 400, ""},
        {"since=2014-02-30&m=0", 400, ""},         {"since=yesterday&m=0", 400, ""},
        {"since=2014-03-02&m=4", 400, ""},
    };
    for (const Case& c : cases) {
        const Reply reply = fetch(mirror.listUrl(c.query), {mirror.caFile});
        EXPECT_EQ(reply.status, c.status) << c.query;
        if (c.status != 200) continue;
        // An expected value starting with '[' is compared as the exact body rather than as a list
        // of ids.
        if (c.beatmapIds[0] == '[') {
            EXPECT_EQ(reply.body, c.beatmapIds) << c.query;
            continue;
        }
        Json::Value page;
        ASSERT_TRUE(parseJson(reply.body, page)) << c.query;
        std::string ids;
        for (const Json::Value& item : page)
            ids += (ids.empty() ? "" : " ") + item["beatmap_id"].asString();
        EXPECT_EQ(ids, c.beatmapIds) << c.query;
    }
    EXPECT_TRUE(mirror.stop());
    std::error_code ignored;
    fs::remove(source, ignored);
    fs::remove_all(mirror.dir, ignored);
    curl_global_cleanup();
}

// The limiter's decisions on a made-up clock, step by step: the grace and ban edges are exact here, where
// over HTTP they could only be reached by waiting.
TEST(MirrorRateLimiter, WindowsRefusalsGraceAndBansPerClient) {
    struct Step {
        int64_t atMs;
        const char* client;
        bool sent; // the client's first refusal has gone out, instead of a request
        RateVerdict verdict;
        uint32_t remaining;
        int64_t resetSeconds;
        bool firstRefusal;
    };
    const RateVerdict ok = RateVerdict::Allowed, limited = RateVerdict::Limited, banned = RateVerdict::Banned;
    struct Scenario {
        const char* name;
        RateLimitSettings settings;
        std::vector<Step> steps;
    };
    // By the steps below, these settings mean three requests per 10 s window, a 2000 ms grace
    // after a refusal is sent, and a 60 s ban. `resetSeconds` rounds up, so 9.9 s left reads as
    // 10.
    const RateLimitSettings three{3, 10000, 2000, 60000};
    // In the first scenario the refusal goes out at 1700, so 3700 is exactly the grace and 3701
    // starts a ban ending at 63701. At 10000 that leaves 53.7 s, shown as 54. Client b's window
    // runs from 1600 to 11600, so at 10000 it shows 2.
    const std::vector<Scenario> scenarios = {
        {"refusal, grace, ban that outlasts the window",
         three,
         {
             {0, "a", false, ok, 2, 10, false},
             {100, "a", false, ok, 1, 10, false}, // 9.9 s left, rounded up
             {1000, "a", false, ok, 0, 9, false},
             {1500, "a", false, limited, 0, 9, true},
             {1600, "a", false, limited, 0, 9, false}, // the refusal is still on its way: forgiven
             {1600, "b", false, ok, 2, 10, false},     // another client has its own window
             {1700, "a", true, ok, 0, 0, false},
             {3700, "a", false, limited, 0, 7, false}, // exactly the grace: still forgiven
             {3701, "a", false, banned, 0, 60, false},
             {10000, "a", false, banned, 0, 54, false}, // the window is over, the ban is not
             {10000, "b", false, ok, 1, 2, false},
             {11600, "b", false, ok, 2, 10, false}, // b's window ended: a fresh one
             {63700, "a", false, banned, 0, 1, false},
             {63701, "a", false, ok, 2, 10, false}, // the ban is over: a fresh window
         }},
        {"a client that waits gets a fresh allowance",
         three,
         {
             {0, "a", false, ok, 2, 10, false},
             {1, "a", false, ok, 1, 10, false},
             {2, "a", false, ok, 0, 10, false},
             {3, "a", false, limited, 0, 10, true},
             {4, "a", true, ok, 0, 0, false},
             {9999, "a", false, banned, 0, 60, false},
         }},
        {"the window ends before the grace",
         three,
         {
             {0, "a", false, ok, 2, 10, false},
             {1, "a", false, ok, 1, 10, false},
             {2, "a", false, ok, 0, 10, false},
             {9000, "a", false, limited, 0, 1, true},
             {9001, "a", true, ok, 0, 0, false},
             {10000, "a", false, ok, 2, 10, false},
             {10001, "a", false, ok, 1, 10, false},
         }},
        {"no grace: only what arrived before the refusal went out is forgiven",
         {1, 5000, 0, 1000},
         {
             {0, "a", false, ok, 0, 5, false},
             {10, "a", false, limited, 0, 5, true},
             {20, "a", false, limited, 0, 5, false},
             {30, "a", true, ok, 0, 0, false},
             {30, "a", false, limited, 0, 5, false},
             {31, "a", false, banned, 0, 1, false},
             {1031, "a", false, ok, 0, 5, false},
         }},
    };
    // A step with `sent` set only reports the refusal as delivered; every other step asks for a
    // decision and checks all its fields.
    for (const Scenario& scenario : scenarios) {
        RateLimiter limiter(scenario.settings);
        EXPECT_TRUE(limiter.enabled());
        for (const Step& step : scenario.steps) {
            SCOPED_TRACE(std::string(scenario.name) + ", " + step.client + " at " +
                         std::to_string(step.atMs));
            if (step.sent) {
                limiter.refusalSent(step.client, step.atMs);
                continue;
            }
            const RateDecision decision = limiter.decide(step.client, step.atMs);
            EXPECT_EQ(decision.verdict, step.verdict);
            EXPECT_EQ(decision.limit, scenario.settings.perWindow);
            EXPECT_EQ(decision.remaining, step.remaining);
            EXPECT_EQ(decision.resetSeconds, step.resetSeconds);
            EXPECT_EQ(decision.firstRefusal, step.firstRefusal);
        }
    }
    // Default settings turn the limiter off.
    EXPECT_FALSE(RateLimiter(RateLimitSettings()).enabled());
}

// A hand-made catalogue of sets 1 to `count`, one difficulty each, all available.
std::string smallCatalogue(int count) {
    // Set n has beatmap n*10 and the date 2014-03-n at noon. For example, set 7 has beatmap 70 on
    // "2014-03-07 12:00:00". The zero padding and single-month dates hold up to 31 sets, and the
    // fixture uses 20. `package_kb` 8 is why the limit test expects 8 KiB packages.
    std::string text = "[";
    for (int id = 1; id <= count; ++id)
        text += std::string(id > 1 ? "," : "") + "{\"beatmapset_id\":\"" + std::to_string(id) +
                "\",\"beatmap_id\":\"" + std::to_string(id * 10) +
                "\",\"mode\":\"0\",\"approved_date\":\"2014-03-" + (id < 10 ? "0" : "") + std::to_string(id) +
                " 12:00:00\",\"download_unavailable\":\"0\",\"package_kb\":8}";
    return text + "]";
}

// Matches the name case-sensitively and returns the first matching line's value, with leading
// spaces and the trailing CR or spaces removed. Returns an empty string when no line matches.
std::string header(const Reply& reply, const std::string& name) {
    std::istringstream lines(reply.headers);
    for (std::string line; std::getline(lines, line);) {
        if (line.size() > name.size() + 1 && line.compare(0, name.size(), name) == 0 &&
            line[name.size()] == ':') {
            std::string value = line.substr(name.size() + 1);
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of("\r ") + 1);
            return value;
        }
    }
    return "";
}

// Returns -1 for a missing header, so comparisons against expected counts fail visibly.
long headerNumber(const Reply& reply, const std::string& name) {
    const std::string value = header(reply, name);
    return value.empty() ? -1 : std::strtol(value.c_str(), nullptr, 10);
}

class MirrorLimitsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skips before curl is initialised and before `catalogueFile` is set, so TearDown, which
        // checks `catalogueFile`, does not clean up curl for a skipped test.
        if (!fs::exists(MirrorProcess().exe)) GTEST_SKIP() << "the local mirror is built on Linux only";
        curl_global_init(CURL_GLOBAL_ALL);
        catalogueFile = fs::temp_directory_path() /
                        ("vantor_mirror_limits_" + std::to_string(std::random_device()()) + ".json");
        writeFile(catalogueFile, smallCatalogue(sets));
    }
    void TearDown() override {
        std::error_code ignored;
        // Every instance is stopped, including one whose start failed; its `pid` of 0 makes `stop`
        // return true.
        for (MirrorProcess& mirror : mirrors) {
            EXPECT_TRUE(mirror.stop());
            if (!std::getenv("VANTOR_KEEP_MIRROR_FILES")) fs::remove_all(mirror.dir, ignored);
        }
        if (!catalogueFile.empty()) {
            fs::remove(catalogueFile, ignored);
            curl_global_cleanup();
        }
    }
    // Each instance in a folder of its own, with the ids it lacks in missing.txt there.
    MirrorProcess& start(const std::string& options) {
        // A deque keeps earlier elements in place as more are added, so the references that
        // `start` hands out stay valid.
        mirrors.emplace_back();
        MirrorProcess& mirror = mirrors.back();
        mirror.prepare();
        std::string why;
        // Commented for: `started = mirror.start("--catalogue " + quoted(catalogueFile) + "
        // --write-missing " +`.
        started = mirror.start("--catalogue " + quoted(catalogueFile) + " --write-missing " +
                                   quoted(mirror.file("missing.txt")) + " " + options,
                               why);
        EXPECT_TRUE(started) << why;
        return mirror;
    }

    static constexpr int sets = 20;
    fs::path catalogueFile;
    std::deque<MirrorProcess> mirrors;
    bool started = false;
};

TEST_F(MirrorLimitsTest, AllowanceThenRefusalsThenABanThatSticks) {
    // Three packages per 2 s window, with a 500 ms grace after a refusal.
    MirrorProcess& mirror = start("--packages-per-minute 3 --rate-window-seconds 2 --ban-grace-ms 500");
    ASSERT_TRUE(started);
    const std::string url = mirror.packageUrl(packagePath(1, "mini"));
    using Clock = std::chrono::steady_clock;

    // Each window allows three, with the count and the window's end in every answer, then refuses.
    Clock::time_point refusedAt;
    long retryAfter = 0;
    auto useAllowance = [&](const char* window) {
        SCOPED_TRACE(window);
        // Commented for: `for (long left = 2; left >= 0; --left) {`.
        for (long left = 2; left >= 0; --left) {
            const Reply reply = fetch(url);
            EXPECT_EQ(reply.status, 200);
            EXPECT_TRUE(reply.body == mirrorPackageBytes(1, mirrorVariantIndex("mini"), 8 * 1024));
            EXPECT_EQ(header(reply, "X-RateLimit-Limit"), "3");
            EXPECT_EQ(headerNumber(reply, "X-RateLimit-Remaining"), left);
            EXPECT_GE(headerNumber(reply, "X-RateLimit-Reset"), 1);
            EXPECT_LE(headerNumber(reply, "X-RateLimit-Reset"), 2);
        }
        const Reply refused = fetch(url);
        // Taken after the refusal has been received, so it is no earlier than the moment the
        // mirror sent it; waits measured from here fall on the safe side.
        refusedAt = Clock::now();
        EXPECT_EQ(refused.status, 429);
        retryAfter = headerNumber(refused, "Retry-After");
        EXPECT_GE(retryAfter, 1);
        EXPECT_LE(retryAfter, 2);
        EXPECT_EQ(headerNumber(refused, "X-RateLimit-Remaining"), 0);
        EXPECT_EQ(header(refused, "X-RateLimit-Limit"), "3");
        EXPECT_FALSE(refused.body.empty());
    };
    useAllowance("first window");
    // At once again, well within the grace: refused, not banned.
    const Reply again = fetch(url);
    EXPECT_EQ(again.status, 429);
    EXPECT_EQ(headerNumber(again, "X-RateLimit-Remaining"), 0);

    // Retry-After is rounded up, so after it the window is over and a fresh allowance begins.
    std::this_thread::sleep_until(refusedAt + std::chrono::seconds(retryAfter) +
                                  std::chrono::milliseconds(100));
    useAllowance("second window");

    // Past the grace but within the wait: banned, on the second package port too (one client), and
    // still after the window would have ended.
    std::this_thread::sleep_until(refusedAt + std::chrono::milliseconds(1000));
    const Reply banned = fetch(url);
    EXPECT_EQ(banned.status, 418);
    EXPECT_EQ(headerNumber(banned, "X-RateLimit-Remaining"), 0);
    EXPECT_GT(headerNumber(banned, "X-RateLimit-Reset"), 2) << "the ban outlasts the window";
    // The alternate port sees the same client address, so the ban applies there as well.
    EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(mirror.alt) + "/d/1/mini").status, 418);
    std::this_thread::sleep_until(refusedAt + std::chrono::seconds(retryAfter) +
                                  std::chrono::milliseconds(100));
    EXPECT_EQ(fetch(url).status, 418);
    EXPECT_EQ(fetch(url.substr(0, url.size() - 4) + "full").status, 418) << "the ban is not per set";

    // The list is not limited.
    EXPECT_EQ(fetch(mirror.listUrl("since=2014-01-01"), {mirror.caFile}).status, 200);

    // Every package request is logged, refusals and bans with their status and why.
    std::map<std::string, int> answers;
    // The log should hold 14 lines: 6 downloads, 3 refusals (two in the first window, one in the
    // second), 4 bans, and the one HTTPS list line that the filter leaves out.
    for (const Json::Value& line : mirror.log(14))
        if (line["server"].asString() != "https")
            ++answers[line["status"].asString() + ":" + line["fault"].asString()];
    const std::map<std::string, int> expected = {{"200:", 6}, {"429:rate_limit", 3}, {"418:banned", 4}};
    EXPECT_EQ(answers, expected);
}

// Two instances at once, each lacking its own share of the sets: those answer 404 on both package ports
// while the list still offers them, the rest download.
TEST_F(MirrorLimitsTest, MissingSetsAreTheListedOnesAndDependOnTheSeed) {
    std::vector<std::vector<uint32_t>> missing;
    for (const char* seed : {"1", "2"}) {
        // 25 percent of 20 sets is 5 missing sets per instance.
        const MirrorProcess& mirror = start(std::string("--missing-percent 25 --missing-seed ") + seed);
        ASSERT_TRUE(started);
        // Written before the mirror serves, so it is there once the ports file is.
        missing.emplace_back();
        std::istringstream ids(readFile(mirror.file("missing.txt")));
        for (std::string line; std::getline(ids, line);)
            missing.back().push_back(static_cast<uint32_t>(std::stoul(line)));
    }
    for (size_t i = 0; i < mirrors.size(); ++i) {
        SCOPED_TRACE("seed " + std::to_string(i + 1));
        const MirrorProcess& mirror = mirrors[i];
        EXPECT_EQ(missing[i].size(), size_t(sets / 4));
        for (uint32_t id = 1; id <= static_cast<uint32_t>(sets); ++id) {
            // Commented for: `const bool lacked = std::count(missing[i].begin(), missing[i].end(),
            // id) > 0;`.
            const bool lacked = std::count(missing[i].begin(), missing[i].end(), id) > 0;
            const Reply reply = fetch(mirror.packageUrl(packagePath(id, "mini")));
            EXPECT_EQ(reply.status, lacked ? 404 : 200) << "set " << id;
            if (lacked) {
                EXPECT_EQ(fetch("http://127.0.0.1:" + std::to_string(mirror.alt) + "/d/" +
                                std::to_string(id) + "/mini")
                              .status,
                          404)
                    << "set " << id;
            }
        }
        Json::Value page;
        ASSERT_TRUE(parseJson(fetch(mirror.listUrl("since=2014-01-01"), {mirror.caFile}).body, page));
        EXPECT_EQ(page.size(), Json::ArrayIndex(sets)) << "the list offers every set";
        size_t logged = 0;
        // The log should hold one package request per set, one alternate-port request per missing
        // set, and one list request. Each missing set should be logged twice as "404:missing".
        for (const Json::Value& line : mirror.log(size_t(sets + missing[i].size() + 1)))
            logged += line["status"].asInt() == 404 && line["fault"].asString() == "missing";
        EXPECT_EQ(logged, missing[i].size() * 2);
    }
    // Commented for: `EXPECT_NE(missing[0], missing[1]) << "another seed lacks other sets";`.
    EXPECT_NE(missing[0], missing[1]) << "another seed lacks other sets";
}

} // namespace
