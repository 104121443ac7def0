/*
 * Tests how lazer's install is found. storageIniFullPath reads the moved-data path out of
 * storage.ini text, and splitCommandWords turns a command setting into argument words. findLazer
 * combines the settings with an injected environment lookup to pick a data folder and a launch
 * command. The LazerHome fixture builds a throwaway home under a temporary folder, marks data
 * folders by writing client.realm and places runnable scripts for PATH searches, so each case
 * controls exactly what exists on disk.
 */
#include "game/lazer_install.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/fs.h"
#include "wine_prefix_fixture.h"

namespace {

// Returns a lookup over a copy of the given map. A name not in the map yields nullopt, so an unset
// variable differs from one set to an empty string; the AppImage case relies on this with PATH set
// to "".
EnvironmentLookup fakeEnvironment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

// A home folder with lazer's possible data folders in it, made as each case asks.
class LazerHome : public ::testing::Test {
  protected:
    // SetUp makes the temporary root under this prefix, and TearDown removes it while ignoring
    // errors, so a half-made tree never fails the test.
    void SetUp() override { root_ = makeTempFolder("vantor-lazer-home-"); }
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    // Absolute path under the home as a string, the form findLazer's results are compared with.
    std::string at(const std::string& relative) const { return (root_ / relative).string(); }
    // A folder counts as lazer's data folder only when client.realm is in it, so this writes that
    // file.
    void makeDataFolder(const std::string& relative) const {
        writeTextFile(root_ / relative / "client.realm", "realm");
    }
    // Writes a shell script and gives the owner read, write and execute rights, so a PATH search
    // treats it as runnable; the bin3 file in the command test lacks these rights.
    void makeProgram(const std::string& relative) const {
        writeTextFile(root_ / relative, "#!/bin/sh\n");
        fs::permissions(root_ / relative, fs::perms::owner_all);
    }

    // The home folder for the case; findLazer sees it only through the HOME value the test passes.
    fs::path root_;
};

} // namespace

// Only a key spelled exactly FullPath counts. Spaces around the key, the equals sign and the value
// are trimmed, while inner spaces and backslashes are kept. CRLF endings and other keys are passed
// over, and an empty value or empty text gives no path.
TEST(LazerInstall, StorageIniNamesTheMovedFolder) {
    const struct {
        const char* text;
        std::optional<std::string> path;
    } cases[] = {
        {"FullPath = /mnt/games/osu\n", "/mnt/games/osu"},
        {"\xEF\xBB\xBF"
         "FullPath=D:\\osu data\r\n",
         "D:\\osu data"},
        {"Other = 1\r\n  FullPath   =   /x y  \r\n", "/x y"},
        {"FullPath =\n", std::nullopt},
        {"FullPathX = /a\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(storageIniFullPath(c.text), c.path) << c.text;
}

// Words are split on runs of spaces and tabs with no shell meaning: ; and $( ) stay inside words,
// and whitespace alone gives no words.
TEST(LazerInstall, CommandsSplitOnSpacesWithoutAShell) {
    EXPECT_EQ(splitCommandWords("flatpak run sh.ppy.osu"),
              (std::vector<std::string>{"flatpak", "run", "sh.ppy.osu"}));
    EXPECT_EQ(splitCommandWords("  /opt/osu.AppImage\t--x  "),
              (std::vector<std::string>{"/opt/osu.AppImage", "--x"}));
    EXPECT_EQ(splitCommandWords("a;b $(c)"), (std::vector<std::string>{"a;b", "$(c)"}));
    EXPECT_TRUE(splitCommandWords(" \t ").empty());
}

// The cases show the search order: XDG_DATA_HOME/osu before HOME/.local/share/osu before the
// Flatpak folder. A folder without client.realm is passed over. A storage.ini in the default
// folder redirects, and a redirect to a folder without client.realm ends the search with none
// rather than falling back. Without HOME nothing is found.
TEST_F(LazerHome, DataFolderIsFoundWhereTheEnvironmentAndStorageIniLead) {
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build's places";
    // home is the first root's path, kept as a marker that rebase swaps for each case's new root.
    const std::string home = root_.string();
    const struct {
        const char* what;
        std::vector<std::string> dataFolders;     // relative to the home, each with client.realm
        std::map<std::string, std::string> files; // relative path -> text
        std::map<std::string, std::string> environment;
        std::string found; // relative to the home; "" for none
    } cases[] = {
        {"default place", {".local/share/osu"}, {}, {{"HOME", home}}, ".local/share/osu"},
        {"XDG_DATA_HOME",
         {"xdg/osu", ".local/share/osu"},
         {},
         {{"HOME", home}, {"XDG_DATA_HOME", home + "/xdg"}},
         "xdg/osu"},
        {"the Flatpak's",
         {".var/app/sh.ppy.osu/data/osu"},
         {},
         {{"HOME", home}},
         ".var/app/sh.ppy.osu/data/osu"},
        {"the first place wins",
         {".local/share/osu", ".var/app/sh.ppy.osu/data/osu"},
         {},
         {{"HOME", home}},
         ".local/share/osu"},
        {"no client.realm: not lazer's", {}, {{".local/share/osu/files/x", "x"}}, {{"HOME", home}}, ""},
        {"no client.realm there, the Flatpak's has one",
         {".var/app/sh.ppy.osu/data/osu"},
         {{".local/share/osu/framework.ini", "x"}},
         {{"HOME", home}},
         ".var/app/sh.ppy.osu/data/osu"},
        {"storage.ini moves it",
         {"games/osu"},
         {{".local/share/osu/storage.ini", "FullPath = " + home + "/games/osu\n"}},
         {{"HOME", home}},
         "games/osu"},
        {"moved to a folder without client.realm",
         {".local/share/osu"},
         {{".local/share/osu/storage.ini", "FullPath = " + home + "/gone\n"}},
         {{"HOME", home}},
         ""},
        {"no HOME", {".local/share/osu"}, {}, {}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Tearing down and setting up again gives each case an empty home; the first pass discards
        // the home the fixture made.
        TearDown();
        SetUp();
        // The home changed with SetUp: make the case's paths under the new one.
        auto rebase = [&](std::string text) {
            // Replaces every occurrence of the old root, e.g. "FullPath = <old>/games/osu" becomes
            // "FullPath = <new>/games/osu", so storage.ini and XDG_DATA_HOME point into the
            // current home.
            for (size_t at = text.find(home); at != std::string::npos; at = text.find(home))
                text.replace(at, home.size(), root_.string());
            return text;
        };
        for (const std::string& folder : c.dataFolders)
            makeDataFolder(folder);
        for (const auto& file : c.files)
            writeTextFile(root_ / file.first, rebase(file.second));
        std::map<std::string, std::string> environment;
        for (const auto& variable : c.environment)
            environment[variable.first] = rebase(variable.second);
        // Default settings leave the data folder and command unset, so only the environment and
        // the disk decide.
        const LazerInstall install = findLazer(SettingsValues(), fakeEnvironment(environment));
        EXPECT_EQ(install.dataFolder, c.found.empty() ? "" : at(c.found));
        // With nothing named in the settings, no case adds a note, even one that finds nothing.
        EXPECT_TRUE(install.notes.empty());
    }
}

TEST_F(LazerHome, TheSettingsFolderIsTakenAloneAndSaysWhyWhenItIsNotLazers) {
    // Both a default-place folder and another one hold client.realm, so the result shows which one
    // the setting picks.
    makeDataFolder("home/.local/share/osu");
    makeDataFolder("elsewhere/osu");
    const EnvironmentLookup environment = fakeEnvironment({{"HOME", at("home")}, {"APPDATA", at("home")}});
    SettingsValues settings;
    settings.lazerDataFolder = at("elsewhere/osu");
    // The named folder wins over the default one under HOME.
    EXPECT_EQ(findLazer(settings, environment).dataFolder, at("elsewhere/osu"));

    // A folder never created, so it holds no client.realm.
    settings.lazerDataFolder = at("empty");
    const LazerInstall install = findLazer(settings, environment);
    EXPECT_EQ(install.dataFolder, "") << "a named folder is not swapped for a default one";
    // Exactly one note, naming both the folder and the missing client.realm.
    ASSERT_EQ(install.notes.size(), 1u);
    EXPECT_NE(install.notes[0].find(at("empty")), std::string::npos) << install.notes[0];
    EXPECT_NE(install.notes[0].find("client.realm"), std::string::npos) << install.notes[0];
}

TEST_F(LazerHome, TheCommandComesFromTheSettingsElsePath) {
    // Skipped elsewhere since the PATH entries here are joined with ':'.
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build's PATH";
    // bin1 holds osu!, bin2 holds osu-lazer, and both are runnable; bin3's osu-lazer is a plain
    // file.
    makeProgram("bin1/osu!");
    makeProgram("bin2/osu-lazer");
    writeTextFile(root_ / "bin3/osu-lazer", "not runnable"); // no execute rights
    // A set command is split and used as it stands, without checking PATH or that the program
    // exists; the AppImage path names no file. When the setting is unset or empty, PATH is
    // searched for osu-lazer before osu!, taking runnable files only. So bin1:bin2 gives
    // bin2/osu-lazer, and bin3:bin1 gives bin1/osu!.
    const struct {
        const char* what;
        std::optional<std::string> setting;
        std::string path;
        std::vector<std::string> command;
    } cases[] = {
        {"the Flatpak", "flatpak run sh.ppy.osu", at("bin1"), {"flatpak", "run", "sh.ppy.osu"}},
        {"an AppImage", at("osu.AppImage"), "", {at("osu.AppImage")}},
        {"osu-lazer before osu!", std::nullopt, at("bin1") + ":" + at("bin2"), {at("bin2/osu-lazer")}},
        {"osu! alone", std::nullopt, at("bin3") + ":" + at("bin1"), {at("bin1/osu!")}},
        {"an empty setting is unset", "", at("bin1"), {at("bin1/osu!")}},
        {"nothing on PATH", std::nullopt, at("bin3"), {}},
    };
    for (const auto& c : cases) {
        SettingsValues settings;
        settings.lazerCommand = c.setting;
        // The environment holds only PATH, so no data folder is found in any case.
        const LazerInstall install = findLazer(settings, fakeEnvironment({{"PATH", c.path}}));
        EXPECT_EQ(install.command, c.command) << c.what;
        EXPECT_EQ(install.dataFolder, "") << c.what;
    }
}
