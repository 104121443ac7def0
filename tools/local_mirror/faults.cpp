/*
 * Reads the fault config and hands out its rules to requests. parseFaultConfig checks the whole
 * JSON text into package rules, which are keyed by set id or "*", and an ordered list of list
 * rules; parseRule checks each rule against the keys and fault words allowed for its side.
 * FaultBook::refresh reloads the file when its inode, modification time or size changes, and it
 * resets every use count when it does. pickPackage and pickList each call refresh first. Then,
 * under the same lock, they return the first rule that matches and has uses left, counting that
 * use.
 */
#include "local_mirror/faults.h"

#include "local_mirror/package_bytes.h"

#include <json/json.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Each fault word, its kind, and whether package rules, list rules or both may use it.
struct KindName {
    const char* name;
    FaultKind kind;
    bool forPackages;
    bool forList;
};
const KindName kindNames[] = {
    {"none", FaultKind::None, true, true},          {"status", FaultKind::Status, true, true},
    {"html", FaultKind::Html, true, true},          {"stall", FaultKind::Stall, true, true},
    {"reset", FaultKind::Reset, true, true},        {"short", FaultKind::Short, true, true},
    {"chunked", FaultKind::Chunked, true, false},   {"no_length", FaultKind::NoLength, true, false},
    {"redirect", FaultKind::Redirect, true, false}, {"redirect_loop", FaultKind::RedirectLoop, true, false},
    {"throttle", FaultKind::Throttle, true, false}, {"cut", FaultKind::Cut, false, true},
    {"error", FaultKind::Error, false, true},       {"empty", FaultKind::Empty, false, true},
    {"body", FaultKind::Body, false, true},
};

// An absent key leaves `out` as the caller set it, so that value is the default; a present value
// must be an integer within [low, high], so 1.5 or "3" fails.
bool readInt(const Json::Value& rule, const char* key, int64_t low, int64_t high, int64_t& out,
             std::string& error) {
    if (!rule.isMember(key)) return true;
    const Json::Value& value = rule[key];
    if (!value.isInt64() || value.asInt64() < low || value.asInt64() > high) {
        error = std::string("\"") + key + "\" must be a whole number from " + std::to_string(low) + " to " +
                std::to_string(high);
        return false;
    }
    out = value.asInt64();
    return true;
}

bool readText(const Json::Value& rule, const char* key, std::string& out, std::string& error) {
    if (!rule.isMember(key)) return true;
    if (!rule[key].isString()) {
        error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    out = rule[key].asString();
    return true;
}

// A bare integer is shorthand for a status fault: 503 gives kind Status with status 503, while 99
// or 600 is refused.
bool parseRule(const Json::Value& value, bool forPackages, FaultRule& rule, std::string& error) {
    if (value.isInt()) { // shorthand: a bare status
        rule.kind = FaultKind::Status;
        rule.name = "status";
        rule.status = value.asInt();
        if (rule.status < 100 || rule.status > 599) {
            error = "a status must be from 100 to 599";
            return false;
        }
        return true;
    }
    if (!value.isObject() || !value["fault"].isString()) {
        error = "a rule is an object with a \"fault\" word, or a bare status number";
        return false;
    }
    // The same set of keys is accepted on both sides, so "since" in a package rule passes this
    // check.
    static const char* const known[] = {
        "fault", "status",   "retry_after", "after_bytes", "seconds", "missing_bytes", "bytes_per_second",
        "to",    "location", "cut_bytes",   "message",     "body",    "content_type",  "times",
        "word",  "since",    "m",           "request",     "comment"};
    for (const std::string& key : value.getMemberNames()) {
        bool found = false;
        for (const char* name : known)
            found = found || key == name;
        if (!found) {
            error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    rule.name = value["fault"].asString();
    bool found = false;
    // The word must exist and be allowed on this side; "cut" in a package rule or "chunked" in a
    // list rule is refused.
    for (const KindName& kind : kindNames) {
        if (rule.name == kind.name && (forPackages ? kind.forPackages : kind.forList)) {
            rule.kind = kind.kind;
            found = true;
        }
    }
    if (!found) {
        error = "\"" + rule.name + "\" is not a " + (forPackages ? "package" : "list") + " fault";
        return false;
    }
    // Defaults when a key is absent: status 0 lets the answer choose, retryAfter -1 sends no
    // header, times -1 means no limit, request 0 matches any request, cut -1 marks no cut;
    // afterBytes and missing start from the rule's own defaults.
    int64_t status = 0, retryAfter = -1, afterBytes = static_cast<int64_t>(rule.afterBytes),
            missing = static_cast<int64_t>(rule.missingBytes), rate = 0, cut = -1, times = -1, request = 0;
    // Byte counts are capped at 2^40, which keeps them well inside int64_t and uint64_t.
    const int64_t big = int64_t(1) << 40;
    if (!readInt(value, "status", 100, 599, status, error) ||
        !readInt(value, "retry_after", 0, 86400, retryAfter, error) ||
        !readInt(value, "after_bytes", 0, big, afterBytes, error) ||
        !readInt(value, "missing_bytes", 1, big, missing, error) ||
        !readInt(value, "bytes_per_second", 1, big, rate, error) ||
        !readInt(value, "cut_bytes", 0, big, cut, error) ||
        !readInt(value, "times", 0, 1 << 30, times, error) ||
        !readInt(value, "request", 1, 1 << 30, request, error))
        return false;
    if (value.isMember("seconds")) {
        if (!value["seconds"].isNumeric() || value["seconds"].asDouble() < 0 ||
            value["seconds"].asDouble() > 86400) {
            error = "\"seconds\" must be a number from 0 to 86400";
            return false;
        }
        rule.seconds = value["seconds"].asDouble();
    }
    std::string word;
    if (!readText(value, "to", rule.to, error) || !readText(value, "location", rule.location, error) ||
        !readText(value, "message", rule.message, error) || !readText(value, "body", rule.body, error) ||
        !readText(value, "content_type", rule.contentType, error) || !readText(value, "word", word, error))
        return false;
    // Checked whether "to" was given or left at FaultRule's default.
    if (rule.to != "path" && rule.to != "port") {
        error = "\"to\" must be \"path\" or \"port\"";
        return false;
    }
    // These values go into response headers, so a line break in them is refused.
    if (rule.location.find_first_of("\r\n") != std::string::npos ||
        rule.contentType.find_first_of("\r\n") != std::string::npos) {
        error = "\"location\" and \"content_type\" must be one line";
        return false;
    }
    // "word" limits the rule to one package variant; mirrorVariantIndex gives a negative index for
    // any word it does not know.
    if (value.isMember("word")) {
        rule.variant = mirrorVariantIndex(word);
        if (rule.variant < 0) {
            error = "\"word\" must be full, novideo or mini";
            return false;
        }
    }
    // Each flag follows its key's presence. The values are compared as exact text with the
    // request's parameters, so "2014-03-01" does not match "2014-03-01 00:00:00". The string of an
    // absent key is stored but never compared.
    if (value.isMember("since") || value.isMember("m")) {
        rule.matchSince = value.isMember("since");
        rule.matchMode = value.isMember("m");
        if ((rule.matchSince && !value["since"].isString()) || (rule.matchMode && !value["m"].isString())) {
            error = "\"since\" and \"m\" are matched as strings";
            return false;
        }
        rule.since = value["since"].asString();
        rule.mode = value["m"].asString();
    }
    rule.status = static_cast<int>(status);
    rule.retryAfter = static_cast<int>(retryAfter);
    rule.afterBytes = static_cast<uint64_t>(afterBytes);
    rule.missingBytes = static_cast<uint64_t>(missing);
    rule.bytesPerSecond = static_cast<uint64_t>(rate);
    rule.cutBytes = cut;
    rule.times = static_cast<int>(times);
    rule.request = static_cast<int>(request);
    // Throttle needs a pace; rate is still 0 when bytes_per_second is absent.
    if (rule.kind == FaultKind::Throttle && rule.bytesPerSecond == 0) {
        error = "\"throttle\" needs \"bytes_per_second\"";
        return false;
    }
    return true;
}

} // namespace

// The config is reset first, so after a failure it may hold the rules parsed before the error;
// refresh throws such a result away.
bool parseFaultConfig(const std::string& text, FaultConfig& config, std::string& error) {
    config = FaultConfig();
    Json::CharReaderBuilder builder;
    // Comments are accepted in the file, alongside the "comment" keys.
    builder["allowComments"] = true;
    Json::Value root;
    std::string parseErrors;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (!reader->parse(text.data(), text.data() + text.size(), &root, &parseErrors)) {
        error = parseErrors;
        return false;
    }
    if (!root.isObject()) {
        error = "the fault config is an object with \"packages\" and \"list\"";
        return false;
    }
    for (const std::string& key : root.getMemberNames()) {
        if (key != "packages" && key != "list" && key != "comment") {
            error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    const Json::Value& packages = root["packages"];
    if (!packages.isNull() && !packages.isObject()) {
        error = "\"packages\" is an object keyed by set id or \"*\"";
        return false;
    }
    if (packages.isObject()) {
        for (const std::string& key : packages.getMemberNames()) {
            const Json::Value& entry = packages[key];
            std::vector<FaultRule>& rules = config.packages[key];
            // A package entry is one rule or an array of them. Its key is not checked as a number;
            // pickPackage only ever looks up a decimal set id or "*".
            const Json::ArrayIndex count = entry.isArray() ? entry.size() : 1;
            for (Json::ArrayIndex i = 0; i < count; ++i) {
                FaultRule rule;
                if (!parseRule(entry.isArray() ? entry[i] : entry, true, rule, error)) {
                    error = "packages." + key + ": " + error;
                    return false;
                }
                rules.push_back(rule);
            }
        }
    }
    const Json::Value& list = root["list"];
    if (!list.isNull() && !list.isArray()) {
        error = "\"list\" is an array of rules";
        return false;
    }
    // List rules keep the file's order, which is the order pickList tries them in.
    for (Json::ArrayIndex i = 0; list.isArray() && i < list.size(); ++i) {
        FaultRule rule;
        if (!parseRule(list[i], false, rule, error)) {
            error = "list[" + std::to_string(i) + "]: " + error;
            return false;
        }
        config.list.push_back(rule);
    }
    return true;
}

void FaultBook::refresh() {
    // With no path the book keeps whatever config it holds.
    if (path.empty()) return;
    // Stamp and text come from one open file, so a file replaced meanwhile is never read under the old
    // stamp. Writers replace the file by renaming a new one over it: the inode changes even within one
    // tick of the file system clock.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    // A missing or unreadable file has the stamp (false, 0, 0, 0), so deleting the file installs
    // an empty config once.
    const bool exists = fd >= 0 && ::fstat(fd, &info) == 0;
    const auto current =
        exists
            ? std::make_tuple(true, info.st_ino,
                              static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec,
                              static_cast<int64_t>(info.st_size))
            : std::make_tuple(false, ino_t(0), int64_t(0), int64_t(0));
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the comparison holds the lock, so reading the file does not block requests picking
        // rules.
        changed = current != stamp;
    }
    std::string text;
    if (changed && exists) {
        char buffer[16384];
        // Reads to end of file, retrying when interrupted; any other read error keeps the text
        // read so far, which then usually fails to parse.
        for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) != 0;) {
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) break;
            text.append(buffer, static_cast<size_t>(got));
        }
    }
    if (fd >= 0) ::close(fd);
    if (!changed) return;

    FaultConfig fresh;
    std::string error;
    // A file that fails to parse installs an empty config under its new stamp, so the same bad
    // file is not parsed again.
    if (exists && !parseFaultConfig(text, fresh, error)) {
        std::fprintf(stderr, "vantor-mirror: %s: %s; no faults until it is fixed\n", path.c_str(),
                     error.c_str());
        fresh = FaultConfig();
    }
    std::lock_guard<std::mutex> guard(lock);
    // Several requests may notice the same change at once: only the first installs it, so the
    // use counts of the new rules are not reset again after they have started counting.
    if (current == stamp) return;
    stamp = current;
    config = std::move(fresh);
    packageUses.clear();
    // listRequests restarts with the new rules, so a rule's "request" counts list requests since
    // the file last changed.
    listUses.assign(config.list.size(), 0);
    listRequests = 0;
}

// Rules for the exact set id are tried before those under "*"; a rule that is exhausted or for
// another variant falls through to the next one.
FaultRule FaultBook::pickPackage(uint32_t setId, int variant) {
    refresh();
    std::lock_guard<std::mutex> guard(lock);
    for (const std::string& key : {std::to_string(setId), std::string("*")}) {
        auto found = config.packages.find(key);
        if (found == config.packages.end()) continue;
        for (size_t i = 0; i < found->second.size(); ++i) {
            const FaultRule& rule = found->second[i];
            if (rule.variant >= 0 && rule.variant != variant) continue;
            // Uses are counted per (key, rule index, set id), so a "*" rule with times 1 fires
            // once for set 9990 and once more for 9991.
            int& uses = packageUses[std::make_tuple(key, i, setId)];
            if (rule.times >= 0 && uses >= rule.times) continue;
            ++uses;
            return rule;
        }
    }
    return FaultRule();
}

// Every list request is counted, faulted or not, so a rule with request 3 matches only the third
// list request since the config was installed.
FaultRule FaultBook::pickList(bool hasSince, const std::string& since, bool hasMode,
                              const std::string& mode) {
    refresh();
    std::lock_guard<std::mutex> guard(lock);
    ++listRequests;
    for (size_t i = 0; i < config.list.size(); ++i) {
        const FaultRule& rule = config.list[i];
        if (rule.matchSince && (!hasSince || since != rule.since)) continue;
        if (rule.matchMode && (!hasMode || mode != rule.mode)) continue;
        if (rule.request > 0 && rule.request != listRequests) continue;
        if (rule.times >= 0 && listUses[i] >= rule.times) continue;
        ++listUses[i];
        return rule;
    }
    return FaultRule();
}
