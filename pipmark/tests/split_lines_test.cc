#include "core/split_lines.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "reference.h"

namespace pipmark {
namespace {

struct CallCase {
    std::string data;
    bool atEOF;
    std::size_t advance;
    std::optional<std::string> token;
};

TEST(SplitLines, OneCall) {
    const std::vector<CallCase> cases = {
        {"", true, 0, std::nullopt}, {"", false, 0, std::nullopt},    {"abc", false, 0, std::nullopt},
        {"abc", true, 3, "abc"},     {"a\nb", false, 2, "a"},         {"a\r\nb", false, 3, "a"},
        {"a\rb", false, 2, "a"},     {"a\r", false, 0, std::nullopt},  // the next byte may be this CR's LF
        {"a\r", true, 2, "a"},       {"\r\n", false, 2, ""},          {"a\n\rb", false, 2, "a"},
        {"\rb\n", false, 1, ""},     {"a\r\r\n", false, 2, "a"},      {"ab\ncd\r", false, 3, "ab"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.data << "\" atEOF=" << c.atEOF);
        const SplitResult r = splitLines(c.data, c.atEOF);
        EXPECT_EQ(r.advance, c.advance);
        EXPECT_EQ(r.token ? std::optional<std::string>(*r.token) : std::nullopt, c.token);
        EXPECT_EQ(r.err, 0);
    }
}

struct StreamCase {
    std::string input;
    std::vector<std::string> lines;
};

// Every case is also cut into two reads at each position and into single
// bytes: where the reads end must not change the lines.
TEST(SplitLines, WholeStreamsCutAnywhere) {
    const std::vector<StreamCase> cases = {
        {"a\nb\n", {"a", "b"}},
        {"a\r\nb\r\n", {"a", "b"}},
        {"a\rb\rc", {"a", "b", "c"}},
        {"a\n\rb", {"a", "", "b"}},
        {"a\r\r\n", {"a", ""}},
        {"a\r", {"a"}},
        {"abc", {"abc"}},
        {"", {}},
        {"\n", {""}},
        {"10%\r20%\r30%\r\n", {"10%", "20%", "30%"}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.input << '"');
        EXPECT_EQ(testing::referenceLines({c.input}), c.lines);
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            EXPECT_EQ(testing::referenceLines({c.input.substr(0, cut), c.input.substr(cut)}), c.lines) << "cut " << cut;
        }
        std::vector<std::string> bytes;
        for (char ch : c.input)
            bytes.emplace_back(1, ch);
        EXPECT_EQ(testing::referenceLines(bytes), c.lines);
    }
}

}  // namespace
}  // namespace pipmark
