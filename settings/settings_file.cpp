/*
 * Reads the tool's settings from a JSON file and then from VANTOR_ environment variables, checking
 * each value by its own rule; a failing value is dropped with one message line and the rest still
 * count. Table rows pair a file key with a variable and a member pointer into SettingsValues, so
 * readKey and applyEnvironment handle each kind in one loop. The environment overwrites the file,
 * so parseSettingsFile runs first. fileSettings reads the file once per run, currentSettings
 * reapplies the environment on each call, and printLines prints each message line at most once.
 */
#include "settings/settings_file.h"

#include <json/json.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

#include "platform/app_paths.h"
#include "platform/fs.h"
#include "platform/log.h"
#include "settings/json_text.h"
#include "settings/url_template.h"

namespace {

// 24 × 60 × 60 × 1000 = 86,400,000, the top of most millisecond ranges below.
constexpr int32_t longestMs = 86400000; // a day in milliseconds

// A whole-number setting: its file key, its environment variable, its range and where it goes.
struct NumberSetting {
    const char* key;
    const char* variable;
    int32_t low;
    int32_t high;
    // Member pointer: the readers store through values.*field, so one loop serves every row.
    std::optional<int32_t> SettingsValues::*field;
    bool nullUnsets; // the file's null says: no limit
};

// Ranges are inclusive and shared by the file and the environment: retryTries 0 or 21 is refused,
// and 1 to 20 is kept.
const NumberSetting numberSettings[] = {
    {"packagesPerMinute", "VANTOR_PACKAGES_PER_MINUTE", 1, 60000, &SettingsValues::packagesPerMinute, true},
    {"retryTries", "VANTOR_RETRY_TRIES", 1, 20, &SettingsValues::retryTries, false},
    {"retryWaitMs", "VANTOR_RETRY_WAIT_MS", 0, longestMs, &SettingsValues::retryWaitMs, false},
    {"retryMaxWaitMs", "VANTOR_RETRY_MAX_WAIT_MS", 0, longestMs, &SettingsValues::retryMaxWaitMs, false},
    {"connectTimeoutMs", "VANTOR_CONNECT_TIMEOUT_MS", 0, longestMs, &SettingsValues::connectTimeoutMs, false},
    {"stallBytesPerSecond", "VANTOR_STALL_BYTES_PER_SECOND", 0, longestMs,
     &SettingsValues::stallBytesPerSecond, false},
    {"stallSeconds", "VANTOR_STALL_SECONDS", 1, 86400, &SettingsValues::stallSeconds, false},
    {"maxRateLimitWaitMs", "VANTOR_RATE_LIMIT_MAX_WAIT_MS", 0, longestMs, &SettingsValues::maxRateLimitWaitMs,
     false},
    {"maxBytesPerSecond", "VANTOR_MAX_BYTES_PER_SECOND", 1024, INT32_MAX, &SettingsValues::maxBytesPerSecond,
     true},
    {"minFreeMegabytes", "VANTOR_MIN_FREE_MEGABYTES", 0, 16 * 1024 * 1024, &SettingsValues::minFreeMegabytes,
     false},
};

// A setting taken as the text it is (a path, a command).
struct TextSetting {
    const char* key;
    const char* variable;
    std::optional<std::string> SettingsValues::*field;
};

// Any string is taken, including an empty one from the file; the environment treats an empty value
// as unset.
const TextSetting textSettings[] = {
    {"caFile", "VANTOR_CA_FILE", &SettingsValues::caFile},
    {"lazerDataFolder", "VANTOR_LAZER_DATA_FOLDER", &SettingsValues::lazerDataFolder},
    {"lazerCommand", "VANTOR_LAZER_COMMAND", &SettingsValues::lazerCommand},
};

// Which schemes a URL setting takes (the referer's; the mirror lists have their own rules).
enum class UrlKind { httpsOnly, httpOrHttps };

// A list of mirror entries: plain bases or templates (settings/url_template.h).
struct UrlListSetting {
    const char* key;
    const char* variable;
    // Checks one entry and gives either the read URL or a problem worded for the file, which
    // variableProblem rewords for a variable.
    MirrorUrlRead (*read)(std::string_view entry);
    std::vector<std::string> SettingsValues::*field;
};

const UrlListSetting urlListSettings[] = {
    {"listUrls", "VANTOR_LIST_URL", readListUrl, &SettingsValues::listUrls},
    {"packageUrls", "VANTOR_PACKAGE_URL", readPackageUrl, &SettingsValues::packageUrls},
};

// The most bytes an API key may have; longer is no key but a pasted text.
constexpr size_t maxApiKeyBytes = 256;

// An API key goes into URLs percent-encoded, so any text will do, but not one with line breaks or
// other control characters (a paste gone wrong). The key itself is never named in a message.
bool isUsableApiKey(const std::string& key) {
    // Counted in bytes, so UTF-8 letters pass but reach the 256 limit sooner.
    if (key.empty() || key.size() > maxApiKeyBytes) return false;
    for (const char c : key) {
        const unsigned char byte = static_cast<unsigned char>(c);
        // 0x7f is DEL; everything below 0x20 covers tabs, line breaks and the other C0 controls.
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

const char* const apiKeyRule = "must be a text of 1 to 256 characters without control characters";

// An entry's problem to follow a variable's value: "is not an https:// URL" rather than "must be".
std::string variableProblem(const std::string& problem) {
    if (problem.compare(0, 8, "must be ") == 0) return "is not " + problem.substr(8);
    return problem;
}

// The OAuth application's id and secret: what the site hands out is printable ASCII. The secret's
// value never appears in a message, not even a rejected one (it may be the real secret, mistyped).
struct CredentialSetting {
    const char* key;
    const char* variable;
    bool secret;
    std::optional<std::string> SettingsValues::*field;
};

const CredentialSetting credentialSettings[] = {
    {"oauthClientId", "VANTOR_OAUTH_CLIENT_ID", false, &SettingsValues::oauthClientId},
    {"oauthClientSecret", "VANTOR_OAUTH_CLIENT_SECRET", true, &SettingsValues::oauthClientSecret},
};

constexpr size_t longestCredential = 256;
const char* const credentialRule = "1 to 256 printable ASCII characters without spaces";

bool isCredential(const std::string& text) {
    if (text.empty() || text.size() > longestCredential) return false;
    // Any byte above 0x7f is refused whether char is signed or not: as a negative value it fails
    // the first test, and as an unsigned one the second.
    for (const char c : text)
        if (c <= 0x20 || c >= 0x7f) return false;
    return true;
}

std::string rangeText(int32_t low, int32_t high) {
    // rangeText(1, 20) gives "a whole number from 1 to 20".
    return "a whole number from " + std::to_string(low) + " to " + std::to_string(high);
}

// The URL without trailing slashes when it is one of `kind`'s schemes with a host, and holds no
// spaces, control characters, query or fragment (paths are appended to it); else nullopt.
std::optional<std::string> checkedUrl(std::string url, UrlKind kind) {
    while (!url.empty() && url.back() == '/')
        url.pop_back();
    const size_t schemeLength = urlSchemeLength(url, kind == UrlKind::httpOrHttps);
    // A scheme length of 0 means the scheme is not one that kind allows. A URL that ends at the
    // scheme, or has a slash right after it, has no host.
    if (schemeLength == 0 || url.size() <= schemeLength || url[schemeLength] == '/') return std::nullopt;
    for (const char c : url) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '?' || c == '#') return std::nullopt;
    }
    return url;
}

// Plain digits in the range; strtol alone would also take spaces, signs and trailing text.
std::optional<int32_t> checkedDigits(const std::string& text, int32_t low, int32_t high) {
    // The first-character test refuses "+5", " 5" and "-1", which strtoll would take.
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const long long number = std::strtoll(text.c_str(), &end, 10);
    // errno catches overflow and *end catches trailing text such as "5x". The range is checked on
    // the long long before narrowing, so "99999999999" is refused rather than wrapped.
    if (errno != 0 || *end != '\0' || number < low || number > high) return std::nullopt;
    return static_cast<int32_t>(number);
}

// jsoncpp's messages span lines ("* Line 1, Column 18\n  Missing ','...\n"); a message here is
// one line: "Line 1, Column 18: Missing ','...".
std::string oneLine(const std::string& text) {
    std::string line;
    size_t start = 0;
    int parts = 0;
    while (start < text.size()) {
        // The last line may lack a newline, so it runs to the end of the text.
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string part = text.substr(start, end - start);
        start = end + 1;
        // Leading spaces and asterisks are cut, but only spaces are cut at the end. A line left
        // blank is skipped and does not count as a part.
        const size_t first = part.find_first_not_of(" \t\r*");
        const size_t last = part.find_last_not_of(" \t\r");
        if (first == std::string::npos) continue;
        part = part.substr(first, last - first + 1);
        line += parts == 0 ? "" : (parts == 1 ? ": " : " ");
        line += part;
        ++parts;
    }
    return line;
}

class FileReader {
  public:
    FileReader(const std::string& fileName, SettingsRead* read)
        : prefix_("settings: " + fileName + ": "), read_(read) {}

    void ignore(const std::string& what, const std::string& why) {
        // For example: settings: s.json: "retryTries" must be a whole number from 1 to 20;
        // ignored.
        read_->messages.push_back(prefix_ + what + " " + why + "; ignored");
    }

    void readNumber(const NumberSetting& setting, const Json::Value& value) {
        const std::string name = std::string("\"") + setting.key + "\"";
        // Only rows with nullUnsets take null, which stores no value (no limit). For the other
        // rows, null reaches the range test and is refused.
        if (setting.nullUnsets && value.isNull()) {
            read_->values.*setting.field = std::nullopt;
            return;
        }
        // isInt64 also takes 5.0 and refuses 5.5, 1e30, true and "5".
        if (!value.isInt64() || value.asInt64() < setting.low || value.asInt64() > setting.high) {
            ignore(name, "must be " + rangeText(setting.low, setting.high));
            return;
        }
        read_->values.*setting.field = static_cast<int32_t>(value.asInt64());
    }

    void readUrlList(const UrlListSetting& setting, const Json::Value& value) {
        const std::string name = std::string("\"") + setting.key + "\"";
        // A lone string counts as a one-entry list.
        if (value.isString()) {
            const MirrorUrlRead entry = setting.read(value.asString());
            if (entry.url)
                read_->values.*setting.field = {entry.url->entry};
            else
                ignore(name, entry.problem);
            return;
        }
        if (!value.isArray() || value.empty()) {
            // The reader's problem for an empty entry supplies the rule text, extended to admit an
            // array.
            ignore(name, setting.read("").problem + " or an array of them");
            return;
        }
        std::vector<std::string> urls;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
            const std::string entry = name + "[" + std::to_string(i) + "]";
            const Json::Value& element = value[i];
            // A non-string element is read as "" so it is refused with the same rule text.
            const MirrorUrlRead read = setting.read(element.isString() ? element.asString() : "");
            if (!read.url)
                ignore(entry, read.problem);
            else if (std::find(urls.begin(), urls.end(), read.url->entry) != urls.end())
                ignore(entry, "repeats an earlier entry");
            else
                urls.push_back(read.url->entry);
        }
        // Only a list with at least one good entry replaces the value; if every entry is bad, the
        // field is left as it was.
        if (!urls.empty()) read_->values.*setting.field = urls;
    }

    void readCredential(const CredentialSetting& setting, const Json::Value& value) {
        const std::string name = std::string("\"") + setting.key + "\"";
        std::string text;
        if (value.isString())
            text = value.asString();
        else if (!setting.secret && value.isUInt64())
            text = value.asString(); // ids are numbers, and a player may write one as such
        else {
            // The value itself is never quoted in these messages, which keeps the secret out of
            // the log.
            ignore(name, setting.secret ? "must be a string" : "must be a string or a whole number");
            return;
        }
        // Also covers an id written as a number is never empty, so only "" reaches this.
        if (text.empty()) return; // the example's empty value: not set
        if (!isCredential(text)) {
            ignore(name, std::string("must be ") + credentialRule);
            return;
        }
        read_->values.*setting.field = text;
    }

    void readKey(const std::string& key, const Json::Value& value) {
        // The first table row or name that matches handles the key, and each branch returns, so a
        // key is handled once.
        for (const NumberSetting& setting : numberSettings)
            if (key == setting.key) return readNumber(setting, value);
        for (const CredentialSetting& setting : credentialSettings)
            if (key == setting.key) return readCredential(setting, value);
        if (key == "apiV2Url") {
            const auto url =
                value.isString() ? checkedUrl(value.asString(), UrlKind::httpsOnly) : std::nullopt;
            if (url)
                read_->values.apiV2Url = *url;
            else
                ignore("\"apiV2Url\"", "must be an https:// URL");
            return;
        }
        for (const UrlListSetting& setting : urlListSettings)
            if (key == setting.key) return readUrlList(setting, value);
        if (key == "refererUrl") {
            const auto url =
                value.isString() ? checkedUrl(value.asString(), UrlKind::httpOrHttps) : std::nullopt;
            if (url)
                read_->values.refererUrl = *url;
            else
                ignore("\"refererUrl\"", "must be an http:// or https:// URL");
            return;
        }
        if (key == "apiKey") {
            // An empty key is silently unset, but any other failing value is reported without
            // being quoted.
            if (value.isString() && value.asString().empty()) return; // "": no key, as the example shows
            if (value.isString() && isUsableApiKey(value.asString()))
                read_->values.apiKey = value.asString();
            else
                ignore("\"apiKey\"", apiKeyRule);
            return;
        }
        if (key == "filter") {
            SetFilter filter;
            std::vector<std::string> problems;
            // readSetFilter is true for any object, so a filter with bad parts is still kept with
            // those parts at their defaults; each problem becomes its own line.
            if (readSetFilter(value, &filter, &problems)) read_->values.filter = filter;
            for (const std::string& problem : problems)
                ignore("\"filter\"", problem);
            return;
        }
        for (const TextSetting& setting : textSettings) {
            if (key != setting.key) continue;
            if (value.isString())
                read_->values.*setting.field = value.asString();
            else
                ignore(std::string("\"") + setting.key + "\"", "must be a string");
            return;
        }
        // A misspelt key is reported but does not stop the others.
        read_->messages.push_back(prefix_ + "unknown key \"" + key + "\" ignored");
    }

    void fileIgnored(const std::string& why) {
        // For example: settings: s.json: not a JSON object; the whole file is ignored.
        read_->messages.push_back(prefix_ + why + "; the whole file is ignored");
    }

  private:
    std::string prefix_;
    SettingsRead* read_;
};

// Each line once per run: the settings are taken by several modules, each at its first use, and
// they would repeat the environment's complaints.
void printLines(const std::vector<std::string>& lines) {
    // Function statics shared by every caller. The lock guards the set, and logging happens after
    // it is released.
    static std::mutex printedLock;
    static std::set<std::string> printed;
    std::vector<const std::string*> fresh;
    {
        std::lock_guard<std::mutex> hold(printedLock);
        for (const std::string& line : lines)
            if (printed.insert(line).second) fresh.push_back(&line);
    }
    for (const std::string* line : fresh)
        logText(*line);
}

} // namespace

EnvironmentLookup processEnvironment() {
    return [](const char* name) -> std::optional<std::string> {
        // The value is copied at once into the returned string.
        const char* value = std::getenv(name);
        if (!value) return std::nullopt;
        return std::string(value);
    };
}

SettingsRead parseSettingsFile(std::optional<std::string_view> text, const std::string& fileName) {
    SettingsRead read;
    // No text means no file: empty values and no messages.
    if (!text) return read;
    FileReader reader(fileName, &read);
    // The size is checked on the whole text, byte-order mark included.
    if (text->size() > maxSettingsFileBytes) {
        reader.fileIgnored("larger than 1 MiB");
        return read;
    }
    std::string_view body = *text;
    if (body.substr(0, 3) == "\xEF\xBB\xBF") body.remove_prefix(3); // Notepad's byte-order mark

    Json::Value root;
    std::string errors;
    const bool parsed = parseJsonText(body, &root, settingsJsonRules, &errors);
    if (!parsed) {
        reader.fileIgnored("not JSON (" + oneLine(errors) + ")");
        return read;
    }
    if (!root.isObject()) {
        reader.fileIgnored("not a JSON object");
        return read;
    }
    // Keys are read one by one in jsoncpp's member order; a bad value for one key does not stop
    // the others.
    for (const std::string& key : root.getMemberNames())
        reader.readKey(key, root[key]);
    return read;
}

void applyEnvironment(const EnvironmentLookup& environment, SettingsRead* read) {
    // Applies to every variable below: a variable set to nothing leaves the file's value in place.
    const auto lookup = [&](const char* name) -> std::optional<std::string> {
        std::optional<std::string> value = environment(name);
        if (value && value->empty()) return std::nullopt; // set but empty counts as unset
        return value;
    };
    const auto ignore = [&](const char* variable, const std::string& value, const std::string& why) {
        // The message quotes the value as given: settings: VANTOR_X="value" why; ignored.
        read->messages.push_back(std::string("settings: ") + variable + "=\"" + value + "\" " + why +
                                 "; ignored");
    };

    // Entries are split on spaces and tabs, and the empty words from runs of them are skipped. A
    // repeat is dropped without a message, unlike in the file: "A B A" with A and B good gives [A,
    // B].
    for (const UrlListSetting& setting : urlListSettings) {
        const std::optional<std::string> value = lookup(setting.variable);
        if (!value) continue;
        std::vector<std::string> urls;
        size_t start = 0;
        while (start < value->size()) {
            const size_t gap = value->find_first_of(" \t", start);
            const size_t end = gap == std::string::npos ? value->size() : gap;
            if (end > start) {
                const std::string word = value->substr(start, end - start);
                const MirrorUrlRead entry = setting.read(word);
                if (!entry.url)
                    ignore(setting.variable, word, variableProblem(entry.problem));
                else if (std::find(urls.begin(), urls.end(), entry.url->entry) == urls.end())
                    urls.push_back(entry.url->entry);
            }
            start = end + 1;
        }
        // As in the file, only a non-empty result replaces the file's list.
        if (!urls.empty()) read->values.*setting.field = urls;
    }
    if (const auto value = lookup("VANTOR_REFERER_URL")) {
        // The same rule as the file's refererUrl key.
        if (const auto url = checkedUrl(*value, UrlKind::httpOrHttps))
            read->values.refererUrl = *url;
        else
            ignore("VANTOR_REFERER_URL", *value, "is not an http:// or https:// URL");
    }
    for (const TextSetting& setting : textSettings)
        if (const auto value = lookup(setting.variable)) read->values.*setting.field = *value;
    if (const auto value = lookup("VANTOR_API_KEY")) {
        // The message leaves the value out, unlike the URL variables, because the key is a secret.
        if (isUsableApiKey(*value))
            read->values.apiKey = *value;
        else // without the value: it is a secret
            read->messages.push_back(std::string("settings: VANTOR_API_KEY ") + apiKeyRule + "; ignored");
    }
    if (const auto value = lookup("VANTOR_API_V2_URL")) {
        if (const auto url = checkedUrl(*value, UrlKind::httpsOnly))
            read->values.apiV2Url = *url;
        else
            ignore("VANTOR_API_V2_URL", *value, "is not an https:// URL");
    }
    for (const CredentialSetting& setting : credentialSettings) {
        const std::optional<std::string> value = lookup(setting.variable);
        if (!value) continue;
        // A bad id is quoted in its message, but a bad secret is not.
        if (isCredential(*value))
            read->values.*setting.field = *value;
        else if (setting.secret)
            read->messages.push_back(std::string("settings: ") + setting.variable + " is not " +
                                     credentialRule + "; ignored");
        else
            ignore(setting.variable, *value, std::string("is not ") + credentialRule);
    }
    if (const auto value = lookup("VANTOR_FILTER")) {
        SetFilter filter;
        std::vector<std::string> problems;
        // Each problem line repeats the whole variable value.
        if (parseSetFilterText(*value, &filter, &problems)) read->values.filter = filter;
        for (const std::string& problem : problems)
            ignore("VANTOR_FILTER", *value, problem);
    }
    // Numbers take plain digits only; unlike the file's null, no value here clears a nullUnsets
    // limit.
    for (const NumberSetting& setting : numberSettings) {
        const std::optional<std::string> value = lookup(setting.variable);
        if (!value) continue;
        if (const auto number = checkedDigits(*value, setting.low, setting.high))
            read->values.*setting.field = *number;
        else
            ignore(setting.variable, *value, "is not " + rangeText(setting.low, setting.high));
    }
}

SettingsRead parseSettings(std::optional<std::string_view> fileText, const std::string& fileName,
                           const EnvironmentLookup& environment) {
    // The file first, then the environment over it.
    SettingsRead read = parseSettingsFile(fileText, fileName);
    applyEnvironment(environment, &read);
    return read;
}

std::string settingsFilePath() {
    const char* chosen = std::getenv("VANTOR_SETTINGS_FILE");
    // An empty VANTOR_SETTINGS_FILE counts as unset.
    if (chosen && *chosen) return chosen;
    return appSettingsFilePath();
}

std::optional<std::string> readSettingsFileText(const std::string& path, std::string* problem) {
    // An empty path means there is no file to read, and no problem is reported.
    if (path.empty()) return std::nullopt;
    const PathKind kind = pathKind(path);
    // A missing file is no problem: the result is nullopt and problem is left as it was.
    if (kind == PathKind::missing) return std::nullopt;
    std::string why;
    std::string text;
    if (kind == PathKind::directory)
        why = "is a folder, not a file";
    else if (!readWholeFile(path, &text, maxSettingsFileBytes))
        why = text.size() > maxSettingsFileBytes ? "is larger than 1 MiB" : "could not be read";
    if (why.empty()) return text;
    // The problem line is made only when the caller asks for it.
    if (problem) *problem = "settings: " + path + " " + why + "; the whole file is ignored";
    return std::nullopt;
}

const SettingsValues& fileSettings() {
    // Runs once, on the first call; C++ makes concurrent first calls wait for it, and later calls
    // return the same values without reading the file again.
    static const SettingsValues values = [] {
        const std::string path = settingsFilePath();
        std::string problem;
        const std::optional<std::string> text = readSettingsFileText(path, &problem);
        if (!problem.empty()) printLines({problem});
        // The "read" line is printed only when the file was found and its text read.
        if (text) printLines({"settings: " + path + " read"});
        const SettingsRead read = parseSettingsFile(text, path);
        printLines(read.messages);
        return read.values;
    }();
    return values;
}

SettingsValues currentSettings() {
    // The environment is read again on each call, so a variable set after the first call counts
    // here; printLines keeps its repeated messages from printing twice.
    SettingsRead read{fileSettings(), {}};
    applyEnvironment(processEnvironment(), &read);
    printLines(read.messages);
    return read.values;
}
