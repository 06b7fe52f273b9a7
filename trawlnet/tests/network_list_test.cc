#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/network_list.h"
#include "fake_system.h"
#include "test_files.h"

namespace trawlnet {
namespace {

struct entry {
    std::string local;
    std::string bcast;
};

struct read_result {
    std::vector<entry> entries;
    std::string console;
    std::string errors;
    int networks_named = 0;
};

read_result read_list(const std::string& content) {
    captured_file input;
    fake_system sys;
    network_table table{};
    clear_network_table(&table);
    const list_reading reading = read_network_list(file_with(input, content), "nets.txt", &table, sys);
    read_result result;
    result.networks_named = reading.networks_named;
    for (int i = 0; i < table.current_ip; ++i) {
        result.entries.push_back(
            {format_dotted(table.localsockets[i].addr).text, format_dotted(table.bcast_addrs[i].addr).text});
    }
    result.console = sys.console_out.text();
    result.errors = sys.errors_out.text();
    return result;
}

struct list_case {
    const char* what;
    std::string content;
    std::vector<entry> expected;
};

const std::string long_label(300, 'x');

const list_case list_cases[] = {
    {"address, blank, mask", "x : 10.1.2.3 255.255.0.0\n", {{"10.1.2.3", "10.1.255.255"}}},
    {"label with blanks", "LAN 1 : 192.168.10.20 255.255.255.0\n", {{"192.168.10.20", "192.168.10.255"}}},
    {"separator at the very start", " : 10.1.2.3 255.255.0.0\n", {}},
    {"no separator", "10.1.2.3 255.255.0.0\nheader line\n\n", {}},
    {"a separator with a tab", "x :\t10.1.2.3 255.255.0.0\n", {}},
    {"a mask inside a word", "x : 10.1.2.3 mask=255.255.0.0\n", {}},
    {"a mask after a word that holds 255.", "x : 10.1.2.3 x255.0.0.0 255.255.255.0\n", {{"10.1.2.3", "10.1.2.255"}}},
    {"255. inside the address", "x : 10.255.1.2 255.255.255.0\n", {{"10.255.1.2", "10.255.1.255"}}},
    {"255. inside the label", "vlan 255.7 : 10.1.2.3 255.255.255.0\n", {{"10.1.2.3", "10.1.2.255"}}},
    {"tab after a 15-character address",
     "x : 192.168.100.100\t255.255.255.0\n",
     {{"192.168.100.100", "192.168.100.255"}}},
    {"tab between address and mask", "x : 10.1.2.3\t255.255.255.0\n", {{"10.1.2.3", "10.1.2.255"}}},
    {"15-character mask", "x : 10.1.2.3 255.255.255.128\n", {{"10.1.2.3", "10.1.2.127"}}},
    {"address that is a word", "x : router 255.255.255.0\n", {{"255.255.255.255", "255.255.255.255"}}},
    // The broadcast address would be the address itself: the query would reach no one.
    {"mask that is not an address", "x : 10.1.2.3 255.x\n", {}},
    {"mask of a /32", "x : 10.1.2.3 255.255.255.255\ny : 10.1.2.4 255.0.0.0\n", {{"10.1.2.4", "10.255.255.255"}}},
    {"upper address of a /31", "x : 10.1.2.3 255.255.255.254\n", {}},
    {"lower address of a /31", "x : 10.1.2.2 255.255.255.254\n", {{"10.1.2.2", "10.1.2.3"}}},
    {"no mask after the address", "gateway : 10.1.2.3\nx : 10.1.2.4 255.0.0.0\n", {{"10.1.2.4", "10.255.255.255"}}},
    {"only the sixth line usable", "a\nb\nc\nd\ne\nx : 10.1.2.3 255.0.0.0\n", {{"10.1.2.3", "10.255.255.255"}}},
    {"last line without line break", "x : 10.1.2.3 255.255.255.0", {{"10.1.2.3", "10.1.2.255"}}},
    {"CR LF line ends",
     "x : 10.1.2.3 255.255.0.0\r\ny : 10.9.8.7 255.255.255.0\r\n",
     {{"10.1.2.3", "10.1.255.255"}, {"10.9.8.7", "10.9.8.255"}}},
    // 300 characters read as a piece of 255 and one of 45 plus the rest:
    // the separator in the second piece counts for that piece alone.
    {"long line, separator in a later piece", long_label + " : 10.1.2.3 255.255.0.0\n", {{"10.1.2.3", "10.1.255.255"}}},
    {"the same network twice",
     "a : 10.1.2.3 255.255.0.0\nb : 10.1.2.3 255.255.0.0\n",
     {{"10.1.2.3", "10.1.255.255"}, {"10.1.2.3", "10.1.255.255"}}},
};

TEST(NetworkList, EntersOneNetworkPerUsableLine) {
    for (const list_case& c : list_cases) {
        const read_result r = read_list(c.content);
        ASSERT_EQ(r.entries.size(), c.expected.size()) << c.what << "\n" << r.console;
        for (std::size_t i = 0; i < c.expected.size(); ++i) {
            EXPECT_EQ(r.entries[i].local, c.expected[i].local) << c.what << ", entry " << i;
            EXPECT_EQ(r.entries[i].bcast, c.expected[i].bcast) << c.what << ", entry " << i;
        }
    }
}

// The address and the mask are narrated as 15 bytes from where each starts
// (the address's first blank as a line break), whatever follows them.
TEST(NetworkList, NarratesEachStepOfALine) {
    const struct {
        const char* line;
        const char* console;
    } cases[] = {
        {"x : 10.1.2.3 255.255.0.0\n",
         "x : 10.1.2.3 255.255.0.0\n \n"
         "located 1 \n"
         " 10.1.2.3\n255.25 \n"
         "mask: 255.255.0.0\n \n"
         "0 local socket address is : 10.1.2.3 \n"
         "0 bcast address is : 10.1.255.255 \n"},
        {"x : 10.1.2.3 255.255.255.0 lab one\n",
         "x : 10.1.2.3 255.255.255.0 lab one\n \n"
         "located 1 \n"
         " 10.1.2.3\n255.25 \n"
         "mask: 255.255.255.0 l \n"
         "0 local socket address is : 10.1.2.3 \n"
         "0 bcast address is : 10.1.2.255 \n"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_list(c.line).console, c.console) << c.line;
}

TEST(NetworkList, LinesWithoutANetworkAreOnlyEchoed) {
    EXPECT_EQ(read_list("header\n : 10.1.2.3 255.0.0.0\nlast").console, "header\n \n : 10.1.2.3 255.0.0.0\n \nlast \n");
}

TEST(NetworkList, CrLfReadsLikeLf) {
    const std::string lines = "# networks\nLAN 1 : 192.168.10.20 255.255.255.0\nWAN : 10.0.0.5 255.0.0.0\n";
    std::string crlf;
    for (char c : lines)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const read_result from_lf = read_list(lines);
    const read_result from_crlf = read_list(crlf);
    EXPECT_EQ(from_crlf.console, from_lf.console);
    EXPECT_EQ(from_crlf.entries.size(), 2u);
}

TEST(NetworkList, CrLfSplitAcrossTwoPieces) {
    // 254 characters, then CR as the 255th: the LF is the next piece's first byte.
    std::string line = "x : 10.1.2.3 255.255.0.0 ";
    line += std::string(254 - line.size(), 'y');
    const read_result r = read_list(line + "\r\nz : 10.2.3.4 255.255.0.0\r\n");
    ASSERT_EQ(r.entries.size(), 2u);
    EXPECT_EQ(r.console.find('\r'), std::string::npos);
    EXPECT_NE(r.console.find(line + "\n \nlocated"), std::string::npos) << r.console;
}

// A NUL byte inside a line must not move where its piece ends: the piece is
// echoed only up to the NUL (as "%s" prints it), but its CR LF folding and the
// next piece follow the bytes actually read.
struct nul_case {
    const char* what;
    std::string content;
    std::string console_start;
    std::size_t entries;
};

const std::string nul_then_cr_at_255 = std::string("n\0", 2) + std::string(252, 'y') + "\r";
const std::string cr_at_255 = "x : 10.1.2.3 255.255.0.0 " + std::string(229, 'y') + "\r";

const nul_case nul_cases[] = {
    // The CR is a line end; the line after it begins with the NUL (echoed
    // up to it); the empty line after that is echoed.
    {"NUL after a CR", std::string("a\r\0b\n\nend\n", 10), "a\n \n \n\n \nend\n \n", 0},
    // 255 bytes ending in CR, then LF: folded, so no empty piece follows.
    {"NUL in a piece ending in CR at 255", nul_then_cr_at_255 + "\nz : 10.2.3.4 255.255.0.0\n",
     "n \nz : 10.2.3.4 255.255.0.0\n \nlocated 1 \n", 1},
    // A lone CR at the 255th byte ends the line: the byte after it starts the next one.
    {"lone CR at 255", cr_at_255 + "z : 10.2.3.4 255.255.0.0\n", cr_at_255.substr(0, 254) + "\n \nlocated 1 \n", 2},
};

TEST(NetworkList, PiecesEndWhereTheBytesEndNotAtANul) {
    for (const nul_case& c : nul_cases) {
        const read_result r = read_list(c.content);
        EXPECT_EQ(r.console.substr(0, c.console_start.size()), c.console_start) << c.what;
        EXPECT_EQ(r.entries.size(), c.entries) << c.what << "\n" << r.console;
    }
    // The fixture from the fault report, whole: nothing after it is lost.
    EXPECT_EQ(read_list(nul_cases[0].content).console, nul_cases[0].console_start);
    const read_result last = read_list(nul_cases[2].content);
    ASSERT_EQ(last.entries.size(), 2u);
    EXPECT_EQ(last.entries[1].local, "10.2.3.4");
}

TEST(NetworkList, ASixthNetworkIsLeftOutWithALine) {
    std::string content;
    for (int i = 1; i <= 7; ++i)
        content += "net" + std::to_string(i) + " : 10.0." + std::to_string(i) + ".1 255.255.255.0\n";
    const read_result r = read_list(content);
    ASSERT_EQ(r.entries.size(), 5u);
    EXPECT_EQ(r.entries[4].local, "10.0.5.1");
    EXPECT_NE(r.console.find("network 10.0.6.1 (broadcast 10.0.6.255) left out: only 5 networks are searched \n"),
              std::string::npos);
    EXPECT_NE(r.console.find("network 10.0.7.1 (broadcast 10.0.7.255) left out"), std::string::npos);
    EXPECT_EQ(r.console.find("5 local socket address"), std::string::npos);
    EXPECT_EQ(r.errors,
              "trawlnet: line 6 of the network list file \"nets.txt\" is not searched: only 5 networks are searched: "
              "\"net6 : 10.0.6.1 255.255.255.0\"\n"
              "trawlnet: line 7 of the network list file \"nets.txt\" is not searched: only 5 networks are searched: "
              "\"net7 : 10.0.7.1 255.255.255.0\"\n");
    EXPECT_EQ(r.networks_named, 7);
}

// Files as Windows editors and shells save them.
std::string utf8(const std::u32string& text) {
    std::string out;
    for (const char32_t c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | c >> 6);
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | c >> 12);
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | c >> 18);
            out += static_cast<char>(0x80 | (c >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

void put_unit(std::string* out, unsigned unit, bool big_endian) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    *out += big_endian ? high : low;
    *out += big_endian ? low : high;
}

// With its byte-order mark, as Notepad's "UTF-16 LE/BE" and PowerShell 5's > write it.
std::string utf16(const std::u32string& text, bool big_endian) {
    std::string out;
    put_unit(&out, 0xFEFF, big_endian);
    for (const char32_t c : text) {
        if (c < 0x10000) {
            put_unit(&out, c, big_endian);
        } else {
            put_unit(&out, 0xD800 + ((c - 0x10000) >> 10), big_endian);
            put_unit(&out, 0xDC00 + ((c - 0x10000) & 0x3FF), big_endian);
        }
    }
    return out;
}

// 'К' (U+041A) holds the byte 0x1A, the end of a file to Windows' text mode;
// the emoji is a surrogate pair; 200 'é' make a line of 400 bytes in UTF-8,
// read in pieces of 255 bytes like any long line.
const std::u32string windows_list =
    U"# Büro\r\nК : 10.1.2.3 255.255.0.0\r\n\U0001F600 lab : 10.9.8.7 255.255.255.0\r\n" + std::u32string(200, U'é') +
    U" : 10.5.6.7 255.255.0.0\r\n";

TEST(NetworkList, ReadsUtf16AndUtf8WithAByteOrderMarkAsTheirText) {
    const read_result plain = read_list(utf8(windows_list));
    ASSERT_EQ(plain.entries.size(), 3u) << plain.console;
    EXPECT_EQ(plain.entries[1].local, "10.9.8.7");
    const struct {
        const char* what;
        std::string content;
    } encodings[] = {
        {"UTF-16 LE", utf16(windows_list, false)},
        {"UTF-16 BE", utf16(windows_list, true)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + utf8(windows_list)},
    };
    for (const auto& e : encodings) {
        const read_result r = read_list(e.content);
        EXPECT_EQ(r.console, plain.console) << e.what;
        ASSERT_EQ(r.entries.size(), plain.entries.size()) << e.what;
        for (std::size_t i = 0; i < r.entries.size(); ++i) {
            EXPECT_EQ(r.entries[i].local, plain.entries[i].local) << e.what << ", entry " << i;
            EXPECT_EQ(r.entries[i].bcast, plain.entries[i].bcast) << e.what << ", entry " << i;
        }
    }
}

// Broken UTF-16 reads as U+FFFD where it is broken, and only there; marks
// anywhere but at the start, and bytes that only begin like a mark, are
// read as bytes, as ever.
struct encoding_case {
    const char* what;
    std::string content;
    std::string console;
};

const std::string fffd = "\xEF\xBF\xBD";

const encoding_case encoding_cases[] = {
    {"UTF-16 LE, odd byte count",
     std::string("\xFF\xFE"
                 "a\0b",
                 5),
     "a" + fffd + " \n"},
    {"UTF-16 BE, odd byte count", std::string("\xFE\xFF\0a\0", 5), "a" + fffd + " \n"},
    {"high surrogate, then no low one", std::string("\xFF\xFE\x3D\xD8x\0\n\0", 8), fffd + "x\n \n"},
    {"low surrogate alone", std::string("\xFF\xFE\x00\xDCy\0", 6), fffd + "y \n"},
    {"high surrogate at the end",
     std::string("\xFF\xFE"
                 "a\0\x3D\xD8",
                 6),
     "a" + fffd + " \n"},
    {"UTF-16 mark alone", "\xFF\xFE", ""},
    {"UTF-16 NUL ends the echo as a NUL byte does",
     std::string("\xFF\xFE"
                 "a\0\0\0b\0\n\0",
                 10),
     "a \n"},
    {"UTF-8 mark alone", "\xEF\xBB\xBF", ""},
    // The echo shows what is not UTF-8 as \xNN, as a path is shown.
    {"begins like a UTF-8 mark", "\xEF\xBBx\n", "\\xef\\xbbx\n \n"},
    {"0xFF, not a mark",
     "\xFF"
     "A\n",
     "\\xffA\n \n"},
    {"one byte", "\xFF", "\\xff \n"},
    {"a mark on the second line",
     "a\n\xEF\xBB\xBF"
     "b\n",
     "a\n \n\xEF\xBB\xBF"
     "b\n \n"},
    {"a UTF-16 mark on the second line",
     "a\n\xFF\xFE"
     "b\n",
     "a\n \n\\xff\\xfeb\n \n"},
    // Nor does a control sequence in a line act on the terminal; tabs and
    // line breaks stay.
    {"control bytes", "x\x1b]0;owned\x07\t: y\n", "x\\x1b]0;owned\\x07\t: y\n \n"},
};

TEST(NetworkList, EncodingEdges) {
    for (const encoding_case& c : encoding_cases)
        EXPECT_EQ(read_list(c.content).console, c.console) << c.what;
}

// Every line that holds the separator and whose network is not searched
// gets one line on the error stream: its number, its text as written (safe
// for a terminal) and the true reason. A procedure keeps the narration in a
// file that the operator does not read.
constexpr const char* form = "not in the form LABEL : ADDRESS MASK";

std::string not_searched(int line, const std::string& reason, const std::string& text) {
    return "trawlnet: line " + std::to_string(line) +
           " of the network list file \"nets.txt\" is not searched: " + reason + ": \"" + text + "\"\n";
}

const std::string five_networks =
    "a : 10.0.1.1 255.255.255.0\nb : 10.0.2.1 255.255.255.0\nc : 10.0.3.1 255.255.255.0\n"
    "d : 10.0.4.1 255.255.255.0\ne : 10.0.5.1 255.255.255.0\n";

struct warning_case {
    const char* what;
    std::string content;
    std::string errors;
    int networks_named;     // lines that named a network, searched or not
    std::string narration;  // a line the console shows, "" for none to check
};

const warning_case warning_cases[] = {
    {"a usable line", "x : 10.1.2.3 255.255.0.0\n", "", 1, "0 bcast address is : 10.1.255.255 \n"},
    {"headers, blank lines, notes", "header\n\nversion 1.2.3, see 10.1.2.3.4 or 1.2.3.4.\n", "", 0, ""},
    // A line that looks like a network but has no separator: a typo, said,
    // and it counts, so that the adapters are not searched in its stead.
    {"no separator", "10.1.2.3 255.0.0.0\n\nheader\n", not_searched(1, form, "10.1.2.3 255.0.0.0"), 1, ""},
    {"the separator's typo beside a usable line",
     "LAN 1 : 198.51.100.1 255.255.255.0\nLAN 2: 203.0.113.1 255.255.255.0\n",
     not_searched(2, form, "LAN 2: 203.0.113.1 255.255.255.0"), 2, "0 bcast address is : 198.51.100.255 \n"},
    {"tabs beside the colon", "LAN 3 :\t172.16.1.1 255.255.0.0\nLAN 4\t:\t10.2.2.2 255.255.255.0\n",
     not_searched(1, form, "LAN 3 :\\x09172.16.1.1 255.255.0.0") +
         not_searched(2, form, "LAN 4\\x09:\\x0910.2.2.2 255.255.255.0"),
     2, ""},
    {"addresses glued to their neighbours", "LAN:10.1.1.1\n198.51.100.1/24\nrelease v1.2.3.4\n",
     not_searched(1, form, "LAN:10.1.1.1") + not_searched(2, form, "198.51.100.1/24") +
         not_searched(3, form, "release v1.2.3.4"),
     3, ""},
    // The label forgotten, or blanks only: said, and it counts.
    {"the separator at the very start", "header\n : 10.1.2.3 255.0.0.0\n\n",
     not_searched(2, "it has no label", " : 10.1.2.3 255.0.0.0"), 1, ""},
    {"a label of blanks and tabs", "  : 10.1.1.1 255.255.255.0\n\t : 10.1.1.2 255.255.255.0\n",
     not_searched(1, "it has no label", "  : 10.1.1.1 255.255.255.0") +
         not_searched(2, "it has no label", "\\x09 : 10.1.1.2 255.255.255.0"),
     2, ""},
    {"the mask forgotten", "lab\r\nLAN 2 : 203.0.113.1\r\n",
     not_searched(2, "no mask (255.x.x.x) after the address", "LAN 2 : 203.0.113.1"), 1,
     "no mask (255.x.x.x) after the address: line skipped \n"},
    {"a note with the separator", "Gateway : router\n",
     not_searched(1, "no mask (255.x.x.x) after the address", "Gateway : router"), 0, ""},
    // The mask is a whole word: "255." inside another word is no mask.
    {"a mask inside a word", "a : 10.1.1.1 x255.0.0.0\nb : 10.1.1.1 mask=255.255.0.0\nc : 10.1.1.1 2255.255.255.0\n",
     not_searched(1, "no mask (255.x.x.x) after the address", "a : 10.1.1.1 x255.0.0.0") +
         not_searched(2, "no mask (255.x.x.x) after the address", "b : 10.1.1.1 mask=255.255.0.0") +
         not_searched(3, "no mask (255.x.x.x) after the address", "c : 10.1.1.1 2255.255.255.0"),
     3, ""},
    {"the mask as a later whole word", "x : 10.1.2.3 x255.0.0.0 255.255.255.0\n", "", 1,
     "0 bcast address is : 10.1.2.255 \n"},
    // Words end at blanks and tabs only: a vertical tab is part of the word.
    {"a vertical tab between address and mask", "x : 10.1.2.3\v255.255.255.0\n",
     not_searched(1, "no mask (255.x.x.x) after the address", "x : 10.1.2.3\\x0b255.255.255.0"), 1, ""},
    {"two blanks after the separator", "x :  10.1.2.3 255.255.255.0\n",
     not_searched(1, "no address after the separator", "x :  10.1.2.3 255.255.255.0"), 1,
     "0 local socket address is : 255.255.255.255 \n"},
    {"nothing after the separator", "x : \n", not_searched(1, "no address after the separator", "x : "), 0, ""},
    {"an address that is a word", "x : router 255.255.255.0\n",
     not_searched(1, "its address \"router\" is not an address", "x : router 255.255.255.0"), 1,
     "0 local socket address is : 255.255.255.255 \n"},
    {"an address longer than 15 characters, quoted whole", "gw : gateway.example.net 255.255.255.0\n",
     not_searched(1, "its address \"gateway.example.net\" is not an address", "gw : gateway.example.net 255.255.255.0"),
     1, ""},
    {"the limited broadcast address as the address", "x : 255.255.255.255 255.255.255.0\n",
     not_searched(1, "its address 255.255.255.255 is not a host's address", "x : 255.255.255.255 255.255.255.0"), 1,
     ""},
    {"a mask with a typo", "x : 10.1.2.3 255.255.255.O\n",
     not_searched(1, "its mask \"255.255.255.O\" is not a mask", "x : 10.1.2.3 255.255.255.O"), 1,
     "network 10.1.2.3 (broadcast 10.1.2.3) left out: its mask \"255.255.255.O\" is not a mask \n"},
    {"a mask cut short", "x : 10.1.2.3 255.x\n",
     not_searched(1, "its mask \"255.x\" is not a mask", "x : 10.1.2.3 255.x"), 1, ""},
    {"a mask of a /32", "a : 10.1.2.4 255.0.0.0\nvpn : 10.1.2.3 255.255.255.255\n",
     not_searched(2, "its broadcast address is its own address", "vpn : 10.1.2.3 255.255.255.255"), 2,
     "network 10.1.2.3 (broadcast 10.1.2.3) left out: its broadcast address is its own address \n"},
    {"the upper address of a /31", "p2p : 10.1.2.3 255.255.255.254\n",
     not_searched(1, "its broadcast address is its own address", "p2p : 10.1.2.3 255.255.255.254"), 1, ""},
    {"a sixth usable line", five_networks + "f : 10.0.6.1 255.255.255.0\n",
     not_searched(6, "only 5 networks are searched", "f : 10.0.6.1 255.255.255.0"), 6,
     "network 10.0.6.1 (broadcast 10.0.6.255) left out: only 5 networks are searched \n"},
    {"a sixth line whose address is not an address", five_networks + "f : router 255.255.255.0\n",
     not_searched(6, "only 5 networks are searched", "f : router 255.255.255.0"), 6, ""},
    {"bytes that could act on a terminal, and a backslash", "\x1b]0;x\x07 \\ : router 255.255.255.0\n",
     not_searched(1, "its address \"router\" is not an address", "\\x1b]0;x\\x07 \\\\ : router 255.255.255.0"), 1, ""},
    {"letters beyond ASCII", "B\xC3\xBCro : 10.1.2.3\n",
     not_searched(1, "no mask (255.x.x.x) after the address", "B\\xc3\\xbcro : 10.1.2.3"), 1, ""},
    // A lone CR ends a line, as in files of old Macintosh editors.
    {"a lone CR ends the line", "x : 10.1.2.3\r255.255.255.O\ry : 10.1.2.3 255.255.255.O\r",
     not_searched(1, "no mask (255.x.x.x) after the address", "x : 10.1.2.3") +
         not_searched(3, "its mask \"255.255.255.O\" is not a mask", "y : 10.1.2.3 255.255.255.O"),
     2, ""},
    // A line read in pieces is one line: the next one is line 3. Each piece
    // is read on its own, so the piece with the separator is the text shown.
    {"after a line of 300 characters", std::string(300, 'y') + "\nx : 10.1.2.3\n",
     not_searched(2, "no mask (255.x.x.x) after the address", "x : 10.1.2.3"), 1, ""},
    {"a separator in the second piece of a long line",
     std::string(255, 'y') + "x : 10.1.2.3 255.255.255.O\ny : 10.2.3.4\n",
     not_searched(1, "its mask \"255.255.255.O\" is not a mask", "x : 10.1.2.3 255.255.255.O") +
         not_searched(2, "no mask (255.x.x.x) after the address", "y : 10.2.3.4"),
     2, ""},
    // A mask typo that still converts would send the query elsewhere (to
    // 198.51.126.255, to the host 203.0.113.241).
    {"a mask whose ones are not contiguous", "LAN 1 : 198.51.100.1 255.255.225.0\n",
     not_searched(1, "its mask \"255.255.225.0\" is not a mask", "LAN 1 : 198.51.100.1 255.255.225.0"), 1,
     "network 198.51.100.1 (broadcast 198.51.126.255) left out: its mask \"255.255.225.0\" is not a mask \n"},
    {"a mask with a stray 1 bit", "lab : 203.0.113.17 255.255.255.15\n",
     not_searched(1, "its mask \"255.255.255.15\" is not a mask", "lab : 203.0.113.17 255.255.255.15"), 1, ""},
    {"a mask longer than 15 characters", "x : 10.1.2.3 255.255.255.0000\n",
     not_searched(1, "its mask \"255.255.255.0000\" is not a mask", "x : 10.1.2.3 255.255.255.0000"), 1, ""},
    // Addresses no host can have take their entry, unset, as one that is no address.
    {"the address 0.0.0.0", "z : 0.0.0.0 255.255.255.0\n",
     not_searched(1, "its address 0.0.0.0 is not a host's address", "z : 0.0.0.0 255.255.255.0"), 1,
     "0 local socket address is : 255.255.255.255 \n"},
    {"a mask as the address", "lb : 255.255.255.0 255.255.255.0\n",
     not_searched(1, "its address 255.255.255.0 is not a host's address", "lb : 255.255.255.0 255.255.255.0"), 1, ""},
    {"a multicast address", "m : 224.0.0.251 255.255.255.0\n",
     not_searched(1, "its address 224.0.0.251 is not a host's address", "m : 224.0.0.251 255.255.255.0"), 1, ""},
    {"an address longer than 15 characters whose start is an address", "x : 192.168.100.1001 255.255.255.0\n",
     not_searched(1, "its address \"192.168.100.1001\" is not an address", "x : 192.168.100.1001 255.255.255.0"), 1,
     ""},
    // A sixth network is left out whatever else is wrong with it.
    {"a sixth line with a mask that is not a mask", five_networks + "f : 10.0.6.1 255.255.225.0\n",
     not_searched(6, "only 5 networks are searched", "f : 10.0.6.1 255.255.225.0"), 6, ""},
    // Comments: said once each, never searched; one that holds the
    // separator still counts, so that the adapters are not searched.
    {"a commented-out network", "# LAN B : 203.0.113.1 255.255.255.0\n\t; lab : 10.1.2.3 255.0.0.0\n# note\n",
     "trawlnet: line 1 of the network list file \"nets.txt\" is a comment, not searched: \"# LAN B : 203.0.113.1 "
     "255.255.255.0\"\n"
     "trawlnet: line 2 of the network list file \"nets.txt\" is a comment, not searched: \"\\x09; lab : 10.1.2.3 "
     "255.0.0.0\"\n"
     "trawlnet: line 3 of the network list file \"nets.txt\" is a comment, not searched: \"# note\"\n",
     2, "# LAN B : 203.0.113.1 255.255.255.0\n \n"},
    {"a label with a # inside", "LAN #2 : 10.1.2.3 255.255.255.0\n", "", 1, "0 bcast address is : 10.1.2.255 \n"},
    // Lines over 255 bytes: a word that the 255-byte cut splits is never read.
    {"a separator cut in two", std::string(253, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", std::string(253, 'y') + " :"), 1, ""},
    {"a separator cut after its blank", std::string(254, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", std::string(254, 'y') + " "), 1, ""},
    {"an address cut", std::string(247, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", std::string(247, 'y') + " : 10.1."), 1, ""},
    {"the whole address, its mask after the cut", std::string(243, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", std::string(243, 'y') + " : 10.1.2.3 "), 1, ""},
    {"a mask cut after its first 255", std::string(240, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", std::string(240, 'y') + " : 10.1.2.3 255"), 1, ""},
    {"a mask cut to 255.255.255.25", std::string(229, 'y') + " : 10.1.2.3 255.255.255.255 x\n",
     not_searched(1, "longer than 255 bytes", std::string(229, 'y') + " : 10.1.2.3 255.255.255.25"), 1, ""},
    {"a mask that ends at the cut, the line end after it", std::string(228, 'y') + " : 10.1.2.3 255.255.255.0\n", "", 1,
     "0 bcast address is : 10.1.2.255 \n"},
    {"a mask in the next piece", "x : 10.1.2.3" + std::string(250, ' ') + "255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", "x : 10.1.2.3" + std::string(243, ' ')), 1, ""},
    {"no mask in the rest of the line either", "x : 10.1.2.3" + std::string(250, ' ') + "end\n",
     not_searched(1, "no mask (255.x.x.x) after the address", "x : 10.1.2.3" + std::string(243, ' ')), 1, ""},
    {"a separator at the start of a later piece", std::string(255, 'y') + " : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", " : 10.1.2.3 255.255.255.0"), 1, ""},
    {"blanks and a separator at the start of a later piece", std::string(255, 'y') + " \t : 10.1.2.3 255.255.255.0\n",
     not_searched(1, "longer than 255 bytes", " \\x09 : 10.1.2.3 255.255.255.0"), 1, ""},
    {"a mask whose 255. the cut splits", std::string(240, 'y') + " : 10.1.2.3 255.255.255.0 x\n",
     not_searched(1, "longer than 255 bytes", std::string(240, 'y') + " : 10.1.2.3 255"), 1, ""},
    // A long line without the separator is said once, with the piece its
    // numbers begin in.
    {"numbers in the second piece of a long line", std::string(260, 'y') + " 10.1.1.1\n",
     not_searched(1, form, std::string(5, 'y') + " 10.1.1.1"), 1, ""},
    {"numbers split by the cut", std::string(250, 'y') + " 10.1.1.1 z\n",
     not_searched(1, form, std::string(250, 'y') + " 10.1"), 1, ""},
};

TEST(NetworkList, SaysOnTheErrorStreamWhatIsNotSearched) {
    for (const warning_case& c : warning_cases) {
        const read_result r = read_list(c.content);
        EXPECT_EQ(r.errors, c.errors) << c.what;
        EXPECT_EQ(r.networks_named, c.networks_named) << c.what;
        EXPECT_NE(r.console.find(c.narration), std::string::npos) << c.what << "\n" << r.console;
    }
    // The whole line, once, as a procedure's search for it sees it.
    EXPECT_EQ(read_list("\n\nLAN 2 : 203.0.113.1\n").errors,
              "trawlnet: line 3 of the network list file \"nets.txt\" is not searched: no mask (255.x.x.x) after the "
              "address: \"LAN 2 : 203.0.113.1\"\n");
}

// A broken UTF-16 byte after the mask reads as U+FFFD, which makes the mask
// no mask; the line is shown as its text in UTF-8.
TEST(NetworkList, AMaskHoldingAReplacementCharacterIsNoMask) {
    std::string content = utf16(U"x : 10.1.2.3 255.255.255.0", false);
    content += '7';  // a lone last byte
    const read_result r = read_list(content);
    EXPECT_TRUE(r.entries.empty());
    EXPECT_EQ(r.errors, not_searched(1, "its mask \"255.255.255.0\\xef\\xbf\\xbd\" is not a mask",
                                     "x : 10.1.2.3 255.255.255.0\\xef\\xbf\\xbd"));
}

}  // namespace
}  // namespace trawlnet
