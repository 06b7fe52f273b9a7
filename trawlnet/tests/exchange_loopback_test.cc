// The exchange with the system's own sockets on loopback. Each test process
// takes a /24 of 127.0.0.0/8 of its own (from its PID), so that tests run in
// parallel never hear each other: the "devices" listen on .250 port 30718,
// which the exchange is given as its broadcast address, and answer from .2,
// .3, ... The window is started late in its second to keep it near 1 s.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/exchange.h"
#include "test_files.h"

namespace trawlnet {
namespace {

// The system's sockets with clocks shifted so that the window starts about
// 0.9 s into its second.
class late_started_system final : public system_api {
public:
    late_started_system() {
        const std::int64_t now = sys_.wall_clock_ms();
        offset_ms_ = ((900 - now % 1000) + 1000) % 1000;
    }
    int startup(std::string* failure) override { return sys_.startup(failure); }
    void cleanup() override { sys_.cleanup(); }
    int last_socket_error() override { return sys_.last_socket_error(); }
    int host_name(char* buf, std::size_t size) override { return sys_.host_name(buf, size); }
    int host_addresses(const char* name, std::vector<std::uint32_t>* addrs) override {
        return sys_.host_addresses(name, addrs);
    }
    adapter_result list_adapters(std::vector<adapter_info>* adapters, int* error) override {
        return sys_.list_adapters(adapters, error);
    }
    std::string output_stream_file(const std::string& path) override { return sys_.output_stream_file(path); }
    int close_cutting_back(std::FILE* file, long long size) override { return sys_.close_cutting_back(file, size); }
    link_state local_link(std::uint32_t local) override { return sys_.local_link(local); }
    socket_handle udp_open() override { return sys_.udp_open(); }
    int bind_to(socket_handle s, const net_addr& local) override { return sys_.bind_to(s, local); }
    int set_nonblocking(socket_handle s) override { return sys_.set_nonblocking(s); }
    int allow_broadcast(socket_handle s) override { return sys_.allow_broadcast(s); }
    int set_receive_buffer(socket_handle s, int bytes) override { return sys_.set_receive_buffer(s, bytes); }
    int send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) override {
        return sys_.send_to(s, data, size, to);
    }
    int receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) override {
        return sys_.receive_from(s, data, size, peek, from);
    }
    int wait_readable(socket_handle s, int timeout_ms) override { return sys_.wait_readable(s, timeout_ms); }
    int receive_queue_drops(socket_handle s) override { return sys_.receive_queue_drops(s); }
    void close_socket(socket_handle s) override { sys_.close_socket(s); }
    std::int64_t wall_clock_ms() override { return sys_.wall_clock_ms() + offset_ms_; }
    std::int64_t steady_clock_ms() override { return sys_.steady_clock_ms(); }
    void sleep_ms(int ms) override { sys_.sleep_ms(ms); }
    int keep_broken_pipes_from_ending_the_run() override { return sys_.keep_broken_pipes_from_ending_the_run(); }
    std::FILE* open_file(const std::string& path, const char* mode) override { return sys_.open_file(path, mode); }
    bool same_file(std::FILE* file, const std::string& path) override { return sys_.same_file(file, path); }
    std::FILE* console() override { return sys_.console(); }
    void write_error(const std::string& message) override { sys_.write_error(message); }
    bool error_shares_console() override { return sys_.error_shares_console(); }
    std::string error_text(error_source source, int code) override { return sys_.error_text(source, code); }

private:
    system_api& sys_ = running_system();
    std::int64_t offset_ms_ = 0;
};

std::string test_address(int host) {
    const int n = static_cast<int>(getpid() % 50000);
    return "127." + std::to_string(20 + n / 250) + "." + std::to_string(n % 250) + "." + std::to_string(host);
}

int bound_socket(const std::string& address, unsigned short port) {
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    if (s < 0 || bind(s, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0) {
        ADD_FAILURE() << "cannot bind " << address << ":" << port;
    }
    return s;
}

struct datagram {
    int host;  // last byte of the sender's address
    int size;
};

// Devices that wait (at most 5 s) for one query and answer it with a
// scripted series of datagrams, in order.
class loopback_devices {
public:
    explicit loopback_devices(std::vector<datagram> script) : script_(std::move(script)) {
        listener_ = bound_socket(test_address(250), lantronix_port);
        for (const datagram& d : script_) {
            if (!senders_.contains(d.host)) senders_[d.host] = bound_socket(test_address(d.host), 0);
        }
        thread_ = std::thread([this] { answer_one_query(); });
    }
    ~loopback_devices() {
        thread_.join();
        for (auto& s : senders_)
            close(s.second);
        close(listener_);
    }
    loopback_devices(const loopback_devices&) = delete;
    loopback_devices& operator=(const loopback_devices&) = delete;

    std::string query;
    std::string asker;

private:
    void answer_one_query() {
        pollfd p{listener_, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return;
        char buf[64];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(listener_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        query.assign(buf, static_cast<std::size_t>(n));
        char text[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, text, sizeof text);
        asker = text;
        for (const datagram& d : script_) {
            std::string bytes(static_cast<std::size_t>(d.size), '\0');
            bytes.replace(0, 4, std::string("\x00\x00\x00\xF7", 4));
            if (d.size > 4) bytes[4] = static_cast<char>('A' + d.host);
            sendto(senders_[d.host], bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&from),
                   sizeof from);
        }
    }

    std::vector<datagram> script_;
    int listener_ = -1;
    std::map<int, int> senders_;
    std::thread thread_;
};

struct exchange_run {
    int result = exchange_result::unset;
    std::vector<std::string> found;
    std::string console;
};

exchange_run run_exchange(const std::string& local) {
    late_started_system net;
    captured_file console;
    net_addr out{address_family_ipv4, 0, parse_dotted(local)};
    net_addr bc{};
    bc.addr = parse_dotted(test_address(250));
    std::vector<net_addr> found;
    exchange_run run;
    exchange_record exchange = exchange_on_network(net, console.file, parse_dotted("255.255.255.0"));
    run.result = query_lantronix(&exchange, out, bc, &found);
    EXPECT_FALSE(exchange.run_must_end);
    EXPECT_TRUE(exchange.not_listed.empty());
    for (const net_addr& a : found)
        run.found.push_back(format_dotted(a.addr).text);
    run.console = console.text();
    return run;
}

TEST(ExchangeLoopback, KeepsEveryReplyInArrivalOrderWithDuplicates) {
    loopback_devices devices({{5, 30}, {2, 30}, {8, 30}, {3, 30}, {5, 30}, {7, 30}, {4, 30}});
    const exchange_run run = run_exchange(test_address(1));
    EXPECT_EQ(run.result, exchange_result::done);
    std::vector<std::string> expected;
    for (int host : {5, 2, 8, 3, 5, 7, 4})
        expected.push_back(test_address(host));
    EXPECT_EQ(run.found, expected) << run.console;
    EXPECT_EQ(devices.query, std::string("\x00\x00\x00\xF6", 4));
    EXPECT_EQ(devices.asker, test_address(1));
}

TEST(ExchangeLoopback, ShortDatagramAtTheHeadIsDroppedAndTheReplyBehindItTaken) {
    loopback_devices devices({{2, 8}, {3, 30}});
    const exchange_run run = run_exchange(test_address(1));
    EXPECT_EQ(run.found, (std::vector<std::string>{test_address(3)})) << run.console;
    EXPECT_EQ(run.console.find(test_address(2)), std::string::npos) << run.console;
}

TEST(ExchangeLoopback, OversizedReplyIsTakenAndTheNextOneToo) {
    loopback_devices devices({{2, 2000}, {3, 30}});
    const exchange_run run = run_exchange(test_address(1));
    EXPECT_EQ(run.found, (std::vector<std::string>{test_address(2), test_address(3)})) << run.console;
}

TEST(ExchangeLoopback, NoAnswerShowsOnlyTheStartAndTheEnd) {
    loopback_devices devices({});
    const exchange_run run = run_exchange(test_address(1));
    EXPECT_EQ(run.result, exchange_result::done);
    EXPECT_TRUE(run.found.empty());
    // The exact text is checked below; first the two readings it holds.
    const auto number_after = [&](const std::string& label) {
        const std::size_t at = run.console.find(label);
        return at == std::string::npos ? 0UL : std::strtoul(run.console.c_str() + at + label.size(), nullptr, 10);
    };
    const unsigned long start = number_after("start reception: ");
    const unsigned long end = number_after("end reception at: ");
    ASSERT_GT(start, 0UL) << run.console;
    EXPECT_EQ(end, start + 2);
    EXPECT_EQ(run.console,
              "start reception: " + std::to_string(start) + " \nend reception at: " + std::to_string(end) + " \n");
}

}  // namespace
}  // namespace trawlnet
