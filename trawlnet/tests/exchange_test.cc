// The exchange's window against the stand-in system: what is taken, what is
// printed, and that waiting is done by the system rather than by spinning.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "core/report.h"
#include "fake_system.h"
#include "test_files.h"

namespace trawlnet {
namespace {

class Exchange : public testing::Test {
protected:
    fake_system net;
    captured_file console;
    std::vector<net_addr> found;
    exchange_record exchange;

    int query(const char* local, const char* bcast, const char* mask = "255.255.0.0") {
        net_addr out{address_family_ipv4, 0, parse_dotted(local)};
        net_addr bc{};
        bc.addr = parse_dotted(bcast);
        exchange.sys = &net;
        exchange.console = console.file;
        exchange.netmask = parse_dotted(mask);
        return query_lantronix(&exchange, out, bc, &found);
    }

    std::vector<std::string> found_text() const {
        std::vector<std::string> out;
        for (const net_addr& a : found)
            out.push_back(format_dotted(a.addr).text);
        return out;
    }
};

TEST_F(Exchange, UnsetEntryDoesNothing) {
    EXPECT_EQ(query("255.255.255.255", "10.1.255.255"), exchange_result::unset);
    EXPECT_EQ(console.text(), "");
    EXPECT_TRUE(net.queries.empty());
    EXPECT_EQ(net.waits, 0);
}

TEST_F(Exchange, NoAnswerWaitsInTheSystemUntilTheWindowEnds) {
    net.now_ms = 1700000000250;
    EXPECT_EQ(query("10.1.0.1", "10.1.255.255"), exchange_result::done);
    EXPECT_EQ(console.text(), "start reception: 1700000000 \nend reception at: 1700000002 \n");
    // One wait to the first reading two whole seconds past the start's second.
    EXPECT_EQ(net.waits, 1);
    EXPECT_GE(net.now_ms, 1700000002000);
    EXPECT_LT(net.now_ms, 1700000002010);
    ASSERT_EQ(net.queries.size(), 1u);
    EXPECT_EQ(net.queries[0].bound_to, "10.1.0.1");
    EXPECT_EQ(net.queries[0].sent_to, "10.1.255.255");
    EXPECT_EQ(net.queries[0].port, 30718);
    EXPECT_EQ(net.queries[0].bytes, std::string("\x00\x00\x00\xF6", 4));
    EXPECT_TRUE(net.broadcast_allowed);
    EXPECT_TRUE(net.nonblocking);
    EXPECT_EQ(net.receive_buffer, exchange_receive_buffer());
    EXPECT_EQ(net.open_sockets, 0);
}

TEST_F(Exchange, WindowStartingLateInItsSecondLastsAboutOneSecond) {
    net.now_ms = 1700000000990;
    query("10.1.0.1", "10.1.255.255");
    EXPECT_LT(net.now_ms, 1700000002010);
    EXPECT_EQ(console.text(), "start reception: 1700000000 \nend reception at: 1700000002 \n");
}

TEST_F(Exchange, PrintsEachReplyAndKeepsItsSource) {
    net.replies_to["10.1.255.255"] = {{"10.1.0.7", 30, "hello"}, {"10.1.0.3", 30, std::string("\0x", 2)}};
    EXPECT_EQ(query("10.1.0.1", "10.1.255.255"), exchange_result::done);
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.7", "10.1.0.3"}));
    EXPECT_EQ(port_from_network(found[0].port), 30718);
    EXPECT_EQ(found[0].family, address_family_ipv4);
    // A reply beginning with a zero byte prints as an empty line.
    EXPECT_EQ(console.text(),
              "start reception: 1700000000 \n"
              "hello\n10 \n 1 \n0 \n7 \n10.1.0.7 \nreceived at: 1700000000 \n"
              "\n10 \n 1 \n0 \n3 \n10.1.0.3 \nreceived at: 1700000000 \n"
              "end reception at: 1700000002 \n");
}

// Datagrams of 10 bytes or fewer are taken and dropped without a word, so
// that the replies queued behind them are taken in the same window.
TEST_F(Exchange, ShortDatagramsAreDroppedAndTheRepliesBehindThemTaken) {
    net.replies_to["10.1.255.255"] = {
        {"10.1.0.7", 10, "short"}, {"10.1.0.8", 0, ""}, {"10.1.0.3", 30, "reply"}, {"10.1.0.9", 4, "\x01"}};
    EXPECT_EQ(query("10.1.0.1", "10.1.255.255"), exchange_result::done);
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.3"}));
    EXPECT_EQ(console.text(),
              "start reception: 1700000000 \n"
              "reply\n10 \n 1 \n0 \n3 \n10.1.0.3 \nreceived at: 1700000000 \n"
              "end reception at: 1700000002 \n");
    EXPECT_TRUE(net.queue.empty());
    EXPECT_LT(net.now_ms, 1700000002010);
}

// The text of every byte value, alone and within printable text.
TEST(TerminalText, EscapesEverythingButPrintableAscii) {
    for (int c = 0; c < 256; ++c) {
        SCOPED_TRACE(c);
        const unsigned char byte = static_cast<unsigned char>(c);
        std::string expected;
        if (c == '\\') {
            expected = "\\\\";
        } else if (c >= 0x20 && c <= 0x7E) {
            expected = std::string(1, static_cast<char>(c));
        } else {
            char hex[5];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            expected = hex;
        }
        EXPECT_EQ(terminal_text(&byte, 1), expected);
    }
    const struct {
        std::string bytes;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"plain text ~!", "plain text ~!"},
        {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
        {"\x1b[2J\x1b[8m", "\\x1b[2J\\x1b[8m"},
        {"a\\x41", "a\\\\x41"},
        {"\r\n\t\x7f\x80\xff\xc3\xa9", "\\x0d\\x0a\\x09\\x7f\\x80\\xff\\xc3\\xa9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.shown);
        EXPECT_EQ(
            terminal_text(reinterpret_cast<const unsigned char*>(c.bytes.data()), static_cast<int>(c.bytes.size())),
            c.shown);
    }
}

// Up to the first zero byte, escaped; the device is listed all the same.
TEST_F(Exchange, ReplyTextIsShownSafeForATerminal) {
    net.replies_to["10.1.255.255"] = {
        {"10.1.0.7", 40, std::string("\x1b]52;c;cm0gLXJmIC8=\x07\\\x1b[2J\0\x1b[8m", 27)}};
    query("10.1.0.1", "10.1.255.255");
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.7"}));
    EXPECT_EQ(console.text(),
              "start reception: 1700000000 \n"
              "\\x1b]52;c;cm0gLXJmIC8=\\x07\\\\\\x1b[2J\n10 \n 1 \n0 \n7 \n10.1.0.7 \nreceived at: 1700000000 \n"
              "end reception at: 1700000002 \n");
}

// Only a host of the network the query was sent from is listed: a source
// outside it (where an update would go by routing, to whatever holds that
// address), its own address or its broadcast address is named in the
// narration and, once per window, on the error stream, and handed to the
// driver. On a /31 both addresses are hosts.
TEST(ExchangeSources, OnlyHostsOfTheNetworkAreListed) {
    const struct {
        const char* local;
        const char* mask;
        const char* bcast;
        const char* source;
        const char* why;  // nullptr: listed
    } cases[] = {
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.1.0.9", nullptr},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.1.0.1", nullptr},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.1.255.254", nullptr},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "203.0.113.20", "its address is outside the network"},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.2.0.9", "its address is outside the network"},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "0.0.0.0", "its address is outside the network"},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "255.255.255.255", "its address is outside the network"},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.1.0.0", "its address is the network's own address"},
        {"10.1.0.1", "255.255.0.0", "10.1.255.255", "10.1.255.255", "its address is the network's broadcast address"},
        // A /25 within a /24 link: its broadcast address is an ordinary
        // address of the link, and the other half is outside.
        {"198.51.100.1", "255.255.255.128", "198.51.100.127", "198.51.100.126", nullptr},
        {"198.51.100.1", "255.255.255.128", "198.51.100.127", "198.51.100.127",
         "its address is the network's broadcast address"},
        {"198.51.100.1", "255.255.255.128", "198.51.100.127", "198.51.100.128", "its address is outside the network"},
        {"198.51.100.1", "255.255.255.128", "198.51.100.127", "198.51.100.0",
         "its address is the network's own address"},
        // A point-to-point /31 from its lower address: the peer answers from
        // the address the query went to.
        {"10.9.0.2", "255.255.255.254", "10.9.0.3", "10.9.0.3", nullptr},
        {"10.9.0.2", "255.255.255.254", "10.9.0.3", "10.9.0.2", nullptr},
        {"10.9.0.2", "255.255.255.254", "10.9.0.3", "10.9.0.4", "its address is outside the network"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " on " + c.local + "/" + c.mask);
        fake_system sys;
        sys.replies_to[c.bcast] = {reply_from(c.source)};
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record exchange = exchange_on_network(sys, out.file, parse_dotted(c.mask));
        EXPECT_EQ(query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted(c.local)},
                                  net_addr{0, 0, parse_dotted(c.bcast)}, &devices),
                  exchange_result::done);
        EXPECT_FALSE(exchange.run_must_end);
        if (c.why == nullptr) {
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(format_dotted(devices[0].addr).text, std::string(c.source));
            EXPECT_TRUE(exchange.not_listed.empty());
            EXPECT_EQ(sys.errors_out.text(), "");
            continue;
        }
        EXPECT_TRUE(devices.empty());
        EXPECT_EQ(exchange.not_listed, std::vector<std::uint32_t>{parse_dotted(c.source)});
        EXPECT_NE(out.text().find(std::string("reply from ") + c.source + " ignored: not a device's address \n"),
                  std::string::npos)
            << out.text();
        EXPECT_EQ(sys.errors_out.text(), std::string("trawlnet: the reply from ") + c.source + " on network " +
                                             c.local + " (mask " + c.mask + ") is not listed: " + c.why + "\n");
    }
}

// Each source not listed is said once per window, after the window's
// narration, however often it answers; the hosts around it are listed.
// A window that ends on a failure still names the sources it did not list,
// before the failure's line, and hands them to the driver.
TEST_F(Exchange, SourcesNotListedAreStillNamedWhenTheWindowEndsOnAFailure) {
    net.replies_to["10.1.255.255"] = {reply_from("203.0.113.20"), reply_from("10.1.0.7"), reply_from("10.1.0.8")};
    net.receive_fails = true;
    net.receives_before_failure = 2;
    EXPECT_EQ(query("10.1.0.1", "10.1.255.255"), exchange_result::done);
    EXPECT_TRUE(exchange.run_must_end);
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.7"}));
    EXPECT_EQ(exchange.not_listed, (std::vector<std::uint32_t>{parse_dotted("203.0.113.20")}));
    EXPECT_EQ(net.errors_out.text(),
              "trawlnet: the reply from 203.0.113.20 on network 10.1.0.1 (mask 255.255.0.0) is not listed: its "
              "address is outside the network\n"
              "trawlnet: cannot read a reply to the query to 10.1.255.255 (recvfrom): socket error 10065 (error "
              "10065); the run ends\n");
}

TEST_F(Exchange, EachSourceNotListedIsSaidOncePerWindow) {
    net.replies_to["10.1.255.255"] = {reply_from("203.0.113.20"), reply_from("10.1.0.9"), reply_from("10.1.0.0"),
                                      reply_from("203.0.113.20"), reply_from("10.1.0.9")};
    query("10.1.0.1", "10.1.255.255");
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.9", "10.1.0.9"}));
    EXPECT_EQ(exchange.not_listed,
              (std::vector<std::uint32_t>{parse_dotted("203.0.113.20"), parse_dotted("10.1.0.0")}));
    EXPECT_EQ(console.text(),
              "start reception: 1700000000 \n"
              "reply from 203.0.113.20 ignored: not a device's address \n"
              "\n10 \n 1 \n0 \n9 \n10.1.0.9 \nreceived at: 1700000000 \n"
              "reply from 10.1.0.0 ignored: not a device's address \n"
              "reply from 203.0.113.20 ignored: not a device's address \n"
              "\n10 \n 1 \n0 \n9 \n10.1.0.9 \nreceived at: 1700000000 \n"
              "end reception at: 1700000002 \n");
    EXPECT_EQ(net.errors_out.text(),
              "trawlnet: the reply from 203.0.113.20 on network 10.1.0.1 (mask 255.255.0.0) is not listed: its "
              "address is outside the network\n"
              "trawlnet: the reply from 10.1.0.0 on network 10.1.0.1 (mask 255.255.0.0) is not listed: its address "
              "is the network's own address\n");
}

// While the window is open nothing is written to the console, not even into
// its buffer: a console that does not take output cannot hold the window up.
TEST_F(Exchange, NarrationReachesTheConsoleWhenTheWindowHasClosed) {
    for (int i = 1; i <= 50; ++i)
        net.replies_to["10.1.255.255"].push_back(reply_from("10.1.0." + std::to_string(i), 30, "device"));
    net.watched = console.file;
    query("10.1.0.1", "10.1.255.255");
    EXPECT_EQ(found.size(), 50u);
    EXPECT_GT(net.waits, 0);
    EXPECT_EQ(net.watched_bytes_in_window, 0);
    const std::string text = console.text();
    EXPECT_TRUE(text.starts_with("start reception: 1700000000 \ndevice\n10 \n 1 \n0 \n1 \n10.1.0.1 \n")) << text;
    EXPECT_TRUE(text.ends_with("10.1.0.50 \nreceived at: 1700000000 \nend reception at: 1700000002 \n")) << text;
}

// With the system's text and its number, which Windows' text already holds.
TEST(ExchangeSend, FailedSendIsReportedOnTheErrorStreamToo) {
    for (const bool numbered : {false, true}) {
        SCOPED_TRACE(numbered);
        fake_system sys;
        sys.send_fails = true;
        sys.error_code = 10051;
        sys.socket_texts_numbered = numbered;
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record exchange = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
        EXPECT_EQ(query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                  net_addr{0, 0, parse_dotted("10.1.255.255")}, &devices),
                  exchange_result::send_failed);
        EXPECT_EQ(out.text(), "sendto() failed with error code : 10051");
        EXPECT_EQ(sys.errors_out.text(),
                  "trawlnet: cannot send the query to 10.1.255.255 (sendto): socket error 10051 (error 10051); "
                  "the network is not searched\n");
        EXPECT_EQ(sys.open_sockets, 0);
    }
}

// Replies dropped by a full receive queue are counted on the error stream,
// where the system can tell.
TEST_F(Exchange, RepliesLostToAFullReceiveQueueAreCounted) {
    const struct {
        int queue_limit;
        bool drops_known;
        std::size_t found;
        const char* errors;
    } cases[] = {
        {3, true, 3, "trawlnet: 4 replies to the query to 10.1.255.255 were lost: the receive queue overflowed\n"},
        {3, false, 3, ""},
        {7, true, 7, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.queue_limit);
        fake_system sys;
        sys.queue_limit = c.queue_limit;
        sys.drops_known = c.drops_known;
        for (int i = 1; i <= 7; ++i)
            sys.replies_to["10.1.255.255"].push_back(reply_from("10.1.0." + std::to_string(i)));
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record record = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
        EXPECT_EQ(query_lantronix(&record, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                  net_addr{0, 0, parse_dotted("10.1.255.255")}, &devices),
                  exchange_result::done);
        EXPECT_EQ(devices.size(), c.found);
        EXPECT_EQ(sys.errors_out.text(), c.errors);
        EXPECT_TRUE(out.text().ends_with("end reception at: 1700000002 \n"));
    }
}

TEST_F(Exchange, ElevenBytesAreAReply) {
    net.replies_to["10.1.255.255"] = {{"10.1.0.7", 11, "abc"}};
    query("10.1.0.1", "10.1.255.255");
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.7"}));
}

TEST_F(Exchange, OversizedReplyCountsByItsFirst512Bytes) {
    net.replies_to["10.1.255.255"] = {{"10.1.0.7", 600, std::string(600, 'z')}, {"10.1.0.8", 30, "next"}};
    query("10.1.0.1", "10.1.255.255");
    EXPECT_EQ(found_text(), (std::vector<std::string>{"10.1.0.7", "10.1.0.8"}));
    EXPECT_NE(console.text().find("start reception: 1700000000 \n" + std::string(512, 'z') + "\n10 \n"),
              std::string::npos);
}

// The window is timed on the steady clock: a wall clock stepped while it is
// open neither stretches nor cuts it, and the printed seconds stay wall-clock
// seconds. The steps come while replies are being taken (10 ms in) or while
// the exchange waits (1 s in).
TEST_F(Exchange, WallClockStepsLeaveTheWindowAsItIs) {
    struct step_case {
        const char* name;
        std::int64_t at_ms;
        std::int64_t step_ms;
    };
    const step_case cases[] = {{"none", 1700000001000, 0},
                               {"+5 s while taking replies", 1700000000260, 5000},
                               {"-5 s while taking replies", 1700000000260, -5000},
                               {"+5 s while waiting", 1700000001000, 5000},
                               {"-5 s while waiting", 1700000001000, -5000},
                               {"-1 h while waiting", 1700000001000, -3600000}};
    for (const step_case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_system sys;
        sys.wall_steps = {{c.at_ms, c.step_ms}};
        for (int i = 1; i <= 20; ++i)
            sys.replies_to["10.1.255.255"].push_back(reply_from("10.1.0." + std::to_string(i)));
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record record = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
        const std::int64_t start = sys.now_ms;
        EXPECT_EQ(query_lantronix(&record, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                  net_addr{0, 0, parse_dotted("10.1.255.255")}, &devices),
                  exchange_result::done);
        EXPECT_EQ(devices.size(), 20u);
        // As without a step: 2000 - 250 ms, to the first reading past it.
        EXPECT_GE(sys.now_ms - start, 1750);
        EXPECT_LT(sys.now_ms - start, 1760);
        const std::string text = out.text();
        EXPECT_TRUE(text.starts_with("start reception: 1700000000 \n")) << text;
        const std::string end_second = std::to_string((sys.now_ms + sys.wall_offset_ms) / 1000);
        EXPECT_TRUE(text.ends_with("\nend reception at: " + end_second + " \n")) << text;
    }
}

// One exchange from local to bcast on sys, its narration in out.
int exchange_on(fake_system& sys, captured_file& out, const char* local, const char* bcast,
                std::vector<net_addr>* devices) {
    exchange_record exchange = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
    return query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted(local)},
                           net_addr{0, 0, parse_dotted(bcast)}, devices);
}

// What the window rides out and what ends the run, on each system: the
// stand-in answers the second wait, peek or real receive as that system
// does (errno, or Winsock's code), through the platform's own rule. Two
// devices answer; a failure the window rides out loses neither, one that
// ends the run keeps the device taken before it.
enum class socket_call { wait, peek, receive };

struct receive_failure_case {
    const char* what;
    socket_call call;
    fake_answer answer;
    bool ends_run;
};

constexpr socket_system posix = socket_system::posix;
constexpr socket_system windows = socket_system::windows;

const receive_failure_case receive_failure_cases[] = {
    {"wait interrupted (EINTR)", socket_call::wait, {EINTR, posix}, false},
    {"wait on a socket that is gone (EBADF)", socket_call::wait, {EBADF, posix}, true},
    {"wait without memory (ENOMEM)", socket_call::wait, {ENOMEM, posix}, true},
    {"wait interrupted (WSAEINTR)", socket_call::wait, {wsa_error::interrupted, windows}, false},
    {"wait on no socket (WSAENOTSOCK)", socket_call::wait, {10038, windows}, true},
    {"peek, nothing queued after all (EAGAIN)", socket_call::peek, {EAGAIN, posix}, false},
    {"peek, nothing queued after all (EWOULDBLOCK)", socket_call::peek, {EWOULDBLOCK, posix}, false},
    {"peek interrupted (EINTR)", socket_call::peek, {EINTR, posix}, false},
    {"peek reports a port unreachable (ECONNREFUSED)", socket_call::peek, {ECONNREFUSED, posix}, false},
    {"peek on a socket that is gone (EBADF)", socket_call::peek, {EBADF, posix}, true},
    {"peek without memory (ENOMEM)", socket_call::peek, {ENOMEM, posix}, true},
    {"peek, nothing queued after all (WSAEWOULDBLOCK)", socket_call::peek, {wsa_error::would_block, windows}, false},
    {"peek reports a port unreachable (WSAECONNRESET)",
     socket_call::peek,
     {wsa_error::connection_reset, windows},
     false},
    {"peek reports a time to live run out (WSAENETRESET)",
     socket_call::peek,
     {wsa_error::network_reset, windows},
     false},
    {"peek on no socket (WSAENOTSOCK)", socket_call::peek, {10038, windows}, true},
    {"peek with the network down (WSAENETDOWN)", socket_call::peek, {10050, windows}, true},
    {"receive, nothing queued after all (EAGAIN)", socket_call::receive, {EAGAIN, posix}, false},
    {"receive reports a port unreachable (ECONNREFUSED)", socket_call::receive, {ECONNREFUSED, posix}, false},
    {"receive on a socket that is gone (EBADF)", socket_call::receive, {EBADF, posix}, true},
    {"receive reports a port unreachable (WSAECONNRESET)",
     socket_call::receive,
     {wsa_error::connection_reset, windows},
     false},
    {"receive on no socket (WSAENOTSOCK)", socket_call::receive, {10038, windows}, true},
};

TEST(ExchangeReceive, RidesOutWhatOnlyDelaysAReplyAndEndsTheRunOnALastingFailure) {
    for (const receive_failure_case& c : receive_failure_cases) {
        SCOPED_TRACE(c.what);
        fake_system sys;
        sys.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.8")};
        std::deque<fake_answer>& answers = c.call == socket_call::wait   ? sys.wait_answers
                                           : c.call == socket_call::peek ? sys.peek_answers
                                                                         : sys.receive_answers;
        answers = {fake_answer{}, c.answer};
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record exchange = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
        EXPECT_EQ(query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                  net_addr{0, 0, parse_dotted("10.1.255.255")}, &devices),
                  exchange_result::done);
        EXPECT_EQ(exchange.run_must_end, c.ends_run);
        EXPECT_EQ(sys.open_sockets, 0);
        EXPECT_LT(sys.now_ms, 1700000002010);
        const std::string text = out.text();
        if (!c.ends_run) {
            EXPECT_EQ(devices.size(), 2u);
            EXPECT_EQ(sys.errors_out.text(), "");
            EXPECT_TRUE(text.ends_with("10.1.0.8 \nreceived at: 1700000000 \nend reception at: 1700000002 \n")) << text;
            continue;
        }
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_EQ(format_dotted(devices[0].addr).text, std::string("10.1.0.7"));
        const std::string call = c.call == socket_call::wait ? wait_call_name : "recvfrom";
        const std::string code = std::to_string(c.answer.code);
        std::string narration_end = "10.1.0.7 \nreceived at: 1700000000 \n";
        narration_end += call;
        narration_end += "() failed with error code : ";
        narration_end += code;
        EXPECT_TRUE(text.ends_with(narration_end)) << text;
        std::string message = "trawlnet: cannot ";
        message += c.call == socket_call::wait ? "wait for" : "read";
        message += " a reply to the query to 10.1.255.255 (";
        message += call;
        message += "): socket error ";
        message += code;
        message += " (error ";
        message += code;
        message += "); the run ends\n";
        EXPECT_EQ(sys.errors_out.text(), message);
    }
}

// A datagram larger than the buffer, as Winsock reports it (WSAEMSGSIZE,
// the buffer filled) or a system that says EMSGSIZE: a reply of its first
// 512 bytes, the datagram behind it taken too.
TEST(ExchangeReceive, ADatagramLargerThanTheBufferIsAReplyOfItsFirstBytes) {
    const struct {
        const char* what;
        socket_call call;
        fake_answer answer;
    } cases[] = {
        {"peek, WSAEMSGSIZE", socket_call::peek, {wsa_error::message_size, windows}},
        {"receive, WSAEMSGSIZE", socket_call::receive, {wsa_error::message_size, windows}},
        {"peek, EMSGSIZE", socket_call::peek, {EMSGSIZE, posix}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_system sys;
        sys.replies_to["10.1.255.255"] = {{"10.1.0.7", 600, std::string(600, 'z')}, reply_from("10.1.0.8")};
        (c.call == socket_call::peek ? sys.peek_answers : sys.receive_answers) = {c.answer};
        captured_file out;
        std::vector<net_addr> devices;
        EXPECT_EQ(exchange_on(sys, out, "10.1.0.1", "10.1.255.255", &devices), exchange_result::done);
        ASSERT_EQ(devices.size(), 2u);
        EXPECT_EQ(format_dotted(devices[0].addr).text, std::string("10.1.0.7"));
        EXPECT_NE(out.text().find(std::string(512, 'z') + "\n10 \n"), std::string::npos);
        EXPECT_EQ(sys.errors_out.text(), "");
    }
}

// A socket that keeps saying "nothing after all" costs the window nothing
// more than its time: it ends when it always does, without spinning.
TEST(ExchangeReceive, NothingAfterAllForTheWholeWindowEndsItOnTime) {
    fake_system sys;
    sys.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    sys.peek_answers.assign(5000, fake_answer{EAGAIN, posix});
    captured_file out;
    std::vector<net_addr> devices;
    EXPECT_EQ(exchange_on(sys, out, "10.1.0.1", "10.1.255.255", &devices), exchange_result::done);
    EXPECT_GE(sys.now_ms, 1700000002000);
    EXPECT_LT(sys.now_ms, 1700000002010);
    EXPECT_LT(sys.peeks, 250);  // a pause after each, not a busy loop
    EXPECT_EQ(sys.errors_out.text(), "");
    EXPECT_TRUE(out.text().ends_with("end reception at: 1700000002 \n")) << out.text();
}

// 0.0.0.0 is no network's broadcast address (host addresses beyond the
// adapters keep it): nothing is sent, no window is waited, and the narration
// says so. Only the exact address 0.0.0.0 is passed over.
TEST(ExchangeDestination, NoQueryToBroadcastAddressZero) {
    const struct {
        const char* bcast;
        std::size_t queries;
        const char* narration_start;
    } cases[] = {
        {"0.0.0.0", 0, "no query from 10.1.0.1: its broadcast address is 0.0.0.0 \n"},
        {"0.0.0.255", 1, "start reception: 1700000000 \n"},
        {"10.1.255.255", 1, "start reception: 1700000000 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bcast);
        fake_system sys;
        sys.replies_to[c.bcast] = {reply_from("10.1.0.7")};
        captured_file out;
        std::vector<net_addr> devices;
        const int result = exchange_on(sys, out, "10.1.0.1", c.bcast, &devices);
        EXPECT_EQ(sys.queries.size(), c.queries);
        EXPECT_EQ(devices.size(), c.queries);
        EXPECT_EQ(result, c.queries == 0 ? exchange_result::no_broadcast : exchange_result::done);
        EXPECT_TRUE(out.text().starts_with(c.narration_start)) << out.text();
        EXPECT_EQ(sys.waits > 0, c.queries > 0);
        EXPECT_EQ(sys.open_sockets, 0);
        EXPECT_EQ(sys.errors_out.text(), "");
    }
}

// A local address that is not this machine's cannot be bound: the error
// stream says so, with the system's reason, and the query goes out all the
// same from the source the system picks.
// The query leaves by its own network or not at all: a local address the
// system refuses (not this machine's, or gone with its cable) or an adapter
// reported without a link sends nothing, by no other route either, and the
// network is not searched.
TEST(ExchangeBind, AQueryLeavesByItsOwnNetworkOrNotAtAll) {
    enum refusal { none, bind_refused, no_link, not_held };
    const struct {
        const char* what;
        refusal refused;
        int result;
        const char* narration_start;
        const char* errors;
    } cases[] = {
        {"bound", none, exchange_result::done, "start reception: ", ""},
        {"bind refused", bind_refused, exchange_result::send_failed, "bind() failed with error code : 10049",
         "trawlnet: cannot send the query to 10.1.255.255 from 10.1.0.1 (bind): socket error 10049 (error 10049); "
         "the network is not searched\n"},
        {"no link", no_link, exchange_result::send_failed, "no query from 10.1.0.1: its adapter has no link \n",
         "trawlnet: cannot send the query to 10.1.255.255 from 10.1.0.1: its adapter has no link; "
         "the network is not searched\n"},
        {"no adapter holds the address", not_held, exchange_result::send_failed,
         "no query from 10.1.0.1: no adapter of this machine holds it \n",
         "trawlnet: cannot send the query to 10.1.255.255 from 10.1.0.1: no adapter of this machine holds it; "
         "the network is not searched\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_system sys;
        sys.error_code = 10049;
        if (c.refused == bind_refused) sys.foreign_addresses = {"10.1.0.1"};
        if (c.refused == no_link) sys.no_link_addresses = {"10.1.0.1"};
        if (c.refused == not_held) sys.addresses_not_held = {"10.1.0.1"};
        sys.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
        captured_file out;
        std::vector<net_addr> devices;
        exchange_record exchange = exchange_on_network(sys, out.file, parse_dotted("255.255.0.0"));
        EXPECT_EQ(query_lantronix(&exchange, net_addr{address_family_ipv4, 0, parse_dotted("10.1.0.1")},
                                  net_addr{0, 0, parse_dotted("10.1.255.255")}, &devices),
                  c.result);
        const bool sent = c.result == exchange_result::done;
        EXPECT_EQ(exchange.searched, sent);
        EXPECT_FALSE(exchange.run_must_end);
        if (sent) {
            ASSERT_EQ(sys.queries.size(), 1u);
            EXPECT_EQ(sys.queries[0].bound_to, "10.1.0.1");
            EXPECT_EQ(sys.queries[0].sent_to, "10.1.255.255");
        } else {
            EXPECT_TRUE(sys.queries.empty());
        }
        EXPECT_EQ(devices.size(), sent ? 1u : 0u);
        EXPECT_EQ(sys.open_sockets, 0);
        EXPECT_EQ(sys.errors_out.text(), c.errors);
        EXPECT_TRUE(out.text().starts_with(c.narration_start)) << out.text();
    }
}

}  // namespace
}  // namespace trawlnet
