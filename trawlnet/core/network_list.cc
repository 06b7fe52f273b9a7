#include "core/network_list.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "core/report.h"

namespace trawlnet {

namespace {

constexpr int piece_size = 255;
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

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A CR LF line end reads as LF, so a file written on Windows reads the same
// on every system. A piece may end between the CR and the LF. len is the
// count of bytes read, not strlen: a NUL byte in the line must not move the
// end of the piece. Returns the piece's length after folding.
std::size_t fold_crlf(char* text, std::size_t len, list_source* src) {
    if (len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') {
        text[len - 2] = '\n';
        text[len - 1] = '\0';
        return len - 1;
    }
    if (len >= 1 && text[len - 1] == '\r') {
        const int next = next_byte(src);
        if (next == '\n') {
            text[len - 1] = '\n';
        } else if (next != EOF) {
            push_back(src, next);
        }
    }
    return len;
}

std::size_t bounded_length(const char* text, std::size_t most) {
    std::size_t len = 0;
    while (len < most && text[len] != '\0')
        ++len;
    return len;
}

std::string_view word_at(const char* text) {
    std::size_t len = 0;
    while (text[len] != '\0' && !is_blank(text[len]))
        ++len;
    return {text, len};
}

// One piece of the file: a line, or a part of a line longer than a piece.
struct piece {
    const char* text;  // NUL-terminated; may hold a NUL of its own before len
    std::size_t len;
    int line;  // the number of the line it belongs to, from 1
};

struct list_state {
    network_table* table;
    system_api& sys;
    const std::string& path;
    int networks_named = 0;
};

// The piece names a network that is not searched: one line on the error
// stream, with the piece as written (its line end left out), safe for a
// terminal. A line read in pieces is named by its number and the piece.
void warn_not_searched(list_state& list, const piece& p, const std::string& reason) {
    std::string_view text(p.text, p.len);
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    warn(list.sys, "line " + std::to_string(p.line) + " of the network list file \"" + list.path +
                       "\" is not searched: " + reason + ": \"" + terminal_text(text) + "\"");
}

// Why an address that did not convert is no host's address.
std::string unset_reason(std::string_view address) {
    if (address.empty()) return "no address after the separator";
    if (address == "255.255.255.255") return "its address 255.255.255.255 is not a host's address";
    return "its address \"" + terminal_text(address) + "\" is not an address";
}

void read_piece(list_state& list, const piece& p) {
    system_api& sys = list.sys;
    const char* text = p.text;
    say(sys, "%s \n", text);
    const char* separator = std::strstr(text, " : ");
    if (separator == nullptr || separator == text) return;
    say(sys, "located %d \n", static_cast<int>(separator - text));

    const char* after = separator + 3;
    char ipaddress[window_size + 1] = {};
    const std::size_t window_len = bounded_length(after, window_size);
    std::memcpy(ipaddress, after, window_len);
    if (char* blank = std::strchr(ipaddress, ' ')) *blank = '\n';
    say(sys, " %s \n", ipaddress);
    const std::uint32_t local = parse_dotted(std::string_view(ipaddress, window_len));

    // The mask is looked for after the address, so that "255." inside the
    // address or the label is not taken for it.
    std::size_t address_len = 0;
    while (address_len < window_len && !is_blank(after[address_len]))
        ++address_len;
    const std::string_view address = word_at(after);  // whole, for the messages
    const char* mask_start = std::strstr(after + address_len, "255.");
    if (mask_start == nullptr) {
        // Such lines are mostly notes or other command output ("Gateway : ..."):
        // they must not take up entries that real networks further down need.
        say(sys, "no mask (255.x.x.x) after the address: line skipped \n");
        warn_not_searched(list, p,
                          address.empty() ? "no address after the separator" : "no mask (255.x.x.x) after the address");
        return;
    }
    char mask[window_size + 1] = {};
    const std::size_t mask_len = bounded_length(mask_start, window_size);
    std::memcpy(mask, mask_start, mask_len);
    say(sys, "mask: %s \n", mask);
    const std::uint32_t netmask = parse_dotted(std::string_view(mask, mask_len));
    const std::uint32_t bcast = local | ~netmask;

    ++list.networks_named;
    const entry_outcome outcome = enter_network(list.table, local, bcast, sys);
    // A mask that does not convert reads as 255.255.255.255, which is a mask
    // (of one host) only when it is written so.
    if (outcome == entry_outcome::own_broadcast && netmask == address_none && word_at(mask) != "255.255.255.255") {
        warn_not_searched(list, p, "its mask \"" + terminal_text(word_at(mask_start)) + "\" is not a mask");
        return;
    }
    if (outcome != entry_outcome::entered) {
        warn_not_searched(list, p, left_out_reason(outcome));
        return;
    }
    const int entry = list.table->current_ip - 1;
    say(sys, "%d local socket address is : %s \n", entry, format_dotted(local).text);
    say(sys, "%d bcast address is : %s \n", entry, format_dotted(bcast).text);
    if (local == address_none) warn_not_searched(list, p, unset_reason(address));
}

}  // namespace

list_reading read_network_list(std::FILE* ipstobelisted, const std::string& path, network_table* table,
                               system_api& sys) {
    list_source src;
    src.file = ipstobelisted;
    start_source(&src);
    list_state list{table, sys, path};
    char linebuffer[piece_size + 2];
    int line = 1;
    for (;;) {
        // Like fgets, but counting the bytes, which fgets does not tell.
        std::size_t len = 0;
        int c = 0;
        while (len < piece_size && (c = next_byte(&src)) != EOF) {
            linebuffer[len++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (len == 0) break;
        linebuffer[len] = '\0';
        len = fold_crlf(linebuffer, len, &src);
        read_piece(list, piece{linebuffer, len, line});
        if (linebuffer[len - 1] == '\n') ++line;
        if (c == EOF) break;
    }
    list_reading result;
    result.networks_named = list.networks_named;
    if (std::ferror(ipstobelisted)) result.error = errno != 0 ? errno : EIO;
    return result;
}

}  // namespace trawlnet
