/*
 * Checks with GoogleTest how settings reach the program. parseSettingsFile turns the text of a
 * commented JSON file into a SettingsRead that holds SettingsValues and one-line messages.
 * parseSettings then lays environment variables, supplied through an EnvironmentLookup, over those
 * file values. Each case checks both the values kept and the exact count of messages, because a
 * bad value is expected to be dropped with one line while the rest still counts. Other tests feed
 * the values into mirrorSettingsFrom and retryPolicyFromSettings to match the shipped example
 * against built-in defaults, and a fixture with a temporary folder covers readSettingsFileText and
 * the process-wide loading through VANTOR_SETTINGS_FILE.
 */
#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "transfer/disk_reserve.h"
#include "transfer/retry_policy.h"
#include "settings/mirror_settings.h"
#include "platform/host_command.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// Builds an EnvironmentLookup from a fixed map so no test depends on the real process environment.
// The lambda captures the map by value, so the returned lookup stays usable after the argument is
// gone. A name absent from the map yields nullopt, the same answer as an unset variable.
EnvironmentLookup fakeEnvironment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// Shared lookup that answers nullopt for every name, for tests that check file reading alone.
const EnvironmentLookup noEnvironment = fakeEnvironment({});

// How many messages mention `word`.
int mentions(const std::vector<std::string>& messages, const std::string& word) {
    // Each message adds at most one, because the bool from the comparison converts to 0 or 1. A
    // message naming the word twice therefore still counts once, which lets tests require that
    // exactly one line names a key. An empty word matches every message.
    int count = 0;
    for (const std::string& message : messages)
        count += message.find(word) != std::string::npos;
    return count;
}

// Joins the messages one per line so a failed expectation prints them all after its own text; an
// empty list gives an empty string.
std::string allMessages(const std::vector<std::string>& messages) {
    std::string text;
    for (const std::string& message : messages)
        text += message + "\n";
    return text;
}

} // namespace

TEST(SettingsFile, EveryKeyOfACommentedFileIsRead) {
    const std::string text = R"(// Two mirrors of each kind.
{
  /* the list */ "listUrls": ["https://list.example/", "https://LIST2.example:8443"],
  "packageUrls": ["http://pkg.example//", "https://pkg2.example/api"],
  "refererUrl": "https://site.example/",
  "caFile": "/etc/mirror-ca.pem",
  "packagesPerMinute": 20,
  "retryTries": 5, "retryWaitMs": 1500, "retryMaxWaitMs": 45000.0,
  "connectTimeoutMs": 0, "stallBytesPerSecond": 86400000, "stallSeconds": 86400,
  "maxRateLimitWaitMs": 120000
}
// done
)";
    // The second argument is the name that messages use for the file; later tests check that it
    // appears in each message.
    const SettingsRead read = parseSettingsFile(text, "settings.json");
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    const SettingsValues& v = read.values;
    // The extra parentheses keep the commas inside the braced list from splitting the EXPECT_EQ
    // macro arguments.
    EXPECT_EQ(v.listUrls, (std::vector<std::string>{"https://list.example", "https://LIST2.example:8443"}));
    EXPECT_EQ(v.packageUrls, (std::vector<std::string>{"http://pkg.example", "https://pkg2.example/api"}));
    EXPECT_EQ(v.refererUrl, "https://site.example");
    EXPECT_EQ(v.caFile, "/etc/mirror-ca.pem");
    EXPECT_EQ(v.packagesPerMinute, 20);
    EXPECT_EQ(v.retryTries, 5);
    EXPECT_EQ(v.retryWaitMs, 1500);
    EXPECT_EQ(v.retryMaxWaitMs, 45000);
    EXPECT_EQ(v.connectTimeoutMs, 0);
    EXPECT_EQ(v.stallBytesPerSecond, 86400000);
    EXPECT_EQ(v.stallSeconds, 86400);
    EXPECT_EQ(v.maxRateLimitWaitMs, 120000);
}

TEST(SettingsFile, OtherShapesOfGoodValues) {
    // A single URL string, a byte-order mark, null for no pace.
    const SettingsRead read = parseSettingsFile("\xEF\xBB\xBF{\"listUrls\": \"https://one.example/\", "
                                                "\"packageUrls\": \"http://two.example\", "
                                                "\"packagesPerMinute\": null, \"caFile\": \"\"}",
                                                "settings.json");
    // A single string is taken as a one-element list. Null for packagesPerMinute leaves the
    // optional empty with no message. An empty caFile string is kept as a set value, unlike an
    // empty apiKey, which later counts as unset.
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    EXPECT_EQ(read.values.listUrls, std::vector<std::string>{"https://one.example"});
    EXPECT_EQ(read.values.packageUrls, std::vector<std::string>{"http://two.example"});
    EXPECT_FALSE(read.values.packagesPerMinute.has_value());
    EXPECT_EQ(read.values.caFile, "");

    // A comma left behind by a commented-out last entry.
    const SettingsRead trailing =
        parseSettingsFile("{\"retryTries\": 4,\n // \"stallSeconds\": 9\n}", "s.json");
    // The comma before the closing brace, left once the commented line is skipped, must not be a
    // parse error: no message is expected and the key before it is still read.
    EXPECT_TRUE(trailing.messages.empty()) << allMessages(trailing.messages);
    EXPECT_EQ(trailing.values.retryTries, 4);
}

// The example names every key with its default value, so that it reads as the documentation.
TEST(SettingsFile, TheShippedExampleShowsTheDefaults) {
    // VANTOR_SOURCE_DIR is joined to the string literal at compile time, so the test reads the
    // example from the source tree.
    const std::string text = readTestFile(pathFromHost(VANTOR_SOURCE_DIR "/docs/settings.example.json"));
    // Stops on empty text, since an empty file would give one whole-file message and leave every
    // value unset instead of testing the example.
    ASSERT_FALSE(text.empty());
    const SettingsRead read = parseSettingsFile(text, "settings.example.json");
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    const SettingsValues& v = read.values;
    // The optional fields convert to bool, so this holds only when each named key was present in
    // the example. packagesPerMinute is left out because the example writes null for it.
    EXPECT_TRUE(!v.listUrls.empty() && !v.packageUrls.empty() && v.refererUrl && v.caFile && v.retryTries &&
                v.retryWaitMs && v.retryMaxWaitMs && v.connectTimeoutMs && v.stallBytesPerSecond &&
                v.stallSeconds && v.maxRateLimitWaitMs)
        << "every key but packagesPerMinute (null) has a value";

    // Comparing through mirrorSettingsFrom checks that each written value equals what the program
    // uses when the key is absent, since SettingsValues() has every field unset.
    const MirrorSettings example = mirrorSettingsFrom(v);
    const MirrorSettings defaults = mirrorSettingsFrom(SettingsValues());
    EXPECT_EQ(example.listUrls, defaults.listUrls);
    EXPECT_EQ(example.packageUrls, defaults.packageUrls);
    EXPECT_EQ(example.refererUrl, defaults.refererUrl);
    EXPECT_EQ(example.caFile, defaults.caFile);
    EXPECT_EQ(example.packagesPerMinute, defaults.packagesPerMinute);
    EXPECT_EQ(example.apiV2Url, defaults.apiV2Url);
    EXPECT_FALSE(example.hasApiV2Client()) << "the example names no OAuth application";

    // Same comparison for the transfer side: a default-constructed RetryPolicy is the built-in
    // one, and each field that retryPolicyFromSettings fills from the example must match it.
    const RetryPolicy policy = retryPolicyFromSettings(v);
    const RetryPolicy builtIn;
    EXPECT_EQ(policy.maxAttempts, builtIn.maxAttempts);
    EXPECT_EQ(policy.firstWaitMs, builtIn.firstWaitMs);
    EXPECT_EQ(policy.maxWaitMs, builtIn.maxWaitMs);
    EXPECT_EQ(policy.connectTimeoutMs, builtIn.connectTimeoutMs);
    EXPECT_EQ(policy.lowSpeedBytesPerSecond, builtIn.lowSpeedBytesPerSecond);
    EXPECT_EQ(policy.lowSpeedSeconds, builtIn.lowSpeedSeconds);
    EXPECT_EQ(policy.maxRateLimitWaitMs, builtIn.maxRateLimitWaitMs);

    // These keys have no policy object to compare against, so the values themselves are checked:
    // an absent cap, the reserve constant from disk_reserve.h, and a filter that isDefaultFilter
    // accepts.
    EXPECT_FALSE(v.maxBytesPerSecond.has_value()) << "no cap";
    EXPECT_EQ(v.minFreeMegabytes, defaultMinFreeMegabytes);
    ASSERT_TRUE(v.filter.has_value());
    EXPECT_TRUE(isDefaultFilter(*v.filter));
    EXPECT_EQ(v.lazerDataFolder, std::string()) << "named, and empty: lazer is looked for in its places";
    EXPECT_EQ(v.lazerCommand, std::string());
}

// Each case puts one bad key beside a good retryTries and expects exactly one message, naming both
// the key and the file, while retryTries still reads 3. The cases cover wrong JSON types,
// out-of-range numbers such as 0 stallSeconds or 60001 packages per minute, and fractions where
// whole numbers are needed. They also cover plain http for the list, URLs with no host or with a
// query or a space, unknown or misplaced template braces, control characters, and a misspelt key.
TEST(SettingsFile, ABadValueIsIgnoredWithOneLineAndTheRestStillCounts) {
    const struct {
        const char* entry; // one key and value, put into a file beside "retryTries": 3
        const char* named; // what the one message must name
    } cases[] = {
        {R"("retryWaitMs": -1)", "retryWaitMs"},
        {R"("retryMaxWaitMs": 86400001)", "retryMaxWaitMs"},
        {R"("connectTimeoutMs": "100")", "connectTimeoutMs"},
        {R"("stallSeconds": 0)", "stallSeconds"},
        {R"("stallSeconds": 2.5)", "stallSeconds"},
        {R"("stallBytesPerSecond": true)", "stallBytesPerSecond"},
        {R"("maxRateLimitWaitMs": 1e30)", "maxRateLimitWaitMs"},
        {R"("packagesPerMinute": 0)", "packagesPerMinute"},
        {R"("packagesPerMinute": [10, 20])", "packagesPerMinute"},
        {R"("packagesPerMinute": 60001)", "packagesPerMinute"},
        {R"("listUrls": "http://plain.example")", "listUrls"}, // the list is HTTPS only
        {R"("listUrls": [])", "listUrls"},
        {R"("listUrls": {"url": "https://a.example"})", "listUrls"},
        {R"("packageUrls": "ftp://files.example")", "packageUrls"},
        {R"("packageUrls": "https://")", "packageUrls"},
        {R"("packageUrls": "http:///path")", "packageUrls"},
        {R"("packageUrls": "http://a.example/x?y=1")", "packageUrls"},
        {R"("packageUrls": "http://a b.example")", "packageUrls"},
        {R"("packageUrls": 7)", "packageUrls"},
        {R"("packageUrls": "https://mirror.example/d/{id}{nv}")", "packageUrls"},
        {R"("packageUrls": "https://mirror.example/d/{id")", "packageUrls"},
        {R"("packageUrls": "ftp://mirror.example/d/{id}")", "packageUrls"},
        {R"("packageUrls": "https://{id}.mirror.example/")", "packageUrls"},
        {R"("packageUrls": "https://mirror.example/{word}")", "packageUrls"},
        {R"("listUrls": "http://osu.example/api/{call}")", "listUrls"},
        {R"("listUrls": "https://osu.example/api/{call}&k={token}")", "listUrls"},
        {R"("apiKey": 12345)", "apiKey"},
        {R"("apiKey": "line\nbreak")", "apiKey"},
        {R"("refererUrl": 3)", "refererUrl"},
        {R"("refererUrl": "site.example")", "refererUrl"},
        {R"("caFile": false)", "caFile"},
        {R"("maxBytesPerSecond": 1023)", "maxBytesPerSecond"},
        {R"("maxBytesPerSecond": 2147483648)", "maxBytesPerSecond"},
        {R"("maxBytesPerSecond": "1000000")", "maxBytesPerSecond"},
        {R"("minFreeMegabytes": -1)", "minFreeMegabytes"},
        {R"("minFreeMegabytes": null)", "minFreeMegabytes"}, // only a cap may be null
        {R"("filter": [1, 2])", "filter"},
        {R"("filter": "stars 3")", "filter"},
        {R"("lazerDataFolder": ["/a"])", "lazerDataFolder"},
        {R"("lazerCommand": 5)", "lazerCommand"},
        {R"("retryTry": 3)", "retryTry"}, // misspelt: unknown
    };
    for (const auto& c : cases) {
        // Builds, for example, {"retryTries": 3, "stallSeconds": 0}, so the bad entry always
        // follows a good one and is the last member.
        const std::string text = std::string("{\"retryTries\": 3, ") + c.entry + "}";
        const SettingsRead read = parseSettingsFile(text, "my-settings.json");
        // ASSERT rather than EXPECT, since the next lines index messages[0] and would read past
        // the end of an empty vector.
        ASSERT_EQ(read.messages.size(), 1u) << c.entry << "\n" << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, c.named), 1) << read.messages[0];
        EXPECT_EQ(mentions(read.messages, "my-settings.json"), 1) << read.messages[0];
        EXPECT_EQ(read.values.retryTries, 3) << c.entry;
        const SettingsValues& v = read.values;
        // No other field may be set, so a refused value must leave its field unset rather than put
        // a clamped or default number in its place.
        EXPECT_FALSE(v.retryWaitMs || v.retryMaxWaitMs || v.connectTimeoutMs || v.stallSeconds ||
                     v.stallBytesPerSecond || v.maxRateLimitWaitMs || v.packagesPerMinute || v.refererUrl ||
                     v.caFile || v.apiKey || v.maxBytesPerSecond || v.minFreeMegabytes || v.filter ||
                     v.lazerDataFolder || v.lazerCommand)
            << c.entry;
        // The URL lists are vectors, so unset means empty.
        EXPECT_TRUE(v.listUrls.empty() && v.packageUrls.empty()) << c.entry;
    }
}

TEST(SettingsFile, BadEntriesOfAUrlArrayAreDroppedOneByOne) {
    const SettingsRead read = parseSettingsFile(
        R"({"packageUrls": ["http://a.example", 5, "gopher://b.example", "http://a.example/", "https://c.example"]})",
        "settings.json");
    EXPECT_EQ(read.values.packageUrls, (std::vector<std::string>{"http://a.example", "https://c.example"}));
    ASSERT_EQ(read.messages.size(), 3u) << allMessages(read.messages);
    // Messages name the index in brackets as written in the file's array, counted from zero, not
    // as counted among the entries kept.
    EXPECT_EQ(mentions(read.messages, "[1]"), 1);
    EXPECT_EQ(mentions(read.messages, "[2]"), 1);
    EXPECT_EQ(mentions(read.messages, "[3]"), 1); // a repeat once its slash is gone
}

// Templates hold '?', '&' and braces, which a plain base may not; each is kept exactly as written.
TEST(SettingsFile, MirrorTemplatesAreTakenAsWritten) {
    // Each case runs as a lone string, as a one-element array, and once more through the matching
    // variable, so all three paths must agree on what they accept.
    const struct {
        const char* key;
        const char* entry;
        bool taken;
        const char* named; // what the one message must name when it is refused
    } cases[] = {
        {"packageUrls", "https://mirror.example/d/{id}{nv:n}", true, ""},
        {"packageUrls", "https://mirror.example/download/{id}{nv:?nv=1}", true, ""},
        {"packageUrls", "https://mirror.example/beatmaps/download/{word}/{id}", true, ""},
        {"packageUrls", "http://mirror.example/b/{id}/{nv:?novideo=1}", true, ""},
        {"packageUrls", "https://mirror.example/s/{id}{nv:?video=false}", true, ""},
        {"packageUrls", "https://mirror.example/s/{id}?a=1&b={word}", true, ""},
        {"packageUrls", "https://mirror.example/d/{id}/{size}", false, "{size}"},
        {"packageUrls", "https://mirror.example/d/{id}}", false, "unbalanced"},
        {"packageUrls", "gopher://mirror.example/d/{id}", false, "http:// or https://"},
        {"packageUrls", "https://mirror.example/d?set=1", false, "http:// or https://"},
        {"listUrls", "https://osu.example/api/{call}&k={key}", true, ""},
        {"listUrls", "https://osu.example/api/{call}", true, ""},
        {"listUrls", "http://osu.example/api/{call}", false, "https://"},
        {"listUrls", "https://osu.example/api/{call}/{id}", false, "{id}"},
    };
    for (const auto& c : cases) {
        for (const bool asArray : {false, true}) {
            // Wraps the raw entry in quotes; none of the entries hold a quote or a backslash, so
            // no JSON escaping is needed.
            const std::string value = std::string("\"") + c.entry + "\"";
            const std::string text =
                std::string("{\"") + c.key + "\": " + (asArray ? "[" + value + "]" : value) + "}";
            const SettingsRead read = parseSettingsFile(text, "settings.json");
            const std::vector<std::string>& urls =
                std::string(c.key) == "listUrls" ? read.values.listUrls : read.values.packageUrls;
            if (c.taken) {
                EXPECT_TRUE(read.messages.empty()) << c.entry << "\n" << allMessages(read.messages);
                // A taken template is stored exactly as written: the list must equal the entry
                // itself, with nothing trimmed or changed.
                EXPECT_EQ(urls, std::vector<std::string>{c.entry});
            } else {
                EXPECT_TRUE(urls.empty()) << c.entry;
                ASSERT_EQ(read.messages.size(), 1u) << c.entry << "\n" << allMessages(read.messages);
                EXPECT_EQ(mentions(read.messages, c.key), 1) << read.messages[0];
                // named is the part the message must call out, such as the unknown placeholder
                // {size}, the word unbalanced or the schemes allowed.
                EXPECT_EQ(mentions(read.messages, c.named), 1) << read.messages[0];
            }
        }
        // The variable holds a plain http base first and the template second, separated by a
        // space. For listUrls that base is itself refused as plain http and adds its own message.
        // The check therefore counts only messages that name the entry and looks the entry up with
        // std::find, instead of comparing the whole list or all messages.
        const char* variable = std::string(c.key) == "listUrls" ? "VANTOR_LIST_URL" : "VANTOR_PACKAGE_URL";
        const SettingsRead read =
            parseSettings(std::nullopt, "settings.json",
                          fakeEnvironment({{variable, std::string("http://other.example ") + c.entry}}));
        const std::vector<std::string>& urls =
            std::string(c.key) == "listUrls" ? read.values.listUrls : read.values.packageUrls;
        EXPECT_EQ(std::find(urls.begin(), urls.end(), c.entry) != urls.end(), c.taken) << c.entry;
        EXPECT_EQ(mentions(read.messages, c.entry), c.taken ? 0 : 1) << c.entry << "\n"
                                                                     << allMessages(read.messages);
    }
}

// The key reaches the settings from the file or its variable, and no message ever holds it.
TEST(SettingsFile, TheApiKeyIsTakenAndNeverNamed) {
    // Every case checks that no message contains this string, and that the count of messages
    // naming apiKey or VANTOR_API_KEY equals the expected count. Each message thus says where the
    // key came from without showing it.
    const std::string secret = "s3cr3t-key-0123456789";
    // A control character refuses the value, as does a key 321 characters long. A refused variable
    // falls back to the file's key, while a refused file value leaves apiKey unset. The \t inside
    // the raw string reaches the parser as a JSON escape, so the value it reads holds a real tab.
    const struct {
        const char* what;
        std::string file;
        std::map<std::string, std::string> environment;
        std::optional<std::string> key;
        int messages;
    } cases[] = {
        {"file", R"({"apiKey": ")" + secret + R"("})", {}, secret, 0},
        {"empty in the file is unset", R"({"apiKey": ""})", {}, std::nullopt, 0},
        {"variable over file", R"({"apiKey": "old"})", {{"VANTOR_API_KEY", secret}}, secret, 0},
        {"bad variable keeps the file's",
         R"({"apiKey": "old"})",
         {{"VANTOR_API_KEY", secret + "\n"}},
         "old",
         1},
        {"bad file value", R"({"apiKey": ")" + secret + R"(\t"})", {}, std::nullopt, 1},
        {"too long", R"({"apiKey": ")" + secret + std::string(300, 'x') + R"("})", {}, std::nullopt, 1},
    };
    for (const auto& c : cases) {
        const SettingsRead read = parseSettings(c.file, "settings.json", fakeEnvironment(c.environment));
        EXPECT_EQ(read.values.apiKey, c.key) << c.what;
        EXPECT_EQ(static_cast<int>(read.messages.size()), c.messages) << c.what << "\n"
                                                                      << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, secret), 0) << c.what << "\n" << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, "apiKey") + mentions(read.messages, "VANTOR_API_KEY"), c.messages)
            << c.what;
    }
    // The key carries through mirrorSettingsFrom unchanged, and an absent key becomes an empty
    // string in MirrorSettings.
    EXPECT_EQ(mirrorSettingsFrom(parseSettingsFile(R"({"apiKey": "k"})", "s.json").values).apiKey, "k");
    EXPECT_EQ(mirrorSettingsFrom(SettingsValues()).apiKey, "");
}

// Each case is text the reader must refuse as a whole: one single-line message containing whole
// file, and no values at all, not even the retryTries written before the fault.
TEST(SettingsFile, AFileThatIsNotAJsonObjectIsIgnoredWhole) {
    // 100000 nested brackets, enough to pass the reader's depth limit; the expected result is one
    // message like any other bad file.
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    // The padding alone equals maxSettingsFileBytes and the object text adds more, so the total is
    // past the limit that the case label calls 1 MiB.
    const std::string huge = "{\"retryTries\": 3" + std::string(maxSettingsFileBytes, ' ') + "}";
    const struct {
        const char* what;
        std::string text;
    } cases[] = {
        {"not JSON", "retryTries = 3"},
        {"empty", ""},
        {"cut short", "{\"retryTries\": 3,"},
        {"extra after the object", "{\"retryTries\": 3} {\"retryTries\": 4}"},
        {"an array", "[{\"retryTries\": 3}]"},
        {"a string", "\"retryTries\""},
        {"nested past the reader's limit", deep},
        {"over 1 MiB", huge},
    };
    for (const auto& c : cases) {
        const SettingsRead read = parseSettingsFile(c.text, "settings.json");
        EXPECT_EQ(read.messages.size(), 1u) << c.what << "\n" << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, "whole file"), 1) << c.what;
        EXPECT_FALSE(read.values.retryTries.has_value()) << c.what;
        for (const std::string& message : read.messages)
            EXPECT_EQ(message.find('\n'), std::string::npos) << c.what << ": one line";
    }
}

// nullopt means no settings file, which differs from an empty one: the empty text in the previous
// test gives a whole-file message, while this gives none and leaves every value unset.
TEST(SettingsFile, NoFileIsNoMessage) {
    const SettingsRead read = parseSettings(std::nullopt, "settings.json", noEnvironment);
    EXPECT_TRUE(read.messages.empty());
    EXPECT_TRUE(read.values.listUrls.empty());
    EXPECT_FALSE(read.values.retryTries.has_value());
}

// A variable replaces the file's value when good, counts as unset when empty, and when bad leaves
// the file's value with one message naming the variable. Numbers must be plain decimal digits, so
// a leading space, a plus sign, trailing letters or a 20-digit number are each refused, and 21
// tries is out of range. A URL variable is split on runs of spaces and tabs and each part judged
// alone, and its good parts replace the file's whole list rather than adding to it.
TEST(SettingsFile, TheEnvironmentWinsOverTheFile) {
    const struct {
        const char* what;
        const char* file; // the settings file, or null for none
        std::map<std::string, std::string> environment;
        std::optional<int32_t> tries;         // expected retryTries
        std::vector<std::string> packageUrls; // expected
        int messages;                         // how many lines
    } cases[] = {
        {"file only",
         R"({"retryTries": 3, "packageUrls": "http://f.example"})",
         {},
         3,
         {"http://f.example"},
         0},
        {"variable only", nullptr, {{"VANTOR_RETRY_TRIES", "6"}}, 6, {}, 0},
        {"variable over file",
         R"({"retryTries": 3, "packageUrls": "http://f.example"})",
         {{"VANTOR_RETRY_TRIES", "6"}, {"VANTOR_PACKAGE_URL", "http://e1.example/ https://e2.example"}},
         6,
         {"http://e1.example", "https://e2.example"},
         0},
        {"several spaces and tabs between URLs",
         nullptr,
         {{"VANTOR_PACKAGE_URL", "  http://e1.example \t  http://e2.example  "}},
         std::nullopt,
         {"http://e1.example", "http://e2.example"},
         0},
        {"empty variables count as unset",
         R"({"retryTries": 3, "packageUrls": "http://f.example"})",
         {{"VANTOR_RETRY_TRIES", ""}, {"VANTOR_PACKAGE_URL", ""}},
         3,
         {"http://f.example"},
         0},
        {"a bad variable leaves the file's value",
         R"({"retryTries": 3, "packageUrls": "http://f.example"})",
         {{"VANTOR_RETRY_TRIES", "21"}, {"VANTOR_PACKAGE_URL", "ftp://e.example"}},
         3,
         {"http://f.example"},
         2},
        {"not plain digits", nullptr, {{"VANTOR_RETRY_TRIES", " 4"}}, std::nullopt, {}, 1},
        {"a sign", nullptr, {{"VANTOR_RETRY_TRIES", "+4"}}, std::nullopt, {}, 1},
        {"trailing text", nullptr, {{"VANTOR_RETRY_TRIES", "4x"}}, std::nullopt, {}, 1},
        {"too long a number", nullptr, {{"VANTOR_RETRY_TRIES", "99999999999999999999"}}, std::nullopt, {}, 1},
        {"one bad URL among good ones",
         R"({"packageUrls": "http://f.example"})",
         {{"VANTOR_PACKAGE_URL", "http://e1.example nothing http://e2.example"}},
         std::nullopt,
         {"http://e1.example", "http://e2.example"},
         1},
    };
    for (const auto& c : cases) {
        // A null file pointer becomes an empty optional, meaning no settings file, not an empty
        // string, which would give a whole-file message.
        const std::optional<std::string_view> file =
            c.file ? std::optional<std::string_view>(c.file) : std::optional<std::string_view>();
        const SettingsRead read = parseSettings(file, "settings.json", fakeEnvironment(c.environment));
        EXPECT_EQ(read.values.retryTries, c.tries) << c.what;
        EXPECT_EQ(read.values.packageUrls, c.packageUrls) << c.what;
        EXPECT_EQ(static_cast<int>(read.messages.size()), c.messages) << c.what << "\n"
                                                                      << allMessages(read.messages);
        // All messages in these cases come from variables, so each must name one starting with
        // VANTOR_.
        for (const std::string& message : read.messages)
            EXPECT_NE(message.find("VANTOR_"), std::string::npos) << c.what << ": names the variable";
    }
}

// Every key gets a file value and a different variable value, so each field read back shows that
// the variable won. The numbers differ per variable, 2 through 7, so two variables feeding the
// wrong fields would show.
TEST(SettingsFile, EveryVariableReachesItsValue) {
    const SettingsRead read = parseSettings(
        R"({"listUrls": "https://f.example", "refererUrl": "https://f.example", "caFile": "f.pem",
            "lazerDataFolder": "/f/osu", "lazerCommand": "f-osu", "packagesPerMinute": 5, "retryWaitMs": 1, "retryMaxWaitMs": 1, "connectTimeoutMs": 1,
            "stallBytesPerSecond": 1, "stallSeconds": 1, "maxRateLimitWaitMs": 1})",
        "settings.json",
        fakeEnvironment({{"VANTOR_LIST_URL", "https://e.example https://e2.example"},
                         {"VANTOR_REFERER_URL", "http://referer.example/"},
                         {"VANTOR_CA_FILE", "e.pem"},
                         {"VANTOR_LAZER_DATA_FOLDER", "/e/osu"},
                         {"VANTOR_LAZER_COMMAND", "flatpak run sh.ppy.osu"},
                         {"VANTOR_PACKAGES_PER_MINUTE", "30"},
                         {"VANTOR_RETRY_WAIT_MS", "2"},
                         {"VANTOR_RETRY_MAX_WAIT_MS", "3"},
                         {"VANTOR_CONNECT_TIMEOUT_MS", "4"},
                         {"VANTOR_STALL_BYTES_PER_SECOND", "5"},
                         {"VANTOR_STALL_SECONDS", "6"},
                         {"VANTOR_RATE_LIMIT_MAX_WAIT_MS", "7"}}));
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    const SettingsValues& v = read.values;
    EXPECT_EQ(v.listUrls, (std::vector<std::string>{"https://e.example", "https://e2.example"}));
    // A referer from a variable loses its trailing slash as it would in the file, and plain http
    // is accepted for it.
    EXPECT_EQ(v.refererUrl, "http://referer.example");
    EXPECT_EQ(v.caFile, "e.pem");
    EXPECT_EQ(v.lazerDataFolder, "/e/osu");
    // A command holding spaces is kept whole, unlike the URL variables, which are split on
    // whitespace.
    EXPECT_EQ(v.lazerCommand, "flatpak run sh.ppy.osu");
    EXPECT_EQ(v.packagesPerMinute, 30);
    EXPECT_EQ(v.retryWaitMs, 2);
    EXPECT_EQ(v.retryMaxWaitMs, 3);
    EXPECT_EQ(v.connectTimeoutMs, 4);
    EXPECT_EQ(v.stallBytesPerSecond, 5);
    EXPECT_EQ(v.stallSeconds, 6);
    EXPECT_EQ(v.maxRateLimitWaitMs, 7);

    // The list stays HTTPS-only when it comes from a variable too.
    const SettingsRead plain = parseSettings(std::nullopt, "settings.json",
                                             fakeEnvironment({{"VANTOR_LIST_URL", "http://e.example"}}));
    // No file supplies a list, so the refused variable leaves it empty, with exactly one message
    // naming the variable.
    EXPECT_TRUE(plain.values.listUrls.empty());
    EXPECT_EQ(mentions(plain.messages, "VANTOR_LIST_URL"), 1);
}

// The API v2 keys: the site's address (https only) and the OAuth application, whose secret no
// message may repeat, whether the value came from the file or a variable, good or bad.
TEST(SettingsFile, TheOAuthApplicationAndTheApiAddress) {
    // Messages are checked for the prefix shared by every secret value used here, and for a run of
    // S from the 257-character one, so even a partial echo of a secret fails the test.
    const std::string secret = "Sx9TopSecretValue";
    // An id may be written as a JSON number and is stored as its decimal text, while a secret must
    // be a string. A space or a control character refuses a value, and so does a 257-character
    // secret in a variable, which keeps the file's secret. apiV2Url loses its trailing slash,
    // keeps a port, and refuses plain http from either source with one message each.
    const struct {
        const char* what;
        std::string file;
        std::map<std::string, std::string> environment;
        std::optional<std::string> id, secret, url; // expected
        int messages;
    } cases[] = {
        {"file strings",
         R"({"oauthClientId": "123", "oauthClientSecret": ")" + secret +
             R"(", "apiV2Url": "https://site.example/"})",
         {},
         "123",
         secret,
         "https://site.example",
         0},
        {"an id written as a number",
         R"({"oauthClientId": 4567})",
         {},
         "4567",
         std::nullopt,
         std::nullopt,
         0},
        {"empty values in the file are unset",
         R"({"oauthClientId": "", "oauthClientSecret": ""})",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         0},
        {"variables over the file",
         R"({"oauthClientId": "1", "oauthClientSecret": "old", "apiV2Url": "https://a.example"})",
         {{"VANTOR_OAUTH_CLIENT_ID", "2"},
          {"VANTOR_OAUTH_CLIENT_SECRET", secret},
          {"VANTOR_API_V2_URL", "https://b.example:8443"}},
         "2",
         secret,
         "https://b.example:8443",
         0},
        {"plain http is refused for the API",
         R"({"apiV2Url": "http://site.example"})",
         {{"VANTOR_API_V2_URL", "http://other.example"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         2},
        {"a secret with a space, in the file",
         R"({"oauthClientSecret": "Sx9Top SecretValue"})",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
        {"a secret that is a number",
         R"({"oauthClientSecret": 5})",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
        {"a secret with a space, in a variable",
         "{}",
         {{"VANTOR_OAUTH_CLIENT_SECRET", "Sx9TopSecret Value"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
        {"a bad variable leaves the file's secret",
         R"({"oauthClientSecret": ")" + secret + R"("})",
         {{"VANTOR_OAUTH_CLIENT_SECRET", std::string(257, 'S')}},
         std::nullopt,
         secret,
         std::nullopt,
         1},
        {"an id with a control character",
         "{}",
         {{"VANTOR_OAUTH_CLIENT_ID", "12\t3"}},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
        {"an id that is neither text nor number",
         R"({"oauthClientId": [1]})",
         {},
         std::nullopt,
         std::nullopt,
         std::nullopt,
         1},
    };
    for (const auto& c : cases) {
        const SettingsRead read = parseSettings(c.file, "settings.json", fakeEnvironment(c.environment));
        EXPECT_EQ(read.values.oauthClientId, c.id) << c.what;
        EXPECT_EQ(read.values.oauthClientSecret, c.secret) << c.what;
        EXPECT_EQ(read.values.apiV2Url, c.url) << c.what;
        EXPECT_EQ(static_cast<int>(read.messages.size()), c.messages) << c.what << "\n"
                                                                      << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, "Sx9Top"), 0) << c.what << ": a secret shown\n"
                                                        << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, "SSSS"), 0) << c.what << ": a secret shown";
    }
}

// maxBytesPerSecond is a cap where null means none, and minFreeMegabytes is a reserve where 0 is a
// real value. These cases check the accepted ends, 2147483647 and 16777216, and that one past the
// reserve's end or a unit suffix such as 1k is refused. The earlier case list already refused 1023
// and 2147483648 for the cap.
TEST(SettingsFile, TheCapAndTheReserveFromTheFileAndTheEnvironment) {
    const SettingsRead file =
        parseSettingsFile(R"({"maxBytesPerSecond": 1048576, "minFreeMegabytes": 0})", "settings.json");
    EXPECT_TRUE(file.messages.empty()) << allMessages(file.messages);
    EXPECT_EQ(file.values.maxBytesPerSecond, 1048576);
    EXPECT_EQ(file.values.minFreeMegabytes, 0) << "0 turns the reserve off; it is a value, not unset";

    // The file's null cap is replaced by the variable, so a variable can set a cap the file left
    // off.
    const SettingsRead over =
        parseSettings(R"({"maxBytesPerSecond": null, "minFreeMegabytes": 10})", "settings.json",
                      fakeEnvironment({{"VANTOR_MAX_BYTES_PER_SECOND", "2147483647"},
                                       {"VANTOR_MIN_FREE_MEGABYTES", "16777216"}}));
    EXPECT_TRUE(over.messages.empty()) << allMessages(over.messages);
    EXPECT_EQ(over.values.maxBytesPerSecond, 2147483647);
    EXPECT_EQ(over.values.minFreeMegabytes, 16777216);

    const SettingsRead bad = parseSettings(
        R"({"minFreeMegabytes": 10})", "settings.json",
        fakeEnvironment({{"VANTOR_MAX_BYTES_PER_SECOND", "1k"}, {"VANTOR_MIN_FREE_MEGABYTES", "16777217"}}));
    EXPECT_EQ(mentions(bad.messages, "VANTOR_MAX_BYTES_PER_SECOND"), 1) << allMessages(bad.messages);
    EXPECT_EQ(mentions(bad.messages, "VANTOR_MIN_FREE_MEGABYTES"), 1) << allMessages(bad.messages);
    // The file sets no cap and the variable is refused, so the cap stays unset.
    EXPECT_FALSE(bad.values.maxBytesPerSecond.has_value());
    EXPECT_EQ(bad.values.minFreeMegabytes, 10) << "the file's value stands";
}

// The filter object is read key by key into a SetFilter, and a bad part is refused without taking
// down the others.
TEST(SettingsFile, TheFilterIsReadPartByPart) {
    const SettingsRead good = parseSettingsFile(
        R"({"filter": {"starsMin": 3.0, "starsMax": 5.5, "maxLengthSeconds": 300, "statuses": [1, 2, 4],
                       "maniaKeys": [4, 7]}})",
        "settings.json");
    EXPECT_TRUE(good.messages.empty()) << allMessages(good.messages);
    ASSERT_TRUE(good.values.filter.has_value());
    SetFilter expected;
    expected.starsMin = 3.0;
    expected.starsMax = 5.5;
    expected.maxLengthSeconds = 300;
    // Statuses 1, 2 and 4 set elements 0, 1 and 3, so status n sets element n-1, and element 2,
    // for the absent 3, stays false. Key counts 4 and 7 set the first two of the three flags.
    expected.statuses = {{true, true, false, true}};
    expected.maniaKeys = {{true, true, false}};
    // operator== compares whole filters, and describeSetFilter prints the filter that was read
    // when they differ.
    EXPECT_TRUE(*good.values.filter == expected) << describeSetFilter(*good.values.filter, 3);

    // Two bad parts: two lines, each naming its part; the good part still counts.
    const SettingsRead mixed = parseSettingsFile(
        R"({"filter": {"starsMin": 3.3, "maxLengthSeconds": 300, "statuses": [5]}})", "my.json");
    // starsMin 3.3 and status 5 are refused, while 3.0 and 5.5 were taken above and
    // maxLengthSeconds is kept. Each message names its part in quotes, with an index for an array
    // entry, along with "filter" and the file. A refused part falls back to its SetFilter default,
    // so starsMin becomes lowestStars and statuses the default array.
    ASSERT_EQ(mixed.messages.size(), 2u) << allMessages(mixed.messages);
    EXPECT_EQ(mentions(mixed.messages, "\"starsMin\""), 1);
    EXPECT_EQ(mentions(mixed.messages, "\"statuses\"[0]"), 1);
    EXPECT_EQ(mentions(mixed.messages, "\"filter\""), 2);
    EXPECT_EQ(mentions(mixed.messages, "my.json"), 2);
    ASSERT_TRUE(mixed.values.filter.has_value());
    EXPECT_EQ(mixed.values.filter->maxLengthSeconds, 300);
    EXPECT_EQ(mixed.values.filter->starsMin, lowestStars);
    EXPECT_EQ(mixed.values.filter->statuses, SetFilter().statuses);

    // The variable holds the same JSON, and replaces the file's filter whole.
    const SettingsRead over =
        parseSettings(R"({"filter": {"starsMin": 3.0, "maxLengthSeconds": 300}})", "settings.json",
                      fakeEnvironment({{"VANTOR_FILTER", R"({"maniaKeys": ["other"]})"}}));
    // The variable's filter replaces the file's whole filter. starsMin and maxLengthSeconds from
    // the file go back to lowestStars and 0, since the variable names only maniaKeys, where the
    // string other sets the third flag.
    EXPECT_TRUE(over.messages.empty()) << allMessages(over.messages);
    ASSERT_TRUE(over.values.filter.has_value());
    EXPECT_EQ(over.values.filter->starsMin, lowestStars);
    EXPECT_EQ(over.values.filter->maxLengthSeconds, 0);
    EXPECT_EQ(over.values.filter->maniaKeys, (std::array<bool, 3>{{false, false, true}}));

    // A variable that is no JSON object leaves the file's filter, with one line.
    for (const char* text : {"stars 3", "[1]", "{\"starsMin\": 3", "{} {}"}) {
        // Each text fails differently: not JSON, an array, cut short, and two objects. Each must
        // leave the file's starsMin of 3.0 and give one message naming the variable.
        const SettingsRead kept = parseSettings(R"({"filter": {"starsMin": 3.0}})", "settings.json",
                                                fakeEnvironment({{"VANTOR_FILTER", text}}));
        EXPECT_EQ(mentions(kept.messages, "VANTOR_FILTER"), 1) << text << "\n" << allMessages(kept.messages);
        ASSERT_TRUE(kept.values.filter.has_value()) << text;
        EXPECT_EQ(kept.values.filter->starsMin, 3.0) << text;
    }
}

// Gives each test its own temporary folder, made fresh in SetUp and removed with its contents in
// TearDown. The error_code overload of remove_all keeps a failed removal from throwing.
class SettingsFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override { folder = makeTempFolder("vantor-settings-").u8string(); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(fs::u8path(folder), ignored);
    }
    // Appends the name after pathSeparator with no check, so callers pass bare file names.
    std::string path(const char* name) const { return folder + pathSeparator + name; }
    std::string folder;
};

// readSettingsFileText tells a missing file, nullopt with problem left empty, apart from a file
// that cannot be used, nullopt with problem set. An empty path counts as missing. A file of
// exactly maxSettingsFileBytes is read whole, one byte more is refused with a problem mentioning 1
// MiB, and a folder in the file's place is refused with its name.
TEST_F(SettingsFileOnDisk, ReadingTheFile) {
    std::string problem;
    EXPECT_FALSE(readSettingsFileText(path("missing.json"), &problem).has_value());
    EXPECT_TRUE(problem.empty()) << "a missing file is no problem";
    EXPECT_FALSE(readSettingsFileText("", &problem).has_value());
    EXPECT_TRUE(problem.empty());

    ASSERT_TRUE(writeTestFile(path("good.json"), "{\"retryTries\": 2}"));
    EXPECT_EQ(readSettingsFileText(path("good.json"), &problem), "{\"retryTries\": 2}");
    EXPECT_TRUE(problem.empty());

    ASSERT_TRUE(writeTestFile(path("exact.json"), std::string(maxSettingsFileBytes, ' ')));
    // value_or gives an empty string if the read failed, so the size check fails rather than
    // throwing from value().
    EXPECT_EQ(readSettingsFileText(path("exact.json"), &problem).value_or("").size(), maxSettingsFileBytes);
    EXPECT_TRUE(problem.empty());

    ASSERT_TRUE(writeTestFile(path("big.json"), std::string(maxSettingsFileBytes + 1, ' ')));
    EXPECT_FALSE(readSettingsFileText(path("big.json"), &problem).has_value());
    EXPECT_NE(problem.find("1 MiB"), std::string::npos) << problem;

    // problem was set by the previous call, so it is cleared to show that this failure sets it
    // again.
    problem.clear();
    ASSERT_TRUE(makeDirectory(path("folder.json")));
    EXPECT_FALSE(readSettingsFileText(path("folder.json"), &problem).has_value());
    EXPECT_NE(problem.find("folder.json"), std::string::npos) << problem;
}

// The program's own loading: VANTOR_SETTINGS_FILE names the file, the environment goes over it.
// The first call of fileSettings() in this process happens here.
TEST_F(SettingsFileOnDisk, TheProgramReadsTheFileNamedByTheVariable) {
    // The file and the variable disagree on stallSeconds, 9 against 11, so fileSettings() shows
    // the file alone while currentSettings() shows the variable winning. retryTries and caFile,
    // which no variable sets, come from the file.
    ASSERT_TRUE(
        writeTestFile(path("s.json"), "{\"retryTries\": 7, \"stallSeconds\": 9, \"caFile\": \"x.pem\"}"));
    ASSERT_TRUE(setEnvironment("VANTOR_SETTINGS_FILE", path("s.json")));
    ASSERT_TRUE(setEnvironment("VANTOR_STALL_SECONDS", "11"));
    EXPECT_EQ(settingsFilePath(), path("s.json"));
    EXPECT_EQ(fileSettings().retryTries, 7);
    EXPECT_EQ(fileSettings().stallSeconds, 9);
    const SettingsValues now = currentSettings();
    EXPECT_EQ(now.retryTries, 7);
    EXPECT_EQ(now.stallSeconds, 11);
    EXPECT_EQ(now.caFile, "x.pem");
    // Both variables are set to empty afterwards; as the environment test shows, an empty variable
    // counts as unset, so later tests see neither.
    setEnvironment("VANTOR_STALL_SECONDS", "");
    setEnvironment("VANTOR_SETTINGS_FILE", "");
}
