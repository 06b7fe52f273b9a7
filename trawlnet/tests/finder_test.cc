#include <gtest/gtest.h>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "core/finder.h"
#include "fake_system.h"
#include "platform/replace_file.h"
#include "test_files.h"

namespace trawlnet {
namespace {

const std::string query_bytes("\x00\x00\x00\xF6", 4);

class Finder : public testing::Test {
protected:
    fake_system net;
    captured_file& console = net.console_out;
    captured_file& errors = net.errors_out;
    scratch_dir dir;

    std::string path(const char* name) const { return (dir.path / name).string(); }

    // Two networks with a device each, and a console that takes no writes
    // (a file open for reading, like a closed pipe); closed with the fixture.
    std::FILE* broken_console = nullptr;
    void two_networks_and_a_broken_console() {
        write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
        net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
        net.replies_to["10.2.255.255"] = {reply_from("10.2.0.9")};
        write_file("console", "");
        broken_console = std::fopen(path("console").c_str(), "r");
        if (broken_console != nullptr) net.console_stream = broken_console;
    }
    void TearDown() override {
        if (broken_console != nullptr) std::fclose(broken_console);
    }

    void write_file(const char* name, const std::string& content) const {
        std::ofstream(dir.path / name, std::ios::binary) << content;
    }

    int run(std::vector<std::string> args) {
        args.insert(args.begin(), "trawlnet");
        return run_finder(args, net);
    }

    std::vector<std::string> queried() const {
        std::vector<std::string> out;
        for (const fake_query& q : net.queries)
            out.push_back(q.bound_to + " -> " + q.sent_to);
        return out;
    }
};

using strings = std::vector<std::string>;

strings split_lines(const std::string& text) {
    strings lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// The device lines the console shows: those after each window's end.
std::string console_devices(const std::string& console_text) {
    std::string out;
    bool listing = false;
    for (const std::string& line : split_lines(console_text)) {
        if (line.starts_with("end reception at: ")) {
            listing = true;
        } else if (line.starts_with("start reception: ")) {
            listing = false;
        } else if (listing) {
            out += line + "\n";
        }
    }
    return out;
}

TEST_F(Finder, WithoutArgumentsTakesHostNameThenAdapterList) {
    net.host_addrs = {"192.168.1.10", "10.0.0.5"};
    net.adapters = {fake_adapter(7, "192.168.1.10", "255.255.255.0"), fake_adapter(9, "10.0.0.5", "255.0.0.0")};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(queried(), (strings{"192.168.1.10 -> 192.168.1.255", "10.0.0.5 -> 10.255.255.255"}));
    for (const fake_query& q : net.queries) {
        EXPECT_EQ(q.port, 30718);
        EXPECT_EQ(q.bytes, query_bytes);
    }
    const std::string text = console.text();
    EXPECT_TRUE(
        text.starts_with("\nInitialising Winsock...Initialised.\n"
                         "looking for the network connections:\n"
                         "amount of arguments : 1 \n"
                         "first argument : (null) \n"
                         "Host name is: finder-host\n\n"
                         "192.168.1.1010.0.0.5"
                         "\tComboIndex: \t7\n"
                         "\tAdapter Name: \t{adapter-7}\n"
                         "\tAdapter Desc: \tTest Ethernet 7\n"
                         "\tIP Address: \t192.168.1.10\n"
                         "\tIP Mask: \t255.255.255.0\n"
                         "\tComboIndex: \t9\n"))
        << text;
    EXPECT_EQ(net.cleanups, 1);
}

TEST_F(Finder, HostAddressesBeyondTheAdaptersKeepBroadcastZero) {
    net.host_addrs = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "10.0.0.5"};
    net.adapters = {fake_adapter(1, "0.0.0.0", "0.0.0.0"), fake_adapter(2, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({}), 0);
    // Four host addresses at most; the adapter with an address overwrites
    // entry 0. The others keep broadcast address 0.0.0.0: no query, no window.
    EXPECT_EQ(queried(), (strings{"192.168.1.10 -> 192.168.1.255"}));
    const std::string text = console.text();
    EXPECT_NE(text.find("end reception at: 1700000002 \n"
                        "no query from 10.0.0.2: its broadcast address is 0.0.0.0 \n"
                        "no query from 10.0.0.3: its broadcast address is 0.0.0.0 \n"
                        "no query from 10.0.0.4: its broadcast address is 0.0.0.0 \n"),
              std::string::npos)
        << text;
    EXPECT_EQ(net.waits, 1);  // the one window of the adapter's network
    EXPECT_EQ(split_lines(text).back(), "no query from 10.0.0.4: its broadcast address is 0.0.0.0 ");
    EXPECT_EQ(errors.text(), "");
    // The adapter without an address is shown all the same.
    EXPECT_NE(console.text().find("\tComboIndex: \t1\n\tAdapter Name: \t{adapter-1}\n\tAdapter Desc: \tTest Ethernet "
                                  "1\n\tIP Address: \t0.0.0.0\n\tIP Mask: \t0.0.0.0\n"),
              std::string::npos);
}

TEST_F(Finder, ListFileWithNetworksIsTheOnlySource) {
    write_file("nets.txt", "LAN : 10.1.0.1 255.255.0.0\nLAB : 10.2.0.1 255.255.0.0\n");
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({path("nets.txt")}), 0);
    EXPECT_EQ(net.adapter_requests, 0);
    EXPECT_EQ(queried(), (strings{"10.1.0.1 -> 10.1.255.255", "10.2.0.1 -> 10.2.255.255"}));
    // The host name comes after the file has been read.
    const std::string text = console.text();
    EXPECT_LT(text.find("1 bcast address is : 10.2.255.255 \n"), text.find("Host name is: finder-host\n\n"));
    EXPECT_NE(text.find("amount of arguments : 2 \nfirst argument : " + path("nets.txt") + " \n"), std::string::npos);
}

TEST_F(Finder, ListFileWithoutNetworksFallsBackToAdapters) {
    write_file("nets.txt", "no networks in here\n");
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({path("nets.txt")}), 0);
    EXPECT_EQ(net.adapter_requests, 1);
    EXPECT_EQ(queried(), (strings{"192.168.1.10 -> 192.168.1.255"}));
    EXPECT_EQ(console.text().find("Host name is: "), std::string::npos);
    // Searching networks the file did not name is intended, but not unseen.
    EXPECT_EQ(errors.text(), "trawlnet: the network list file \"" + path("nets.txt") +
                                 "\" names no network; the adapter list is searched instead\n");
}

TEST_F(Finder, ListFileInUtf16IsReadAsItsText) {
    // "К : 10.1.0.1 255.255.0.0" in UTF-16 LE, as PowerShell 5's > writes it;
    // 'К' (U+041A) holds the byte 0x1A, which Windows' text mode reads as the end.
    std::string content = "\xFF\xFE\x1A\x04";
    for (const char c : std::string(" : 10.1.0.1 255.255.0.0\r\n")) {
        content += c;
        content += '\0';
    }
    write_file("nets.txt", content);
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({path("nets.txt")}), 0);
    EXPECT_EQ(queried(), (strings{"10.1.0.1 -> 10.1.255.255"}));
    EXPECT_EQ(errors.text(), "");
    EXPECT_NE(console.text().find("\xD0\x9A : 10.1.0.1 255.255.0.0\n \nlocated 2 \n"), std::string::npos);
}

TEST_F(Finder, AdaptersWhoseBroadcastIsTheirOwnAddressAreLeftOut) {
    // A VPN's /32, the upper address of a /31 (its lower address is usable), the LAN.
    net.adapters = {fake_adapter(1, "10.8.0.6", "255.255.255.255"), fake_adapter(2, "10.9.0.1", "255.255.255.254"),
                    fake_adapter(3, "10.9.0.2", "255.255.255.254"), fake_adapter(4, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(queried(), (strings{"10.9.0.2 -> 10.9.0.3", "192.168.1.10 -> 192.168.1.255"}));
    EXPECT_EQ(errors.text(),
              "trawlnet: network 10.8.0.6 (broadcast 10.8.0.6) left out: its broadcast address is its own address\n"
              "trawlnet: network 10.9.0.1 (broadcast 10.9.0.1) left out: its broadcast address is its own address\n");
    EXPECT_NE(console.text().find("network 10.8.0.6 (broadcast 10.8.0.6) left out: its broadcast address is its "
                                  "own address \n\tComboIndex: \t2\n"),
              std::string::npos);
}

TEST_F(Finder, WritesRespondersPerEntryInArrivalOrder) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\nagain : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.3"), reply_from("10.1.0.7")};
    net.replies_to["10.2.255.255"] = {reply_from("10.2.0.9")};
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 0);
    // No header, no de-duplication; the network entered twice is listed twice.
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"),
              as_text_file("10.1.0.7 \n10.1.0.3 \n10.1.0.7 \n10.2.0.9 \n10.1.0.7 \n10.1.0.3 \n10.1.0.7 \n"));
}

TEST_F(Finder, KeepsEveryReplyOfABigWindow) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    std::string expected;
    for (int i = 1; i <= 9; ++i) {
        const std::string device = "10.1.0." + std::to_string(100 + i);
        net.replies_to["10.1.255.255"].push_back(reply_from(device));
        expected += device + " \n";
    }
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 0);
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file(expected));
}

TEST_F(Finder, NoDeviceLeavesAnEmptyDeviceList) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    write_file("found.txt", "old content\n");
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "found.txt"));
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), "");
}

TEST_F(Finder, WithoutDeviceListFileListsOnTheConsole) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    EXPECT_EQ(run({path("nets.txt")}), 0);
    const std::string text = console.text();
    EXPECT_TRUE(text.ends_with(" \n10.1.0.7 \n")) << text;
    EXPECT_NE(text.find("end reception at: 1700000002 \n10.1.0.7 \n"), std::string::npos) << text;
}

TEST_F(Finder, MoreThanFiveAdaptersGetFiveEntries) {
    for (int i = 1; i <= 7; ++i)
        net.adapters.push_back(fake_adapter(i, "10.0." + std::to_string(i) + ".1", "255.255.255.0"));
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(net.queries.size(), 5u);
    EXPECT_EQ(net.queries[4].sent_to, "10.0.5.255");
    const std::string text = console.text();
    EXPECT_NE(text.find("network 10.0.6.1 (broadcast 10.0.6.255) left out: only 5 networks are searched \n"),
              std::string::npos);
    EXPECT_NE(text.find("network 10.0.7.1 (broadcast 10.0.7.255) left out"), std::string::npos);
    EXPECT_EQ(errors.text(),
              "trawlnet: network 10.0.6.1 (broadcast 10.0.6.255) left out: only 5 networks are searched\n"
              "trawlnet: network 10.0.7.1 (broadcast 10.0.7.255) left out: only 5 networks are searched\n");
    // Every adapter is still shown.
    EXPECT_NE(text.find("\tComboIndex: \t7\n"), std::string::npos);
}

TEST_F(Finder, SocketLibraryThatDoesNotStartEndsTheRun) {
    net.startup_result = 10091;
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(console.text(), "\nInitialising Winsock...Failed. Error Code : 10091");
    EXPECT_TRUE(net.queries.empty());
}

// Windows: the IP Helper library that cannot be loaded from the system folder.
// Its line follows the narration, on a line of its own on one console.
TEST_F(Finder, StartupFailureIsSaidAfterTheNarration) {
    net.startup_result = 126;
    net.startup_failure = "cannot load the system library \"C:\\Windows\\system32\\iphlpapi.dll\": not found";
    for (const bool shared : {false, true}) {
        net.errors_share_console = shared;
        const std::size_t console_before = console.text().size();
        const std::size_t errors_before = errors.text().size();
        EXPECT_EQ(run({}), 1);
        EXPECT_EQ(console.text().substr(console_before), "\nInitialising Winsock...Failed. Error Code : 126");
        EXPECT_EQ(errors.text().substr(errors_before),
                  std::string(shared ? "\n" : "") + "trawlnet: " + net.startup_failure + "\n")
            << "shared: " << shared;
    }
    EXPECT_TRUE(net.queries.empty());
}

TEST_F(Finder, MissingListFileEndsTheRunWithoutTouchingTheDeviceList) {
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    EXPECT_EQ(run({path("missing.txt"), path("found.txt")}), 1);
    EXPECT_TRUE(net.queries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "found.txt"));
    const std::string text = console.text();
    EXPECT_TRUE(text.ends_with("first argument : " + path("missing.txt") + " \n")) << text;
    EXPECT_EQ(errors.text(), "trawlnet: cannot open the network list file \"" + path("missing.txt") +
                                 "\": " + std::strerror(ENOENT) + "\n");
}

// Linux opens a directory and fails the first read; Windows fails the open.
TEST_F(Finder, ListFileThatIsADirectoryEndsTheRunWithoutTouchingTheDeviceList) {
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    std::filesystem::create_directory(dir.path / "nets");
    EXPECT_EQ(run({path("nets"), path("found.txt")}), 1);
    EXPECT_TRUE(net.queries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "found.txt"));
    const std::string text = errors.text();
    EXPECT_TRUE(text.starts_with("trawlnet: cannot ")) << text;
    EXPECT_NE(text.find(" the network list file \"" + path("nets") + "\": "), std::string::npos) << text;
#ifndef _WIN32
    EXPECT_TRUE(text.ends_with(std::string("\": ") + std::strerror(EISDIR) + "\n")) << text;
#endif
}

TEST_F(Finder, DeviceListThatCannotBeCreatedGoesToTheConsoleAndFails) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    const std::string target = path("no-such-dir/found.txt");
    EXPECT_EQ(run({path("nets.txt"), target}), 1);
    EXPECT_EQ(net.queries.size(), 1u);
    EXPECT_NE(console.text().find("end reception at: 1700000002 \n10.1.0.7 \n"), std::string::npos);
    EXPECT_EQ(errors.text(), "trawlnet: cannot create the device list file \"" + target +
                                 "\": " + std::strerror(ENOENT) + "; the devices are listed on the console\n");
}

TEST_F(Finder, AdapterListBufferThatCannotBeAllocatedEndsTheRun) {
    write_file("nets.txt", "no networks in here\n");
    net.adapters_result = adapter_result::no_memory;
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 1);
    EXPECT_TRUE(
        console.text().ends_with("no networks in here\n \nError allocating memory needed to call GetAdaptersinfo\n"));
    EXPECT_TRUE(net.queries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "found.txt"));
}

// An adapter list that cannot be read is a failure, said with the
// system's reason: an empty list would pass for a machine without networks
// ("No device found").
TEST_F(Finder, AdapterListThatFailsEndsTheRunWithItsReason) {
    net.adapters_result = adapter_result::failed;
    net.adapters_error = 97;
    EXPECT_EQ(run({}), 1);
    EXPECT_TRUE(net.queries.empty());
    EXPECT_EQ(errors.text(), "trawlnet: cannot read the adapter list: socket error 97\n");
    // The same as the fallback of a list that names no network.
    fake_system second;
    second.adapters_result = adapter_result::no_memory;
    write_file("notes.txt", "no network here\n");
    EXPECT_EQ(run_finder({"trawlnet", path("notes.txt")}, second), 1);
    EXPECT_TRUE(second.queries.empty());
    EXPECT_EQ(second.errors_out.text(), "trawlnet: the network list file \"" + path("notes.txt") +
                                            "\" names no network; the adapter list is searched instead\n"
                                            "trawlnet: cannot read the adapter list: " +
                                            std::strerror(ENOMEM) + "\n");
}

TEST_F(Finder, HostNameFailuresDoNotStopTheRun) {
    net.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    net.host_name_ok = false;
    EXPECT_EQ(run({}), 0);
    EXPECT_EQ(console.text().find("Host name is:"), std::string::npos);
    EXPECT_EQ(net.queries.size(), 1u);

    fake_system second;
    second.lookup_ok = false;
    second.adapters = net.adapters;
    EXPECT_EQ(run_finder({"trawlnet"}, second), 0);
    EXPECT_NE(second.console_out.text().find("Host name is: finder-host\n\n\tComboIndex: \t1\n"), std::string::npos);
    EXPECT_EQ(second.queries.size(), 1u);
}

TEST_F(Finder, SocketThatCannotBeMadeEndsTheRun) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
    net.socket_fails = true;
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 1);
    EXPECT_TRUE(console.text().ends_with("Host name is: finder-host\n\nsocket() failed with error code : 10065"));
    // The reason is on standard error too, as for every failure of a run.
    EXPECT_EQ(errors.text(),
              "trawlnet: cannot make a socket for the query to 10.1.255.255 (socket): socket error 10065 "
              "(error 10065); the run ends\n");
}

// The other networks are still searched; the run ends with status 2.
TEST_F(Finder, FailedSendSkipsOnlyThatNetwork) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
    net.send_fails = true;
    EXPECT_EQ(run({path("nets.txt")}), 2);
    const std::string text = console.text();
    const std::string failed = "sendto() failed with error code : 10065";
    const std::size_t first = text.find(failed);
    ASSERT_NE(first, std::string::npos);
    EXPECT_NE(text.find(failed, first + failed.size()), std::string::npos);
    EXPECT_EQ(text.find("start reception"), std::string::npos);
    EXPECT_EQ(net.open_sockets, 0);
    EXPECT_EQ(errors.text(),
              "trawlnet: cannot send the query to 10.1.255.255 (sendto): socket error 10065 (error 10065); the "
              "network is not searched\n"
              "trawlnet: cannot send the query to 10.2.255.255 (sendto): socket error 10065 (error 10065); the "
              "network is not searched\n");
}

TEST_F(Finder, ReplyThatCannotBeReadEndsTheRun) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    net.receive_fails = true;
    EXPECT_EQ(run({path("nets.txt")}), 1);
    EXPECT_TRUE(console.text().ends_with("start reception: 1700000000 \nrecvfrom() failed with error code : 10065"));
    EXPECT_EQ(net.queries.size(), 1u);
    EXPECT_EQ(errors.text(),
              "trawlnet: cannot read a reply to the query to 10.1.255.255 (recvfrom): socket error 10065 "
              "(error 10065); the run ends\n");
}

// Each exchange's devices are flushed as one batch; a batch the file does not
// take goes to the console, and so does every later one.
TEST_F(Finder, DeviceListThatStopsTakingWritesGoesOnOnTheConsole) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\nc : 10.3.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.8")};
    net.replies_to["10.2.255.255"] = {reply_from("10.2.0.9")};
    net.replies_to["10.3.255.255"] = {reply_from("10.3.0.4")};
    struct failure_case {
        int after_queries;
        std::string in_file;
        std::string on_console;
    };
    const failure_case cases[] = {
        {0, "", "10.1.0.7 \n10.1.0.8 \n10.2.0.9 \n10.3.0.4 \n"},
        {1, "10.1.0.7 \n10.1.0.8 \n", "10.2.0.9 \n10.3.0.4 \n"},
        {2, "10.1.0.7 \n10.1.0.8 \n10.2.0.9 \n", "10.3.0.4 \n"},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.after_queries);
        fake_system sys;
        sys.replies_to = net.replies_to;
        sys.failing_file = path("found.txt");
        sys.failing_after_queries = c.after_queries;
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), path("found.txt")}, sys), 1);
        EXPECT_EQ(sys.queries.size(), 3u);
        EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file(c.in_file));
        // The devices come after each window's end line.
        std::string listed;
        bool listing = false;
        for (const std::string& line : split_lines(sys.console_out.text())) {
            if (line.starts_with("start reception: ")) listing = false;
            if (listing) listed += line + "\n";
            if (line.starts_with("end reception at: ")) listing = true;
        }
        EXPECT_EQ(listed, c.on_console);
        const std::string errors_text = sys.errors_out.text();
        EXPECT_TRUE(
            errors_text.starts_with("trawlnet: cannot write the device list file \"" + path("found.txt") + "\": "))
            << errors_text;
        EXPECT_TRUE(errors_text.ends_with("; the devices are listed on the console\n")) << errors_text;
        EXPECT_EQ(std::count(errors_text.begin(), errors_text.end(), '\n'), 1) << errors_text;
#ifndef _WIN32
        EXPECT_NE(errors_text.find(std::strerror(EBADF)), std::string::npos) << errors_text;
#endif
    }
}

// Every device reached the file, but closing it failed: reported, status 1.
TEST_F(Finder, DeviceListThatFailsToCloseEndsWithStatus1) {
    if (!fake_system::can_fail_streams) GTEST_SKIP() << "the stand-in cannot fail a close here (no fopencookie)";
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    net.close_failing_file = path("found.txt");
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 1);
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file("10.1.0.7 \n"));
    EXPECT_EQ(errors.text(), "trawlnet: cannot write the device list file \"" + path("found.txt") +
                                 "\": " + std::strerror(EIO) + "\n");
}

// A console that fails during the narration and takes writes again by the
// time the devices are listed: the narration's failure does not count
// against the devices, and the run is complete.
TEST_F(Finder, ConsoleThatRecoversBeforeTheDevicesListsThemWithStatus0) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    if (!net.make_console_fail_until_query(1))
        GTEST_SKIP() << "the stand-in cannot fail a console here (no fopencookie)";
    EXPECT_EQ(run({path("nets.txt")}), 0);
    EXPECT_TRUE(console.text().ends_with("end reception at: 1700000002 \n10.1.0.7 \n")) << console.text();
    EXPECT_EQ(console.text().find("Initialising"), std::string::npos) << "the narration before the query was written";
    EXPECT_EQ(errors.text(), "");
}

// A console that takes no writes (a closed pipe) loses the narration only.
TEST_F(Finder, BrokenConsoleDoesNotTouchTheDeviceList) {
    two_networks_and_a_broken_console();
    ASSERT_NE(broken_console, nullptr);
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 0);
    EXPECT_EQ(net.sigpipe_requests, 1);
    EXPECT_EQ(net.queries.size(), 2u);
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file("10.1.0.7 \n10.2.0.9 \n"));
    EXPECT_EQ(errors.text(), "");
}

TEST_F(Finder, DevicesMeantForABrokenConsoleFailTheRunWithOneMessage) {
    two_networks_and_a_broken_console();
    ASSERT_NE(broken_console, nullptr);
    EXPECT_EQ(run({path("nets.txt")}), 1);
    EXPECT_EQ(net.queries.size(), 2u);
    const std::string text = errors.text();
    EXPECT_TRUE(text.starts_with("trawlnet: cannot list the devices on the console: ")) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
#ifndef _WIN32
    EXPECT_EQ(text, std::string("trawlnet: cannot list the devices on the console: ") + std::strerror(EBADF) + "\n");
#endif
}

TEST_F(Finder, SignalSetupThatFailsIsReportedAndTheRunGoesOn) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    net.sigpipe_error = EINVAL;
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 0);
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file("10.1.0.7 \n"));
    EXPECT_EQ(errors.text(), std::string("trawlnet: cannot ignore the signal SIGPIPE: ") + std::strerror(EINVAL) +
                                 "; a closed console may end the run\n");
}

// The run ends, but what the failed exchange took before is listed.
TEST_F(Finder, ReplyThatCannotBeReadKeepsTheDevicesTakenBefore) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.8"), reply_from("10.1.0.9")};
    net.receive_fails = true;
    net.receives_before_failure = 2;
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), 1);
    EXPECT_EQ(net.queries.size(), 1u);
    EXPECT_TRUE(console.text().ends_with("recvfrom() failed with error code : 10065"));
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file("10.1.0.7 \n10.1.0.8 \n"));
}

// A wait or a peek that fails for good ends the run as a failed read does:
// what was taken before it is listed, no later network is searched, status 1.
TEST_F(Finder, WaitOrPeekThatFailsForGoodEndsTheRunWithTheDevicesTakenBefore) {
    const struct {
        const char* what;
        bool wait;
        const char* errors;
    } cases[] = {
        {"the wait", true, "wait for a reply to the query to 10.1.255.255 ("},
        {"the peek", false, "read a reply to the query to 10.1.255.255 (recvfrom"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
        fake_system sys;
        sys.replies_to["10.1.255.255"] = {reply_from("10.1.0.7"), reply_from("10.1.0.8")};
        (c.wait ? sys.wait_answers : sys.peek_answers) = {fake_answer{}, fake_answer{EBADF, socket_system::posix}};
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), path("found.txt")}, sys), 1);
        EXPECT_EQ(sys.queries.size(), 1u);
        EXPECT_EQ(read_whole_file(dir.path / "found.txt"), as_text_file("10.1.0.7 \n"));
        const std::string call = c.wait ? std::string(wait_call_name) + ")" : ")";
        EXPECT_EQ(sys.errors_out.text(), "trawlnet: cannot " + std::string(c.errors) + call + ": socket error " +
                                             std::to_string(EBADF) + " (error " + std::to_string(EBADF) +
                                             "); the run ends\n");
    }
}

// A device that answers from where it cannot be reached is not listed; when
// no network of the run has it as a host, the run ends with status 2, for
// the adapters' networks as for the list's. A device that answers on a
// network it is not a host of, but is one of another network searched, is
// listed there and leaves the status as it is.
TEST_F(Finder, ADeviceNoNetworkSearchedReachesEndsTheRunWithStatus2) {
    const struct {
        const char* what;
        const char* source;  // of the reply to the first network's query
        const char* found;
        int status;
        bool adapters;  // without arguments: the adapter list's networks
        bool said;      // on standard error
        // How the other network's query did not leave by it: "bind" (its
        // address refused), "link" (its adapter without a link), "send".
        const char* other_not_sent = "";
    } cases[] = {
        {"a host of the other network", "10.2.0.9", "10.2.0.9 \n", 0, false, true},
        {"an address no network searched holds", "10.9.9.9", "10.2.0.9 \n", 2, false, true},
        {"the network's own address", "10.1.0.0", "10.2.0.9 \n", 2, false, true},
        {"the other network's broadcast address", "10.2.255.255", "10.2.0.9 \n", 2, false, true},
        {"an adapter's network, from outside", "10.9.9.9", "", 2, true, true},
        {"an adapter's network, from its broadcast address", "10.1.255.255", "", 2, true, true},
        {"an adapter's network, from a host", "10.1.3.4", "10.1.3.4 \n", 0, true, false},
        {"a host of the other network, its address refused", "10.2.0.9", "", 2, false, true, "bind"},
        {"a host of the other network, its adapter without a link", "10.2.0.9", "", 2, false, true, "link"},
        {"a host of the other network, its send failed", "10.2.0.9", "", 2, false, true, "send"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
        fake_system sys;
        sys.adapters = {fake_adapter(1, "10.1.0.1", "255.255.0.0")};
        sys.replies_to["10.1.255.255"] = {reply_from(c.source)};
        sys.replies_to["10.2.255.255"] = {reply_from("10.2.0.9")};
        if (std::string(c.other_not_sent) == "bind") sys.foreign_addresses = {"10.2.0.1"};
        if (std::string(c.other_not_sent) == "link") sys.no_link_addresses = {"10.2.0.1"};
        if (std::string(c.other_not_sent) == "send") sys.unreachable = {"10.2.255.255"};
        std::vector<std::string> args = {"trawlnet"};
        if (!c.adapters) args.push_back(path("nets.txt"));
        if (!c.adapters) args.push_back(path("found.txt"));
        EXPECT_EQ(run_finder(args, sys), c.status);
        const std::string found =
            c.adapters ? console_devices(sys.console_out.text()) : read_whole_file(dir.path / "found.txt");
        EXPECT_EQ(found, c.adapters ? c.found : as_text_file(c.found));
        const bool said =
            sys.errors_out.text().find(std::string("trawlnet: the reply from ") + c.source +
                                       " on network 10.1.0.1 (mask 255.255.0.0) is not listed: ") != std::string::npos;
        EXPECT_EQ(said, c.said) << sys.errors_out.text();
    }
    // A failure of the run outweighs it: status 1.
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.9.9.9")};
    EXPECT_EQ(run({path("nets.txt"), (dir.path / "no-such-folder" / "found.txt").string()}), 1);
}

// A disk that fills in mid-line leaves the device list with its whole lines
// only: what a failed write left of an address is cut off, so that no
// procedure reads "10.2.0" for a device.
TEST_F(Finder, DeviceListThatFillsInMidLineKeepsOnlyWholeLines) {
    if (!fake_system::can_fail_streams) GTEST_SKIP() << "needs glibc's fopencookie";
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\nb : 10.2.0.1 255.255.0.0\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    net.replies_to["10.2.255.255"] = {reply_from("10.2.0.9"), reply_from("10.2.0.10")};
    const struct {
        long room;
        std::string in_file;
        std::string on_console;
    } cases[] = {
        {4, "", "10.1.0.7 \n10.2.0.9 \n10.2.0.10 \n"},
        {10, "10.1.0.7 \n", "10.2.0.9 \n10.2.0.10 \n"},
        {16, "10.1.0.7 \n", "10.2.0.9 \n10.2.0.10 \n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.room);
        fake_system sys;
        sys.replies_to = net.replies_to;
        sys.full_disk_file = path("found.txt");
        sys.full_disk_room = c.room;
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), path("found.txt")}, sys), 1);
        EXPECT_EQ(read_whole_file(dir.path / "found.txt"), c.in_file);
        EXPECT_EQ(console_devices(sys.console_out.text()), c.on_console);
        EXPECT_EQ(sys.errors_out.text(), "trawlnet: cannot write the device list file \"" + path("found.txt") + "\": " +
                                             std::strerror(ENOSPC) + "; the devices are listed on the console\n");
    }
}

// No file of a run destroys another: a device list file that is standard
// output's or standard error's own file is not created (the devices go to
// the console, status 1); a network list file that is one of them was
// emptied by the shell before the run: nothing is read or sent.
TEST_F(Finder, FilesThatAreTheOutputStreamsAreRefused) {
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    write_file("out.txt", "narration so far\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    for (const char* stream : {"standard output", "standard error"}) {
        SCOPED_TRACE(stream);
        fake_system sys;
        sys.replies_to = net.replies_to;
        sys.stream_files[path("out.txt")] = stream;
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), path("out.txt")}, sys), 1);
        EXPECT_EQ(read_whole_file(dir.path / "out.txt"), "narration so far\n");
        EXPECT_EQ(console_devices(sys.console_out.text()), "10.1.0.7 \n");
        EXPECT_EQ(sys.errors_out.text(), "trawlnet: cannot create the device list file \"" + path("out.txt") +
                                             "\": it is the file " + stream +
                                             " writes to; the devices are listed on the console\n");

        fake_system emptied;
        emptied.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
        emptied.stream_files[path("nets.txt")] = stream;
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), path("found.txt")}, emptied), 1);
        EXPECT_TRUE(emptied.queries.empty());
        EXPECT_EQ(emptied.adapter_requests, 0);
        EXPECT_FALSE(std::filesystem::exists(dir.path / "found.txt"));
        EXPECT_EQ(emptied.console_out.text().find("a : 10.1.0.1"), std::string::npos);
        EXPECT_EQ(emptied.errors_out.text(), "trawlnet: cannot read the network list file \"" + path("nets.txt") +
                                                 "\": it is the file " + stream + " writes to\n");
    }
}

// A source that never ends (/dev/zero, a pipe that keeps writing) ends the
// run: a list file is read up to 1 MiB and refused beyond, as a list read
// only in part.
TEST_F(Finder, ListFileBeyondItsBoundIsRefused) {
    const std::string within(1048576 - 27, 'x');
    write_file("big.txt", within + "\na : 10.1.0.1 255.255.0.0\n\n");  // 1048576 bytes: read whole
    EXPECT_EQ(run({path("big.txt")}), 0);
    EXPECT_EQ(net.queries.size(), 1u);
    fake_system sys;
    sys.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
    write_file("big.txt", "a : 10.1.0.1 255.255.0.0\n" + within + "\n\n\n");  // one byte more
    EXPECT_EQ(run_finder({"trawlnet", path("big.txt"), path("found.txt")}, sys), 1);
    EXPECT_TRUE(sys.queries.empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path / "found.txt"));
    EXPECT_EQ(sys.errors_out.text(), "trawlnet: cannot read the network list file \"" + path("big.txt") +
                                         "\": it holds more than 1048576 bytes of text\n");
    // The bound counts the text: a UTF-16 file of 800 kB whose text in UTF-8
    // is 1.2 MB (U+20AC, two bytes in UTF-16, three in UTF-8).
    std::string utf16 = "\xff\xfe";
    for (int i = 0; i < 400000; ++i)
        utf16 += "\xac\x20";
    write_file("wide.txt", utf16);
    fake_system wide;
    EXPECT_EQ(run_finder({"trawlnet", path("wide.txt")}, wide), 1);
    EXPECT_TRUE(wide.queries.empty());
    EXPECT_EQ(wide.errors_out.text(), "trawlnet: cannot read the network list file \"" + path("wide.txt") +
                                          "\": it holds more than 1048576 bytes of text\n");
}

// A list whose networks can none be searched sends nothing, and asks
// nothing of the name service either (the host-name lookup may go to DNS).
TEST_F(Finder, ListWithNothingToSearchLooksUpNoHostName) {
    write_file("nets.txt", "x : router 255.255.255.0\n# lab : 10.1.0.1 255.255.0.0\n");
    EXPECT_EQ(run({path("nets.txt")}), 2);
    EXPECT_TRUE(net.queries.empty());
    EXPECT_EQ(console.text().find("Host name is:"), std::string::npos) << console.text();
    write_file("nets.txt", "x : router 255.255.255.0\nlab : 10.1.0.1 255.255.0.0\n");
    EXPECT_EQ(run({path("nets.txt")}), 2);
    EXPECT_NE(console.text().find("Host name is:"), std::string::npos);
}

// A path is quoted as given, but a byte that could act on a terminal (ESC,
// BEL, a C1 control, a byte that is not UTF-8) is shown as \xNN.
TEST_F(Finder, PathsInMessagesCannotActOnATerminal) {
    // No such file (Windows allows no such name either): the message quotes it.
    const std::string name = "n\x1b]0;owned\x07\xc2\x9b\xff-B\xc3\xbcro\\x.txt";
    EXPECT_EQ(run({name}), 1);
    const std::string shown = "n\\x1b]0;owned\\x07\\xc2\\x9b\\xff-B\xc3\xbcro\\x.txt";
    EXPECT_TRUE(errors.text().starts_with("trawlnet: cannot open the network list file \"" + shown + "\": "))
        << errors.text();
    EXPECT_EQ(errors.text().find('\x1b'), std::string::npos);
    EXPECT_EQ(errors.text().find('\x07'), std::string::npos);
    // The narration names it the same way.
    EXPECT_NE(console.text().find("first argument : " + shown + " \n"), std::string::npos) << console.text();
    EXPECT_EQ(console.text().find('\x1b'), std::string::npos);
#ifndef _WIN32
    // The list's own lines name it the same way (Windows allows no such name).
    write_file("nets\x1b[2J.txt", "x : router 255.255.255.0\n");
    fake_system sys;
    run_finder({"trawlnet", path("nets\x1b[2J.txt")}, sys);
    EXPECT_NE(sys.errors_out.text().find("line 1 of the network list file \"" + path("nets\\x1b[2J.txt") + "\""),
              std::string::npos)
        << sys.errors_out.text();
#endif
}

// What the system says of its adapters is outside text too: an interface
// named with ESC, BEL and CR (Linux allows it), a description that holds a
// control sequence, an address text that is none are shown escaped in every
// narration line, as reply text is, and cannot act on the terminal.
TEST_F(Finder, AdapterTextsCannotActOnATerminal) {
    adapter_info a = fake_adapter(4, "10.1.0.1", "255.255.0.0");
    a.name = "ev\x1b]0;owned\x07il\r";
    a.description = "Fast \x1b[2JEthernet \xc3\xa9";
    a.ip_mask = "255.255.0.0\x1b[8m";
    net.adapters = {a, fake_adapter(5, "10.2.0.1\x07", "255.255.0.0")};
    run({});
    const std::string text = console.text();
    EXPECT_NE(text.find("\tComboIndex: \t4\n"
                        "\tAdapter Name: \tev\\x1b]0;owned\\x07il\\x0d\n"
                        "\tAdapter Desc: \tFast \\x1b[2JEthernet \\xc3\\xa9\n"
                        "\tIP Address: \t10.1.0.1\n"
                        "\tIP Mask: \t255.255.0.0\\x1b[8m\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\tIP Address: \t10.2.0.1\\x07\n"), std::string::npos) << text;
    for (const char control : {'\x1b', '\x07', '\r'}) {
        EXPECT_EQ(text.find(control), std::string::npos) << static_cast<int>(control);
        EXPECT_EQ(errors.text().find(control), std::string::npos) << static_cast<int>(control);
    }
}

// Whether the adapters are searched is the list's to decide: a file that
// names networks, or holds lines that look like one, searches only those,
// also when none of them can be searched (left out, no address, a typo);
// only a file that names none falls back to the adapters. Each line not
// searched is said once, then the whole file's verdict, and the run ends
// with status 2: a script can tell that the list was not searched as named.
struct source_case {
    const char* what;
    std::string content;
    strings queried;
    std::vector<std::string> line_reasons;  // per line not searched: "N: REASON"
    const char* verdict;                    // the file's line, "" for none
    int status;
};

constexpr const char* falls_back = "names no network; the adapter list is searched instead";
constexpr const char* searches_nothing = "names no network that can be searched; no network is searched";
constexpr const char* not_in_form = "not in the form LABEL : ADDRESS MASK";

const source_case source_cases[] = {
    {"a usable line", "LAN : 10.1.0.1 255.255.0.0\n", {"10.1.0.1 -> 10.1.255.255"}, {}, "", 0},
    {"only headers and blank lines",
     "networks of the lab\n\nrouter list, version 2\n",
     {"192.168.1.10 -> 192.168.1.255"},
     {},
     falls_back,
     0},
    {"only a typo of the separator",
     "LAN: 10.1.0.1 255.255.0.0\n",
     {},
     {std::string("1: ") + not_in_form},
     searches_nothing,
     2},
    {"a typo of the separator beside a usable line",
     "LAN 2: 10.3.0.1 255.255.0.0\nLAN : 10.1.0.1 255.255.0.0\n",
     {"10.1.0.1 -> 10.1.255.255"},
     {std::string("1: ") + not_in_form},
     "",
     2},
    {"only a line without a mask",
     "LAN 2 : 10.1.0.1\n",
     {},
     {"1: no mask (255.x.x.x) after the address"},
     searches_nothing,
     2},
    // A note holds no address: the file names nothing, but the note is said.
    {"only a note with the separator",
     "Gateway : router\n",
     {"192.168.1.10 -> 192.168.1.255"},
     {"1: no mask (255.x.x.x) after the address"},
     falls_back,
     2},
    {"a line without a mask and a usable one",
     "LAN 2 : 10.3.0.1\nLAN : 10.1.0.1 255.255.0.0\n",
     {"10.1.0.1 -> 10.1.255.255"},
     {"1: no mask (255.x.x.x) after the address"},
     "",
     2},
    {"only a /32",
     "vpn : 10.1.0.1 255.255.255.255\n",
     {},
     {"1: its broadcast address is its own address"},
     searches_nothing,
     2},
    {"only the upper address of a /31",
     "p2p : 10.1.0.1 255.255.255.254\n",
     {},
     {"1: its broadcast address is its own address"},
     searches_nothing,
     2},
    {"only a mask that is not a mask",
     "x : 10.1.0.1 255.255.255.O\n",
     {},
     {"1: its mask \"255.255.255.O\" is not a mask"},
     searches_nothing,
     2},
    {"only an address that is not an address",
     "x : router 255.255.255.0\n",
     {},
     {"1: its address \"router\" is not an address"},
     searches_nothing,
     2},
    {"a /32 and an address that is not one",
     "x : router 255.255.255.0\nvpn : 10.1.0.1 255.255.255.255\n",
     {},
     {"1: its address \"router\" is not an address", "2: its broadcast address is its own address"},
     searches_nothing,
     2},
};

TEST_F(Finder, TheListDecidesWhetherTheAdaptersAreSearched) {
    for (const source_case& c : source_cases) {
        SCOPED_TRACE(c.what);
        write_file("nets.txt", c.content);
        fake_system sys;
        sys.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt")}, sys), c.status);
        strings sent;
        for (const fake_query& q : sys.queries)
            sent.push_back(q.bound_to + " -> " + q.sent_to);
        EXPECT_EQ(sent, c.queried);
        EXPECT_EQ(sys.adapter_requests, std::string(c.verdict) == falls_back ? 1 : 0);
        const strings lines = split_lines(sys.errors_out.text());
        if (lines.size() != c.line_reasons.size() + (*c.verdict != '\0' ? 1 : 0)) {
            ADD_FAILURE() << "standard error:\n" << sys.errors_out.text();
            continue;
        }
        const std::string file = "the network list file \"" + path("nets.txt") + "\"";
        for (std::size_t i = 0; i < c.line_reasons.size(); ++i) {
            const std::string& reason = c.line_reasons[i];
            const std::size_t colon = reason.find(':');
            EXPECT_TRUE(lines[i].starts_with("trawlnet: line " + reason.substr(0, colon) + " of " + file +
                                             " is not searched:" + reason.substr(colon + 1) + ": \""))
                << lines[i];
        }
        if (*c.verdict != '\0') {
            EXPECT_EQ(lines.back(), "trawlnet: " + file + " " + c.verdict);
        }
    }
}

// A pipe, a FIFO or /dev/stdin cannot be rewound: the list is read from its
// first byte all the same, whatever its encoding.
std::string utf16_le(const std::string& ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

TEST_F(Finder, ListFileFromAPipeIsReadFromItsFirstByte) {
    const std::string lines = "A : 10.1.0.1 255.255.0.0\r\nLAB : 10.2.0.1 255.255.0.0\r\n";
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"bytes", lines},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + lines},
        {"UTF-16 LE", utf16_le(lines)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fake_system sys;
        sys.pipe_files["/dev/stdin"] = c.content;
        EXPECT_EQ(run_finder({"trawlnet", "/dev/stdin"}, sys), 0);
        strings sent;
        for (const fake_query& q : sys.queries)
            sent.push_back(q.bound_to + " -> " + q.sent_to);
        EXPECT_EQ(sent, (strings{"10.1.0.1 -> 10.1.255.255", "10.2.0.1 -> 10.2.255.255"}));
        EXPECT_EQ(sys.adapter_requests, 0);
        EXPECT_EQ(sys.errors_out.text(), "");
        EXPECT_NE(sys.console_out.text().find("A : 10.1.0.1 255.255.0.0\n \nlocated 1 \n"), std::string::npos);
    }
}

// Every list file is read as bytes, on every system: Windows' text mode (the
// stand-in plays it) would end the file at a byte 0x1A, a stray Ctrl+Z in
// an ANSI or UTF-8 file or part of a UTF-16 character.
TEST_F(Finder, ListFileIsReadInBinaryModeOnEverySystem) {
    const struct {
        const char* what;
        std::string content;
    } cases[] = {
        {"ANSI, Ctrl+Z in a note", "Ctrl+Z \x1A here\r\nA : 10.1.0.1 255.255.0.0\r\nLAB : 10.2.0.1 255.255.0.0\r\n"},
        {"UTF-8, Ctrl+Z in a label", "A\x1A : 10.1.0.1 255.255.0.0\r\nLAB : 10.2.0.1 255.255.0.0\r\n"},
        {"UTF-16 LE, a character with byte 0x1A",
         "\xFF\xFE\x1A\x04" + utf16_le(" : 10.1.0.1 255.255.0.0\r\nLAB : 10.2.0.1 255.255.0.0\r\n").substr(2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        write_file("nets.txt", c.content);
        fake_system sys;
        sys.windows_text_mode = true;
        sys.adapters = {fake_adapter(1, "192.168.1.10", "255.255.255.0")};
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt")}, sys), 0);
        strings sent;
        for (const fake_query& q : sys.queries)
            sent.push_back(q.bound_to + " -> " + q.sent_to);
        EXPECT_EQ(sent, (strings{"10.1.0.1 -> 10.1.255.255", "10.2.0.1 -> 10.2.255.255"}));
        EXPECT_EQ(sys.errors_out.text(), "");
        EXPECT_EQ(sys.console_out.text().find('\r'), std::string::npos);
    }
}

// The device list file is never the network list file, by whatever name
// it is given: the list stays as it was, the devices go to the console and
// the run ends with status 1, as when the device list cannot be created.
TEST_F(Finder, DeviceListThatIsTheNetworkListIsNotCreated) {
    const std::string list = "a : 10.1.0.1 255.255.0.0\n";
    std::filesystem::create_directory(dir.path / "sub");
    write_file("nets.txt", list);
    write_file("other.txt", "old content\n");
    std::error_code no_links;
    std::filesystem::create_hard_link(dir.path / "nets.txt", dir.path / "hard.txt", no_links);
    const bool hard_link = !no_links;
    std::filesystem::create_symlink(dir.path / "nets.txt", dir.path / "soft.txt", no_links);
    const bool soft_link = !no_links;
    const struct {
        const char* what;
        std::string device_list;
        bool same;
        bool possible;
    } cases[] = {
        {"the same path", path("nets.txt"), true, true},
        {"through a folder and back", (dir.path / "sub" / ".." / "nets.txt").string(), true, true},
        {"through ./", (dir.path / "." / "nets.txt").string(), true, true},
        {"a hard link", path("hard.txt"), true, hard_link},
        {"a symbolic link", path("soft.txt"), true, soft_link},
        {"another file", path("other.txt"), false, true},
        {"a new file", path("new.txt"), false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.possible) {
            std::printf("SKIPPED: %s: no such link can be made here\n", c.what);
            continue;
        }
        write_file("nets.txt", list);  // the same file: a hard link stays one
        fake_system sys;
        sys.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt"), c.device_list}, sys), c.same ? 1 : 0);
        EXPECT_EQ(read_whole_file(dir.path / "nets.txt"), list);
        EXPECT_EQ(sys.queries.size(), 1u);
        if (c.same) {
            EXPECT_EQ(sys.errors_out.text(), "trawlnet: cannot create the device list file \"" + c.device_list +
                                                 "\": it is the network list file\n");
            EXPECT_TRUE(sys.console_out.text().ends_with("end reception at: 1700000002 \n10.1.0.7 \n"));
        } else {
            EXPECT_EQ(sys.errors_out.text(), "");
            EXPECT_EQ(read_whole_file(c.device_list), as_text_file("10.1.0.7 \n"));
        }
    }
}

// With the narration and the error stream in one file (> out.txt 2>&1), each
// message comes after the narration written before it; when both show on one
// terminal, a message after narration that left the cursor in mid-line (a
// failed send) starts on a line of its own. The narration is the same either way.
TEST_F(Finder, MessagesFollowTheNarrationWrittenBeforeThem) {
    write_file("nets.txt", "LAN 2 : 10.3.0.1\nLAN : 10.1.0.1 255.255.0.0\n");
    const std::string skipped = "trawlnet: line 1 of the network list file \"" + path("nets.txt") +
                                "\" is not searched: no mask (255.x.x.x) after the address: \"LAN 2 : 10.3.0.1\"\n";
    const std::string send_failed =
        "trawlnet: cannot send the query to 10.1.255.255 (sendto): socket error 10065 (error 10065); the network "
        "is not searched\n";
    const struct {
        bool one_terminal;
        std::string after_send;
    } cases[] = {{false, ""}, {true, "\n"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.one_terminal);
        fake_system sys;
        sys.send_fails = true;
        sys.errors_into_console = true;
        sys.errors_share_console = c.one_terminal;
        EXPECT_EQ(run_finder({"trawlnet", path("nets.txt")}, sys), 2);
        const std::string text = sys.console_out.text();
        EXPECT_NE(text.find("LAN 2 : 10.3.0.1\n \nlocated 5 \n 10.3.0.1\n \n"
                            "no mask (255.x.x.x) after the address: line skipped \n" +
                            skipped + "LAN : 10.1.0.1 255.255.0.0\n \n"),
                  std::string::npos)
            << text;
        EXPECT_TRUE(text.ends_with("Host name is: finder-host\n\nsendto() failed with error code : 10065" +
                                   c.after_send + send_failed))
            << text;
    }
}

// Each entry whose local address is not this machine's is said once and
// gets no query, by no other route either: status 2.
TEST_F(Finder, EachLocalAddressThatIsNotThisMachinesIsSaid) {
    write_file("nets.txt", "a : 10.1.0.9 255.255.0.0\nb : 10.2.0.1 255.255.0.0\nc : 10.3.0.9 255.255.0.0\n");
    net.foreign_addresses = {"10.1.0.9", "10.3.0.9"};
    net.error_code = 99;
    EXPECT_EQ(run({path("nets.txt")}), 2);
    EXPECT_EQ(queried(), (strings{"10.2.0.1 -> 10.2.255.255"}));
    EXPECT_EQ(errors.text(),
              "trawlnet: cannot send the query to 10.1.255.255 from 10.1.0.9 (bind): socket error 99 (error 99); the "
              "network is not searched\n"
              "trawlnet: cannot send the query to 10.3.255.255 from 10.3.0.9 (bind): socket error 99 (error 99); the "
              "network is not searched\n");
}

// On Windows an existing device list file that is hidden or system is
// replaced like any other and keeps those attributes; a read-only one still
// fails with its message. The stand-in answers as Windows does.
struct replace_case {
    const char* name;
    unsigned long existing;
    unsigned long after;
    bool replaced;
};

void PrintTo(const replace_case& c, std::ostream* out) { *out << c.name; }

class DeviceListOnWindows : public Finder, public testing::WithParamInterface<replace_case> {};

TEST_P(DeviceListOnWindows, HiddenAndSystemFilesAreReplaced) {
    const replace_case& c = GetParam();
    write_file("nets.txt", "a : 10.1.0.1 255.255.0.0\n");
    write_file("found.txt", "old content\n");
    net.replies_to["10.1.255.255"] = {reply_from("10.1.0.7")};
    net.windows_attributes[path("found.txt")] = c.existing;
    EXPECT_EQ(run({path("nets.txt"), path("found.txt")}), c.replaced ? 0 : 1);
    EXPECT_EQ(net.windows_attributes[path("found.txt")], c.after);
    EXPECT_EQ(read_whole_file(dir.path / "found.txt"), c.replaced ? as_text_file("10.1.0.7 \n") : "old content\n");
    EXPECT_EQ(errors.text(), c.replaced
                                 ? ""
                                 : "trawlnet: cannot create the device list file \"" + path("found.txt") +
                                       "\": " + std::strerror(EACCES) + "; the devices are listed on the console\n");
}

using namespace file_attribute;
INSTANTIATE_TEST_SUITE_P(Attributes, DeviceListOnWindows,
                         testing::Values(replace_case{"Plain", archive, archive, true},
                                         replace_case{"Hidden", hidden | archive, hidden | archive, true},
                                         replace_case{"System", system, system | archive, true},
                                         replace_case{"HiddenSystem", hidden | system, hidden | system | archive, true},
                                         replace_case{"ReadOnly", read_only, read_only, false},
                                         replace_case{"HiddenReadOnly", hidden | read_only, hidden | read_only, false}),
                         [](const testing::TestParamInfo<replace_case>& param) { return param.param.name; });

}  // namespace
}  // namespace trawlnet
