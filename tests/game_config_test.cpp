// The game's Songs folder setting: picking the settings file, finding the BeatmapDirectory line,
// classifying its value, and the whole rule over a real install folder (on Linux inside a throw-away
// Wine prefix whose drive D: is a temporary folder), hostile values included.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "game/game_config.h"
#include "platform/fs.h"
#include "platform/user_name.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// pickConfigFileName matches the whole name built from the user name. An exact match wins;
// otherwise the bytewise smallest name that matches ignoring letter case is picked. In the second
// case the upper-case name sorts first ('O' is 0x4F, 'o' is 0x6F), yet the exact one is picked. In
// the fourth case "PLAYER" beats "Player" because 'L' (0x4C) sorts before 'l' (0x6C). A backup
// suffix or an extra leading character is not a match, and an empty user name or one holding a
// separator picks nothing.
TEST(ConfigFileName, ExactNameFirstThenAnyLetterCase) {
    struct Case {
        std::vector<std::string> names;
        std::string user;
        std::string picked;
    };
    const Case cases[] = {
        {{"osu!.exe", "osu!.player.cfg", "osu!.cfg"}, "player", "osu!.player.cfg"},
        {{"OSU!.PLAYER.CFG", "osu!.player.cfg"}, "player", "osu!.player.cfg"},
        {{"osu!.Player.cfg"}, "player", "osu!.Player.cfg"},
        {{"osu!.PLAYER.cfg", "osu!.Player.cfg"}, "player", "osu!.PLAYER.cfg"}, // the smallest, bytewise
        {{"osu!.player.cfg"}, "other", ""},
        {{"osu!.cfg", "osu!.player.cfg.bak", "xosu!.player.cfg"}, "player", ""},
        {{"osu!.玩家.cfg"}, "玩家", "osu!.玩家.cfg"},
        {{"osu!..cfg"}, "", ""},       // no user name
        {{"osu!.a/b.cfg"}, "a/b", ""}, // would step into a folder
        {{"osu!...\\x.cfg"}, "..\\x", ""},
    };
    // An empty result means no settings file was picked.
    for (const Case& c : cases)
        EXPECT_EQ(pickConfigFileName(c.names, c.user), c.picked) << c.user;
}

// findBeatmapDirectory takes the first line whose key equals BeatmapDirectory ignoring letter
// case. It skips a leading UTF-8 byte order mark, accepts LF or CRLF endings, splits at the first
// '=' and trims spaces and tabs from the key and the value. A commented line or a longer key is
// not a match. An overlong matching line is passed over when a later one fits, and is reported as
// tooLong when none does. Overlong lines of other keys are simply skipped.
TEST(ConfigLine, FindsTheFirstBeatmapDirectoryLine) {
    // The text "BeatmapDirectory = " adds 19 bytes, so every line built on this value exceeds
    // longestConfigLine.
    const std::string longValue(longestConfigLine, 'a');
    struct Case {
        std::string text;
        ConfigLineStatus status;
        std::string value;
    };
    // In the last case, the 17-byte "BeatmapDirectory=" plus longestConfigLine - 17 'b's makes a
    // line of exactly longestConfigLine bytes with no line end, the largest line that is still
    // read.
    const Case cases[] = {
        {"BeatmapDirectory = D:\\osu songs\n", ConfigLineStatus::found, "D:\\osu songs"},
        {"# osu! configuration for player\r\n# last updated on x\r\n\r\nVolumeUniversal = 100\r\n"
         "BeatmapDirectory = Songs\r\nSkin = Default\r\n",
         ConfigLineStatus::found, "Songs"},
        {"beatmapdirectory=Songs", ConfigLineStatus::found, "Songs"},
        {"  BeatmapDirectory\t =\t My Songs \r\n", ConfigLineStatus::found, "My Songs"},
        {"BeatmapDirectory = a=b", ConfigLineStatus::found, "a=b"}, // split on the first '='
        {"BeatmapDirectory =   \r\n", ConfigLineStatus::found, ""},
        {"BeatmapDirectory = one\nBeatmapDirectory = two\n", ConfigLineStatus::found, "one"},
        {"\xEF\xBB\xBF"
         "BeatmapDirectory = Songs",
         ConfigLineStatus::found, "Songs"},
        {"Volume = 100\nSkin = x\n", ConfigLineStatus::missing, ""},
        {"BeatmapDirectory D:\\x\n", ConfigLineStatus::missing, ""}, // no '='
        {"BeatmapDirectoryX = D:\\x\n# BeatmapDirectory = y\n", ConfigLineStatus::missing, ""},
        {"", ConfigLineStatus::missing, ""},
        {std::string("\0\x01\xff\n\0BeatmapDirectory = x\n", 23), ConfigLineStatus::missing, ""},
        {"BeatmapDirectory = " + longValue + "\n", ConfigLineStatus::tooLong, ""},
        {"BeatmapDirectory = " + longValue + "\nBeatmapDirectory = Songs\n", ConfigLineStatus::found,
         "Songs"},
        {"Other = " + longValue + "\nBeatmapDirectory = Songs\n", ConfigLineStatus::found, "Songs"},
        {"Other = " + longValue + "\n", ConfigLineStatus::missing, ""},
        // The limit is on the line: exactly longestConfigLine bytes are still read.
        {"BeatmapDirectory=" + std::string(longestConfigLine - 17, 'b'), ConfigLineStatus::found,
         std::string(longestConfigLine - 17, 'b')},
    };
    // Failure output shows only the first 80 bytes, since several texts run past
    // longestConfigLine.
    for (const Case& c : cases) {
        const ConfigLine line = findBeatmapDirectory(c.text);
        EXPECT_EQ(line.status, c.status) << c.text.substr(0, 80);
        EXPECT_EQ(line.value, c.value) << c.text.substr(0, 80);
    }
}

// classifySongsValue sorts a value into one kind. A drive letter, colon and separator is absolute,
// even with doubled separators inside, while a letter followed only by separators is driveRoot.
// Letter-colon without a separator, or one leading separator, is driveRelative; two leading
// separators of either kind are networkOrDevice. A "." or ".." component, and also "..." and ".
// .", is dotComponent even inside an absolute path. Tab, DEL, C1 controls, NUL and malformed UTF-8
// are controlOrNotUtf8. A colon anywhere but after a leading letter, and * ? " < > |, are
// forbiddenCharacter.
TEST(SongsValue, ClassifiesEveryForm) {
    struct Case {
        std::string value;
        SongsValueKind kind;
    };
    const Case cases[] = {
        {"", SongsValueKind::empty},
        {"D:\\osu!\\Songs", SongsValueKind::absolute},
        {"d:/osu!/Songs/", SongsValueKind::absolute},
        {"C:\\游戏\\Songs", SongsValueKind::absolute},
        {"D:\\osu!\\\\Songs", SongsValueKind::absolute},
        {"Songs", SongsValueKind::relative},
        {"My maps\\Songs\\", SongsValueKind::relative},
        {"Songs.old", SongsValueKind::relative},
        {"..", SongsValueKind::dotComponent},
        {"..\\..\\Windows", SongsValueKind::dotComponent},
        {"Songs\\..\\..\\x", SongsValueKind::dotComponent},
        {"D:\\osu!\\..", SongsValueKind::dotComponent},
        {"D:\\.\\Songs", SongsValueKind::dotComponent},
        {"D:/osu!/../Songs", SongsValueKind::dotComponent},
        {"D:\\...\\Songs", SongsValueKind::dotComponent},
        {"D:\\. .\\Songs", SongsValueKind::dotComponent},
        {"\\\\server\\share\\Songs", SongsValueKind::networkOrDevice},
        {"\\\\?\\C:\\Songs", SongsValueKind::networkOrDevice},
        {"\\\\.\\PhysicalDrive0", SongsValueKind::networkOrDevice},
        {"//server/share", SongsValueKind::networkOrDevice},
        {"\\/server", SongsValueKind::networkOrDevice},
        {"D:foo", SongsValueKind::driveRelative},
        {"D:", SongsValueKind::driveRelative},
        {"\\Songs", SongsValueKind::driveRelative},
        {"/Songs", SongsValueKind::driveRelative},
        {"D:\\", SongsValueKind::driveRoot},
        {"D:\\\\", SongsValueKind::driveRoot},
        {"Songs\x01", SongsValueKind::controlOrNotUtf8},
        {std::string("Son\0gs", 6), SongsValueKind::controlOrNotUtf8},
        {"D:\\osu\tSongs", SongsValueKind::controlOrNotUtf8},
        {"D:\\osu\x7fSongs", SongsValueKind::controlOrNotUtf8},
        {"D:\\osu\xc2\x85Songs", SongsValueKind::controlOrNotUtf8}, // U+0085, a C1 control
        {"D:\\osu\xffSongs", SongsValueKind::controlOrNotUtf8},
        {"D:\\osu\xe6\xb8Songs", SongsValueKind::controlOrNotUtf8}, // a cut character
        {"D:\\osu\xed\xa0\x80", SongsValueKind::controlOrNotUtf8},  // an encoded surrogate
        {"Songs:stream", SongsValueKind::forbiddenCharacter},
        {"D:\\osu:\\Songs", SongsValueKind::forbiddenCharacter},
        {"1:\\Songs", SongsValueKind::forbiddenCharacter},
        {"D:\\a*b", SongsValueKind::forbiddenCharacter},
        {"D:\\a?b", SongsValueKind::forbiddenCharacter},
        {"\"D:\\Songs\"", SongsValueKind::forbiddenCharacter},
        {"D:\\<x>|y", SongsValueKind::forbiddenCharacter},
    };
    for (const Case& c : cases)
        EXPECT_EQ(classifySongsValue(c.value), c.kind) << c.value;
}

// An install folder with a Songs folder, and a second "drive" with a folder "osu songs" and a
// file "a file". On Linux the install folder is C:\Games\osu! of a throw-away Wine prefix whose D:
// is the second folder; on Windows both are temporary folders and absolute values name the second
// by its real path.
class SongsFolderSetting : public ::testing::Test {
  protected:
    // In a Wine prefix the install folder sits under drive_c: the process sees it by its local
    // path and the game sees a C: path. Drive d is mapped to the temporary drive folder, and
    // origin is the prefix path. Elsewhere both install paths name the same real folder and origin
    // stays empty. Songs and My Songs\x are created so that the default and relative cases find
    // real folders.
    void SetUp() override {
        drive = makeTempFolder("vantor-drive-");
        fs::create_directories(drive / "osu songs");
        writeTextFile(drive / "a file", "x");
        if (registryIsWinePrefix()) {
            prefix = std::make_unique<TempWinePrefix>();
            prefix->mapDrive('d', drive);
            install = prefix->makeFolder("drive_c/Games/osu!");
            installWindows = "C:\\Games\\osu!\\";
            origin = prefix->path();
        } else {
            installRoot = makeTempFolder("vantor-install-");
            install = installRoot / "osu!";
            fs::create_directories(install);
            installWindows = install.u8string() + "\\";
        }
        // installLocal ends with the local separator, so defaultFolder and the relative
        // expectations can append names directly.
        installLocal = install.u8string() + pathSeparator;
        fs::create_directories(install / "Songs");
        fs::create_directories(install / "My Songs" / "x");
    }
    // The error_code overload keeps removal from throwing when a folder is already gone.
    // installRoot is empty in the Wine case, where the install folder lives inside the prefix.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(drive, ignored);
        if (!installRoot.empty()) fs::remove_all(installRoot, ignored);
    }

    // The value naming `below` on the second drive, and the folder this process opens for it.
    std::string absoluteValue(const std::string& below) const {
        if (registryIsWinePrefix()) return "D:\\" + below;
        return drive.u8string() + "\\" + below;
    }
    std::string absoluteLocal(const std::string& below) const {
        return (drive / fs::u8path(below)).u8string();
    }
    std::string defaultFolder() const { return installLocal + "Songs"; }

    // Writes the settings file, resolves for user player, then deletes the file so that no case
    // sees another case's file.
    SongsFolderChoice chooseWith(const std::string& fileName, const std::string& text) {
        const fs::path file = install / fs::u8path(fileName);
        writeTextFile(file, text);
        const SongsFolderChoice choice = chooseSongsFolder(installLocal, installWindows, origin, "player");
        fs::remove(file);
        return choice;
    }

    fs::path drive, installRoot, install;
    std::unique_ptr<TempWinePrefix> prefix;
    std::string installLocal, installWindows, origin;
};

TEST_F(SongsFolderSetting, UsesTheSettingOrFallsBackSayingWhy) {
    const std::string myX = installLocal + "My Songs" + pathSeparator + "x";
    // 130 repeats of "a\" give a 260-byte relative value. Joined to the install folder it yields
    // pathTooLong rather than notAFolder, even though no such folders exist, so length is judged
    // before the folder is looked up.
    const std::string longRelative = [] {
        std::string text;
        for (int i = 0; i < 130; ++i)
            text += "a\\";
        return text;
    }();
    struct Case {
        const char* what;
        std::string fileName; // empty: no settings file
        std::string text;
        SongsFolderSource source;
        std::string folder; // empty: the default
        // Set only for the unmapped-drive case: outside a Wine prefix there is no drive map for Q:
        // to be missing from.
        bool winePrefixOnly = false;
    };
    // Some cases need attention. A value of Songs counts as a setting but lands on the default
    // folder, and an empty value counts as noSetting, not refused. The huge file puts a valid line
    // first and still gives fileTooBig, so the whole-file size limit applies before any line is
    // used. Stream names, whole drives, and UNC or device paths are refused outright.
    const Case cases[] = {
        {"absolute", "osu!.player.cfg", "BeatmapDirectory = " + absoluteValue("osu songs") + "\n",
         SongsFolderSource::setting, absoluteLocal("osu songs")},
        {"absolute with slashes and a trailing one", "osu!.player.cfg",
         "BeatmapDirectory = " + absoluteValue("osu songs/"), SongsFolderSource::setting,
         absoluteLocal("osu songs")},
        {"relative", "osu!.player.cfg", "BeatmapDirectory = My Songs\\x\r\n", SongsFolderSource::setting,
         myX},
        {"the default relative Songs", "osu!.player.cfg", "BeatmapDirectory = Songs\r\n",
         SongsFolderSource::setting, ""},
        {"no settings file", "", "", SongsFolderSource::noSetting, ""},
        {"another user's file", "osu!.someone.cfg", "BeatmapDirectory = My Songs\\x",
         SongsFolderSource::noSetting, ""},
        {"no BeatmapDirectory line", "osu!.player.cfg", "VolumeUniversal = 100\r\nSkin = Default\r\n",
         SongsFolderSource::noSetting, ""},
        {"empty value", "osu!.player.cfg", "BeatmapDirectory =  \r\n", SongsFolderSource::noSetting, ""},
        {"user file in another letter case", "OSU!.Player.CFG", "BeatmapDirectory = My Songs\\x",
         SongsFolderSource::setting, myX},
        {"key in another letter case", "osu!.player.cfg", "beatmapDIRECTORY=My Songs\\x",
         SongsFolderSource::setting, myX},
        {"spaces and tabs around =", "osu!.player.cfg", "  BeatmapDirectory \t=\t  My Songs\\x  \r\n",
         SongsFolderSource::setting, myX},
        {"a huge line", "osu!.player.cfg", "BeatmapDirectory = " + std::string(5000, 'a') + "\n",
         SongsFolderSource::lineTooLong, ""},
        {"a huge file", "osu!.player.cfg",
         "BeatmapDirectory = My Songs\\x\n#" + std::string(largestConfigFile, 'x') + "\n",
         SongsFolderSource::fileTooBig, ""},
        {"control bytes", "osu!.player.cfg", "BeatmapDirectory = My\x01Songs\\x", SongsFolderSource::refused,
         ""},
        {"bytes that are not UTF-8", "osu!.player.cfg", "BeatmapDirectory = My Songs\xff\xfe\\x",
         SongsFolderSource::refused, ""},
        {"a NUL", "osu!.player.cfg", std::string("BeatmapDirectory = My Songs\0\\x", 31),
         SongsFolderSource::refused, ""},
        {"..", "osu!.player.cfg", "BeatmapDirectory = ..\\..\\Songs", SongsFolderSource::refused, ""},
        {".. inside", "osu!.player.cfg", "BeatmapDirectory = My Songs\\..\\..\\x", SongsFolderSource::refused,
         ""},
        {".. in an absolute value", "osu!.player.cfg",
         "BeatmapDirectory = " + absoluteValue("osu songs\\..\\osu songs"), SongsFolderSource::refused, ""},
        {"UNC", "osu!.player.cfg", "BeatmapDirectory = \\\\server\\share\\Songs", SongsFolderSource::refused,
         ""},
        {"device path", "osu!.player.cfg", "BeatmapDirectory = \\\\?\\C:\\Songs", SongsFolderSource::refused,
         ""},
        {"slashed UNC", "osu!.player.cfg", "BeatmapDirectory = //server/share", SongsFolderSource::refused,
         ""},
        {"drive-relative", "osu!.player.cfg", "BeatmapDirectory = D:osu songs", SongsFolderSource::refused,
         ""},
        {"root-relative", "osu!.player.cfg", "BeatmapDirectory = \\osu songs", SongsFolderSource::refused,
         ""},
        {"a stream name", "osu!.player.cfg", "BeatmapDirectory = My Songs\\x:hidden",
         SongsFolderSource::refused, ""},
        {"a whole drive", "osu!.player.cfg", "BeatmapDirectory = D:\\", SongsFolderSource::refused, ""},
        {"unmapped drive", "osu!.player.cfg", "BeatmapDirectory = Q:\\Songs",
         SongsFolderSource::driveNotMapped, "", true},
        {"absolute, missing", "osu!.player.cfg", "BeatmapDirectory = " + absoluteValue("no such folder"),
         SongsFolderSource::notAFolder, ""},
        {"absolute, a file", "osu!.player.cfg", "BeatmapDirectory = " + absoluteValue("a file"),
         SongsFolderSource::notAFolder, ""},
        {"relative, missing", "osu!.player.cfg", "BeatmapDirectory = Nope", SongsFolderSource::notAFolder,
         ""},
        {"too long", "osu!.player.cfg", "BeatmapDirectory = " + longRelative, SongsFolderSource::pathTooLong,
         ""},
    };
    for (const Case& c : cases) {
        if (c.winePrefixOnly && !registryIsWinePrefix()) continue;
        // No file name means the install folder has no settings file at all, so the chooser is
        // called directly.
        const SongsFolderChoice choice =
            c.fileName.empty() ? chooseSongsFolder(installLocal, installWindows, origin, "player")
                               : chooseWith(c.fileName, c.text);
        EXPECT_EQ(choice.source, c.source) << c.what;
        EXPECT_EQ(choice.folder, c.folder.empty() ? defaultFolder() : c.folder) << c.what;
        // Only a used setting or an absent one is silent; every fallback must explain itself.
        if (c.source == SongsFolderSource::setting || c.source == SongsFolderSource::noSetting) {
            EXPECT_EQ(choice.message, "") << c.what;
        } else {
            // One line, naming the fallback.
            EXPECT_EQ(choice.message.rfind("songs folder: ", 0), 0u) << c.what << ": " << choice.message;
            EXPECT_EQ(choice.message.find('\n'), std::string::npos) << c.what;
            const std::string ending = "; using " + defaultFolder();
            EXPECT_EQ(
                choice.message.substr(choice.message.size() - std::min(choice.message.size(), ending.size())),
                ending)
                << c.what << ": " << choice.message;
            // The bound holds for every case, the 5000-byte line and the huge file included.
            EXPECT_LT(choice.message.size(), 1000u) << c.what;
        }
    }
}

// Each message quotes the value as it was read and names the settings file. Inside the quotes a
// control byte shows as '?', an invalid UTF-8 byte as U+FFFD (\xef\xbf\xbd), and a 300-byte value
// as its first 200 bytes followed by "...". The drive letter keeps the case it was written in, as
// the q: check shows.
TEST_F(SongsFolderSetting, MessagesSayWhyAndShowTheValueSafely) {
    struct Case {
        std::string text;
        std::string says;
    };
    const Case cases[] = {
        {"BeatmapDirectory = ..\\Songs", "BeatmapDirectory \"..\\Songs\" in osu!.player.cfg has a \".\" or "
                                         "\"..\" component; refused as unsafe"},
        {"BeatmapDirectory = Nope", "BeatmapDirectory \"Nope\" in osu!.player.cfg is not a folder"},
        {"BeatmapDirectory = My\x01Songs\xff", "\"My?Songs\xef\xbf\xbd\""},
        {"BeatmapDirectory = " + std::string(300, 'n'), "\"" + std::string(200, 'n') + "...\""},
    };
    for (const Case& c : cases) {
        const SongsFolderChoice choice = chooseWith("osu!.player.cfg", c.text);
        EXPECT_NE(choice.message.find(c.says), std::string::npos) << choice.message;
    }
    if (registryIsWinePrefix()) {
        const SongsFolderChoice choice = chooseWith("osu!.player.cfg", "BeatmapDirectory = q:\\Songs");
        EXPECT_NE(choice.message.find("drive q:, which the Wine prefix does not map"), std::string::npos)
            << choice.message;
    }
}

// resolveSongsFolder picks the settings file for the name returned by userName() and returns only
// the folder. A usable setting prints nothing; a fallback prints the chooser's message, with a
// trailing newline, on stdout.
TEST_F(SongsFolderSetting, ResolveReadsTheSystemUsersFileAndPrintsTheReason) {
    const std::string user = userName();
    ASSERT_FALSE(user.empty());
    const std::string fileName = "osu!." + user + ".cfg";

    writeTextFile(install / fs::u8path(fileName), "BeatmapDirectory = My Songs\\x\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(resolveSongsFolder(installLocal, installWindows, origin),
              installLocal + "My Songs" + pathSeparator + "x");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    // Overwriting the same file makes the second call refuse a UNC path and fall back to the
    // default folder.
    writeTextFile(install / fs::u8path(fileName), "BeatmapDirectory = \\\\server\\share\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(resolveSongsFolder(installLocal, installWindows, origin), defaultFolder());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "songs folder: BeatmapDirectory \"\\\\server\\share\" in " + fileName +
                  " is a network or device path; refused as unsafe; using " + defaultFolder() + "\n");
}

} // namespace
