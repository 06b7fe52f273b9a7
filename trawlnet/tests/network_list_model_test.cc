// The network list file's rules, checked over thousands of generated files
// against a small model of them written for this test from the manual page
// (FILES, DIAGNOSTICS, EXIT STATUS): for each line, either searched with
// broadcast address B, or not searched for reason R. The finder runs whole
// (against the stand-in), so what is compared is what an operator sees on
// standard error, the queries it would send and the exit status.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "core/finder.h"
#include "fake_system.h"
#include "test_files.h"

namespace trawlnet {
namespace {

// ---- the model ----

// Words stand between blanks and tabs.
bool blank(char c) { return c == ' ' || c == '\t'; }

bool blanks_only(const std::string& text) { return text.find_first_not_of(" \t") == std::string::npos; }

// Where the first four numbers joined by dots begin: digits only, of any
// length, with no digit or dot right before or after them; npos for none.
std::size_t four_numbers_at(const std::string& line) {
    static const std::regex numbers("(^|[^0-9.])[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+($|[^0-9.])");
    std::smatch m;
    if (!std::regex_search(line, m, numbers)) return std::string::npos;
    return static_cast<std::size_t>(m.position(0) + m.length(1));
}

// Dotted decimal: four numbers of one to three digits, each at most 255.
bool dotted(const std::string& text, unsigned char out[4]) {
    int part = 0;
    std::string digits;
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '.') {
            if (digits.empty() || digits.size() > 3 || std::stoi(digits) > 255 || part > 3) return false;
            out[part++] = static_cast<unsigned char>(std::stoi(digits));
            digits.clear();
        } else if (text[i] >= '0' && text[i] <= '9') {
            digits += text[i];
        } else {
            return false;
        }
    }
    return part == 4;
}

std::string quad(const unsigned char b[4]) {
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

std::string shown(const std::string& bytes) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c >= 0x20 && c < 0x7F) {
            out += ch;
        } else {
            out += "\\x";
            out += hex[c / 16];
            out += hex[c % 16];
        }
    }
    return out;
}

struct model_run {
    std::vector<std::string> errors;   // stderr lines
    std::vector<std::string> queries;  // "local -> broadcast"
    int status = 0;
    int entries_without_address = 0;  // lines with a mask but no address, which take an entry
};

struct model_list {
    const std::string& path;
    model_run run;
    int named = 0;
    int entries = 0;  // table entries taken, set or not

    void refuse(int n, const std::string& why, const std::string& text) {
        run.status = 2;
        run.errors.push_back("trawlnet: line " + std::to_string(n) + " of the network list file \"" + path +
                             "\" is not searched: " + why + ": \"" + shown(text) + "\"");
    }

    // One piece of a line that holds the separator: bytes [from, to) of line
    // + line end, where line is the line without its end. The separator,
    // address and mask are read in the whole line from where the piece's
    // separator is; a piece that would read them otherwise (one of them
    // reaches past it, or its label is in the piece before) is refused as cut.
    // numbers: the line holds four numbers joined by dots.
    void piece(int n, const std::string& line, const std::string& piece_text, std::size_t from, bool numbers) {
        const std::size_t to = from + piece_text.size();
        const std::size_t sep_in_piece = piece_text.find(" : ");
        std::string text = piece_text;
        if (!text.empty() && text.back() == '\n') text.pop_back();
        if (sep_in_piece == std::string::npos) {
            for (std::size_t at = from; at < to && at < line.size(); ++at) {
                if (at + 3 > to && line.compare(at, 3, " : ") == 0) {
                    ++named;
                    refuse(n, "longer than 255 bytes", text);
                    return;
                }
            }
            return;
        }
        const std::size_t sep = from + sep_in_piece;
        if (blanks_only(piece_text.substr(0, sep_in_piece))) {
            ++named;
            refuse(n, from == 0 ? "it has no label" : "longer than 255 bytes", text);
            return;
        }
        std::size_t address_end = sep + 3;
        while (address_end < line.size() && !blank(line[address_end]))
            ++address_end;
        // The mask: the first whole word after the address that starts with "255.".
        std::size_t mask_at = std::string::npos;
        std::size_t mask_end = address_end;
        while (mask_end < line.size()) {
            std::size_t word = mask_end;
            while (word < line.size() && blank(line[word]))
                ++word;
            mask_end = word;
            while (mask_end < line.size() && !blank(line[mask_end]))
                ++mask_end;
            if (mask_end > word && line.compare(word, 4, "255.") == 0) {
                mask_at = word;
                break;
            }
        }
        const bool cut = address_end > to || (mask_at != std::string::npos && mask_end > to);
        if (cut) {
            ++named;
            refuse(n, "longer than 255 bytes", text);
            return;
        }
        const std::string address = line.substr(sep + 3, address_end - sep - 3);
        if (mask_at == std::string::npos) {
            if (numbers) ++named;
            refuse(n, address.empty() ? "no address after the separator" : "no mask (255.x.x.x) after the address",
                   text);
            return;
        }
        ++named;
        const std::string mask = line.substr(mask_at, mask_end - mask_at);
        unsigned char a[4];
        unsigned char m[4];
        if (entries == 5) {
            refuse(n, "only 5 networks are searched", text);
            return;
        }
        if (!dotted(address, a)) {
            ++entries;
            if (address.empty()) ++run.entries_without_address;
            refuse(n,
                   address.empty() ? "no address after the separator"
                                   : "its address \"" + shown(address) + "\" is not an address",
                   text);
            return;
        }
        if (a[0] == 0 || a[0] >= 224) {
            ++entries;
            refuse(n, "its address " + quad(a) + " is not a host's address", text);
            return;
        }
        const auto value = [](const unsigned char b[4]) {
            return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
        };
        bool contiguous = dotted(mask, m);
        for (int bit = 31, zero_seen = 0; contiguous && bit >= 0; --bit) {
            const bool one = (value(m) >> bit & 1u) != 0;
            if (one && zero_seen) contiguous = false;
            if (!one) zero_seen = 1;
        }
        if (!contiguous) {
            refuse(n, "its mask \"" + shown(mask) + "\" is not a mask", text);
            return;
        }
        const std::uint32_t b = value(a) | ~value(m);
        if (b == value(a)) {
            refuse(n, "its broadcast address is its own address", text);
            return;
        }
        const unsigned char bytes[4] = {static_cast<unsigned char>(b >> 24), static_cast<unsigned char>(b >> 16),
                                        static_cast<unsigned char>(b >> 8), static_cast<unsigned char>(b)};
        ++entries;
        run.queries.push_back(quad(a) + " -> " + quad(bytes));
    }
};

// What the finder, given the list file's text (decoded) at path and one
// adapter, writes on standard error and which queries it sends.
model_run model(const std::string& text, const std::string& path) {
    model_list list{path, {}};
    std::size_t at = 0;
    for (int n = 1; at < text.size(); ++n) {
        std::size_t end = at;
        while (end < text.size() && text[end] != '\n' && text[end] != '\r')
            ++end;
        const std::string line = text.substr(at, end - at);
        const bool has_end = end < text.size();
        at = end;
        if (has_end) at += text.compare(end, 2, "\r\n") == 0 ? 2u : 1u;
        const std::size_t first = line.find_first_not_of(" \t");
        if (first != std::string::npos && (line[first] == '#' || line[first] == ';')) {
            if (line.find(" : ") != std::string::npos) ++list.named;
            list.run.errors.push_back("trawlnet: line " + std::to_string(n) + " of the network list file \"" + path +
                                      "\" is a comment, not searched: \"" + shown(line) + "\"");
            continue;
        }
        const std::string with_end = has_end ? line + "\n" : line;
        const std::size_t numbers = four_numbers_at(line);
        if (line.find(" : ") != std::string::npos) {
            for (std::size_t from = 0; from < with_end.size(); from += 255)
                list.piece(n, line, with_end.substr(from, 255), from, numbers != std::string::npos);
        } else if (numbers != std::string::npos) {
            // Said once, with the piece the numbers begin in.
            ++list.named;
            std::string said = with_end.substr(numbers / 255 * 255, 255);
            if (!said.empty() && said.back() == '\n') said.pop_back();
            list.refuse(n, "not in the form LABEL : ADDRESS MASK", said);
        }
    }
    if (list.named == 0) {
        list.run.errors.push_back("trawlnet: the network list file \"" + path +
                                  "\" names no network; the adapter list is searched instead");
        list.run.queries = {"10.99.0.1 -> 10.99.255.255"};
    } else if (list.run.queries.empty()) {
        list.run.errors.push_back("trawlnet: the network list file \"" + path +
                                  "\" names no network that can be searched; no network is searched");
    }
    return list.run;
}

// ---- the files ----

using rng = std::mt19937;

int pick(rng& r, int n) { return std::uniform_int_distribution<int>(0, n - 1)(r); }

template <std::size_t N>
std::string one_of(rng& r, const char* const (&options)[N]) {
    return options[pick(r, static_cast<int>(N))];
}

std::string octet(rng& r) { return std::to_string(pick(r, 256)); }

std::string address(rng& r) {
    static const char* const odd[] = {"0.0.0.0",
                                      "0.1.2.3",
                                      "224.0.0.1",
                                      "239.255.255.250",
                                      "240.1.2.3",
                                      "255.255.255.255",
                                      "255.255.255.0",
                                      "10.255.1.2",
                                      "router",
                                      "10.1.2",
                                      "10.1.2.3.4",
                                      "010.001.002.003",
                                      "1.2.3.1234",
                                      "192.168.100.1001",
                                      "10.1.2.256",
                                      "127.0.0.1",
                                      "169.254.9.9",
                                      "223.255.255.254",
                                      ""};
    if (pick(r, 3) == 0) return one_of(r, odd);
    return std::to_string(1 + pick(r, 223)) + "." + octet(r) + "." + octet(r) + "." + octet(r);
}

std::string mask(rng& r) {
    static const char* const odd[] = {
        "255.255.255.O",    "255.x",           "255.255.225.0",    "255.255.255.15",   "255.0.255.0",
        "255.255.255.255",  "255.255.255.254", "255.255.255.2555", "255.255.255.0000", "255.",
        "255.255.255.0.",   "0.0.0.0",         "254.0.0.0",        "255.255.255.25",   "x255.0.0.0",
        "mask=255.255.0.0", "2255.255.255.0",  "255.255.255.0,"};
    if (pick(r, 3) == 0) return one_of(r, odd);
    const int ones = 8 + pick(r, 25);
    const std::uint32_t value = ones == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> ones);
    return std::to_string(value >> 24) + "." + std::to_string(value >> 16 & 255) + "." +
           std::to_string(value >> 8 & 255) + "." + std::to_string(value & 255);
}

std::string filler(rng& r, std::size_t length, bool any_byte) {
    static const char letters[] = "abcXYZ 019.:-#;\t";
    std::string out;
    while (out.size() < length) {
        const int kind = pick(r, 40);
        if (any_byte && kind == 0) {
            out += static_cast<char>(pick(r, 256));
        } else if (kind == 1) {
            out += "\xc3\xa9";  // é
        } else if (kind == 2) {
            out += " : ";
        } else if (kind == 3) {
            out += "255.";
        } else {
            out += letters[pick(r, static_cast<int>(sizeof letters) - 1)];
        }
    }
    return out;
}

// Text around an address where a separator or a word's edge belongs.
std::string glued(rng& r, const std::string& address) {
    static const char* const before[] = {"", "LAN:", "x", "=", "/", ".", "1.", "\t"};
    static const char* const after[] = {"", "/24", ",", ".", "x", ".5", ":", "\t"};
    return one_of(r, before) + address + one_of(r, after);
}

// One line, without its end; lines near 255 bytes come often, so that the
// cut falls in every part of a line.
std::string line(rng& r, bool any_byte) {
    static const char* const separators[] = {" : ", " : ",   " : ",   " : ",  " : ",  " : ", " : ", ":",    " :",
                                             ": ",  "  :  ", "\t:\t", " :\t", "\t: ", "\t:", ":\t", " \t: "};
    static const char* const between[] = {" ", " ", "\t", "  ", " mask ", "", " ", "\t", " x"};
    static const char* const starts[] = {"", "", "", "", "#", "; ", " \t#", "  "};
    static const char* const blank_labels[] = {"", " ", "\t", "  \t ", " \t"};
    switch (pick(r, 16)) {
        case 0:
            return filler(r, static_cast<std::size_t>(pick(r, 30)), any_byte);
        case 1:
            // A label of blanks and tabs only, or none.
            return one_of(r, blank_labels) + " : " + address(r) + " " + mask(r);
        case 2: {
            // The separator at the start of the second piece, or after blanks
            // there: its label is in the piece before.
            std::string label(255, 'y');
            label += std::string(static_cast<std::size_t>(pick(r, 4)), pick(r, 2) == 0 ? ' ' : '\t');
            return label + " : " + address(r) + " " + mask(r);
        }
        case 3: {
            // Addresses of every shape without a separator, glued to their
            // neighbours or not, among other words.
            std::string text = filler(r, static_cast<std::size_t>(pick(r, 8)), false) + glued(r, address(r));
            if (pick(r, 2) == 0) text += " " + glued(r, mask(r));
            if (pick(r, 4) == 0) text = filler(r, 240 + static_cast<std::size_t>(pick(r, 30)), false) + text;
            return text;
        }
        default:
            break;
    }
    std::string label = one_of(r, starts) + filler(r, 1 + static_cast<std::size_t>(pick(r, 12)), any_byte);
    std::string text = one_of(r, separators) + address(r) + one_of(r, between) + mask(r);
    if (pick(r, 3) == 0) text += " " + filler(r, static_cast<std::size_t>(pick(r, 10)), any_byte);
    if (pick(r, 2) == 0) {
        // Pad so that the line ends somewhere between 230 and 290 bytes.
        const std::size_t target = 230 + static_cast<std::size_t>(pick(r, 61));
        const std::size_t have = label.size() + text.size();
        if (have < target) {
            std::string pad = filler(r, target - have, any_byte);
            if (pick(r, 2) == 0) {
                label += pad;
            } else {
                text += " " + pad;
            }
        }
    }
    return label + text;
}

void put_unit(std::string* out, unsigned unit, bool big_endian) {
    const char low = static_cast<char>(unit & 0xFF);
    const char high = static_cast<char>(unit >> 8);
    *out += big_endian ? high : low;
    *out += big_endian ? low : high;
}

// UTF-8 (valid, as the generator makes it for these files) as UTF-16 with its mark.
std::string as_utf16(const std::string& text, bool big_endian) {
    std::string out;
    put_unit(&out, 0xFEFF, big_endian);
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        unsigned cp = c;
        int len = 1;
        if (c >= 0xC0) {
            cp = (c & 0x1Fu) << 6 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu);
            len = 2;
        }
        put_unit(&out, cp, big_endian);
        i += static_cast<std::size_t>(len);
    }
    return out;
}

struct drawn_file {
    std::string text;   // what the reader sees
    std::string bytes;  // what is on disk
};

drawn_file draw(rng& r) {
    const int encoding = pick(r, 6);  // 0-2 plain, 3 UTF-8 with its mark, 4-5 UTF-16
    const bool any_byte = encoding < 3;
    static const char* const ends[] = {"\n", "\r\n", "\r"};
    const int style = pick(r, 4);  // one line end for the file, or any per line
    drawn_file f;
    const int lines = pick(r, 10);
    for (int i = 0; i < lines; ++i) {
        f.text += line(r, any_byte);
        if (i + 1 < lines || pick(r, 3) != 0) f.text += ends[style < 3 ? style : pick(r, 3)];
    }
    // A first byte that would read as a byte-order mark belongs to the encodings below.
    if (any_byte && !f.text.empty() && static_cast<unsigned char>(f.text[0]) >= 0xEF) f.text.insert(0, "x");
    if (encoding < 3) f.bytes = f.text;
    if (encoding == 3) f.bytes = "\xEF\xBB\xBF" + f.text;
    if (encoding >= 4) f.bytes = as_utf16(f.text, encoding == 5);
    return f;
}

std::string escaped(const std::string& bytes) {
    std::string out;
    for (const char c : bytes) {
        out += shown(std::string(1, c));
        if (c == '\n') out += "\n";
    }
    return out;
}

TEST(NetworkListModel, EveryLineIsSearchedAsWrittenOrRefusedAloud) {
    scratch_dir dir;
    const std::string path = (dir.path / "nets.txt").string();
    rng r(20261214);
    constexpr int draws = 4000;
    int searched = 0;
    int refused = 0;
    int completed_as_named = 0;
    int not_in_form = 0;
    int without_address = 0;
    for (int i = 0; i < draws; ++i) {
        const drawn_file f = draw(r);
        // A new file each time: ext4 writes a file that was emptied and
        // rewritten through to the disk at its close, which is slow.
        std::filesystem::remove(path);
        std::ofstream(path, std::ios::binary) << f.bytes;
        fake_system sys;
        sys.adapters = {fake_adapter(1, "10.99.0.1", "255.255.0.0")};
        const int status = run_finder({"trawlnet", path}, sys);
        std::string errors;
        model_run expected = model(f.text, path);
        for (const std::string& e : expected.errors)
            errors += e + "\n";
        std::vector<std::string> sent;
        for (const fake_query& q : sys.queries)
            sent.push_back(q.bound_to + " -> " + q.sent_to);
        const bool same = sys.errors_out.text() == errors && sent == expected.queries && status == expected.status;
        ASSERT_TRUE(same) << "draw " << i << ", the file (bytes outside printable ASCII as \\xNN):\n"
                          << escaped(f.bytes) << "\n--- model's stderr:\n"
                          << errors << "--- trawlnet's stderr:\n"
                          << sys.errors_out.text()
                          << "--- model's queries: " << testing::PrintToString(expected.queries)
                          << "\n--- trawlnet's queries: " << testing::PrintToString(sent) << "\n--- model's status "
                          << expected.status << ", trawlnet's " << status;
        searched += static_cast<int>(sent.size());
        refused += static_cast<int>(expected.errors.size());
        if (expected.status == 0) ++completed_as_named;
        without_address += expected.entries_without_address;
        for (const std::string& e : expected.errors)
            if (e.find("not in the form") != std::string::npos) ++not_in_form;
    }
    // The draws reach every outcome often, not only one of them.
    EXPECT_GT(searched, draws / 4);
    EXPECT_GT(refused, draws);
    EXPECT_GT(completed_as_named, draws / 10);
    EXPECT_GT(not_in_form, draws / 10);
    // A line with a mask but no address (LAN :  255.255.255.0) takes one
    // of the five entries: the draws make it often enough to meet the bound.
    EXPECT_GT(without_address, draws / 100);
}

}  // namespace
}  // namespace trawlnet
