// The registry interface on both builds, against values every Wine prefix has: the Linux build
// reads a copy of a real Wine 8.0 prefix, the Windows build (run under Wine) its own registry.
#include <gtest/gtest.h>

#include <memory>

#include "game/game_folder.h"
#include "platform/registry.h"
#include "platform/utf.h"
#include "wine_prefix_fixture.h"

namespace {

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!registryIsWinePrefix()) return;
        prefix = std::make_unique<TempWinePrefix>();
        prefix->copyRegistryFrom(fs::path(VANTOR_SOURCE_DIR) / "tests" / "fixtures" / "wine-8.0-prefix");
        prefix->use();
    }
    // Left empty on the Windows build; on Linux it owns the temporary prefix for the whole test.
    std::unique_ptr<TempWinePrefix> prefix;
};

// Path below the root key, with single backslashes as the registry interface takes them.
const std::u16string currentVersion = u"Software\\Microsoft\\Windows NT\\CurrentVersion";

// Folds only ASCII A to Z, which is enough to compare paths whose capitalisation may differ
// between registries.
std::u16string lower(std::u16string text) {
    for (char16_t& c : text)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    return text;
}

TEST_F(Registry, ReadsStringsNumbersAndOtherTypes) {
    RegistryValue value;
    ASSERT_TRUE(readRegistryValue(registryLocalMachine, currentVersion, u"SystemRoot", &value));
    EXPECT_EQ(value.type, registryString);
    // Strings and numbers come back with read set; DigitalProductId below is binary (type 3), and
    // read stays false for it.
    EXPECT_TRUE(value.read);
    EXPECT_EQ(lower(value.text), u"c:\\windows");

    ASSERT_TRUE(readRegistryValue(registryLocalMachine, currentVersion, u"InstallDate", &value));
    EXPECT_EQ(value.type, registryNumber);
    EXPECT_TRUE(value.read);
    EXPECT_NE(value.number, 0u);

    ASSERT_TRUE(readRegistryValue(registryLocalMachine, currentVersion, u"DigitalProductId", &value));
    EXPECT_EQ(value.type, 3u); // REG_BINARY
    EXPECT_FALSE(value.read);

    // The key exists; its default value does not.
    ASSERT_TRUE(readRegistryValue(registryLocalMachine, currentVersion, u"", &value));
    // The call still succeeds because the key opened, but a missing default value reports type 0
    // and no text.
    EXPECT_EQ(value.type, 0u);
    EXPECT_TRUE(value.text.empty());

    // Names compare without regard to case.
    ASSERT_TRUE(readRegistryValue(registryLocalMachine, u"SOFTWARE\\MICROSOFT\\WINDOWS NT\\CURRENTVERSION",
                                  u"systemroot", &value));
    EXPECT_EQ(value.type, registryString);

    // A file type registered in HKEY_CLASSES_ROOT.
    ASSERT_TRUE(readRegistryValue(registryClassesRoot, u".chm", u"", &value));
    EXPECT_EQ(value.type, registryString);
    EXPECT_EQ(lower(value.text), u"chm.file");
}

TEST_F(Registry, KeysThatCannotBeOpened) {
    RegistryValue value;
    // A sentinel type, so the last check can show that failed calls leave the value untouched.
    value.type = 77;
    EXPECT_FALSE(
        readRegistryValue(registryLocalMachine, u"Software\\No Such Vendor\\No Such Key", u"", &value));
    EXPECT_FALSE(readRegistryValue(registryClassesRoot, u"vantor-no-such-class\\DefaultIcon", u"", &value));
    // Neither -1 nor 10 is one of the root constants, so both are refused before any key lookup.
    EXPECT_FALSE(readRegistryValue(-1, currentVersion, u"SystemRoot", &value));
    EXPECT_FALSE(readRegistryValue(10, currentVersion, u"SystemRoot", &value));
    EXPECT_EQ(value.type, 77u); // left as it was
}

TEST_F(Registry, ReadRegistryStringWritesTheTypeOfUnusableValues) {
    struct Case {
        const char* valueName;
        std::string printed;
    };
    // readRegistryString prints the type number of a value it cannot give as text: a missing
    // default prints "0\n" and binary prints "3\n", while string and number values print nothing.
    const Case cases[] = {{"", "0\n"}, {"DigitalProductId", "3\n"}, {"SystemRoot", ""}, {"InstallDate", ""}};
    for (const Case& c : cases) {
        testing::internal::CaptureStdout();
        const std::string result = readRegistryString(
            registryLocalMachine, "Software\\Microsoft\\Windows NT\\CurrentVersion", c.valueName);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.printed) << c.valueName;
        // The result is empty exactly when a type line was printed, so numbers come back as text
        // too.
        EXPECT_EQ(result.empty(), !c.printed.empty()) << c.valueName;
    }
}

} // namespace
