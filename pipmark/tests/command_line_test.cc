#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace pipmark::testing {
namespace {

// How Windows programs split a command line, as Microsoft documents it
// ("Parsing C command-line arguments", CommandLineToArgvW): written from
// those rules, not from quoteWindowsArgument. The program's name ends at
// the next blank, or is taken whole between quotes. Arguments are separated
// by blanks and tabs outside quotes; 2n backslashes before a quote give n
// and the quote opens or closes a quoted part, 2n+1 give n and a literal
// quote; other backslashes are literal. `doubledQuote`: the C runtime of
// Visual C++ 2008 and later also takes "" inside a quoted part as a literal
// quote (CommandLineToArgvW and msvcrt do not).
std::vector<std::string> splitCommandLine(const std::string& line, bool doubledQuote) {
    std::vector<std::string> args;
    std::size_t i = 0;
    std::string name;
    if (i < line.size() && line[i] == '"') {
        const std::size_t end = line.find('"', 1);
        name = line.substr(1, end - 1);
        i = end == std::string::npos ? line.size() : end + 1;
    } else {
        while (i < line.size() && line[i] != ' ' && line[i] != '\t')
            name += line[i++];
    }
    args.push_back(name);
    for (;;) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i == line.size()) return args;
        std::string arg;
        bool quoted = false;
        while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
            std::size_t backslashes = 0;
            while (i < line.size() && line[i] == '\\') {
                ++backslashes;
                ++i;
            }
            if (i < line.size() && line[i] == '"') {
                arg.append(backslashes / 2, '\\');
                if (backslashes % 2 == 1) {
                    arg += '"';
                } else if (quoted && doubledQuote && i + 1 < line.size() && line[i + 1] == '"') {
                    arg += '"';
                    ++i;
                } else {
                    quoted = !quoted;
                }
                ++i;
            } else {
                arg.append(backslashes, '\\');
                if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
            }
        }
        args.push_back(arg);
    }
}

// Arguments drawn from the characters that matter to the quoting and to
// cmd.exe, and a letter beyond ASCII: every one comes back as it was, under
// either reading of "".
TEST(WindowsCommandLine, EveryArgumentComesBackAsGiven) {
    const std::vector<std::string> alphabet{"a", "b", " ", "\t", "\"", "\\", "%", "^", "&", "!", "\xC5\x81"};
    std::mt19937 random(34);
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::string> arguments(random() % 6);
        for (std::string& argument : arguments) {
            const std::size_t length = random() % 9;
            for (std::size_t i = 0; i < length; ++i)
                argument += alphabet[random() % alphabet.size()];
        }
        const std::string program = "C:\\Program Files\\Tool\\update tool.exe";
        const std::string line = windowsCommandLine(program, arguments);
        std::vector<std::string> want{program};
        want.insert(want.end(), arguments.begin(), arguments.end());
        for (const bool doubledQuote : {false, true}) {
            ASSERT_EQ(splitCommandLine(line, doubledQuote), want) << "command line: " << line;
        }
    }
}

TEST(WindowsCommandLine, QuotesOnlyWhereNeeded) {
    EXPECT_EQ(quoteWindowsArgument("plain"), "plain");
    EXPECT_EQ(quoteWindowsArgument("a\\b\\"), "a\\b\\");
    EXPECT_EQ(quoteWindowsArgument(""), "\"\"");
    EXPECT_EQ(quoteWindowsArgument("a b\\"), "\"a b\\\\\"");
    EXPECT_EQ(quoteWindowsArgument("say \\\"hi\""), "\"say \\\\\\\"hi\\\"\"");
}

struct LookupCase {
    const char* name;
    Platform platform;
    std::string command;
    std::optional<std::string> path;
    std::vector<std::string> candidates;
};

void PrintTo(const LookupCase& c, std::ostream* out) { *out << c.name; }

std::vector<LookupCase> lookupCases() {
    const Platform posix = Platform::Posix, win = Platform::Windows;
    const std::vector<std::string> none;
    return {
        {"PosixSlashAsGiven", posix, "./tool", "/bin", {"./tool"}},
        {"PosixEachPathEntry", posix, "tool", "/usr/local/bin:/bin/", {"/usr/local/bin/tool", "/bin/tool"}},
        {"PosixNeverTheWorkingDirectory", posix, "tool", ":/bin:.:bin:", {"/bin/tool"}},
        {"PosixWithoutPath", posix, "tool", std::nullopt, {"/bin/tool", "/usr/bin/tool"}},
        {"PosixEmptyName", posix, "", "/bin", none},
        {"WindowsExtensionsTried",
         win,
         "update-tool",
         "C:\\Tools",
         {"C:\\Tools\\update-tool.com", "C:\\Tools\\update-tool.exe", "C:\\Tools\\update-tool.bat",
          "C:\\Tools\\update-tool.cmd"}},
        {"WindowsNameWithExtension",
         win,
         "update-one.bat",
         "C:\\A\\;\"D:\\B C\"",
         {"C:\\A\\update-one.bat", "D:\\B C\\update-one.bat"}},
        {"WindowsNeverTheWorkingFolder",
         win,
         "u.exe",
         ".;;bin;\\Tools;C:Tools;\\\\srv\\share",
         {"\\\\srv\\share\\u.exe"}},
        {"WindowsWithoutPath", win, "u.exe", std::nullopt, none},
        {"WindowsPathAsGiven", win, ".\\update-tool.exe", "C:\\Tools", {".\\update-tool.exe"}},
        {"WindowsPathWithoutExtension",
         win,
         "D:/v1.2/tool",
         "C:\\Tools",
         {"D:/v1.2/tool.com", "D:/v1.2/tool.exe", "D:/v1.2/tool.bat", "D:/v1.2/tool.cmd"}},
        {"WindowsDriveRelative", win, "C:tool.exe", "C:\\Tools", {"C:tool.exe"}},
    };
}

class Lookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(Lookup, TriesTheseFilesInTurn) {
    const LookupCase& c = GetParam();
    EXPECT_EQ(commandCandidates(c.platform, c.command, c.path), c.candidates);
}

INSTANTIATE_TEST_SUITE_P(Cases, Lookup, ::testing::ValuesIn(lookupCases()),
                         [](const ::testing::TestParamInfo<LookupCase>& param) { return param.param.name; });

TEST(Lookup, TakesTheFirstFileThatExists) {
    const std::vector<std::string> candidates{"C:\\A\\u.com", "C:\\A\\u.exe", "C:\\B\\u.exe"};
    EXPECT_EQ(findCommand(candidates, [](const std::string& path) { return path.find("u.exe") != std::string::npos; }),
              "C:\\A\\u.exe");
    EXPECT_EQ(findCommand(candidates, [](const std::string&) { return false; }), std::nullopt);
}

TEST(BatchFile, KnownByItsExtension) {
    EXPECT_TRUE(isBatchFile("C:\\u\\update-one.bat"));
    EXPECT_TRUE(isBatchFile("C:\\u\\UPDATE.Cmd"));
    EXPECT_FALSE(isBatchFile("C:\\u\\update.exe"));
    EXPECT_FALSE(isBatchFile("C:\\bat"));
    // Windows takes trailing dots and blanks off the name, and cmd runs it.
    for (const char* trailing : {"C:\\u\\update.bat.", "C:\\u\\update.bat ", "C:\\u\\update.cmd. .", "update.BAT..."})
        EXPECT_TRUE(isBatchFile(trailing)) << trailing;
    EXPECT_FALSE(isBatchFile("C:\\u\\update.exe."));
    EXPECT_FALSE(isBatchFile(". ."));
}

TEST(BatchFile, ArgumentsThatCmdActsOnAreFound) {
    // ( and ): a batch file's block, for %%d in (%~1) do ..., ends at the
    // argument's ) and the rest runs as a command of its own.
    for (const char* acting : {"50%", "!x!", "a^b", "a&calc", "a|b", "<in", ">out", "say \"x\"", "a\rb", "a\nb",
                               "dev1) do mkdir MARK4 (", "(", ")", "C:\\Program Files (x86)\\fw 1.bin"}) {
        EXPECT_EQ(argumentCmdActsOn({"ok", acting}), std::optional<std::size_t>(1)) << acting;
    }
    EXPECT_EQ(argumentCmdActsOn({"192.168.1.2", "C:\\Program Files\\fw 1.bin", "a,b;c=d", "", "\xC5\x81\xC3\xB3"}),
              std::nullopt);
}

TEST(BatchFile, RunByCmdWithEachArgumentOneParameter) {
    EXPECT_EQ(cmdCommandLine("C:\\Windows\\System32\\cmd.exe", "C:\\u v\\update-one.bat",
                             {"192.168.1.2", "", "a b", "x,y", "(x86)", "\\\\srv\\fw\\"}),
              "\"C:\\Windows\\System32\\cmd.exe\" /d /v:off /s /c \"\"C:\\u v\\update-one.bat\" 192.168.1.2 \"\" "
              "\"a b\" \"x,y\" \"(x86)\" \\\\srv\\fw\\\"");
}

}  // namespace
}  // namespace pipmark::testing
