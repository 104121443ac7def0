/*
 * Tests how mirrorSettingsFrom turns SettingsValues into MirrorSettings. Empty values fall back to
 * the local mirror's URLs from local_mirror_ports. When lists are given, their first entries fill
 * the single-URL fields. The OAuth client counts only when both id and secret are set. Each list
 * entry is parsed once, in order, into a MirrorUrl that keeps its own text. Every test builds its
 * own SettingsValues, so no test depends on another.
 */
#include "settings/mirror_settings.h"

#include <gtest/gtest.h>

#include "settings/local_mirror_ports.h"
#include "settings/settings_file.h"

TEST(MirrorSettings, DefaultsWhereTheSettingsNameNothing) {
    // Default-constructed values name nothing, so each URL field and each one-entry list must come
    // from the local mirror helpers.
    const MirrorSettings settings = mirrorSettingsFrom(SettingsValues());
    EXPECT_EQ(settings.listUrl, localMirrorListUrl());
    EXPECT_EQ(settings.packageUrl, localMirrorPackageUrl());
    EXPECT_EQ(settings.refererUrl, localMirrorRefererUrl());
    EXPECT_EQ(settings.caFile, "");
    EXPECT_EQ(settings.listUrls, std::vector<std::string>{localMirrorListUrl()});
    EXPECT_EQ(settings.packageUrls, std::vector<std::string>{localMirrorPackageUrl()});
    EXPECT_EQ(settings.packagesPerMinute, 0);
    EXPECT_EQ(settings.apiV2Url, "https://osu.ppy.sh");
    EXPECT_EQ(settings.oauthClientId, "");
    EXPECT_EQ(settings.oauthClientSecret, "");
    EXPECT_FALSE(settings.hasApiV2Client());
}

TEST(MirrorSettings, TheOAuthApplicationIsCarriedWhenBothHalvesAreSet) {
    SettingsValues values;
    values.apiV2Url = "https://site.example:8443";
    values.oauthClientId = "77";
    // "77" alone is not enough; the same values with a secret added must then pass.
    EXPECT_FALSE(mirrorSettingsFrom(values).hasApiV2Client()) << "an id without a secret";
    values.oauthClientSecret = "s3cret";
    const MirrorSettings settings = mirrorSettingsFrom(values);
    EXPECT_TRUE(settings.hasApiV2Client());
    EXPECT_EQ(settings.apiV2Url, "https://site.example:8443");
    EXPECT_EQ(settings.oauthClientId, "77");
    EXPECT_EQ(settings.oauthClientSecret, "s3cret");
    // Reset leaves only the secret set, which must fail just as an id alone did.
    values.oauthClientId.reset();
    EXPECT_FALSE(mirrorSettingsFrom(values).hasApiV2Client()) << "a secret without an id";
}

TEST(MirrorSettings, TheFirstOfEachListIsTheOneOldCallersUse) {
    SettingsValues values;
    values.listUrls = {"https://l1.example", "https://l2.example"};
    values.packageUrls = {"http://p1.example", "http://p2.example", "https://p3.example"};
    values.refererUrl = "https://site.example";
    values.caFile = "ca.pem";
    values.packagesPerMinute = 15;
    const MirrorSettings settings = mirrorSettingsFrom(values);
    EXPECT_EQ(settings.listUrl, "https://l1.example");
    EXPECT_EQ(settings.packageUrl, "http://p1.example");
    EXPECT_EQ(settings.listUrls, values.listUrls);
    EXPECT_EQ(settings.packageUrls, values.packageUrls);
    EXPECT_EQ(settings.refererUrl, "https://site.example");
    EXPECT_EQ(settings.caFile, "ca.pem");
    EXPECT_EQ(settings.packagesPerMinute, 15);
}

// Each entry is read once into its shape, in the settings' order, beside its text.
TEST(MirrorSettings, EntriesAreReadIntoTheirShapes) {
    SettingsValues values;
    values.listUrls = {"https://l1.example", "https://osu.example/api/{call}&k={key}"};
    values.packageUrls = {"http://p1.example", "https://mirror.example/d/{id}{nv:n}",
                          "https://mirror.example/beatmaps/download/{word}/{id}"};
    const MirrorSettings settings = mirrorSettingsFrom(values);
    ASSERT_EQ(settings.listSources.size(), 2u);
    ASSERT_EQ(settings.packageMirrors.size(), 3u);
    // References into settings and values stay valid because both outlive the loop.
    const struct {
        const MirrorUrl& url;
        const std::string& entry;
        bool isTemplate;
        bool hasWord;
    } cases[] = {
        {settings.listSources[0], values.listUrls[0], false, false},
        {settings.listSources[1], values.listUrls[1], true, false},
        {settings.packageMirrors[0], values.packageUrls[0], false, false},
        {settings.packageMirrors[1], values.packageUrls[1], true, false},
        {settings.packageMirrors[2], values.packageUrls[2], true, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.url.entry, c.entry);
        EXPECT_EQ(c.url.isTemplate, c.isTemplate) << c.entry;
        EXPECT_EQ(c.url.hasWord, c.hasWord) << c.entry;
        EXPECT_EQ(c.url.pieces.empty(), !c.isTemplate) << c.entry;
    }
    // With nothing named, one package mirror and one list source still exist; the default list
    // entry is plain text, not a template.
    const MirrorSettings defaults = mirrorSettingsFrom(SettingsValues());
    ASSERT_EQ(defaults.packageMirrors.size(), 1u);
    EXPECT_EQ(defaults.packageMirrors[0].entry, localMirrorPackageUrl());
    ASSERT_EQ(defaults.listSources.size(), 1u);
    EXPECT_FALSE(defaults.listSources[0].isTemplate);
}
