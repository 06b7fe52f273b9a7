// devsim: stands in for Lantronix devices on UDP port 30718, for the finder's
// tests, demo and benchmark. One process can be many devices: queries come in
// on one socket, and each device answers from a socket bound to its own
// address. It only ever answers the source of a query it received, and ends
// by itself after a number of queries or seconds. It can play a lossy
// network too: a device that misses a query, a reply lost on the way.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr unsigned short query_port = 30718;
constexpr unsigned char query[4] = {0x00, 0x00, 0x00, 0xF6};
constexpr int max_devices = 1000;
// The largest UDP payload over IPv4.
constexpr int max_reply_size = 65507;
constexpr int short_datagram_size = 4;
constexpr int max_flood_ms = 10000;
// Bounds a flood on fast links, whatever its duration.
constexpr long max_flood_datagrams = 5000000;

struct options {
    std::string listen = "0.0.0.0";
    std::vector<in_addr> devices;
    int replies = 1;
    int size = 30;
    std::vector<unsigned char> payload;  // when set, every reply is these bytes
    bool short_first = false;
    int delay_ms = 0;
    int flood_ms = 0;
    bool silent = false;
    int queries = 1;
    int timeout_s = 10;
    // A lossy network, device by device: each device misses each query, and
    // each reply it sends is lost, with this chance in percent, drawn from
    // a generator seeded with seed, so that a run can be repeated.
    int drop_percent = 0;
    int seed = 1;
    int miss_first = 0;  // every device misses the first this many queries
};

void usage() {
    std::fprintf(stderr,
                 "usage: devsim [options]\n"
                 "  --listen ADDR      receive queries on ADDR port 30718 (default 0.0.0.0);\n"
                 "                     a broadcast address receives that network's broadcasts\n"
                 "  --device ADDR      a device answering from ADDR (repeatable)\n"
                 "  --devices ADDR N   N devices at ADDR and the addresses after it\n"
                 "                     (without devices: one device answering from the listening socket)\n"
                 "  --replies N        replies per query and device (default 1; 2 sends a duplicate)\n"
                 "  --size N           reply size in bytes, 0 to %d (default 30; over 512 is\n"
                 "                     oversized, 10 or less is not a reply)\n"
                 "  --payload HEX      every reply is these bytes (hex digits, e.g. 1b5b324a00),\n"
                 "                     whatever --size says: for replies of chosen content\n"
                 "  --short-first      send a %d-byte datagram before the replies\n"
                 "  --delay-ms N       wait N ms before answering\n"
                 "  --flood MS         after the replies, send them again and again, as fast as\n"
                 "                     the link takes them, until MS ms (at most %d) have passed\n"
                 "  --silent           take queries but never answer\n"
                 "  --queries N        end after N queries (default 1; missed ones count)\n"
                 "  --drop PERCENT     each device misses each query, and each of its replies is\n"
                 "                     lost, with this chance (0 to 100, default 0)\n"
                 "  --seed N           seeds --drop's draws (default 1): the same seed, the same losses\n"
                 "  --miss N           every device misses the first N queries (default 0)\n"
                 "  --timeout S        end after S seconds (default 10)\n",
                 max_reply_size, short_datagram_size, max_flood_ms);
}

bool parse_int(const char* text, int low, int high, int* out) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < low || value > high) return false;
    *out = static_cast<int>(value);
    return true;
}

bool parse_addr(const char* text, in_addr* out) { return inet_pton(AF_INET, text, out) == 1; }

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An even number of hex digits, at least one byte and at most max_reply_size.
bool parse_hex(const std::string& text, std::vector<unsigned char>* out) {
    if (text.empty() || text.size() % 2 != 0 || text.size() / 2 > max_reply_size) return false;
    out->clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const int high = hex_digit(text[i]);
        const int low = hex_digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out->push_back(static_cast<unsigned char>(high * 16 + low));
    }
    return true;
}

bool add_devices(const char* first, int count, options* opt) {
    in_addr addr{};
    if (!parse_addr(first, &addr)) return false;
    std::uint32_t host = ntohl(addr.s_addr);
    for (int i = 0; i < count; ++i) {
        if (opt->devices.size() >= max_devices) return false;
        in_addr next{};
        next.s_addr = htonl(host + static_cast<std::uint32_t>(i));
        opt->devices.push_back(next);
    }
    return true;
}

bool parse_options(int argc, char** argv, options* opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const bool has_value = i + 1 < argc;
        int count = 0;
        if (arg == "--listen" && has_value) {
            opt->listen = argv[++i];
        } else if (arg == "--device" && has_value) {
            if (!add_devices(argv[++i], 1, opt)) return false;
        } else if (arg == "--devices" && i + 2 < argc) {
            if (!parse_int(argv[i + 2], 1, max_devices, &count) || !add_devices(argv[i + 1], count, opt)) return false;
            i += 2;
        } else if (arg == "--replies" && has_value) {
            if (!parse_int(argv[++i], 1, 100, &opt->replies)) return false;
        } else if (arg == "--size" && has_value) {
            if (!parse_int(argv[++i], 0, max_reply_size, &opt->size)) return false;
        } else if (arg == "--payload" && has_value) {
            if (!parse_hex(argv[++i], &opt->payload)) return false;
        } else if (arg == "--short-first") {
            opt->short_first = true;
        } else if (arg == "--delay-ms" && has_value) {
            if (!parse_int(argv[++i], 0, 60000, &opt->delay_ms)) return false;
        } else if (arg == "--flood" && has_value) {
            if (!parse_int(argv[++i], 1, max_flood_ms, &opt->flood_ms)) return false;
        } else if (arg == "--silent") {
            opt->silent = true;
        } else if (arg == "--queries" && has_value) {
            if (!parse_int(argv[++i], 1, 1000000, &opt->queries)) return false;
        } else if (arg == "--drop" && has_value) {
            if (!parse_int(argv[++i], 0, 100, &opt->drop_percent)) return false;
        } else if (arg == "--seed" && has_value) {
            if (!parse_int(argv[++i], 0, 2147483647, &opt->seed)) return false;
        } else if (arg == "--miss" && has_value) {
            if (!parse_int(argv[++i], 0, 1000000, &opt->miss_first)) return false;
        } else if (arg == "--timeout" && has_value) {
            if (!parse_int(argv[++i], 1, 3600, &opt->timeout_s)) return false;
        } else {
            return false;
        }
    }
    return true;
}

int udp_socket_at(in_addr addr, unsigned short port, bool shared) {
    const int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) return -1;
    const int on = 1;
    // Several simulators may listen on one port; each gets its copy of a broadcast.
    if (shared) setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr = addr;
    if (bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// 00 00 00 F7, then zeros, and where there is room a MAC-like tail from the
// device's address so that replies of different devices differ.
std::vector<unsigned char> make_reply(int size, in_addr device) {
    std::vector<unsigned char> reply(static_cast<std::size_t>(size), 0);
    const unsigned char head[4] = {0x00, 0x00, 0x00, 0xF7};
    for (std::size_t i = 0; i < reply.size() && i < 4; ++i)
        reply[i] = head[i];
    if (size >= 30) {
        unsigned char b[4];
        std::memcpy(b, &device.s_addr, 4);
        const unsigned char mac[6] = {0x00, 0x20, 0x4A, b[1], b[2], b[3]};
        std::memcpy(&reply[24], mac, sizeof mac);
    }
    return reply;
}

long elapsed_ms(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000L + (now.tv_nsec - start.tv_nsec) / 1000000L;
}

void send_or_report(int s, const void* data, std::size_t size, const sockaddr_in& to) {
    if (sendto(s, data, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) < 0)
        std::fprintf(stderr, "devsim: sendto: %s\n", std::strerror(errno));
}

// A full link drops or refuses datagrams; that is part of a flood, so failed
// sends are counted, not reported one by one.
void flood(const options& opt, const std::vector<int>& senders, const std::vector<std::vector<unsigned char>>& replies,
           const sockaddr_in& asker) {
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    long sent = 0;
    long failed = 0;
    while (sent + failed < max_flood_datagrams && elapsed_ms(start) < opt.flood_ms) {
        for (std::size_t d = 0; d < senders.size(); ++d) {
            const ssize_t n = sendto(senders[d], replies[d].data(), replies[d].size(), 0,
                                     reinterpret_cast<const sockaddr*>(&asker), sizeof asker);
            if (n < 0)
                ++failed;
            else
                ++sent;
        }
    }
    std::printf("devsim: flood: %ld datagrams sent, %ld refused\n", sent, failed);
    std::fflush(stdout);
}

// What the lossy network did to one query: which devices heard it, and how
// many of their replies were lost on the way.
struct losses {
    std::vector<bool> heard;
    int replies_lost = 0;
};

bool lost(const options& opt, std::mt19937* draws) {
    if (opt.drop_percent == 0) return false;
    return std::uniform_int_distribution<int>(0, 99)(*draws) < opt.drop_percent;
}

void answer(const options& opt, const std::vector<int>& senders, const std::vector<std::vector<unsigned char>>& replies,
            const sockaddr_in& asker, std::mt19937* draws, losses* loss) {
    if (opt.delay_ms > 0) usleep(static_cast<useconds_t>(opt.delay_ms) * 1000);
    const unsigned char short_datagram[short_datagram_size] = {0x00, 0x00, 0x00, 0x01};
    if (opt.short_first) send_or_report(senders[0], short_datagram, sizeof short_datagram, asker);
    for (int copy = 0; copy < opt.replies; ++copy) {
        for (std::size_t d = 0; d < senders.size(); ++d) {
            if (!loss->heard[d]) continue;
            if (lost(opt, draws)) {
                ++loss->replies_lost;
                continue;
            }
            send_or_report(senders[d], replies[d].data(), replies[d].size(), asker);
        }
    }
    if (opt.flood_ms > 0) flood(opt, senders, replies, asker);
}

}  // namespace

int main(int argc, char** argv) {
    options opt;
    if (!parse_options(argc, argv, &opt)) {
        usage();
        return 2;
    }
    in_addr listen_addr{};
    if (!parse_addr(opt.listen.c_str(), &listen_addr)) {
        std::fprintf(stderr, "devsim: not an IPv4 address: %s\n", opt.listen.c_str());
        return 2;
    }
    const int listener = udp_socket_at(listen_addr, query_port, true);
    if (listener < 0) {
        std::fprintf(stderr, "devsim: cannot listen on %s:%u: %s\n", opt.listen.c_str(), query_port,
                     std::strerror(errno));
        return 1;
    }
    std::vector<int> senders;
    for (const in_addr& device : opt.devices) {
        const int s = udp_socket_at(device, 0, false);
        if (s < 0) {
            char text[INET_ADDRSTRLEN];
            inet_ntop(AF_INET, &device, text, sizeof text);
            std::fprintf(stderr, "devsim: cannot bind device address %s: %s\n", text, std::strerror(errno));
            return 1;
        }
        senders.push_back(s);
    }
    if (senders.empty()) senders.push_back(listener);
    std::vector<std::vector<unsigned char>> replies;
    for (const int s : senders) {
        sockaddr_in self{};
        socklen_t len = sizeof self;
        getsockname(s, reinterpret_cast<sockaddr*>(&self), &len);
        replies.push_back(opt.payload.empty() ? make_reply(opt.size, self.sin_addr) : opt.payload);
    }

    std::printf("devsim: ready, %zu device(s) listening on %s:%u\n", senders.size(), opt.listen.c_str(), query_port);
    std::fflush(stdout);

    std::mt19937 draws(static_cast<std::mt19937::result_type>(opt.seed));
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int taken = 0;
    while (taken < opt.queries) {
        const long left = opt.timeout_s * 1000L - elapsed_ms(start);
        if (left <= 0) break;
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
        unsigned char buf[64];
        sockaddr_in asker{};
        socklen_t alen = sizeof asker;
        const ssize_t n = recvfrom(listener, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&asker), &alen);
        if (n != sizeof query || std::memcmp(buf, query, sizeof query) != 0) continue;
        ++taken;
        char from[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &asker.sin_addr, from, sizeof from);
        std::printf("devsim: query from %s:%u%s\n", from, ntohs(asker.sin_port), opt.silent ? " (silent)" : "");
        std::fflush(stdout);
        losses loss;
        for (std::size_t d = 0; d < senders.size(); ++d)
            loss.heard.push_back(taken > opt.miss_first && !lost(opt, &draws));
        const auto missed = static_cast<long>(std::count(loss.heard.begin(), loss.heard.end(), false));
        if (!opt.silent && missed < static_cast<long>(senders.size())) {
            answer(opt, senders, replies, asker, &draws, &loss);
            // When the last reply left, on the wall clock the finder's window
            // seconds are read from: a test tells by it whether a busy machine
            // held the answer past the window's close.
            timespec now{};
            clock_gettime(CLOCK_REALTIME, &now);
            std::printf("devsim: answered at %lld\n",
                        static_cast<long long>(now.tv_sec) * 1000LL + now.tv_nsec / 1000000L);
            std::fflush(stdout);
        }
        if (missed > 0 || loss.replies_lost > 0) {
            std::printf("devsim: lost: query %d missed by %ld device(s), %d reply(s) lost\n", taken, missed,
                        loss.replies_lost);
            std::fflush(stdout);
        }
    }
    std::printf("devsim: queries: %d\n", taken);
    for (int s : senders)
        if (s != listener) close(s);
    close(listener);
    return 0;
}
