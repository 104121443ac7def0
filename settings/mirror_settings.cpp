/*
 * Builds MirrorSettings from SettingsValues, with the local mirror's addresses and empty texts
 * where the settings name nothing, and reads each URL entry into its MirrorUrl. mirrorSettings
 * keeps the first result for the run.
 */
#include "settings/mirror_settings.h"

#include "settings/local_mirror_ports.h"
#include "settings/settings_file.h"

MirrorSettings mirrorSettingsFrom(const SettingsValues& values) {
    MirrorSettings settings;
    settings.listUrls = values.listUrls;
    // The fallbacks keep both lists non-empty, which the front() calls below need.
    if (settings.listUrls.empty()) settings.listUrls = {localMirrorListUrl()};
    settings.packageUrls = values.packageUrls;
    if (settings.packageUrls.empty()) settings.packageUrls = {localMirrorPackageUrl()};
    settings.listUrl = settings.listUrls.front();
    settings.packageUrl = settings.packageUrls.front();
    settings.refererUrl = values.refererUrl.value_or(localMirrorRefererUrl());
    settings.caFile = values.caFile.value_or("");
    settings.packagesPerMinute = values.packagesPerMinute.value_or(0);
    settings.apiKey = values.apiKey.value_or("");
    // The settings file has refused what these would refuse; an entry that still does not read
    // (a caller's own values) falls back to the plain base it names.
    for (const std::string& url : settings.listUrls) {
        const MirrorUrlRead read = readListUrl(url);
        // An entry that does not read becomes a plain base of its own text, so listSources stays
        // one-for-one with listUrls.
        settings.listSources.push_back(read.url ? *read.url : MirrorUrl{url, false, false, {}});
    }
    for (const std::string& url : settings.packageUrls) {
        const MirrorUrlRead read = readPackageUrl(url);
        settings.packageMirrors.push_back(read.url ? *read.url : MirrorUrl{url, false, false, {}});
    }
    settings.apiV2Url = values.apiV2Url.value_or(defaultApiV2Url);
    settings.oauthClientId = values.oauthClientId.value_or("");
    settings.oauthClientSecret = values.oauthClientSecret.value_or("");
    return settings;
}

const MirrorSettings& mirrorSettings() {
    // Built once, so later changes to the environment are not seen here.
    static const MirrorSettings settings = mirrorSettingsFrom(currentSettings());
    return settings;
}
