#include "core/line_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "reference.h"

namespace pipmark {
namespace {

constexpr std::string_view kStale =
    "\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r"
    "\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r\n\r";

// Log and console text as the filter writes them, read by read.
struct Output {
    std::vector<std::string> logAfterRead;
    std::vector<std::string> displayAfterRead;
    std::string log;
    std::string display;
};

// Each read lies in a buffer whose bytes behind it are line ends left over
// from earlier reads, as in the filter's own read buffer: the reader must
// not look past a read's end.
Output filter(const std::vector<std::string>& reads) {
    Output out;
    LineState state;
    for (const std::string& read : reads) {
        std::string buffer = read + std::string(kStale);
        std::string shown(read.size() + kDisplaySlack, '\0');
        Display display{shown.data()};
        const std::string_view text = takeBytes(state, buffer.data(), read.size(), display);
        EXPECT_LE(display.size, read.size() + kDisplaySlack);
        out.log.append(text);
        out.display.append(shown.data(), display.size);
        out.logAfterRead.push_back(out.log);
        out.displayAfterRead.push_back(out.display);
    }
    std::string shown(kDisplaySlack, '\0');
    Display display{shown.data()};
    if (finishInput(state, display)) out.log += '\n';
    out.display.append(shown.data(), display.size);
    return out;
}

struct Case {
    std::string input;
    std::string log;
    std::string display;
};

TEST(LineReader, CasesCutAnywhere) {
    const std::vector<Case> cases = {
        {"one\n>>> Copying files\ntwo\nthree\n>>> Done\nfour\n", "one\n>>> Copying files\ntwo\nthree\n>>> Done\nfour\n",
         ".\n>>> Copying files..\n>>> Done."},
        {"10%\r20%\r30%\r\n", "10%\n20%\n30%\n", "..."},
        {"a\r\nb\r\n", "a\nb\n", ".."},
        {"a\n\rb", "a\n\nb\n", "..."},
        {"a\r\r\n", "a\n\n", ".."},
        {">>> \n", ">>> \n", "\n>>> "},
        {">>>\n >>> x\n>>>x\n", ">>>\n >>> x\n>>>x\n", "..."},
        {"\n\n", "\n\n", ".."},
        {">>> last", ">>> last\n", "\n>>> last"},
        {">>", ">>\n", "."},
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.input << '"');
        for (std::size_t cut = 0; cut <= c.input.size(); ++cut) {
            const Output out = filter({c.input.substr(0, cut), c.input.substr(cut)});
            EXPECT_EQ(out.log, c.log) << "cut " << cut;
            EXPECT_EQ(out.display, c.display) << "cut " << cut;
        }
        std::vector<std::string> bytes;
        for (char ch : c.input)
            bytes.emplace_back(1, ch);
        const Output out = filter(bytes);
        EXPECT_EQ(out.log, c.log);
        EXPECT_EQ(out.display, c.display);
    }
}

TEST(LineReader, CrLfSplitBetweenReadsIsOneTerminator) {
    const Output out = filter({"a\r", "\nb\n"});
    EXPECT_EQ(out.logAfterRead[0], "a\n");
    EXPECT_EQ(out.displayAfterRead[0], ".");
    EXPECT_EQ(out.log, "a\nb\n");
    EXPECT_EQ(out.display, "..");
}

// The line before a CR that ends a read is complete whatever comes next:
// it is logged and shown at once, and the next byte only decides whether an
// LF is swallowed.
TEST(LineReader, CrEndingAReadWaitsForNothing) {
    const Output plain = filter({"50%\r", "60%\r"});
    EXPECT_EQ(plain.logAfterRead, (std::vector<std::string>{"50%\n", "50%\n60%\n"}));
    EXPECT_EQ(plain.displayAfterRead, (std::vector<std::string>{".", ".."}));
    EXPECT_EQ(plain.log, "50%\n60%\n");

    const Output empty = filter({"a\r", "\r", "\n"});
    EXPECT_EQ(empty.log, "a\n\n");
    EXPECT_EQ(empty.display, "..");
}

TEST(LineReader, HeadingLongerThanAReadStreamsInPieces) {
    const Output out = filter({">", ">> ", std::string(10, 'x'), std::string(5, 'y') + "\rz"});
    EXPECT_EQ(out.displayAfterRead[0], "");  // not yet known to be a heading
    EXPECT_EQ(out.displayAfterRead[1], "\n>>> ");
    EXPECT_EQ(out.displayAfterRead[2], "\n>>> xxxxxxxxxx");
    EXPECT_EQ(out.display, "\n>>> xxxxxxxxxxyyyyy.");
    EXPECT_EQ(out.log, ">>> xxxxxxxxxxyyyyy\nz\n");
}

std::string randomStream(std::mt19937& rng, std::size_t pieces) {
    static const char* const kPieces[] = {">>> ", ">", ">>", " ", "x", "abc", "\r", "\n", "\r\n", "\n\r"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
    std::string s;
    for (std::size_t i = 0; i < pieces; ++i)
        s += kPieces[pick(rng)];
    return s;
}

std::vector<std::string> randomCuts(std::mt19937& rng, const std::string& s, std::size_t maxRead) {
    std::uniform_int_distribution<std::size_t> length(1, maxRead);
    std::vector<std::string> reads;
    for (std::size_t at = 0; at < s.size();) {
        const std::size_t n = std::min(length(rng), s.size() - at);
        reads.push_back(s.substr(at, n));
        at += n;
    }
    return reads;
}

// Matches the plain reader on `input` cut into two reads at every position,
// and into reads of each size in `readSizes`.
void expectLikeReferenceCutAnywhere(const std::string& input, const std::vector<std::size_t>& readSizes) {
    std::vector<std::vector<std::string>> cuttings;
    for (std::size_t cut = 0; cut <= input.size(); ++cut)
        cuttings.push_back({input.substr(0, cut), input.substr(cut)});
    for (std::size_t size : readSizes) {
        std::vector<std::string> reads;
        for (std::size_t at = 0; at < input.size(); at += size)
            reads.push_back(input.substr(at, size));
        cuttings.push_back(reads);
    }
    for (const std::vector<std::string>& reads : cuttings) {
        const auto lines = testing::referenceLines(reads);
        const Output out = filter(reads);
        ASSERT_EQ(out.log, testing::referenceLog(lines)) << "first read " << reads[0].size() << " bytes";
        ASSERT_EQ(out.display, testing::referenceDisplay(lines)) << "first read " << reads[0].size() << " bytes";
    }
}

// The reader looks at 64 bytes at a time: line ends on either side of those
// edges, a CR LF split by one, and long lines moved back over the CRs dropped
// before them.
TEST(LineReader, LineEndsAroundBlockEdges) {
    const std::size_t lengths[] = {62, 63, 0, 64, 15, 16, 1, 127, 3, 17, 65, 31};
    const char* const terminators[] = {"\r\n", "\r", "\n"};
    std::string input;
    for (std::size_t i = 0; i < 2 * std::size(lengths); ++i) {
        const std::size_t length = lengths[i % std::size(lengths)];
        std::string line(length, static_cast<char>('a' + i % 26));
        if (i % 5 == 3) line.replace(0, std::min<std::size_t>(4, length), std::string(">>> ").substr(0, length));
        input += line + terminators[i % std::size(terminators)];
    }
    SCOPED_TRACE(input);
    expectLikeReferenceCutAnywhere(input, {1, 63, 64, 65, 127, 128, 129});
}

// Lines long enough for the C library's search (past 128 bytes), in reads
// with and without CR: each terminator after a long line, the read's next CR
// before or after a line's end, long headings, and lines whose end comes in
// a later read.
TEST(LineReader, LongLinesEndedByEachTerminator) {
    const std::size_t lengths[] = {129, 300, 136, 1000, 135, 257};
    const char* const terminators[] = {"\n", "\r\n", "\r", "\n", "\n"};
    std::string input;
    for (std::size_t i = 0; i < 2 * std::size(lengths); ++i) {
        std::string line(lengths[i % std::size(lengths)], static_cast<char>('a' + i % 26));
        if (i % 4 == 1) line.replace(0, 4, ">>> ");
        input += line + terminators[i % std::size(terminators)];
    }
    SCOPED_TRACE(input);
    expectLikeReferenceCutAnywhere(input, {1, 8, 129, 200, 1024, 4096});
}

TEST(LineReader, ReadsOfNothingButLineEnds) {
    std::mt19937 rng(7);
    const char* const pieces[] = {"\r\n", "\r", "\n", "\n\r", "\r\r\n"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    for (int round = 0; round < 5; ++round) {
        std::string input;
        while (input.size() < 200)
            input += pieces[pick(rng)];
        SCOPED_TRACE(::testing::PrintToString(input));
        expectLikeReferenceCutAnywhere(input, {1, 2, 3, 64, 65});
    }
}

// Reads of up to a few hundred bytes with lines of any length in them.
TEST(LineReader, RandomLongReadsMatchTheReferenceReader) {
    std::mt19937 rng(20261214);
    const char* const pieces[] = {">>> ", "\r", "\n", "\r\n", "\n\r", ">"};
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces));  // the last value: a run of text
    std::uniform_int_distribution<std::size_t> runLength(1, 150);
    for (int round = 0; round < 400; ++round) {
        std::string input;
        for (int piece = 0; piece < 40; ++piece) {
            const std::size_t which = pick(rng);
            input += which < std::size(pieces) ? std::string(pieces[which]) : std::string(runLength(rng), 'x');
        }
        const std::vector<std::string> reads = randomCuts(rng, input, 300);
        const auto lines = testing::referenceLines(reads);
        const Output out = filter(reads);
        ASSERT_EQ(out.log, testing::referenceLog(lines)) << ::testing::PrintToString(input);
        ASSERT_EQ(out.display, testing::referenceDisplay(lines)) << ::testing::PrintToString(input);
    }
}

// Long reads of mostly plain lines ended by LF, as most logs are, which the
// reader takes many blocks at a time: headings, lines with '>' at their start
// or inside, and now and then a CR LF or a lone CR among them. Some reads end
// between the CR and the LF of a CR LF.
TEST(LineReader, LongReadsOfPlainLinesMatchTheReferenceReader) {
    std::mt19937 rng(30);
    std::uniform_int_distribution<int> percent(0, 99);
    std::uniform_int_distribution<std::size_t> lineLength(0, 100);
    std::uniform_int_distribution<std::size_t> readLength(1, 1500);
    for (int round = 0; round < 300; ++round) {
        std::string input;
        std::vector<std::size_t> cuts;
        while (input.size() < 4000) {
            std::string line(lineLength(rng), static_cast<char>('a' + round % 26));
            const int kind = percent(rng);
            if (kind < 2) line.insert(0, ">>> ");
            if (kind == 2) line.insert(0, ">");
            if (kind == 3 && !line.empty()) line[line.size() / 2] = '>';
            const int ending = percent(rng);
            if (ending < 2) {
                line += "\r\n";
                if (ending == 0) cuts.push_back(input.size() + line.size() - 1);
            }
            input += line + (ending == 2 ? "\r" : ending < 2 ? "" : "\n");
        }
        for (std::size_t at = readLength(rng); at < input.size(); at += readLength(rng))
            cuts.push_back(at);
        std::sort(cuts.begin(), cuts.end());
        std::vector<std::string> reads;
        std::size_t from = 0;
        for (std::size_t cut : cuts) {
            reads.push_back(input.substr(from, cut - from));
            from = cut;
        }
        reads.push_back(input.substr(from));
        const auto lines = testing::referenceLines(reads);
        const Output out = filter(reads);
        ASSERT_EQ(out.log, testing::referenceLog(lines)) << "round " << round;
        ASSERT_EQ(out.display, testing::referenceDisplay(lines)) << "round " << round;
    }
}

// Reads of thousands of short lines, whose LFs fall on the same byte of
// every 16 bytes: each line is counted, however many blocks a run spans.
TEST(LineReader, ManyShortLinesInOneReadAreEachCounted) {
    for (const std::size_t length : std::vector<std::size_t>{0, 15, 7, 31, 63}) {
        std::string input;
        for (int i = 0; i < 6000; ++i)
            input += std::string(length, 'x') + "\n";
        input.resize(std::min<std::size_t>(input.size(), 70000));
        for (std::size_t cut : {input.size(), input.size() / 3, std::size_t{1}}) {
            const std::vector<std::string> reads = {input.substr(0, cut), input.substr(cut)};
            const auto lines = testing::referenceLines(reads);
            const Output out = filter(reads);
            ASSERT_EQ(out.log, testing::referenceLog(lines)) << "lines of " << length << ", cut at " << cut;
            ASSERT_EQ(out.display, testing::referenceDisplay(lines)) << "lines of " << length << ", cut at " << cut;
        }
    }
}

// After each read the log holds every byte received (nothing waits for a
// later read), and the console shows every complete line.
void expectCaughtUp(const std::string& received, const Output& out, std::size_t read) {
    const auto lines = testing::referenceLines({received});
    std::string log = testing::referenceLog(lines);
    std::string shown = testing::referenceDisplay(lines);
    const bool unterminated = !received.empty() && received.back() != '\n' && received.back() != '\r';
    if (unterminated) {
        log.pop_back();
        if (!testing::isHeading(lines.back())) shown.pop_back();
    }
    EXPECT_EQ(out.logAfterRead[read], log);
    EXPECT_EQ(out.displayAfterRead[read], shown);
}

TEST(LineReader, RandomStreamsMatchTheReferenceReader) {
    std::mt19937 rng(20240611);
    for (int round = 0; round < 3000; ++round) {
        const std::string input = randomStream(rng, 1 + static_cast<std::size_t>(round % 60));
        const std::vector<std::string> reads = randomCuts(rng, input, 1 + static_cast<std::size_t>(round % 17));
        const auto lines = testing::referenceLines(reads);
        const Output out = filter(reads);
        ASSERT_EQ(out.log, testing::referenceLog(lines)) << '"' << input << '"';
        ASSERT_EQ(out.display, testing::referenceDisplay(lines)) << '"' << input << '"';
        std::string received;
        for (std::size_t i = 0; i < reads.size(); ++i) {
            received += reads[i];
            SCOPED_TRACE(::testing::Message() << '"' << received << '"');
            expectCaughtUp(received, out, i);
        }
    }
}

}  // namespace
}  // namespace pipmark
