#include "platform/process_launch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/fs.h"
#include "platform/host_command.h"
#include "support/test_files.h"
#include "wine_prefix_fixture.h"

namespace {

// The C run time's rules for splitting a command line (after the program name), to check that
// what windowsCommandLine writes comes back as the same arguments.
std::vector<std::string> splitLikeTheRunTime(const std::string& line) {
    std::vector<std::string> arguments;
    size_t i = 0;
    // The program name: up to the closing quote, or the first space.
    std::string program;
    if (i < line.size() && line[i] == '"') {
        for (++i; i < line.size() && line[i] != '"'; ++i)
            program.push_back(line[i]);
        ++i;
    } else {
        for (; i < line.size() && line[i] != ' ' && line[i] != '\t'; ++i)
            program.push_back(line[i]);
    }
    arguments.push_back(program);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= line.size()) break;
        std::string argument;
        bool quoted = false;
        for (; i < line.size(); ++i) {
            if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
            size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                argument.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    argument.push_back('"');
                } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
                    argument.push_back('"');
                    ++i;
                } else {
                    quoted = !quoted;
                }
            } else {
                argument.append(backslashes, '\\');
                if (i >= line.size()) break;
                if (!quoted && (line[i] == ' ' || line[i] == '\t')) break;
                argument.push_back(line[i]);
            }
        }
        arguments.push_back(argument);
    }
    return arguments;
}

// Waits (up to a minute: the program is started by the system) for the fake game's record.
std::string waitForRecord(const std::string& path) {
    for (int i = 0; i < 600 && pathKind(path) != PathKind::file; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return readTestFile(path);
}

} // namespace

TEST(ProcessLaunch, WindowsCommandLinesQuoteByTheRunTimesRules) {
    const struct {
        std::vector<std::string> argv;
        const char* line;
    } cases[] = {
        {{"C:\\osulazer\\current\\osu!.exe", "C:\\a.osz"}, "C:\\osulazer\\current\\osu!.exe C:\\a.osz"},
        {{"C:\\Program Files\\osu!.exe", "C:\\x y\\1 A - B.osz"},
         "\"C:\\Program Files\\osu!.exe\" \"C:\\x y\\1 A - B.osz\""},
        {{"p", ""}, "p \"\""},
        {{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
        {{"p", "C:\\dir with space\\"}, "p \"C:\\dir with space\\\\\""},
        {{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
        {{"p", "a\\b\\c"}, "p a\\b\\c"},
        {{"p", "tab\there"}, "p \"tab\there\""},
    };
    for (const auto& c : cases) {
        const std::string line = windowsCommandLine(c.argv);
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(splitLikeTheRunTime(line), c.argv) << line;
    }
}

TEST(ProcessLaunch, StartsTheProgramWithItsArgumentsAndDoesNotWait) {
    if (pathSeparator != '/') GTEST_SKIP() << "the Linux build starts the fake game here";
    const fs::path root = makeTempFolder("vantor-launch-");
    const std::string record = (root / "record.txt").string();
    ASSERT_TRUE(setEnvironment("FAKE_LAZER_RECORD", record));
    ASSERT_TRUE(setEnvironment("FAKE_LAZER_DATA", (root / "data").string()));
    const std::vector<std::string> argv = {VANTOR_FAKE_LAZER, "/tmp/a b.osz", "it's \"quoted\"", "$(not run)",
                                           ""};
    EXPECT_EQ(startProgram(argv), LaunchResult::started);
    EXPECT_EQ(waitForRecord(record), "/tmp/a b.osz\nit's \"quoted\"\n$(not run)\n\n")
        << "each argument arrives as it was, no shell between";
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

TEST(ProcessLaunch, AMissingProgramIsNotFound) {
    EXPECT_EQ(startProgram({"vantor-no-such-program-7f3a"}), LaunchResult::notFound);
    const std::string missingPath = pathSeparator == '/' ? "/nonexistent/osu!" : "C:\\nonexistent\\osu!.exe";
    EXPECT_EQ(startProgram({missingPath, "a.osz"}), LaunchResult::notFound);
    EXPECT_EQ(startProgram({}), LaunchResult::refused);
}

TEST(ProcessLaunch, AFileThatCannotRunIsRefused) {
    if (pathSeparator != '/') GTEST_SKIP() << "execute rights are the Linux build's";
    const fs::path root = makeTempFolder("vantor-launch-");
    writeTextFile(root / "not-a-program", "just text");
    fs::permissions(root / "not-a-program", fs::perms::owner_all); // runnable, but no format
    EXPECT_EQ(startProgram({(root / "not-a-program").string()}), LaunchResult::refused);
    std::error_code ignored;
    fs::remove_all(root, ignored);
}
