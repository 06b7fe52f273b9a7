// The finder's system on POSIX: BSD sockets, getaddrinfo, getifaddrs, the
// clocks, stdio files as they are (paths are bytes) and signals.
#include "platform/system.h"

#include "platform/receive_failure.h"

#include <arpa/inet.h>
#include <fcntl.h>
#if defined(__linux__)
#include <linux/sock_diag.h>
#endif
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <map>
#include <string>

namespace trawlnet {
namespace {

sockaddr_in to_sockaddr(const net_addr& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.addr;
    return sa;
}

int posix_host_name(char* buf, std::size_t size) {
    if (gethostname(buf, size) != 0) return -1;
    buf[size - 1] = '\0';
    return 0;
}

int posix_host_addresses(const char* name, std::vector<std::uint32_t>* addrs) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;  // one record per address, not one per socket type
    addrinfo* list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0) return -1;
    for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        if (ai->ai_family != AF_INET || ai->ai_addr == nullptr) continue;
        sockaddr_in sa{};
        std::memcpy(&sa, ai->ai_addr, sizeof sa);
        addrs->push_back(sa.sin_addr.s_addr);
    }
    freeaddrinfo(list);
    return 0;
}

std::string ipv4_text(const sockaddr* sa) {
    sockaddr_in sin{};
    std::memcpy(&sin, sa, sizeof sin);
    return format_dotted(sin.sin_addr.s_addr).text;
}

// One record per interface that is not a loopback, ordered by interface
// index, with its first IPv4 address and mask. Tunnels may report entries
// without an address or mask; those add no address. An interface that is
// down, or up without a carrier (not IFF_RUNNING), keeps its addresses on
// Linux but no query gets through it: it is listed with 0.0.0.0, as Windows
// lists a disconnected adapter, so that it takes no entry.
adapter_result posix_list_adapters(std::vector<adapter_info>* adapters, int* error) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        *error = errno;
        return adapter_result::failed;
    }
    std::map<unsigned, adapter_info> by_index;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_name == nullptr || (ifa->ifa_flags & IFF_LOOPBACK) != 0) continue;
        const unsigned index = if_nametoindex(ifa->ifa_name);
        if (index == 0) continue;
        auto [it, added] = by_index.try_emplace(index);
        adapter_info& info = it->second;
        if (added) {
            info.combo_index = static_cast<int>(index);
            info.name = ifa->ifa_name;
            const char* state = (ifa->ifa_flags & IFF_UP) == 0        ? " (down)"
                                : (ifa->ifa_flags & IFF_RUNNING) == 0 ? " (up, no carrier)"
                                                                      : " (up)";
            info.description = std::string("network interface ") + ifa->ifa_name + state;
            info.ip_address = "0.0.0.0";
            info.ip_mask = "0.0.0.0";
        }
        const bool usable = (ifa->ifa_flags & IFF_UP) != 0 && (ifa->ifa_flags & IFF_RUNNING) != 0;
        const bool has_ipv4 =
            usable && ifa->ifa_addr != nullptr && ifa->ifa_addr->sa_family == AF_INET && ifa->ifa_netmask != nullptr;
        if (has_ipv4 && info.ip_address.raw() == "0.0.0.0") {
            info.ip_address = ipv4_text(ifa->ifa_addr);
            info.ip_mask = ipv4_text(ifa->ifa_netmask);
        }
    }
    freeifaddrs(list);
    for (auto& entry : by_index)
        adapters->push_back(entry.second);
    return adapter_result::ok;
}

link_state posix_local_link(std::uint32_t local) {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return link_state::unknown;
    // An address no interface lists may still be this machine's (any of
    // 127.0.0.0/8, a local route): Linux's bind tells, refusing the others.
    link_state state = link_state::unknown;
    for (ifaddrs* ifa = list; ifa != nullptr; ifa = ifa->ifa_next) {
        if (ifa->ifa_addr == nullptr || ifa->ifa_addr->sa_family != AF_INET) continue;
        sockaddr_in sin{};
        std::memcpy(&sin, ifa->ifa_addr, sizeof sin);
        if (sin.sin_addr.s_addr != local) continue;
        const bool running = (ifa->ifa_flags & IFF_UP) != 0 && (ifa->ifa_flags & IFF_RUNNING) != 0;
        state = running ? link_state::up : link_state::no_link;
        break;
    }
    freeifaddrs(list);
    return state;
}

socket_handle posix_udp_open() {
    const int s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s < 0) return no_socket;
    return s;  // cppcheck-suppress resourceLeak ; the caller owns and closes it
}

int fd(socket_handle s) { return static_cast<int>(s); }

int posix_bind_to(socket_handle s, const net_addr& local) {
    const sockaddr_in sa = to_sockaddr(local);
    return bind(fd(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int posix_set_nonblocking(socket_handle s) {
    const int flags = fcntl(fd(s), F_GETFL, 0);
    if (flags < 0) return -1;
    return fcntl(fd(s), F_SETFL, flags | O_NONBLOCK);
}

int posix_allow_broadcast(socket_handle s) {
    const int on = 1;
    return setsockopt(fd(s), SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
}

int posix_set_receive_buffer(socket_handle s, int bytes) {
#ifdef SO_RCVBUFFORCE
    // Linux caps SO_RCVBUF at net.core.rmem_max (208 KiB on a stock system),
    // too small for a burst of replies; with CAP_NET_ADMIN the cap can be passed.
    if (setsockopt(fd(s), SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return 0;
#endif
    return setsockopt(fd(s), SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
}

int posix_send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) {
    const sockaddr_in sa = to_sockaddr(to);
    return static_cast<int>(sendto(fd(s), data, size, 0, reinterpret_cast<const sockaddr*>(&sa), sizeof sa));
}

// A datagram larger than size arrives truncated to size bytes: without
// MSG_TRUNC Linux reports the bytes copied, which is what we want. A failure
// keeps its errno for last_socket_error().
int posix_receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) {
    sockaddr_in sa{};
    socklen_t slen = sizeof sa;
    ssize_t n = recvfrom(fd(s), data, size, peek ? MSG_PEEK : 0, reinterpret_cast<sockaddr*>(&sa), &slen);
    if (n < 0) {
        const receive_failure failure = judge_receive_failure(socket_system::posix, errno);
        if (failure == receive_failure::ride_out) return receive_nothing;
        if (failure == receive_failure::lasting) return -1;
        n = static_cast<ssize_t>(size);
    }
    from->family = address_family_ipv4;
    from->port = sa.sin_port;
    from->addr = sa.sin_addr.s_addr;
    return static_cast<int>(n);
}

int posix_wait_readable(socket_handle s, int timeout_ms) {
    pollfd p{};
    p.fd = fd(s);
    p.events = POLLIN;
    const int n = poll(&p, 1, timeout_ms);
    if (n < 0) return wait_failure_rides_out(socket_system::posix, errno) ? 0 : -1;
    return n > 0 ? 1 : 0;
}

// Linux counts the datagrams it drops for a socket (sk_drops). SO_MEMINFO
// reads the count at any time; SO_RXQ_OVFL would only hand it over with a
// later datagram, and after a burst that overflowed the queue none comes.
int posix_receive_queue_drops(socket_handle s) {
#if defined(SO_MEMINFO)
    std::uint32_t meminfo[SK_MEMINFO_VARS] = {};
    socklen_t len = sizeof meminfo;
    if (getsockopt(fd(s), SOL_SOCKET, SO_MEMINFO, meminfo, &len) != 0 || len <= SK_MEMINFO_DROPS * sizeof meminfo[0])
        return -1;
    return static_cast<int>(meminfo[SK_MEMINFO_DROPS] > 0x7FFFFFFFu ? 0x7FFFFFFFu : meminfo[SK_MEMINFO_DROPS]);
#else
    (void)s;
    return -1;
#endif
}

void posix_close_socket(socket_handle s) { close(fd(s)); }

std::int64_t milliseconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void posix_sleep_ms(int ms) {
    if (ms <= 0) return;
    timespec ts{};
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

class posix_system final : public system_api {
public:
    int startup(std::string* /*failure*/) override { return 0; }
    void cleanup() override {}
    int last_socket_error() override { return errno; }
    int host_name(char* buf, std::size_t size) override { return posix_host_name(buf, size); }
    int host_addresses(const char* name, std::vector<std::uint32_t>* addrs) override {
        return posix_host_addresses(name, addrs);
    }
    adapter_result list_adapters(std::vector<adapter_info>* adapters, int* error) override {
        return posix_list_adapters(adapters, error);
    }
    socket_handle udp_open() override { return posix_udp_open(); }
    link_state local_link(std::uint32_t local) override { return posix_local_link(local); }
    int bind_to(socket_handle s, const net_addr& local) override { return posix_bind_to(s, local); }
    int set_nonblocking(socket_handle s) override { return posix_set_nonblocking(s); }
    int allow_broadcast(socket_handle s) override { return posix_allow_broadcast(s); }
    int set_receive_buffer(socket_handle s, int bytes) override { return posix_set_receive_buffer(s, bytes); }
    int send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) override {
        return posix_send_to(s, data, size, to);
    }
    int receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) override {
        return posix_receive_from(s, data, size, peek, from);
    }
    int wait_readable(socket_handle s, int timeout_ms) override { return posix_wait_readable(s, timeout_ms); }
    int receive_queue_drops(socket_handle s) override { return posix_receive_queue_drops(s); }
    void close_socket(socket_handle s) override { posix_close_socket(s); }

    std::int64_t wall_clock_ms() override { return milliseconds(CLOCK_REALTIME); }
    std::int64_t steady_clock_ms() override { return milliseconds(CLOCK_MONOTONIC); }
    void sleep_ms(int ms) override { posix_sleep_ms(ms); }

    int keep_broken_pipes_from_ending_the_run() override {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        return sigaction(SIGPIPE, &ignore, nullptr) == 0 ? 0 : errno;
    }

    std::FILE* open_file(const std::string& path, const char* mode) override { return std::fopen(path.c_str(), mode); }
    bool same_file(std::FILE* file, const std::string& path) override {
        struct stat open {};
        struct stat named {};
        return fstat(fileno(file), &open) == 0 && stat(path.c_str(), &named) == 0 && S_ISREG(open.st_mode) &&
               S_ISREG(named.st_mode) && open.st_dev == named.st_dev && open.st_ino == named.st_ino;
    }
    std::string output_stream_file(const std::string& path) override {
        struct stat named {};
        if (stat(path.c_str(), &named) != 0 || !S_ISREG(named.st_mode)) return {};
        const struct {
            int fd;
            const char* name;
        } streams[] = {{STDOUT_FILENO, "standard output"}, {STDERR_FILENO, "standard error"}};
        for (const auto& stream : streams) {
            struct stat open {};
            if (fstat(stream.fd, &open) == 0 && open.st_dev == named.st_dev && open.st_ino == named.st_ino)
                return stream.name;
        }
        return {};
    }
    int close_cutting_back(std::FILE* file, long long size) override {
        const int copy = dup(fileno(file));
        std::fclose(file);
        if (copy < 0) return errno;
        struct stat st {};
        int error = 0;
        if (fstat(copy, &st) == 0 && S_ISREG(st.st_mode) && ftruncate(copy, static_cast<off_t>(size)) != 0)
            error = errno;
        close(copy);
        return error;
    }
    std::FILE* console() override { return stdout; }
    void write_error(const std::string& message) override {
        std::fwrite(message.data(), 1, message.size(), stderr);
        std::fflush(stderr);
    }
    // One terminal: both are terminals with the same device number. One
    // file, pipe or FIFO: the same device and inode.
    bool error_shares_console() override {
        struct stat out {};
        struct stat err {};
        if (fstat(STDOUT_FILENO, &out) != 0 || fstat(STDERR_FILENO, &err) != 0) return false;
        if (isatty(STDOUT_FILENO) != 0 && isatty(STDERR_FILENO) != 0) return out.st_rdev == err.st_rdev;
        return out.st_dev == err.st_dev && out.st_ino == err.st_ino;
    }

    // Socket errors are errno values here too.
    std::string error_text(error_source /*source*/, int code) override { return std::strerror(code); }
};

}  // namespace

system_api& running_system() {
    static posix_system system;
    return system;
}

}  // namespace trawlnet
