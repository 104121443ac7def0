// Where the beatmap mirrors live: the list endpoints (HTTPS), the package endpoints (HTTP or
// HTTPS), the site named in the package requests' referer line, an extra CA bundle for the list
// endpoints, how many packages a minute each package mirror is asked for, and the player's OAuth
// application for the site's API v2. Each comes from the
// settings file with its environment variable over it (settings/settings_file.h), else the
// compile-time default, which points at the bundled local mirror's default addresses
// (settings/local_mirror_ports.h); and the API key for list templates that name it.
// Threads: any (read-only after the first call).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "settings/url_template.h"

struct SettingsValues;

struct MirrorSettings {
    std::string listUrl;    // listUrls[0]: scheme, host and port, no trailing slash
    std::string packageUrl; // packageUrls[0]
    std::string refererUrl; // refererUrl / VANTOR_REFERER_URL
    std::string caFile;     // caFile / VANTOR_CA_FILE: extra trusted CA for the list endpoint; may be empty
    std::vector<std::string> listUrls;    // listUrls / VANTOR_LIST_URL, in the order to try them; never empty
    std::vector<std::string> packageUrls; // packageUrls / VANTOR_PACKAGE_URL, likewise
    int32_t packagesPerMinute = 0;        // packagesPerMinute: per package mirror; 0 when unlimited
    std::string apiKey; // apiKey / VANTOR_API_KEY: for {key} of list templates; may be empty. A secret:
                        // text that may hold it is printed through transfer/list_url.h's keyHidden
    std::vector<MirrorUrl> listSources;    // listUrls read: one for each, in the same order
    std::vector<MirrorUrl> packageMirrors; // packageUrls read, likewise
    std::string apiV2Url;          // apiV2Url / VANTOR_API_V2_URL: the site of /oauth/token and /api/v2/
    std::string oauthClientId;     // oauthClientId / VANTOR_OAUTH_CLIENT_ID; empty when unset
    std::string oauthClientSecret; // oauthClientSecret / VANTOR_OAUTH_CLIENT_SECRET: never print it

    // Both the id and the secret are set: list calls may go to the site's API v2.
    bool hasApiV2Client() const { return !oauthClientId.empty() && !oauthClientSecret.empty(); }
};

// The site itself: where API v2 lives unless the settings name another address.
constexpr const char* defaultApiV2Url = "https://osu.ppy.sh";

// The settings' values with the defaults where they name none.
MirrorSettings mirrorSettingsFrom(const SettingsValues& values);

// mirrorSettingsFrom(currentSettings()) taken at the first call.
const MirrorSettings& mirrorSettings();
