#include "platform/program_places.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "platform/fs.h"

namespace {

EnvironmentValue fakeEnvironment(std::map<std::string, std::string> variables) {
    return [variables](const char* name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        if (found == variables.end()) return std::nullopt;
        return found->second;
    };
}

} // namespace

TEST(ProgramPlaces, LinuxDataFoldersFollowXdgThenTheFlatpak) {
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build's places";
    const struct {
        std::map<std::string, std::string> environment;
        std::vector<std::string> folders;
    } cases[] = {
        {{{"HOME", "/home/u"}}, {"/home/u/.local/share/osu", "/home/u/.var/app/sh.ppy.osu/data/osu"}},
        {{{"HOME", "/home/u/"}, {"XDG_DATA_HOME", "/data//"}},
         {"/data/osu", "/home/u/.var/app/sh.ppy.osu/data/osu"}},
        // Empty and relative values are unset, as the XDG rules say.
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", ""}},
         {"/home/u/.local/share/osu", "/home/u/.var/app/sh.ppy.osu/data/osu"}},
        {{{"HOME", "/home/u"}, {"XDG_DATA_HOME", "data"}},
         {"/home/u/.local/share/osu", "/home/u/.var/app/sh.ppy.osu/data/osu"}},
        {{{"XDG_DATA_HOME", "/data"}}, {"/data/osu"}},
        {{{"HOME", "relative"}}, {}},
        {{}, {}},
        {{{"HOME", "/"}}, {"/.local/share/osu", "/.var/app/sh.ppy.osu/data/osu"}},
    };
    for (const auto& c : cases) {
        const EnvironmentValue environment = fakeEnvironment(c.environment);
        EXPECT_EQ(lazerDefaultDataFolders(environment), c.folders) << c.folders.size();
        EXPECT_EQ(lazerInstalledProgram(environment), "") << "an AppImage may be anywhere";
    }
    EXPECT_EQ(lazerProgramNames(), (std::vector<std::string>{"osu-lazer", "osu!"}));
}

TEST(ProgramPlaces, WindowsUsesAppDataAndTheInstallersFolder) {
    if (pathSeparator != '\\') GTEST_SKIP() << "the Windows build's places";
    const struct {
        std::map<std::string, std::string> environment;
        std::vector<std::string> folders;
        std::string program;
    } cases[] = {
        {{{"APPDATA", "C:\\Users\\u\\AppData\\Roaming"}, {"LOCALAPPDATA", "C:\\Users\\u\\AppData\\Local\\"}},
         {"C:\\Users\\u\\AppData\\Roaming\\osu"},
         "C:\\Users\\u\\AppData\\Local\\osulazer\\current\\osu!.exe"},
        {{{"APPDATA", "relative"}}, {}, ""},
        {{}, {}, ""},
    };
    for (const auto& c : cases) {
        const EnvironmentValue environment = fakeEnvironment(c.environment);
        EXPECT_EQ(lazerDefaultDataFolders(environment), c.folders);
        EXPECT_EQ(lazerInstalledProgram(environment), c.program);
    }
    EXPECT_TRUE(lazerProgramNames().empty());
}

TEST(ProgramPlaces, PathSearchTakesTheFirstAbsoluteFolderThatHasTheProgram) {
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build's PATH";
    const std::set<std::string> programs = {"/opt/b/osu!", "/usr/bin/osu!", "/rel/osu!"};
    std::vector<std::string> asked;
    const auto isProgram = [&](const std::string& path) {
        asked.push_back(path);
        return programs.count(path) > 0;
    };
    const struct {
        const char* path;
        const char* found;
    } cases[] = {
        {"/usr/local/bin:/opt/b/:/usr/bin", "/opt/b/osu!"},
        {"::rel:/usr/bin", "/usr/bin/osu!"}, // empty and relative folders would be the current one
        {"/nowhere", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(findProgramOnPath("osu!", fakeEnvironment({{"PATH", c.path}}), isProgram), c.found)
            << c.path;
    for (const std::string& path : asked)
        EXPECT_EQ(path[0], '/') << path;
    EXPECT_EQ(findProgramOnPath("osu!", fakeEnvironment({}), isProgram), "");
    EXPECT_EQ(findProgramOnPath("b/osu!", fakeEnvironment({{"PATH", "/opt"}}), isProgram), "")
        << "a name with a separator is a path, not a name to look for";
}
