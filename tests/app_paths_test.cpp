/*
 * Tests where the program keeps its settings file and its state folder on each platform, and
 * checks that folder creation builds every missing parent. The Linux test sets HOME,
 * XDG_CONFIG_HOME and XDG_STATE_HOME through setEnvironment, then compares both paths for each
 * case. The Windows test checks only how the paths end, since the roaming folder differs from
 * machine to machine. Each platform test skips itself, judged by pathSeparator, when run on the
 * other platform.
 */
#include "platform/app_paths.h"

#include <gtest/gtest.h>

#include "platform/fs.h"
#include "platform/host_command.h"
#include "wine_prefix_fixture.h"

namespace {

// The size test comes first so that text.size() - end.size() cannot wrap below zero; for example,
// "ab" checked against "abc" is false without calling compare.
bool endsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

TEST(AppPaths, LinuxFollowsTheXdgVariables) {
    if (pathSeparator != '/') GTEST_SKIP() << "the XDG rules are the Linux build's";
    const struct {
        const char* home;
        const char* config;
        const char* state;
        const char* settingsFile;
        const char* stateFolder;
    } cases[] = {
        {"/home/u", "/cfg", "/st", "/cfg/vantor-maps-downloader/settings.json", "/st/vantor-maps-downloader"},
        {"/home/u", "/cfg///", "/st/", "/cfg/vantor-maps-downloader/settings.json",
         "/st/vantor-maps-downloader"},
        {"/home/u", "", "", "/home/u/.config/vantor-maps-downloader/settings.json",
         "/home/u/.local/state/vantor-maps-downloader"},
        // Relative values are not used.
        {"/home/u/", "cfg", "./st", "/home/u/.config/vantor-maps-downloader/settings.json",
         "/home/u/.local/state/vantor-maps-downloader"},
    };
    for (const auto& c : cases) {
        // All three variables are set anew in every row, so no value carries over from the
        // previous case.
        setEnvironment("HOME", c.home);
        setEnvironment("XDG_CONFIG_HOME", c.config);
        setEnvironment("XDG_STATE_HOME", c.state);
        EXPECT_EQ(appSettingsFilePath(), c.settingsFile) << c.config;
        EXPECT_EQ(appStateFolder(), c.stateFolder) << c.state;
    }
}

TEST(AppPaths, WindowsUsesTheProgramFolderOrAppData) {
    if (pathSeparator != '\\') GTEST_SKIP() << "the Windows build's places";
    // No VantorMapsDownloader.json beside the test program: the roaming folder.
    EXPECT_TRUE(endsWith(appSettingsFilePath(), "\\VantorMapsDownloader\\settings.json"))
        << appSettingsFilePath();
    EXPECT_TRUE(endsWith(appStateFolder(), "\\VantorMapsDownloader")) << appStateFolder();
    // On Windows the settings file lies directly inside the state folder.
    EXPECT_EQ(appSettingsFilePath(), appStateFolder() + "\\settings.json");
}

TEST(AppPaths, MakeDirectoriesMakesEveryParent) {
    const std::string root = makeTempFolder("vantor-paths-").u8string();
    const std::string sep(1, pathSeparator);
    const std::string deep = root + sep + "a" + sep + "b" + sep + "c";
    EXPECT_TRUE(makeDirectories(deep));
    EXPECT_EQ(pathKind(deep), PathKind::directory);
    EXPECT_TRUE(makeDirectories(deep)) << "an existing folder is fine";
    EXPECT_TRUE(makeDirectories(root + sep + "a" + sep + "d" + sep)) << "a trailing separator";
    EXPECT_EQ(pathKind(root + sep + "a" + sep + "d"), PathKind::directory);

    // A file in the way.
    FILE* file = openFile(root + sep + "file", "wb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    // A regular file used as a path component must make creation fail, and so must an empty path.
    EXPECT_FALSE(makeDirectories(root + sep + "file" + sep + "below"));
    EXPECT_FALSE(makeDirectories(""));
    std::error_code ignored;
    // Errors during removal are ignored so that cleanup can never fail the test.
    fs::remove_all(fs::u8path(root), ignored);
}
