// The exchange with --tries against the stand-in system and its clock: when
// each query goes out, when the window closes, and each device listed once
// per network however often it answers.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "core/exchange.h"
#include "core/finder.h"
#include "core/report.h"
#include "fake_system.h"
#include "test_files.h"

namespace trawlnet {
namespace {

fake_datagram reply_from(const std::string& source) { return {source, 30, ""}; }

struct tries_run {
    fake_system net;
    captured_file console;
    std::vector<net_addr> found;
    exchange_record exchange;

    int query(int tries) {
        const net_addr out{address_family_ipv4, 0, parse_dotted("10.1.0.1")};
        net_addr bc{};
        bc.addr = parse_dotted("10.1.255.255");
        exchange = exchange_on_network(net, console.file, parse_dotted("255.255.0.0"));
        exchange.tries = tries;
        return query_lantronix(&exchange, out, bc, &found);
    }
    std::vector<std::string> found_text() const {
        std::vector<std::string> out;
        for (const net_addr& a : found)
            out.push_back(format_dotted(a.addr).text);
        return out;
    }
};

// The queries 250 ms apart (give or take the stand-in's millisecond per
// clock reading), and the window's end two whole seconds past the second of
// the last one: at least a second after it, as after a single query.
TEST(ExchangeTries, QueriesGoOutAFixedIntervalApartAndTheWindowClosesAfterTheLast) {
    const struct {
        std::int64_t start_ms;  // the clocks when the first query goes out
        int tries;
        std::vector<std::int64_t> seconds;  // the second in which each query goes out, after 1700000000
        std::int64_t end_second;
    } cases[] = {
        {1700000000250, 1, {0}, 2},
        {1700000000250, 2, {0, 0}, 2},
        {1700000000250, 3, {0, 0, 0}, 2},
        // The last query in the next second: the window closes a second later.
        {1700000000600, 3, {0, 0, 1}, 3},
        {1700000000990, 2, {0, 1}, 3},
        {1700000000700, 2, {0, 0}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start_ms) + " x" + std::to_string(c.tries));
        tries_run run;
        run.net.now_ms = c.start_ms;
        EXPECT_EQ(run.query(c.tries), exchange_result::done);
        ASSERT_EQ(run.net.queries.size(), static_cast<std::size_t>(c.tries));
        EXPECT_EQ(run.net.queries[0].at_ms, c.start_ms);
        for (std::size_t i = 0; i < run.net.queries.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(run.net.queries[i].sent_to, "10.1.255.255");
            EXPECT_EQ(run.net.queries[i].bound_to, "10.1.0.1");
            EXPECT_EQ(run.net.queries[i].bytes, std::string("\x00\x00\x00\xF6", 4));
            EXPECT_EQ(run.net.queries[i].at_ms / 1000 - 1700000000, c.seconds[i]);
            if (i > 0) {
                const std::int64_t apart = run.net.queries[i].at_ms - run.net.queries[i - 1].at_ms;
                EXPECT_GE(apart, 250);
                EXPECT_LT(apart, 260);
            }
        }
        EXPECT_GE(run.net.now_ms, (1700000000 + c.end_second) * 1000);
        EXPECT_LT(run.net.now_ms, (1700000000 + c.end_second) * 1000 + 10);
        EXPECT_GE(run.net.now_ms - run.net.queries.back().at_ms, 1000);
        std::string expected = "start reception: 1700000000 \n";
        for (std::size_t i = 1; i < c.seconds.size(); ++i) {
            expected += "query " + std::to_string(i + 1) + " of " + std::to_string(c.tries) +
                        " sent at: " + std::to_string(1700000000 + c.seconds[i]) + " \n";
        }
        if (c.tries > 1) expected += "queries sent: " + std::to_string(c.tries) + ", repeated replies: 0 \n";
        expected += "end reception at: " + std::to_string(1700000000 + c.end_second) + " \n";
        EXPECT_EQ(run.console.text(), expected);
        EXPECT_EQ(run.net.open_sockets, 0);
        EXPECT_EQ(run.net.errors_out.text(), "");
    }
}

// With more than one try a device is listed once, in the slot of its first
// reply; with one, every reply is, a device answering twice too.
TEST(ExchangeTries, EachDeviceIsListedOncePerNetworkWithMoreThanOneTry) {
    const fake_datagram a = reply_from("10.1.0.7");
    const fake_datagram b = reply_from("10.1.0.3");
    const fake_datagram c = reply_from("10.1.0.9");
    const struct {
        const char* name;
        int tries;
        int repeats;
        std::vector<std::vector<fake_datagram>> replies;  // to the first, second, third query
        std::vector<std::string> found;
    } cases[] = {
        {"one try: a device answering twice is listed twice", 1, 0, {{a, b, a}}, {"10.1.0.7", "10.1.0.3", "10.1.0.7"}},
        {"each device answers each query", 3, 4, {{a, b}, {a, b}, {a, b}}, {"10.1.0.7", "10.1.0.3"}},
        {"a device answering twice to one query", 2, 4, {{a, b, a}, {b, a, a}}, {"10.1.0.7", "10.1.0.3"}},
        {"b missed the first query, c the first two",
         3,
         3,
         {{a}, {b, a}, {a, c, b}},
         {"10.1.0.7", "10.1.0.3", "10.1.0.9"}},
        {"one try: the device that missed the query is not found", 1, 0, {{a}, {b, a}}, {"10.1.0.7"}},
        {"all replies to the first query lost", 2, 0, {{}, {c, b}}, {"10.1.0.9", "10.1.0.3"}},
    };
    for (const auto& t : cases) {
        SCOPED_TRACE(t.name);
        tries_run run;
        run.net.replies_to_each["10.1.255.255"] = t.replies;
        EXPECT_EQ(run.query(t.tries), exchange_result::done);
        EXPECT_EQ(run.found_text(), t.found);
        const std::string text = run.console.text();
        if (t.tries > 1) {
            EXPECT_NE(text.find("queries sent: " + std::to_string(t.tries) +
                                ", repeated replies: " + std::to_string(t.repeats) + " \nend reception at: "),
                      std::string::npos)
                << text;
        } else {
            EXPECT_EQ(text.find("queries sent"), std::string::npos) << text;
        }
        // Each repeat is narrated, and each device's reply shown once.
        std::size_t said = 0;
        for (std::size_t at = text.find("repeated reply from "); at != std::string::npos;
             at = text.find("repeated reply from ", at + 1))
            ++said;
        EXPECT_EQ(said, static_cast<std::size_t>(t.repeats));
        std::size_t shown = 0;
        for (std::size_t at = text.find("received at: "); at != std::string::npos;
             at = text.find("received at: ", at + 1))
            ++shown;
        EXPECT_EQ(shown, t.found.size());
    }
}

TEST(ExchangeTries, TheRepeatIsNamedAndTheFirstReplyShownWhole) {
    tries_run run;
    run.net.replies_to_each["10.1.255.255"] = {{{"10.1.0.7", 30, "first"}}, {{"10.1.0.7", 30, "again"}}};
    run.query(2);
    EXPECT_EQ(run.console.text(),
              "start reception: 1700000000 \n"
              "first\n10 \n 1 \n0 \n7 \n10.1.0.7 \nreceived at: 1700000000 \n"
              "query 2 of 2 sent at: 1700000000 \n"
              "repeated reply from 10.1.0.7: listed once \n"
              "queries sent: 2, repeated replies: 1 \n"
              "end reception at: 1700000002 \n");
}

// A repeated query that cannot be sent stops the repeats; the window goes on
// and closes as after the last query that went out.
TEST(ExchangeTries, ARepeatThatCannotBeSentLeavesTheWindowAsAfterTheQueriesBefore) {
    for (const int before : {1, 2}) {
        SCOPED_TRACE(before);
        tries_run run;
        run.net.send_fails = true;
        run.net.sends_before_failure = before;
        run.net.error_code = 10055;
        run.net.now_ms = 1700000000900;
        run.net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
        EXPECT_EQ(run.query(3), exchange_result::done);
        EXPECT_FALSE(run.exchange.run_must_end);
        EXPECT_EQ(run.found_text(), (std::vector<std::string>{"10.1.0.7"}));
        ASSERT_EQ(run.net.queries.size(), static_cast<std::size_t>(before));
        const std::string failed = std::to_string(before + 1);
        EXPECT_EQ(run.net.errors_out.text(), "trawlnet: cannot send query " + failed +
                                                 " of 3 to 10.1.255.255 (sendto): socket error 10055 (error 10055); "
                                                 "the window goes on\n");
        const std::string text = run.console.text();
        EXPECT_NE(text.find("query " + failed + " of 3 not sent: sendto() failed with error code : 10055 \n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("queries sent: " + std::to_string(before) +
                            ", repeated replies: " + std::to_string(before - 1) + " \n"),
                  std::string::npos)
            << text;
        // The first query in second 0, the second (at 1150 ms) in second 1.
        const std::int64_t end_second = before == 1 ? 2 : 3;
        EXPECT_TRUE(text.ends_with("end reception at: " + std::to_string(1700000000 + end_second) + " \n")) << text;
        EXPECT_GE(run.net.now_ms, (1700000000 + end_second) * 1000);
        EXPECT_LT(run.net.now_ms, (1700000000 + end_second) * 1000 + 10);
        EXPECT_EQ(run.net.open_sockets, 0);
    }
}

// The driver gives each network's exchange the tries: a device that is a
// host of two networks searched is listed once for each with three tries,
// and for every reply with one.
TEST(ExchangeTries, TheDriverListsADeviceOncePerNetworkItAnsweredOn) {
    const struct {
        int tries;
        const char* devices;
        std::size_t queries;
    } cases[] = {
        {3, "10.1.0.7 \n10.1.0.7 \n", 6},
        {1, "10.1.0.7 \n10.1.0.7 \n10.1.0.7 \n10.1.0.7 \n", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tries);
        scratch_dir dir;
        std::ofstream(dir.path / "nets.txt", std::ios::binary)
            << "wide : 10.1.0.1 255.255.0.0\nnarrow : 10.1.0.2 255.255.255.0\n";
        fake_system net;
        // The device answers each query twice, on both networks.
        net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.7")};
        net.replies_to["10.1.0.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.7")};
        EXPECT_EQ(
            run_finder({"trawlnet", (dir.path / "nets.txt").string(), (dir.path / "found.txt").string()}, net, c.tries),
            0);
        EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file(c.devices));
        ASSERT_EQ(net.queries.size(), c.queries);
        EXPECT_EQ(net.queries.front().sent_to, "10.1.255.255");
        EXPECT_EQ(net.queries.back().sent_to, "10.1.0.255");
        EXPECT_EQ(net.queries[c.queries / 2 - 1].sent_to, "10.1.255.255");
        EXPECT_EQ(net.queries[c.queries / 2].sent_to, "10.1.0.255");
    }
}

}  // namespace
}  // namespace trawlnet
