// The user's settings: the JSON settings file (found by platform/app_paths.h) with environment
// variables over it. Reads and checks values only; the defaults and their use belong to
// mirror/mirror_settings.h and download/retry_policy.h. The program never writes this file.
// Threads: any. The parse functions are pure; fileSettings() reads the file once.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/filter_settings.h"

// What the file and the environment gave, each value checked; unset (empty) where neither did.
//   file key              environment variable               value
//   listUrls              VANTOR_LIST_URL                    https:// bases or {call} templates (file: an
//                                                            array or one string; environment:
//                                                            separated by spaces)
//   packageUrls           VANTOR_PACKAGE_URL                 http:// or https:// bases or {id}
//                                                            templates, likewise
//   refererUrl            VANTOR_REFERER_URL                 one http:// or https:// URL
//   caFile                VANTOR_CA_FILE                     a path
//   apiKey                VANTOR_API_KEY                     1..256 characters, no control characters;
//                                                            "" in the file is unset. Never named in
//                                                            a message
//   packagesPerMinute     VANTOR_PACKAGES_PER_MINUTE         1..60000 or null: the most package
//                                                            requests started per minute, counted for
//                                                            each package mirror on its own
//   retryTries            VANTOR_RETRY_TRIES                 1..20
//   retryWaitMs           VANTOR_RETRY_WAIT_MS               0..86400000
//   retryMaxWaitMs        VANTOR_RETRY_MAX_WAIT_MS           0..86400000
//   connectTimeoutMs      VANTOR_CONNECT_TIMEOUT_MS          0..86400000
//   stallBytesPerSecond   VANTOR_STALL_BYTES_PER_SECOND      0..86400000
//   stallSeconds          VANTOR_STALL_SECONDS               1..86400
//   maxRateLimitWaitMs    VANTOR_RATE_LIMIT_MAX_WAIT_MS      0..86400000: the longest wait a mirror's
//                                                            rate limit is obeyed for
//   lazerDataFolder       VANTOR_LAZER_DATA_FOLDER           a path: osu!lazer's data folder
//   lazerCommand          VANTOR_LAZER_COMMAND               the command that starts osu!lazer, words
//                                                            separated by spaces (an AppImage's path,
//                                                            "flatpak run sh.ppy.osu")
//   maxBytesPerSecond     VANTOR_MAX_BYTES_PER_SECOND        1024..2147483647 or null: the most package
//                                                            bytes a second, all slots together
//   minFreeMegabytes      VANTOR_MIN_FREE_MEGABYTES          0..16777216: the free space a package must
//                                                            leave in the songs folder (0: not checked)
//   filter                VANTOR_FILTER                      an object (the environment: its JSON text)
//                                                            of settings/filter_settings.h; each bad
//                                                            part is ignored with its own message
//   oauthClientId         VANTOR_OAUTH_CLIENT_ID             the player's OAuth application's id (file:
//                                                            a string or a whole number)
//   oauthClientSecret     VANTOR_OAUTH_CLIENT_SECRET         its secret; no message ever shows it
//   apiV2Url              VANTOR_API_V2_URL                  one https:// URL: the site whose
//                                                            /oauth/token and /api/v2/ are asked
// Mirror entries are checked by settings/url_template.h: a plain base keeps what it says but loses
// trailing slashes and may not hold spaces, a query, a fragment or braces (paths are appended to
// it); a template is kept exactly as written. The referer URL follows a plain base's rules. Numbers are whole
// numbers; an environment value is plain digits. An empty environment variable counts as unset.
// The id and secret are 1 to 256 printable ASCII characters without spaces; an empty one in the
// file counts as unset.
struct SettingsValues {
    std::vector<std::string> listUrls;
    std::vector<std::string> packageUrls;
    std::optional<std::string> refererUrl;
    std::optional<std::string> caFile;
    std::optional<std::string> apiKey;        // a secret: never printed, never written
    std::optional<int32_t> packagesPerMinute; // unset also when the file says null
    std::optional<int32_t> retryTries;
    std::optional<int32_t> retryWaitMs;
    std::optional<int32_t> retryMaxWaitMs;
    std::optional<int32_t> connectTimeoutMs;
    std::optional<int32_t> stallBytesPerSecond;
    std::optional<int32_t> stallSeconds;
    std::optional<int32_t> maxRateLimitWaitMs;
    std::optional<std::string> oauthClientId;
    std::optional<std::string> oauthClientSecret;
    std::optional<std::string> apiV2Url;
    std::optional<int32_t> maxBytesPerSecond; // unset also when the file says null
    std::optional<int32_t> minFreeMegabytes;
    std::optional<SetFilter> filter; // the environment's replaces the file's whole
    std::optional<std::string> lazerDataFolder;
    std::optional<std::string> lazerCommand;
};

struct SettingsRead {
    SettingsValues values;
    std::vector<std::string> messages; // one line each (no newline) for what was ignored and why
};

// The value of an environment variable, or nullopt when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(const char* name)>;
EnvironmentLookup processEnvironment();

// Files larger than this are not read at all.
constexpr size_t maxSettingsFileBytes = 1024 * 1024;

// Reads the settings file's text (nullopt: there is no file, which is no error); `fileName`
// names it in messages. Comments (// and /* */) and a comma after the last entry are allowed.
// A text that is not one JSON object, or is over maxSettingsFileBytes, is ignored whole with one
// message; an unknown key, or a value of the wrong type or out of range, is ignored with one
// message naming it, and the rest of the file still counts.
SettingsRead parseSettingsFile(std::optional<std::string_view> text, const std::string& fileName);

// Puts the environment's values over `read->values`; a value that does not pass the checks is
// ignored with a message, and the file's value (if any) stands.
void applyEnvironment(const EnvironmentLookup& environment, SettingsRead* read);

// Both of the above.
SettingsRead parseSettings(std::optional<std::string_view> fileText, const std::string& fileName,
                           const EnvironmentLookup& environment);

// The settings file's path: VANTOR_SETTINGS_FILE when set (tests point it at a file of their own),
// else appSettingsFilePath().
std::string settingsFilePath();

// Reads the settings file now: nullopt when it does not exist; `problem` (may be null) says why a
// file that exists could not be read, and a file over maxSettingsFileBytes is refused that way.
std::optional<std::string> readSettingsFileText(const std::string& path, std::string* problem);

// The settings file, read and checked at the first call (its messages printed then, once, on
// standard output); environment variables not applied.
const SettingsValues& fileSettings();

// fileSettings() with the process environment as it is now over them; the environment's messages
// are printed on standard output (each line once per run). Each module that uses settings takes
// them at its own first use, so that a test may set variables before it.
SettingsValues currentSettings();
