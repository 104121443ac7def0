// The Wine registry reader: the text format of system.reg / user.reg, the prefix lookup with
// HKEY_CLASSES_ROOT merged from both files, and the dosdevices drive mapping.
#include <gtest/gtest.h>

#include "support/test_files.h"

#include <memory>

#include <cstdio>

#include "game/game_folder.h"
#include "platform/registry.h"
#include "platform/utf.h"
#include "platform/wine_registry_file.h"
#include "wine_prefix_fixture.h"

namespace {

// Folds the value name with foldRegistryName because the value maps are keyed by folded names
// ("Other" is stored as "other"). The pointer refers into the registry and is null when either the
// key or the value is missing.
const WineRegistryData* valueOf(const WineRegistry& registry, std::u16string_view key,
                                std::u16string_view name) {
    const WineRegistryKey* found = findWineKey(registry, key);
    if (!found) return nullptr;
    const auto it = found->values.find(foldRegistryName(name));
    return it == found->values.end() ? nullptr : &it->second;
}

// Decodes the raw data as little-endian UTF-16, so bytes 0x38,0x6e become U+6E38. Stored NULs are
// kept, and a trailing odd byte is dropped.
std::u16string textOf(const WineRegistryData& data) {
    std::u16string text;
    for (size_t i = 0; i + 1 < data.data.size(); i += 2)
        text.push_back(static_cast<char16_t>(data.data[i] | (data.data[i + 1] << 8)));
    return text;
}

std::string readFile(const fs::path& path) {
    return readTestFile(path.string());
}

// The C++ escapes double every backslash, so the file text holds "\\" where Wine writes a registry
// backslash. It mixes plain, hex, dword, typed str(n) and hex(n) values, a continued hex line, an
// unknown type, a CRLF line and a key with no default value.
const char* const sampleRegistry = "WINE REGISTRY Version 2\n"
                                   ";; All keys relative to REGISTRY\\\\Machine\n"
                                   "\n"
                                   "#arch=win64\n"
                                   "\n"
                                   "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1797227874\n"
                                   "#time=1dd8b900f70b1ba\n"
                                   "@=\"\\\"C:\\\\Games\\\\osu!\\\\osu!.exe\\\",1\"\n"
                                   "\n"
                                   "[Software\\\\Classes\\\\Chinese] 1797227874\n"
                                   "#time=1dd8b900f70b1ba\n"
                                   "@=\"D:\\\\\\x6e38\\x620f\\\\osu!\\\\osu!.exe\"\n"
                                   "\"Hex digit after\"=\"\\x6e38abc\\xe9t\"\n"
                                   "\"Controls\"=\"a\\tb\\nc\\\\d\\\"e\\]f\\x\"\n"
                                   "\"Octal\"=str(7):\"one\\0two\\0\"\n"
                                   "\"Quote \\\"in\\\" name\"=\"named\"\n"
                                   "\"Number\"=dword:0000002a\n"
                                   "\"Expand\"=str(2):\"%SystemRoot%\\\\system32\"\n"
                                   "\"Binary\"=hex:01,02,0a,\\\n"
                                   "  ff,10,\\\n"
                                   "  7f\n"
                                   "\"Typed\"=hex(7):41,00,00,00\n"
                                   "\"Broken\"=nonsense:12\n"
                                   "\"Crlf\"=\"ends with cr\"\r\n"
                                   "\n"
                                   "[Software\\\\Classes\\\\NoDefault] 1797227874\n"
                                   "#time=1dd8b900f70b1ba\n"
                                   "\"Other\"=\"x\"\n";

TEST(WineRegistryFile, ReadsEveryValueFormatWineWrites) {
    WineRegistry registry;
    ASSERT_TRUE(parseWineRegistry(sampleRegistry, &registry));

    struct TextCase {
        const char16_t* key;
        const char16_t* name;
        uint32_t type;
        std::u16string text; // with the stored NUL(s), as Wine keeps a string
    };
    // Each expected text ends in the NUL Wine stores; the Octal case carries its two inner NULs
    // plus the final one, nine units in all.
    const TextCase cases[] = {
        {u"Software\\Classes\\osu\\DefaultIcon", u"", 1,
         std::u16string(u"\"C:\\Games\\osu!\\osu!.exe\",1") + u'\0'},
        {u"Software\\Classes\\Chinese", u"", 1, std::u16string(u"D:\\游戏\\osu!\\osu!.exe") + u'\0'},
        // \xNNNN takes at most four digits; a shorter escape ends at the first non-hex character.
        {u"Software\\Classes\\Chinese", u"Hex digit after", 1, std::u16string(u"游abcét") + u'\0'},
        {u"Software\\Classes\\Chinese", u"Controls", 1, std::u16string(u"a\tb\nc\\d\"e]fx") + u'\0'},
        {u"Software\\Classes\\Chinese", u"Octal", 7, std::u16string(u"one\0two\0\0", 9)},
        {u"Software\\Classes\\Chinese", u"Quote \"in\" name", 1, std::u16string(u"named") + u'\0'},
        {u"Software\\Classes\\Chinese", u"Expand", 2, std::u16string(u"%SystemRoot%\\system32") + u'\0'},
        {u"Software\\Classes\\Chinese", u"Crlf", 1, std::u16string(u"ends with cr") + u'\0'},
    };
    // The value name is streamed with each failure, so a broken case can be told apart from the
    // others.
    for (const TextCase& c : cases) {
        const WineRegistryData* data = valueOf(registry, c.key, c.name);
        ASSERT_NE(data, nullptr) << utf16ToUtf8(c.name);
        EXPECT_EQ(data->type, c.type) << utf16ToUtf8(c.name);
        EXPECT_EQ(textOf(*data), c.text) << utf16ToUtf8(c.name);
    }

    const WineRegistryData* number = valueOf(registry, u"Software\\Classes\\Chinese", u"Number");
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->type, 4u);
    // A dword is kept as four little-endian bytes, so 0x2a becomes {0x2a, 0, 0, 0}.
    EXPECT_EQ(number->data, (std::vector<uint8_t>{0x2a, 0, 0, 0}));

    // Hex data continues over lines that end in a backslash.
    const WineRegistryData* binary = valueOf(registry, u"Software\\Classes\\Chinese", u"Binary");
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->type, 3u);
    // The bytes from all three lines join in order, with the trailing backslashes and the leading
    // spaces dropped.
    EXPECT_EQ(binary->data, (std::vector<uint8_t>{0x01, 0x02, 0x0a, 0xff, 0x10, 0x7f}));
    const WineRegistryData* typed = valueOf(registry, u"Software\\Classes\\Chinese", u"Typed");
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->type, 7u);
    // hex(7) takes its type from the parentheses and keeps its bytes as raw data.
    EXPECT_EQ(typed->data.size(), 4u);

    // A value whose data cannot be read exists without type, as in Wine.
    const WineRegistryData* broken = valueOf(registry, u"Software\\Classes\\Chinese", u"Broken");
    ASSERT_NE(broken, nullptr);
    // The unknown "nonsense:" prefix still creates the entry, but it gets type 0 and no data.
    EXPECT_EQ(broken->type, 0u);
    EXPECT_TRUE(broken->data.empty());
}

TEST(WineRegistryFile, KeysAreCaseInsensitiveAndIncludeTheirAncestors) {
    WineRegistry registry;
    ASSERT_TRUE(parseWineRegistry(sampleRegistry, &registry));
    // Key paths compare without regard to case, like value names.
    EXPECT_NE(findWineKey(registry, u"SOFTWARE\\CLASSES\\OSU\\DEFAULTICON"), nullptr);
    EXPECT_NE(findWineKey(registry, u"software\\classes\\osu"), nullptr);
    // Software and Software\Classes\osu have no line of their own, yet the parser creates them as
    // ancestors of the keys that do.
    EXPECT_NE(findWineKey(registry, u"Software"), nullptr);
    // Lookup matches whole path components, so "osu!" does not find "osu".
    EXPECT_EQ(findWineKey(registry, u"Software\\Classes\\osu!"), nullptr);
    EXPECT_EQ(findWineKey(registry, u"Software\\Classes\\osu\\DefaultIcon\\More"), nullptr);
    // Value names too.
    EXPECT_NE(valueOf(registry, u"Software\\Classes\\Chinese", u"NUMBER"), nullptr);
    // A key without a default value has its other values only.
    const WineRegistryKey* noDefault = findWineKey(registry, u"Software\\Classes\\NoDefault");
    ASSERT_NE(noDefault, nullptr);
    EXPECT_EQ(noDefault->values.count(u""), 0u);
    EXPECT_EQ(noDefault->values.count(u"other"), 1u);
}

TEST(WineRegistryFile, RefusesTextWithoutWinesHeader) {
    WineRegistry registry;
    // A REGEDIT4 export lacks Wine's header line, so the whole text is refused and nothing is
    // added.
    EXPECT_FALSE(parseWineRegistry("REGEDIT4\n\n[HKEY_CLASSES_ROOT\\osu]\n@=\"x\"\n", &registry));
    EXPECT_TRUE(registry.empty());
    EXPECT_FALSE(parseWineRegistry("", &registry));
}

TEST(WineRegistryFile, ValuesOfAMalformedKeyLineGoNowhere) {
    WineRegistry registry;
    ASSERT_TRUE(parseWineRegistry("WINE REGISTRY Version 2\n"
                                  "@=\"before any key\"\n"
                                  "[Software\\\\Unclosed 123\n"
                                  "@=\"lost\"\n"
                                  "[Software\\\\Good] 1\n"
                                  "@=\"kept\"\n",
                                  &registry));
    // A key line without its closing bracket creates no key, and the values under it are dropped
    // until the next well-formed key line.
    EXPECT_EQ(findWineKey(registry, u"Software\\Unclosed"), nullptr);
    // The root key exists, but the value written before any key line was not stored in it.
    EXPECT_TRUE(findWineKey(registry, u"")->values.empty());
    const WineRegistryData* kept = valueOf(registry, u"Software\\Good", u"");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(textOf(*kept), std::u16string(u"kept") + u'\0');
}

// A registry that Wine 8.0 wrote itself, with the game's key added by "wine reg add".
TEST(WineRegistryFile, ReadsARealWinePrefix) {
    const fs::path folder = fs::path(VANTOR_SOURCE_DIR) / "tests" / "fixtures" / "wine-8.0-prefix";
    const std::string systemText = readFile(folder / "system.reg");
    // A size check that fails early if the fixture is missing or truncated, before the slower
    // checks below.
    ASSERT_GT(systemText.size(), 1000000u);

    WineRegistry machine;
    ASSERT_TRUE(parseWineRegistry(systemText, &machine));
    // Counts each line that begins with "[" after a newline, which is each key line, since the
    // file's first line is the header.
    size_t keyLines = 0;
    for (size_t at = systemText.find("\n["); at != std::string::npos; at = systemText.find("\n[", at + 1))
        ++keyLines;
    // For example, with 5000 key lines the map holds at least 5000 keys, since ancestors are added
    // as well.
    EXPECT_GE(machine.size(), keyLines); // every key written, plus ancestors that have no line

    const WineRegistryData* icon = valueOf(machine, u"Software\\Classes\\osu\\DefaultIcon", u"");
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(icon->type, 1u);
    EXPECT_EQ(textOf(*icon), std::u16string(u"\"C:\\Games\\osu!\\osu!.exe\",1") + u'\0');

    const WineRegistryData* chm = valueOf(machine, u"Software\\Classes\\.chm", u"");
    ASSERT_NE(chm, nullptr);
    EXPECT_EQ(textOf(*chm), std::u16string(u"chm.file") + u'\0');
    const WineRegistryData* shared =
        valueOf(machine, u"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT", u"SHAREDMEMLOCATION");
    ASSERT_NE(shared, nullptr);
    EXPECT_EQ(textOf(*shared), std::u16string(u"9000") + u'\0');

    // Every value of the file was understood: none fell back to type 0.
    size_t values = 0;
    // Walks every value of every key; the key and value names are printed with any value that came
    // out with type 0.
    for (const auto& key : machine)
        for (const auto& value : key.second.values) {
            ++values;
            EXPECT_NE(value.second.type, 0u) << utf16ToUtf8(key.first) << " " << utf16ToUtf8(value.first);
        }
    EXPECT_GT(values, 10000u);

    // Reading one key straight from the text gives what the whole map holds for it.
    for (const char16_t* path : {u"Software\\Classes\\osu\\DefaultIcon", u"SOFTWARE\\CLASSES\\.CHM",
                                 u"Software\\Borland\\Database Engine\\Settings\\SYSTEM\\INIT",
                                 u"Software\\Classes", u"Software", u""}) {
        WineRegistryKey single;
        ASSERT_TRUE(readWineKey(systemText, path, &single)) << utf16ToUtf8(path);
        const WineRegistryKey* whole = findWineKey(machine, path);
        ASSERT_NE(whole, nullptr);
        // Equal sizes plus a match for every value of the whole map means both readers found the
        // same set of values.
        EXPECT_EQ(single.values.size(), whole->values.size()) << utf16ToUtf8(path);
        for (const auto& value : whole->values) {
            const auto it = single.values.find(value.first);
            ASSERT_NE(it, single.values.end()) << utf16ToUtf8(value.first);
            EXPECT_EQ(it->second.type, value.second.type);
            EXPECT_EQ(it->second.data, value.second.data);
        }
    }
    WineRegistryKey missing;
    EXPECT_FALSE(readWineKey(systemText, u"Software\\Classes\\osu!", &missing));
    // "os" is the start of the name "osu" but is no key, so the match must end at a path separator
    // or at the end of the line.
    EXPECT_FALSE(readWineKey(systemText, u"Software\\Classes\\os", &missing)); // a prefix of a name is no key

    WineRegistry user;
    // user.reg goes through the same parser; this checks one key Wine always writes there.
    ASSERT_TRUE(parseWineRegistry(readFile(folder / "user.reg"), &user));
    EXPECT_NE(findWineKey(user, u"Control Panel\\Desktop"), nullptr);
}

// The prefix reader through the platform interface. Skipped on Windows, whose registry is its own.
class WinePrefixRegistry : public ::testing::Test {
  protected:
    void SetUp() override {
        // Skipped rather than run on Windows, since those tests write their own system.reg and
        // user.reg.
        if (!registryIsWinePrefix()) GTEST_SKIP() << "the Windows build reads the Windows registry";
        prefix = std::make_unique<TempWinePrefix>();
        prefix->use();
    }
    std::unique_ptr<TempWinePrefix> prefix;
};

// A failed read is recorded without ending the test, and the value is still returned so the
// caller's comparison can report what was read.
RegistryValue mustRead(RegistryRoot root, const std::u16string& key) {
    RegistryValue value;
    EXPECT_TRUE(readRegistryValue(root, key, u"", &value)) << utf16ToUtf8(key);
    return value;
}

TEST_F(WinePrefixRegistry, ClassesRootIsUserClassesOverMachineClasses) {
    // Each registry gets keys of its own plus ones present in both, so the lookup order can be
    // seen from which text comes back.
    prefix->writeSystem(
        "[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\Machine\\\\osu!.exe\"\n\n"
        "[Software\\\\Classes\\\\osu!\\\\DefaultIcon] 1\n@=\"C:\\\\MachineOnly\\\\osu!.exe\"\n\n"
        "[Software\\\\Classes\\\\Mixed] 1\n@=\"machine default\"\n");
    prefix->writeUser("[Software\\\\Classes\\\\osu\\\\DefaultIcon] 1\n@=\"C:\\\\User\\\\osu!.exe\"\n\n"
                      "[Software\\\\Classes\\\\discord-367827983903490050\\\\DefaultIcon] 1\n"
                      "@=\"C:\\\\UserOnly\\\\osu!.exe\"\n\n"
                      "[Software\\\\Classes\\\\Mixed] 1\n\"Named\"=\"user\"\n");

    // The user's copy of a key present in both files wins.
    EXPECT_EQ(mustRead(registryClassesRoot, u"osu\\DefaultIcon").text, u"C:\\User\\osu!.exe");
    // A key found only in system.reg still answers through HKEY_CLASSES_ROOT, and the lookup
    // ignores case.
    EXPECT_EQ(mustRead(registryClassesRoot, u"OSU!\\defaulticon").text, u"C:\\MachineOnly\\osu!.exe");
    EXPECT_EQ(mustRead(registryClassesRoot, u"discord-367827983903490050\\DefaultIcon").text,
              u"C:\\UserOnly\\osu!.exe");
    // A user key without the value lets the machine's value show through.
    EXPECT_EQ(mustRead(registryClassesRoot, u"Mixed").text, u"machine default");
    // HKEY_LOCAL_MACHINE is system.reg alone; HKEY_CURRENT_USER is user.reg alone.
    EXPECT_EQ(mustRead(registryLocalMachine, u"SOFTWARE\\Classes\\osu\\DefaultIcon").text,
              u"C:\\Machine\\osu!.exe");
    EXPECT_EQ(mustRead(registryCurrentUser, u"Software\\Classes\\osu\\DefaultIcon").text,
              u"C:\\User\\osu!.exe");
    RegistryValue value;
    // The user-only class is not visible under HKEY_LOCAL_MACHINE.
    EXPECT_FALSE(readRegistryValue(registryLocalMachine, u"Software\\Classes\\discord-367827983903490050",
                                   u"", &value));
    EXPECT_FALSE(readRegistryValue(3, u"osu", u"", &value)); // HKEY_USERS is not read from a prefix
    EXPECT_FALSE(readRegistryValue(10, u"osu", u"", &value));
    // origin records the prefix folder that answered the read.
    EXPECT_EQ(mustRead(registryClassesRoot, u"osu\\DefaultIcon").origin, prefix->path());
}

TEST_F(WinePrefixRegistry, ReadRegistryStringGivesTextNumbersAndTypeLines) {
    // Each key stores its default value in one form; the Unpaired text holds a lone high
    // surrogate, and Unterminated is a string typed as hex(1) without its final NUL.
    prefix->writeSystem("[Software\\\\Classes\\\\Text] 1\n@=\"D:\\\\\\x6e38\\x620f\\\\osu!\\\\osu!.exe\"\n\n"
                        "[Software\\\\Classes\\\\Number] 1\n@=dword:0000002a\n\n"
                        "[Software\\\\Classes\\\\Biggest] 1\n@=dword:ffffffff\n\n"
                        "[Software\\\\Classes\\\\Empty] 1\n@=\"\"\n\n"
                        "[Software\\\\Classes\\\\NoDefault] 1\n\"Other\"=\"x\"\n\n"
                        "[Software\\\\Classes\\\\Binary] 1\n@=hex:01,02\n\n"
                        "[Software\\\\Classes\\\\Expand] 1\n@=str(2):\"%WINDIR%\\\\osu\"\n\n"
                        "[Software\\\\Classes\\\\Unpaired] 1\n@=\"C:\\\\Games\\\\\\xd800osu\\\\osu!.exe\"\n\n"
                        "[Software\\\\Classes\\\\Unterminated] 1\n@=hex(1):43,00,3a,00,5c,00\n");
    struct Case {
        const char* key;
        std::string result;
        std::string stdoutText;
    };
    // Result and printed text together tell an empty string apart from a missing value (type 0)
    // and from other types, which print their number.
    const Case cases[] = {
        {"Text", "D:\\游戏\\osu!\\osu!.exe", ""},
        {"Number", "42", ""},
        {"Biggest", "4294967295", ""},
        {"Empty", "", ""},
        {"NoDefault", "", "0\n"}, // the key exists, its default value does not
        {"Binary", "", "3\n"},    // another type: its number on stdout
        {"Expand", "", "2\n"},
        {"Unpaired", "", ""},         // a lone surrogate has no UTF-8 form
        {"Unterminated", "C:\\", ""}, // a string stored without its NUL still reads up to its end
        {"Missing", "", ""},          // a key that cannot be opened prints nothing
    };
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        // An empty value name selects the default value of the key under HKEY_CLASSES_ROOT.
        const std::string result = readRegistryString(registryClassesRoot, c.key, "");
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(result, c.result) << c.key;
        EXPECT_EQ(printed, c.stdoutText) << c.key;
    }
}

TEST_F(WinePrefixRegistry, NoPrefixNoRegistry) {
    // WINEPREFIX now points to a folder that does not exist, and reads fail instead of reaching
    // the fixture's prefix.
    setTestEnvironment("WINEPREFIX", (prefix->root() / "nowhere").u8string());
    RegistryValue value;
    EXPECT_FALSE(readRegistryValue(registryClassesRoot, u"osu\\DefaultIcon", u"", &value));
    EXPECT_FALSE(readRegistryValue(registryLocalMachine, u"", u"", &value));
}

// Builds a fake home folder with two prefixes, so the order in which they are searched can be
// seen.
TEST_F(WinePrefixRegistry, WithoutWineprefixTheUsualPrefixesAreSearched) {
    const fs::path home = prefix->root() / "home";
    fs::create_directories(home / ".wine");
    // ~/.wine is a prefix without the game; the osu-winello prefix has it.
    writeTextFile(home / ".wine" / "system.reg", "WINE REGISTRY Version 2\n\n[Software\\\\Wine] 1\n");
    const fs::path winello = home / ".local" / "share" / "wineprefixes" / "osu-wineprefix";
    writeTextFile(winello / "system.reg",
                  "WINE REGISTRY Version 2\n\n[Software\\\\Classes\\\\osu\\\\DefaultIcon] "
                  "1\n@=\"C:\\\\osu\\\\osu!.exe\"\n");
    setTestEnvironment("HOME", home.u8string());
    // An empty WINEPREFIX counts as unset, which sends the reader to the prefixes under HOME.
    setTestEnvironment("WINEPREFIX", "");

    RegistryValue value = mustRead(registryClassesRoot, u"osu\\DefaultIcon");
    EXPECT_EQ(value.text, u"C:\\osu\\osu!.exe");
    // origin shows that the osu-wineprefix folder answered the class lookup.
    EXPECT_EQ(value.origin, winello.u8string());
    // A key in the first prefix is answered there.
    EXPECT_EQ(mustRead(registryLocalMachine, u"Software\\Wine").origin, (home / ".wine").u8string());
}

TEST_F(WinePrefixRegistry, DriveLettersMapThroughDosdevices) {
    // A second temporary prefix, used only as a folder outside the first one for drive D to point
    // at.
    const TempWinePrefix elsewhere; // a drive outside the prefix
    prefix->mapDrive('d', elsewhere.root());
    prefix->mapDrive('z', "/");
    const std::string root = prefix->path();
    const std::string outside = elsewhere.path();
    struct Case {
        const char* windows;
        std::string local;
    };
    // Both drive-letter cases map to the same folder. ".." cannot climb above the drive's root, so
    // three of them from C:\Games leave drive_c/osu!. Unmapped letters, UNC paths, relative paths
    // and the drive-relative "C:osu!" give an empty string.
    const Case cases[] = {
        {"C:\\Games\\osu!\\", root + "/drive_c/Games/osu!/"},
        {"c:\\Games\\osu!\\", root + "/drive_c/Games/osu!/"},
        {"C:\\", root + "/drive_c/"},
        {"D:\\osu!\\", outside + "/osu!/"},
        {"Z:\\home\\player\\osu!\\", "/home/player/osu!/"},
        {"C:\\Games\\..\\..\\..\\osu!\\", root + "/drive_c/osu!/"}, // ".." stops at the drive's root
        {"C:\\Games\\.\\osu!\\", root + "/drive_c/Games/osu!/"},
        {"C:\\游戏\\osu!\\", root + "/drive_c/游戏/osu!/"},
        {"E:\\osu!\\", ""},          // no such drive link
        {"\\\\server\\share\\", ""}, // UNC paths have no drive
        {"osu!\\", ""},
        {"C:osu!\\", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(localFolderOf(c.windows, root), c.local) << c.windows;
    // With no prefix root there are no dosdevices to follow, so even drive C has no local folder.
    EXPECT_EQ(localFolderOf("C:\\Games\\", ""), "");
}

} // namespace
