#include "settings/settings_file.h"

#include <gtest/gtest.h>

#include <map>

#include "transfer/retry_policy.h"
#include "settings/mirror_settings.h"
#include "platform/host_command.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

EnvironmentLookup fakeEnvironment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

const EnvironmentLookup noEnvironment = fakeEnvironment({});

// How many messages mention `word`.
int mentions(const std::vector<std::string>& messages, const std::string& word) {
    int count = 0;
    for (const std::string& message : messages)
        count += message.find(word) != std::string::npos;
    return count;
}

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
    const SettingsRead read = parseSettingsFile(text, "settings.json");
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    const SettingsValues& v = read.values;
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
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    EXPECT_EQ(read.values.listUrls, std::vector<std::string>{"https://one.example"});
    EXPECT_EQ(read.values.packageUrls, std::vector<std::string>{"http://two.example"});
    EXPECT_FALSE(read.values.packagesPerMinute.has_value());
    EXPECT_EQ(read.values.caFile, "");

    // A comma left behind by a commented-out last entry.
    const SettingsRead trailing =
        parseSettingsFile("{\"retryTries\": 4,\n // \"stallSeconds\": 9\n}", "s.json");
    EXPECT_TRUE(trailing.messages.empty()) << allMessages(trailing.messages);
    EXPECT_EQ(trailing.values.retryTries, 4);
}

// The example names every key with its default value, so that it reads as the documentation.
TEST(SettingsFile, TheShippedExampleShowsTheDefaults) {
    const std::string text = readTestFile(pathFromHost(VANTOR_SOURCE_DIR "/docs/settings.example.json"));
    ASSERT_FALSE(text.empty());
    const SettingsRead read = parseSettingsFile(text, "settings.example.json");
    EXPECT_TRUE(read.messages.empty()) << allMessages(read.messages);
    const SettingsValues& v = read.values;
    EXPECT_TRUE(!v.listUrls.empty() && !v.packageUrls.empty() && v.refererUrl && v.caFile && v.retryTries &&
                v.retryWaitMs && v.retryMaxWaitMs && v.connectTimeoutMs && v.stallBytesPerSecond &&
                v.stallSeconds && v.maxRateLimitWaitMs)
        << "every key but packagesPerMinute (null) has a value";

    const MirrorSettings example = mirrorSettingsFrom(v);
    const MirrorSettings defaults = mirrorSettingsFrom(SettingsValues());
    EXPECT_EQ(example.listUrls, defaults.listUrls);
    EXPECT_EQ(example.packageUrls, defaults.packageUrls);
    EXPECT_EQ(example.refererUrl, defaults.refererUrl);
    EXPECT_EQ(example.caFile, defaults.caFile);
    EXPECT_EQ(example.packagesPerMinute, defaults.packagesPerMinute);

    const RetryPolicy policy = retryPolicyFromSettings(v);
    const RetryPolicy builtIn;
    EXPECT_EQ(policy.maxAttempts, builtIn.maxAttempts);
    EXPECT_EQ(policy.firstWaitMs, builtIn.firstWaitMs);
    EXPECT_EQ(policy.maxWaitMs, builtIn.maxWaitMs);
    EXPECT_EQ(policy.connectTimeoutMs, builtIn.connectTimeoutMs);
    EXPECT_EQ(policy.lowSpeedBytesPerSecond, builtIn.lowSpeedBytesPerSecond);
    EXPECT_EQ(policy.lowSpeedSeconds, builtIn.lowSpeedSeconds);
    EXPECT_EQ(policy.maxRateLimitWaitMs, builtIn.maxRateLimitWaitMs);
}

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
        {R"("refererUrl": 3)", "refererUrl"},
        {R"("refererUrl": "site.example")", "refererUrl"},
        {R"("caFile": false)", "caFile"},
        {R"("lazerDataFolder": ["/a"])", "lazerDataFolder"},
        {R"("lazerCommand": 5)", "lazerCommand"},
        {R"("retryTry": 3)", "retryTry"}, // misspelt: unknown
    };
    for (const auto& c : cases) {
        const std::string text = std::string("{\"retryTries\": 3, ") + c.entry + "}";
        const SettingsRead read = parseSettingsFile(text, "my-settings.json");
        ASSERT_EQ(read.messages.size(), 1u) << c.entry << "\n" << allMessages(read.messages);
        EXPECT_EQ(mentions(read.messages, c.named), 1) << read.messages[0];
        EXPECT_EQ(mentions(read.messages, "my-settings.json"), 1) << read.messages[0];
        EXPECT_EQ(read.values.retryTries, 3) << c.entry;
        const SettingsValues& v = read.values;
        EXPECT_FALSE(v.retryWaitMs || v.retryMaxWaitMs || v.connectTimeoutMs || v.stallSeconds ||
                     v.stallBytesPerSecond || v.maxRateLimitWaitMs || v.packagesPerMinute || v.refererUrl ||
                     v.caFile || v.lazerDataFolder || v.lazerCommand)
            << c.entry;
        EXPECT_TRUE(v.listUrls.empty() && v.packageUrls.empty()) << c.entry;
    }
}

TEST(SettingsFile, BadEntriesOfAUrlArrayAreDroppedOneByOne) {
    const SettingsRead read = parseSettingsFile(
        R"({"packageUrls": ["http://a.example", 5, "gopher://b.example", "http://a.example/", "https://c.example"]})",
        "settings.json");
    EXPECT_EQ(read.values.packageUrls, (std::vector<std::string>{"http://a.example", "https://c.example"}));
    ASSERT_EQ(read.messages.size(), 3u) << allMessages(read.messages);
    EXPECT_EQ(mentions(read.messages, "[1]"), 1);
    EXPECT_EQ(mentions(read.messages, "[2]"), 1);
    EXPECT_EQ(mentions(read.messages, "[3]"), 1); // a repeat once its slash is gone
}

TEST(SettingsFile, AFileThatIsNotAJsonObjectIsIgnoredWhole) {
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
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

TEST(SettingsFile, NoFileIsNoMessage) {
    const SettingsRead read = parseSettings(std::nullopt, "settings.json", noEnvironment);
    EXPECT_TRUE(read.messages.empty());
    EXPECT_TRUE(read.values.listUrls.empty());
    EXPECT_FALSE(read.values.retryTries.has_value());
}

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
        const std::optional<std::string_view> file =
            c.file ? std::optional<std::string_view>(c.file) : std::optional<std::string_view>();
        const SettingsRead read = parseSettings(file, "settings.json", fakeEnvironment(c.environment));
        EXPECT_EQ(read.values.retryTries, c.tries) << c.what;
        EXPECT_EQ(read.values.packageUrls, c.packageUrls) << c.what;
        EXPECT_EQ(static_cast<int>(read.messages.size()), c.messages) << c.what << "\n"
                                                                      << allMessages(read.messages);
        for (const std::string& message : read.messages)
            EXPECT_NE(message.find("VANTOR_"), std::string::npos) << c.what << ": names the variable";
    }
}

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
    EXPECT_EQ(v.refererUrl, "http://referer.example");
    EXPECT_EQ(v.caFile, "e.pem");
    EXPECT_EQ(v.lazerDataFolder, "/e/osu");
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
    EXPECT_TRUE(plain.values.listUrls.empty());
    EXPECT_EQ(mentions(plain.messages, "VANTOR_LIST_URL"), 1);
}

class SettingsFileOnDisk : public ::testing::Test {
  protected:
    void SetUp() override { folder = makeTempFolder("vantor-settings-").u8string(); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(fs::u8path(folder), ignored);
    }
    std::string path(const char* name) const { return folder + pathSeparator + name; }
    std::string folder;
};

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
    EXPECT_EQ(readSettingsFileText(path("exact.json"), &problem).value_or("").size(), maxSettingsFileBytes);
    EXPECT_TRUE(problem.empty());

    ASSERT_TRUE(writeTestFile(path("big.json"), std::string(maxSettingsFileBytes + 1, ' ')));
    EXPECT_FALSE(readSettingsFileText(path("big.json"), &problem).has_value());
    EXPECT_NE(problem.find("1 MiB"), std::string::npos) << problem;

    problem.clear();
    ASSERT_TRUE(makeDirectory(path("folder.json")));
    EXPECT_FALSE(readSettingsFileText(path("folder.json"), &problem).has_value());
    EXPECT_NE(problem.find("folder.json"), std::string::npos) << problem;
}

// The program's own loading: VANTOR_SETTINGS_FILE names the file, the environment goes over it.
// The first call of fileSettings() in this process happens here.
TEST_F(SettingsFileOnDisk, TheProgramReadsTheFileNamedByTheVariable) {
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
    setEnvironment("VANTOR_STALL_SECONDS", "");
    setEnvironment("VANTOR_SETTINGS_FILE", "");
}
