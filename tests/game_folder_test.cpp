// Game folder discovery: the folder cut, the lookup chain over the four keys, the status line and
// the Songs folder as current directory.
#include <gtest/gtest.h>

#include <memory>

#include <string>

#include "game/game_folder.h"
#include "pages/game_status.h"
#include "platform/fs.h"
#include "platform/utf.h"
#include "ui/ui_context.h"
#include "wine_prefix_fixture.h"

namespace {

// The full status text expected whenever no registry value names a usable folder, compared byte
// for byte.
const std::string notFoundMessage = "未找到osu!的注册表数据！请尝试重新安装osu!或尝试使用管理员权限运行";

// folder already ends with a separator, so Songs/ is appended directly; it is the local path the
// tests expect in gameFolder.
std::string detectionMessage(const std::string& folder) {
    return "检测到osu文件夹 " + folder + "Songs/ 下载后的谱面将会保存到该目录下，请注意！";
}

// statusText holds UTF-16, and converting it lets the checks compare UTF-8 strings.
std::string status() {
    return utf16ToUtf8(statusText);
}

// cutGameFolder drops a leading quote and keeps everything up to and including the last backslash,
// ignoring any icon index after it; with no backslash the result is empty. In the eighth case the
// last backslash follows the comma, so the quote and the comma stay in the folder.
TEST(CutGameFolder, KeepsTheFolderWithItsBackslash) {
    struct Case {
        std::string value;
        std::string folder;
    };
    const Case cases[] = {
        {"\"C:\\Games\\osu!\\osu!.exe\",1", "C:\\Games\\osu!\\"},
        {"C:\\Games\\osu!\\osu!.exe,0", "C:\\Games\\osu!\\"},
        {"\"C:\\Games\\osu!\\osu!.exe\"", "C:\\Games\\osu!\\"},
        {"C:\\Games\\osu!\\osu!.exe", "C:\\Games\\osu!\\"},
        {"\"D:\\游戏\\osu!\\osu!.exe\",1", "D:\\游戏\\osu!\\"},
        {"C:\\osu!.exe", "C:\\"},
        {"C:\\Games\\osu!\\", "C:\\Games\\osu!\\"},
        // An icon index after a backslash would still be cut there: the last backslash decides.
        {"\"C:\\Games\\osu!.exe\",\\1", "C:\\Games\\osu!.exe\",\\"},
        {"osu!.exe,1 without a folder", ""},
        {"\"", ""},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cutGameFolder(c.value), c.folder) << c.value;
}

// Each test gets a fresh widget store, a fresh prefix in WINEPREFIX, and its own current directory back.
class GameFolder : public ::testing::Test {
  protected:
    // Skipped outside Wine, where the registry read is the real one. gameFolder and statusLabelId
    // are shared with the code under test, so they are reset here. The current directory is saved
    // before anything can change it, and then prefix->use() points WINEPREFIX at the new prefix.
    void SetUp() override {
        if (!registryIsWinePrefix()) GTEST_SKIP() << "the Windows build reads the Windows registry";
        prefix = std::make_unique<TempWinePrefix>();
        createUiContext();
        statusLabelId = 0;
        gameFolder.clear();
        startDirectory = currentDirectory();
        prefix->use();
    }
    void TearDown() override {
        // startDirectory stays empty when SetUp skipped, so nothing is restored in that case.
        if (!startDirectory.empty()) setCurrentDirectory(startDirectory);
    }
    std::string folderOnDriveC(const std::string& relative) {
        return prefix->path() + "/drive_c/" + relative;
    }
    size_t labelCount() {
        std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
        return uiContext->labels.size();
    }
    std::unique_ptr<TempWinePrefix> prefix;
    std::string startDirectory;
};

TEST_F(GameFolder, FoundFolderBecomesSongsDirectoryAndStatus) {
    // The DefaultIcon key's default value holds the quoted executable path with icon index 1,
    // written with the escaping that .reg files use.
    prefix->writeSystem("[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1797227874\n#time=1dd8b900f70b1ba\n"
                        "@=\"\\\"C:\\\\Games\\\\osu!\\\\osu!.exe\\\",1\"\n");
    const fs::path songs = prefix->makeFolder("drive_c/Games/osu!/Songs");

    // On success the game folder comes back as the path under drive_c, the status shows it, and
    // the current directory becomes its Songs folder.
    EXPECT_TRUE(findGameFolder());
    EXPECT_EQ(gameFolder, folderOnDriveC("Games/osu!/"));
    EXPECT_EQ(status(), detectionMessage(gameFolder));
    EXPECT_EQ(currentDirectory(), songs.u8string());

    // The status Label is black, at (20, 670), font height 30, and shows statusText itself.
    std::lock_guard<std::recursive_mutex> lock(uiContext->uiLock);
    ASSERT_EQ(uiContext->labels.size(), 1u);
    const Label& label = uiContext->labels.front();
    EXPECT_EQ(label.id, statusLabelId);
    EXPECT_EQ(label.source, statusText);
    EXPECT_EQ(label.x, 20);
    EXPECT_EQ(label.y, 670);
    EXPECT_EQ(label.fontHeight, 30);
    EXPECT_EQ(label.textColor.r, 0.0f);
    EXPECT_EQ(label.textColor.g, 0.0f);
    EXPECT_EQ(label.textColor.b, 0.0f);
    EXPECT_TRUE(uiContext->buttons.empty());
}

TEST_F(GameFolder, RealWinePrefixWithTheGame) {
    // The registry is copied from a fixture prefix, so the key layout comes from that prefix
    // rather than from hand-written text; only the Songs folder is added.
    prefix->copyRegistryFrom(fs::path(VANTOR_SOURCE_DIR) / "tests" / "fixtures" / "wine-8.0-prefix");
    prefix->makeFolder("drive_c/Games/osu!/Songs");
    EXPECT_TRUE(findGameFolder());
    EXPECT_EQ(gameFolder, folderOnDriveC("Games/osu!/"));
    EXPECT_EQ(status(), detectionMessage(gameFolder));
}

TEST_F(GameFolder, ChineseFolderIsShownAndEntered) {
    prefix->writeUser("[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n"
                      "@=\"\\\"C:\\\\\\x6e38\\x620f\\\\osu!\\\\osu!.exe\\\",1\"\n");
    const fs::path songs = prefix->makeFolder("drive_c/游戏/osu!/Songs");
    // The machine file is emptied so that the value in user.reg is the only one that can be found.
    prefix->writeSystem("");
    EXPECT_TRUE(findGameFolder());
    EXPECT_EQ(gameFolder, folderOnDriveC("游戏/osu!/"));
    EXPECT_EQ(currentDirectory(), songs.u8string());
    // The message is cut at the end of the 128-unit buffer when the path is long.
    const std::u16string expected = utf8ToUtf16(detectionMessage(gameFolder)).substr(0, 127);
    // std::u16string(statusText) stops at the terminator, so at most 127 units take part in the
    // comparison.
    EXPECT_EQ(std::u16string(statusText), expected);
}

// With no Songs folder the game folder is still reported as found, but the current directory stays
// where it was.
TEST_F(GameFolder, MissingSongsFolderStillCountsAsFound) {
    prefix->writeSystem(
        "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Games\\\\osu!\\\\osu!.exe,0\"\n");
    EXPECT_TRUE(findGameFolder());
    EXPECT_EQ(gameFolder, folderOnDriveC("Games/osu!/"));
    EXPECT_EQ(currentDirectory(), startDirectory);
}

// The chain: which of the four keys' values ends the search, and what each failure leaves.
// In a Wine prefix HKEY_CLASSES_ROOT shows HKLM\Software\Classes, so the fourth key is the machine's
// copy of the second; a value in user.reg stands in front of it for the first three keys only.
TEST_F(GameFolder, LookupChainTakesTheFirstUsableValue) {
    // 260 x's push the Songs path beyond the 255-unit limit in the seventh case.
    const std::string tooLong(260, 'x');
    struct Case {
        const char* what;
        std::string machine; // system.reg body
        std::string user;    // user.reg body
        bool found;
        std::string folder;  // below drive_c when found
        std::string printed; // type lines on stdout
    };
    // Value lengths are in bytes: C:\ab.exe is 9 and C:\abc.exe is 10, so 10 is the threshold.
    // dword 0000002a reads as 42, only two digits, while ffffffff gives ten digits but no
    // backslash. C:\abc.exe yields the drive_c root itself, hence the empty folder.
    const Case cases[] = {
        {"the first key wins; the later keys are not read (the third would print a type line)",
         "[Software\\\\Classes\\\\discord-367827983903490050\\\\DefaultIcon] "
         "1\n@=\"C:\\\\First\\\\osu!.exe\"\n"
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Second\\\\osu!.exe\"\n"
         "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n\"NotDefault\"=\"x\"\n",
         "", true, "First/", ""},
        {"a value of 9 bytes is too short; the next key is read",
         "[Software\\\\Classes\\\\discord-367827983903490050\\\\DefaultIcon] 1\n@=\"C:\\\\ab.exe\"\n"
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Second\\\\osu!.exe\"\n",
         "", true, "Second/", ""},
        {"exactly 10 bytes is long enough",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\abc.exe\"\n", "", true, "", ""},
        {"a number is its digits: too short with fewer than 10",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=dword:0000002a\n"
         "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n@=\"C:\\\\Third\\\\osu!.exe\"\n",
         "", true, "Third/", ""},
        {"a long value without a backslash names no folder",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=dword:ffffffff\n"
         "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n@=\"osu!.exe,1 somewhere\"\n",
         "", false, "", ""},
        {"a lone surrogate has no UTF-8 form; the next key is read",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Bad\\xd800\\\\osu!.exe\"\n"
         "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n@=\"C:\\\\Third\\\\osu!.exe\"\n",
         "", true, "Third/", ""},
        {"a Songs path beyond 255 units is not usable; the next key is read",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\" + tooLong +
             "\\\\osu!.exe\"\n"
             "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n@=\"C:\\\\Third\\\\osu!.exe\"\n",
         "", true, "Third/", ""},
        {"a drive the prefix does not map is not usable; the fourth key is read",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Fourth\\\\osu!.exe\"\n",
         "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"Q:\\\\Games\\\\osu!.exe\"\n", true, "Fourth/",
         ""},
        {"keys without a default value print 0 and the chain goes on to the fourth key",
         "[Software\\\\Classes\\\\discord-367827983903490050\\\\DefaultIcon] 1\n\"x\"=\"y\"\n"
         "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n\"x\"=\"y\"\n",
         "", false, "", "0\n0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both registry files are rewritten for every case so that no value carries over from the
        // previous one.
        prefix->writeSystem(c.machine);
        prefix->writeUser(c.user);
        // Only output printed during findGameFolder is captured and compared.
        testing::internal::CaptureStdout();
        const bool found = findGameFolder();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed, c.printed);
        // ASSERT stops the test on a mismatch, since the folder and status checks depend on which
        // way the search went.
        ASSERT_EQ(found, c.found);
        if (found) {
            EXPECT_EQ(gameFolder, folderOnDriveC(c.folder));
            EXPECT_EQ(status(), detectionMessage(gameFolder));
        } else {
            EXPECT_EQ(status(), notFoundMessage);
        }
    }
    EXPECT_EQ(labelCount(), 1u); // one status Label however often discovery runs
}

TEST_F(GameFolder, NothingFoundLeavesNoRegistryTextBehind) {
    // Both values fail: C:\a.exe is under 10 bytes, and the second section names the same key in
    // other letter case with a value that is also too short.
    prefix->writeSystem("[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\a.exe\"\n"
                        "[SOFTWARE\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"short\"\n");
    EXPECT_FALSE(findGameFolder());
    EXPECT_EQ(status(), notFoundMessage);
    EXPECT_EQ(gameFolder, "") << "no registry text is left behind when no value names a usable folder";
    EXPECT_EQ(currentDirectory(), startDirectory);

    // No prefix at all: the same message.
    setTestEnvironment("WINEPREFIX", (prefix->root() / "none").u8string());
    EXPECT_FALSE(findGameFolder());
    EXPECT_EQ(status(), notFoundMessage);
    EXPECT_EQ(gameFolder, "");
    // Still one status label after both runs.
    EXPECT_EQ(labelCount(), 1u);
}

} // namespace
