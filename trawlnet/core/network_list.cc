#include "core/network_list.h"

#include <cerrno>
#include <cstring>
#include <string_view>

namespace trawlnet {

namespace {

constexpr int piece_size = 255;
constexpr std::size_t window_size = 15;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A CR LF line end reads as LF, so a file written on Windows reads the same
// here as there (where text mode already does this). A piece may end between
// the CR and the LF. len is the count of bytes read, not strlen: a NUL byte
// in the line must not move the end of the piece.
void fold_crlf(char* text, std::size_t len, std::FILE* file) {
    if (len >= 2 && text[len - 2] == '\r' && text[len - 1] == '\n') {
        text[len - 2] = '\n';
        text[len - 1] = '\0';
    } else if (len >= 1 && text[len - 1] == '\r') {
        const int next = std::fgetc(file);
        if (next == '\n') {
            text[len - 1] = '\n';
        } else if (next != EOF) {
            std::ungetc(next, file);
        }
    }
}

std::size_t bounded_length(const char* text, std::size_t most) {
    std::size_t len = 0;
    while (len < most && text[len] != '\0')
        ++len;
    return len;
}

void enter_and_report(network_table* table, std::uint32_t local, std::uint32_t bcast, std::FILE* console) {
    if (!enter_network(table, local, bcast, console)) return;
    const int entry = table->current_ip - 1;
    std::fprintf(console, "%d local socket address is : %s \n", entry, format_dotted(local).text);
    std::fprintf(console, "%d bcast address is : %s \n", entry, format_dotted(bcast).text);
}

void read_piece(const char* text, network_table* table, std::FILE* console) {
    std::fprintf(console, "%s \n", text);
    const char* separator = std::strstr(text, " : ");
    if (separator == nullptr || separator == text) return;
    std::fprintf(console, "located %d \n", static_cast<int>(separator - text));

    const char* after = separator + 3;
    char ipaddress[window_size + 1] = {};
    const std::size_t window_len = bounded_length(after, window_size);
    std::memcpy(ipaddress, after, window_len);
    if (char* blank = std::strchr(ipaddress, ' ')) *blank = '\n';
    std::fprintf(console, " %s \n", ipaddress);
    const std::uint32_t local = parse_dotted(std::string_view(ipaddress, window_len));

    // The mask is looked for after the address, so that "255." inside the
    // address or the label is not taken for it.
    std::size_t address_len = 0;
    while (address_len < window_len && !is_blank(after[address_len]))
        ++address_len;
    const char* mask_start = std::strstr(after + address_len, "255.");
    if (mask_start == nullptr) {
        // Such lines are mostly notes or other command output ("Gateway : ..."):
        // they must not take up entries that real networks further down need.
        std::fprintf(console, "no mask (255.x.x.x) after the address: line skipped \n");
        return;
    }
    char mask[window_size + 1] = {};
    const std::size_t mask_len = bounded_length(mask_start, window_size);
    std::memcpy(mask, mask_start, mask_len);
    std::fprintf(console, "mask: %s \n", mask);
    const std::uint32_t bcast = local | ~parse_dotted(std::string_view(mask, mask_len));

    enter_and_report(table, local, bcast, console);
}

}  // namespace

int read_network_list(std::FILE* ipstobelisted, network_table* table, std::FILE* console) {
    char linebuffer[piece_size + 2];
    for (;;) {
        // Like fgets, but counting the bytes, which fgets does not tell.
        std::size_t len = 0;
        int c = 0;
        while (len < piece_size && (c = std::getc(ipstobelisted)) != EOF) {
            linebuffer[len++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        if (len == 0) break;
        linebuffer[len] = '\0';
        fold_crlf(linebuffer, len, ipstobelisted);
        read_piece(linebuffer, table, console);
        if (c == EOF) break;
    }
    if (!std::ferror(ipstobelisted)) return 0;
    return errno != 0 ? errno : EIO;
}

}  // namespace trawlnet
