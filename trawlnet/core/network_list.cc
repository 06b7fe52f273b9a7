#include "core/network_list.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/report.h"

namespace trawlnet {

namespace {

constexpr std::size_t piece_size = 255;
constexpr std::size_t window_size = 15;

// Where the reader takes its bytes from: the file as it is, or, for a file
// that begins with a UTF-16 byte-order mark, its text converted to UTF-8 one
// character at a time, so that the pieces, the echo and the addresses are
// handled exactly as for a file written in UTF-8.
enum class list_encoding { bytes, utf16_le, utf16_be };

constexpr int unit_end = -1;  // the end of the file
constexpr int unit_odd = -2;  // a last byte without its partner
constexpr int no_unit = -3;   // nothing held back
constexpr int replacement = 0xFFFD;

struct list_source {
    std::FILE* file = nullptr;
    list_encoding encoding = list_encoding::bytes;
    unsigned char pending[4] = {};  // bytes still to be handed out, from pending_at
    int pending_len = 0;
    int pending_at = 0;
    int held_unit = no_unit;  // the unit read after a high surrogate that did not pair with it
    int pushed_back = EOF;
};

int read_unit(list_source* src) {
    const int first = std::getc(src->file);
    if (first == EOF) return unit_end;
    const int second = std::getc(src->file);
    if (second == EOF) return unit_odd;
    return src->encoding == list_encoding::utf16_le ? first | second << 8 : first << 8 | second;
}

// The next character of a UTF-16 file, or unit_end. A surrogate without its
// partner and a lone last byte each read as U+FFFD.
int next_code_point(list_source* src) {
    int unit = src->held_unit != no_unit ? src->held_unit : read_unit(src);
    src->held_unit = no_unit;
    if (unit == unit_end) return unit_end;
    if (unit == unit_odd || (unit >= 0xDC00 && unit <= 0xDFFF)) return replacement;
    if (unit < 0xD800 || unit > 0xDBFF) return unit;
    const int low = read_unit(src);
    if (low >= 0xDC00 && low <= 0xDFFF) return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    src->held_unit = low;
    return replacement;
}

void put_utf8(list_source* src, int cp) {
    unsigned char* out = src->pending;
    int n = 0;
    if (cp < 0x80) {
        out[n++] = static_cast<unsigned char>(cp);
    } else if (cp < 0x800) {
        out[n++] = static_cast<unsigned char>(0xC0 | cp >> 6);
        out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[n++] = static_cast<unsigned char>(0xE0 | cp >> 12);
        out[n++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    } else {
        out[n++] = static_cast<unsigned char>(0xF0 | cp >> 18);
        out[n++] = static_cast<unsigned char>(0x80 | (cp >> 12 & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | (cp >> 6 & 0x3F));
        out[n++] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
    }
    src->pending_len = n;
    src->pending_at = 0;
}

// Like getc on the text of the file.
int next_byte(list_source* src) {
    if (src->pushed_back != EOF) {
        const int c = src->pushed_back;
        src->pushed_back = EOF;
        return c;
    }
    if (src->pending_at < src->pending_len) return src->pending[src->pending_at++];
    if (src->encoding == list_encoding::bytes) return std::getc(src->file);
    const int cp = next_code_point(src);
    if (cp == unit_end) return EOF;
    put_utf8(src, cp);
    return src->pending[src->pending_at++];
}

void push_back(list_source* src, int c) { src->pushed_back = c; }

// Reads the byte-order mark, if any, and sets the encoding; bytes read that
// are not a mark are handed out first.
void start_source(list_source* src) {
    int start[3] = {std::getc(src->file), EOF, EOF};
    if (start[0] != EOF) start[1] = std::getc(src->file);
    if (start[0] == 0xFF && start[1] == 0xFE) {
        src->encoding = list_encoding::utf16_le;
        return;
    }
    if (start[0] == 0xFE && start[1] == 0xFF) {
        src->encoding = list_encoding::utf16_be;
        return;
    }
    if (start[0] == 0xEF && start[1] == 0xBB) {
        start[2] = std::getc(src->file);
        if (start[2] == 0xBF) return;
    }
    for (const int c : start) {
        if (c != EOF) src->pending[src->pending_len++] = static_cast<unsigned char>(c);
    }
}

// Where words end: blanks and tabs, and the line's end (the LF a piece's
// text keeps).
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Four numbers joined by dots: digits only, of any length and value.
bool is_four_numbers(std::string_view run) {
    int numbers = 0;
    std::size_t digits = 0;
    for (const char c : run) {
        if (c != '.') {
            ++digits;
            continue;
        }
        if (digits == 0) return false;
        ++numbers;
        digits = 0;
    }
    return digits > 0 && numbers == 3;
}

// Where the first four numbers joined by dots begin in text, with no digit
// or dot right before or after them (whatever else stands there: a colon, a
// slash, a letter), or npos. Such text looks like an address, whatever the
// line around it.
std::size_t find_four_numbers(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (!is_digit(text[at]) && text[at] != '.') {
            ++at;
            continue;
        }
        std::size_t end = at;
        while (end < text.size() && (is_digit(text[end]) || text[end] == '.'))
            ++end;
        if (is_four_numbers(text.substr(at, end - at))) return at;
        at = end;
    }
    return std::string_view::npos;
}

// A word's address: dotted decimal and nothing else in it.
std::uint32_t word_address(std::string_view word) {
    for (const char c : word) {
        if (!is_digit(c) && c != '.') return address_none;
    }
    return parse_dotted(word);
}

// A comment begins, after blanks and tabs, with "#" or ";".
bool is_comment(std::string_view line) {
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string_view::npos && (line[first] == '#' || line[first] == ';');
}

// Where the word that starts at from ends: at the next blank, or at the end.
std::size_t word_end(std::string_view text, std::size_t from) {
    while (from < text.size() && !is_blank(text[from]))
        ++from;
    return from;
}

// The mask: the first whole word from from on that starts with "255.", or npos.
std::size_t find_mask(std::string_view text, std::size_t from) {
    std::size_t at = from;
    for (;;) {
        while (at < text.size() && is_blank(text[at]))
            ++at;
        if (at >= text.size()) return std::string_view::npos;
        if (text.substr(at).starts_with("255.")) return at;
        at = word_end(text, at);
    }
}

// The address a host can have: not in 0.0.0.0/8 ("this network"), not
// multicast (224.0.0.0/4), not reserved (240.0.0.0/4, which holds
// 255.255.255.255).
bool is_host_address(std::uint32_t addr) {
    unsigned char b[4];
    address_to_bytes(addr, b);
    return b[0] != 0 && b[0] < 224;
}

// A mask is ones, then zeros.
bool is_contiguous_mask(std::uint32_t mask) {
    unsigned char b[4];
    address_to_bytes(mask, b);
    const std::uint32_t host_order = static_cast<std::uint32_t>(b[0]) << 24 | static_cast<std::uint32_t>(b[1]) << 16 |
                                     static_cast<std::uint32_t>(b[2]) << 8 | b[3];
    const std::uint32_t zeros = ~host_order;
    return (zeros & (zeros + 1)) == 0;
}

// One piece of a line: the line itself, or a part of a line longer than a
// piece. text is the whole line with its line end (LF) when it had one.
struct piece {
    const std::string& text;
    std::size_t start;  // the piece is text[start, end)
    std::size_t end;
    std::size_t content_len;  // the line's length without its line end
    int line;                 // the line's number, from 1
};

struct list_state {
    network_table* table;
    system_api& sys;
    const std::string& path;
    int networks_named = 0;
    int not_searched = 0;  // lines (pieces) said not searched
};

std::string piece_text(const piece& p) {
    std::string_view text(p.text.data() + p.start, p.end - p.start);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    return terminal_text(text);
}

// The piece names a network that is not searched: one line on the error
// stream, with the piece as written (its line end left out), safe for a
// terminal. A line read in pieces is named by its number and the piece.
void warn_not_searched(list_state& list, const piece& p, const std::string& reason) {
    ++list.not_searched;
    warn(list.sys, "line " + std::to_string(p.line) + " of the network list file \"" + path_text(list.path) +
                       "\" is not searched: " + reason + ": \"" + piece_text(p) + "\"");
}

// Why an address that did not convert is no host's address.
std::string unset_reason(std::string_view address) {
    if (address.empty()) return "no address after the separator";
    return "its address \"" + terminal_text(address) + "\" is not an address";
}

constexpr const char* cut_reason = "longer than 255 bytes";
constexpr const char* form_reason = "not in the form LABEL : ADDRESS MASK";

void say_left_out(system_api& sys, std::uint32_t local, std::uint32_t bcast, const std::string& reason) {
    say(sys, "network %s (broadcast %s) left out: %s \n", format_dotted(local).text, format_dotted(bcast).text,
        reason.c_str());
}

// Whether the line's separator starts in the last two bytes of the piece and
// ends after it: cut in two, it is in neither piece.
bool separator_cut(const piece& p) {
    for (std::size_t at = p.end >= 2 ? p.end - 2 : 0; at < p.end; ++at) {
        if (at >= p.start && at + 3 <= p.content_len && p.text.compare(at, 3, " : ") == 0) return true;
    }
    return false;
}

// Reads one piece of a line that holds the separator. four_numbers: the line
// holds four numbers joined by dots, so that it counts as a network named
// even when it names none.
void read_piece(list_state& list, const piece& p, bool four_numbers) {
    system_api& sys = list.sys;
    const std::string_view text(p.text.data() + p.start, p.end - p.start);
    // The separator, address and mask are read in the whole line, so that
    // a word that reaches past the piece is seen whole: a word the cut splits
    // is only part of what was written, and nothing is built from it.
    const std::string_view line(p.text.data(), p.content_len);
    const bool more = p.end < p.content_len;

    const std::size_t separator = text.find(" : ");
    if (separator == std::string_view::npos) {
        if (more && separator_cut(p)) {
            ++list.networks_named;
            warn_not_searched(list, p, cut_reason);
        }
        return;
    }
    if (text.substr(0, separator).find_first_not_of(" \t") == std::string_view::npos) {
        // The label is missing, or blanks only, or (in a later piece) it is
        // in the piece before.
        ++list.networks_named;
        warn_not_searched(list, p, p.start == 0 ? "it has no label" : cut_reason);
        return;
    }
    say(sys, "located %d \n", static_cast<int>(separator));

    char ipaddress[window_size + 1] = {};
    std::size_t window_len = 0;
    const std::size_t window_at = separator + 3;
    while (window_len < window_size && window_at + window_len < text.size() && text[window_at + window_len] != '\0') {
        ipaddress[window_len] = text[window_at + window_len];
        ++window_len;
    }
    if (char* blank = std::strchr(ipaddress, ' ')) *blank = '\n';
    say(sys, " %s \n", echo_text(ipaddress).c_str());

    // The address is the whole word after the separator, and the mask is
    // the first whole word after it that starts with "255.", so that "255."
    // inside the address, the label or another word is not taken for it.
    const std::size_t address_at = p.start + window_at;
    const std::size_t address_end = word_end(line, address_at);
    const std::string_view address = line.substr(address_at, address_end - address_at);
    if (address_end > p.end) {
        ++list.networks_named;
        warn_not_searched(list, p, cut_reason);
        return;
    }
    const std::size_t mask_at = find_mask(line, address_end);
    if (mask_at == std::string_view::npos) {
        // Such lines are mostly notes or other command output ("Gateway : ..."):
        // they must not take up entries that real networks further down need.
        say(sys, "no mask (255.x.x.x) after the address: line skipped \n");
        if (four_numbers) ++list.networks_named;
        warn_not_searched(list, p,
                          address.empty() ? "no address after the separator" : "no mask (255.x.x.x) after the address");
        return;
    }
    if (mask_at + 4 > p.end) {
        // The mask is in the next piece, or its "255." cut in two.
        ++list.networks_named;
        warn_not_searched(list, p, cut_reason);
        return;
    }
    const std::size_t mask_end = word_end(line, mask_at);
    const std::string_view mask_word = line.substr(mask_at, mask_end - mask_at);
    char mask[window_size + 1] = {};
    for (std::size_t i = 0; i < window_size && mask_at + i < p.end && p.text[mask_at + i] != '\0'; ++i)
        mask[i] = p.text[mask_at + i];
    say(sys, "mask: %s \n", echo_text(mask).c_str());
    ++list.networks_named;
    if (mask_end > p.end) {
        warn_not_searched(list, p, cut_reason);
        return;
    }

    std::uint32_t local = word_address(address);
    const std::uint32_t netmask = word_address(mask_word);
    if (list.table->current_ip >= amount) {
        // A sixth network is left out whatever else is wrong with it.
        const std::string reason = left_out_reason(entry_outcome::table_full);
        say_left_out(sys, local, local | ~netmask, reason);
        warn_not_searched(list, p, reason);
        return;
    }
    // An address that is not a host's still takes its entry, unset: nothing
    // is sent for it, but it counts, as the network list file's rule has it.
    std::string unset;
    if (local == address_none && address != "255.255.255.255") {
        unset = unset_reason(address);
    } else if (!is_host_address(local)) {
        unset = std::string("its address ") + format_dotted(local).text + " is not a host's address";
        local = address_none;
    }
    // A mask that does not convert, or whose ones are not contiguous (a
    // typo such as 255.255.225.0), would send the query elsewhere.
    if (unset.empty() &&
        ((netmask == address_none && mask_word != "255.255.255.255") || !is_contiguous_mask(netmask))) {
        const std::string reason = "its mask \"" + terminal_text(mask_word) + "\" is not a mask";
        say_left_out(sys, local, local | ~netmask, reason);
        warn_not_searched(list, p, reason);
        return;
    }
    const std::uint32_t bcast = local | ~netmask;
    const entry_outcome outcome = enter_network(list.table, local, netmask, sys);
    if (outcome != entry_outcome::entered) {
        warn_not_searched(list, p, left_out_reason(outcome));
        return;
    }
    const int entry = list.table->current_ip - 1;
    say(sys, "%d local socket address is : %s \n", entry, format_dotted(local).text);
    say(sys, "%d bcast address is : %s \n", entry, format_dotted(bcast).text);
    if (!unset.empty()) warn_not_searched(list, p, unset);
}

// Reads one line into text, without its line end (LF, CR LF or a lone CR);
// false at the end of the file. *ended: it had a line end. Stops once
// *budget bytes have been taken: *over is then set.
bool read_line(list_source* src, std::string* text, bool* ended, std::size_t* budget, bool* over) {
    text->clear();
    *ended = false;
    for (;;) {
        const int c = next_byte(src);
        if (c == EOF) return !text->empty();
        if (*budget == 0) {
            *over = true;
            return false;
        }
        --*budget;
        if (c == '\n') {
            *ended = true;
            return true;
        }
        if (c == '\r') {
            const int next = next_byte(src);
            if (next != '\n' && next != EOF) push_back(src, next);
            if (next == '\n' && *budget > 0) --*budget;
            *ended = true;
            return true;
        }
        text->push_back(static_cast<char>(c));
    }
}

// Echoes a line piece by piece, each as "%s \n" (up to a NUL byte, as ever),
// and reads each piece; a comment is only echoed, and said once. A line
// without the separator that holds four numbers joined by dots (a typo of
// the separator, most likely) is said once, with the piece they begin in.
void read_line_pieces(list_state& list, std::string& text, bool ended, int line) {
    const std::size_t content_len = text.size();
    const bool comment = is_comment(text);
    const bool has_separator = text.find(" : ") != std::string::npos;
    const std::size_t numbers_at = comment ? std::string::npos : find_four_numbers(text);
    if (ended) text.push_back('\n');
    for (std::size_t start = 0; start < text.size(); start += piece_size) {
        const std::size_t end = std::min(text.size(), start + piece_size);
        const std::string echo(text, start, end - start);
        say(list.sys, "%s \n", echo_text(echo).c_str());
        if (!comment && has_separator)
            read_piece(list, piece{text, start, end, content_len, line}, numbers_at != std::string::npos);
    }
    if (!comment && !has_separator && numbers_at != std::string::npos) {
        // It counts as a network named, so that a file of such lines
        // searches nothing rather than every adapter.
        ++list.networks_named;
        const std::size_t start = numbers_at / piece_size * piece_size;
        warn_not_searched(list, piece{text, start, std::min(text.size(), start + piece_size), content_len, line},
                          form_reason);
    }
    if (!comment) return;
    // A commented-out network still limits the search to the list's networks.
    if (text.find(" : ") != std::string::npos) ++list.networks_named;
    const piece whole{text, 0, text.size(), content_len, line};
    warn(list.sys, "line " + std::to_string(line) + " of the network list file \"" + path_text(list.path) +
                       "\" is a comment, not searched: \"" + piece_text(whole) + "\"");
}

}  // namespace

list_reading read_network_list(std::FILE* ipstobelisted, const std::string& path, network_table* table,
                               system_api& sys) {
    list_source src;
    src.file = ipstobelisted;
    start_source(&src);
    list_state list{table, sys, path};
    list_reading result;
    std::string text;
    bool ended = false;
    std::size_t budget = max_list_bytes;
    bool over = false;
    for (int line = 1; read_line(&src, &text, &ended, &budget, &over); ++line)
        read_line_pieces(list, text, ended, line);
    result.networks_named = list.networks_named;
    result.not_searched = list.not_searched;
    result.too_long = over;
    if (std::ferror(ipstobelisted)) result.error = errno != 0 ? errno : EIO;
    return result;
}

}  // namespace trawlnet
