#include "settings/mirror_settings.h"

#include <gtest/gtest.h>

#include "settings/local_mirror_ports.h"
#include "settings/settings_file.h"

TEST(MirrorSettings, DefaultsWhereTheSettingsNameNothing) {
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
    EXPECT_FALSE(mirrorSettingsFrom(values).hasApiV2Client()) << "an id without a secret";
    values.oauthClientSecret = "s3cret";
    const MirrorSettings settings = mirrorSettingsFrom(values);
    EXPECT_TRUE(settings.hasApiV2Client());
    EXPECT_EQ(settings.apiV2Url, "https://site.example:8443");
    EXPECT_EQ(settings.oauthClientId, "77");
    EXPECT_EQ(settings.oauthClientSecret, "s3cret");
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
