// The running system's implementation where it is more than a pass-through:
// file names in UTF-8, error texts, the clocks, the count of dropped datagrams,
// and how a system library is loaded from the system folder only.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include "platform/system.h"
#include "platform/system_library.h"
#include "test_files.h"

namespace trawlnet {
namespace {

// A name that no Western (or any single) code page holds.
const std::string unicode_name = "\xC5\x81ukasz-\xE6\x97\xA5\xE6\x9C\xAC.txt";  // Łukasz-日本.txt in UTF-8

TEST(System, OpensFilesByUtf8Name) {
    scratch_dir dir;
    system_api& sys = running_system();
    // The folder's name is plain ASCII; the file's is UTF-8, as the finder's paths are.
    const std::string utf8_path = dir.path.string() + "/" + unicode_name;
    std::FILE* out = sys.open_file(utf8_path, "w");
    ASSERT_NE(out, nullptr) << std::strerror(errno);
    std::fputs("198.51.100.10 \n", out);
    ASSERT_EQ(std::fclose(out), 0);
    const auto on_disk = dir.path / std::filesystem::path(std::u8string(
                                        reinterpret_cast<const char8_t*>(unicode_name.data()), unicode_name.size()));
    EXPECT_TRUE(std::filesystem::exists(on_disk));
    EXPECT_EQ(read_whole_file(on_disk), as_text_file("198.51.100.10 \n"));

    errno = 0;
    EXPECT_EQ(sys.open_file(dir.path.string() + "/" + unicode_name + ".missing", "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

// The device list file must never be the network list file, by whatever
// name: the system tells by the file's identity, not by its path.
TEST(System, TellsTheSameFileByAnyName) {
    scratch_dir dir;
    system_api& sys = running_system();
    std::filesystem::create_directory(dir.path / "sub");
    const std::string list = (dir.path / "nets.txt").string();
    std::ofstream(dir.path / "nets.txt") << "a : 10.1.0.1 255.255.0.0\n";
    std::ofstream(dir.path / "other.txt") << "a : 10.1.0.1 255.255.0.0\n";
    std::error_code no_link;
    std::filesystem::create_hard_link(list, dir.path / "hard.txt", no_link);
    const bool hard_link = !no_link;
    std::filesystem::create_symlink(list, dir.path / "soft.txt", no_link);
    const bool soft_link = !no_link;
    const struct {
        const char* what;
        std::filesystem::path name;
        bool same;
        bool possible;
    } cases[] = {
        {"the same path", "nets.txt", true, true},
        {"through ./", std::filesystem::path(".") / "nets.txt", true, true},
        {"through a folder and back", std::filesystem::path("sub") / ".." / "nets.txt", true, true},
        {"a hard link", "hard.txt", true, hard_link},
        {"a symbolic link", "soft.txt", true, soft_link},
#ifdef _WIN32
        {"another letter case", "NETS.TXT", true, true},
#endif
        {"another file", "other.txt", false, true},
        {"no file", "missing.txt", false, true},
    };
    std::FILE* open = sys.open_file(list, "rb");
    ASSERT_NE(open, nullptr);
    for (const auto& c : cases) {
        if (!c.possible) {
            std::printf("SKIPPED: %s: no such link can be made here\n", c.what);
            continue;
        }
        EXPECT_EQ(sys.same_file(open, (dir.path / c.name).string()), c.same) << c.what;
    }
    std::fclose(open);
    // A device is never such a file, also named twice: any number of
    // programs write to it at once, and nothing is lost there.
#ifdef _WIN32
    const std::string device = "NUL";
#else
    const std::string device = "/dev/null";
#endif
    std::FILE* null = sys.open_file(device, "rb");
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(sys.same_file(null, device));
    std::fclose(null);
}

TEST(System, ErrorTexts) {
    system_api& sys = running_system();
    EXPECT_EQ(sys.error_text(error_source::c_runtime, ENOENT), std::strerror(ENOENT));
#ifdef _WIN32
    // Winsock codes in the system's words, with the number.
    const std::string text = sys.error_text(error_source::socket_library, 10054);
    EXPECT_TRUE(text.ends_with(" (error 10054)")) << text;
    EXPECT_GT(text.size(), std::string(" (error 10054)").size()) << text;
#else
    EXPECT_EQ(sys.error_text(error_source::socket_library, ECONNREFUSED), std::strerror(ECONNREFUSED));
#endif
}

TEST(System, SteadyClockMovesWithTheWallClock) {
    system_api& sys = running_system();
    const std::int64_t steady = sys.steady_clock_ms();
    const std::int64_t wall = sys.wall_clock_ms();
    sys.sleep_ms(50);
    const std::int64_t steady_slept = sys.steady_clock_ms() - steady;
    const std::int64_t wall_slept = sys.wall_clock_ms() - wall;
    EXPECT_GE(steady_slept, 40);
    EXPECT_LT(steady_slept, 5000);
    EXPECT_GE(wall_slept, 40);
    // Seconds since 1970: later than 2020-01-01.
    EXPECT_GT(wall, 1577836800000);
}

// The port a socket bound to 127.0.0.1 got; 0 when it cannot be told.
std::uint16_t bound_port(socket_handle s) {
    sockaddr_in bound{};
#ifdef _WIN32
    int len = sizeof bound;
    if (getsockname(static_cast<SOCKET>(s), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
#else
    socklen_t len = sizeof bound;
    if (getsockname(static_cast<int>(s), reinterpret_cast<sockaddr*>(&bound), &len) != 0) return 0;
#endif
    return bound.sin_port;
}

// What the window rides out, on a real socket of this system and through
// its own rule: nothing queued (EAGAIN; WSAEWOULDBLOCK), and on Linux a port
// unreachable reported on the socket (ECONNREFUSED, with IP_RECVERR: Linux
// reports none to a socket that is not connected otherwise), which leaves
// the socket readable once with nothing to take after all. Each is
// receive_nothing, never a lasting failure that would end the run. Wine
// reports no port unreachable on such a socket (WSAECONNRESET on Windows,
// unless SIO_UDP_CONNRESET is off as the finder sets it): that answer only a
// real PC gives.
TEST(System, ReceiveRidesOutNothingQueuedAndAPortUnreachable) {
#ifdef _WIN32
    constexpr int nothing_queued = 10035;  // WSAEWOULDBLOCK
#else
    constexpr int nothing_queued = EAGAIN;
#endif
    system_api& sys = running_system();
    std::string failure;
    ASSERT_EQ(sys.startup(&failure), 0);
    const socket_handle s = sys.udp_open();
    const socket_handle closed = sys.udp_open();
    ASSERT_NE(s, no_socket);
    ASSERT_NE(closed, no_socket);
    ASSERT_EQ(sys.bind_to(s, net_addr{address_family_ipv4, 0, parse_dotted("127.0.0.1")}), 0);
    ASSERT_EQ(sys.bind_to(closed, net_addr{address_family_ipv4, 0, parse_dotted("127.0.0.1")}), 0);
    // A port nothing listens on: one that was bound and is free again.
    const std::uint16_t closed_port = bound_port(closed);
    ASSERT_NE(closed_port, 0);
    sys.close_socket(closed);
    sys.set_nonblocking(s);
    char buf[64];
    net_addr from{};

    EXPECT_EQ(sys.wait_readable(s, 0), 0);
    EXPECT_EQ(sys.receive_from(s, buf, sizeof buf, true, &from), receive_nothing);
    EXPECT_EQ(sys.last_socket_error(), nothing_queued);
    EXPECT_EQ(sys.receive_from(s, buf, sizeof buf, false, &from), receive_nothing);
    EXPECT_EQ(sys.last_socket_error(), nothing_queued);

#ifndef _WIN32
    const int on = 1;
    ASSERT_EQ(setsockopt(static_cast<int>(s), IPPROTO_IP, IP_RECVERR, &on, sizeof on), 0);
    ASSERT_EQ(sys.send_to(s, "x", 1, net_addr{address_family_ipv4, closed_port, parse_dotted("127.0.0.1")}), 1);
    // The report comes a moment later; 2 s bound it far beyond loopback's.
    EXPECT_EQ(sys.wait_readable(s, 2000), 1);
    EXPECT_EQ(sys.receive_from(s, buf, sizeof buf, true, &from), receive_nothing);
    EXPECT_EQ(sys.last_socket_error(), ECONNREFUSED);
    // The report is consumed: nothing after all.
    EXPECT_EQ(sys.receive_from(s, buf, sizeof buf, false, &from), receive_nothing);
    EXPECT_EQ(sys.last_socket_error(), nothing_queued);
#endif
    sys.close_socket(s);
    sys.cleanup();
}

#ifndef _WIN32
// A burst into a receive queue too small for it: every datagram is either
// still queued or counted as dropped.
TEST(System, CountsTheDatagramsAFullReceiveQueueDropped) {
    system_api& sys = running_system();
    const socket_handle receiver = sys.udp_open();
    const socket_handle sender = sys.udp_open();
    ASSERT_NE(receiver, no_socket);
    ASSERT_NE(sender, no_socket);
    ASSERT_EQ(sys.bind_to(receiver, net_addr{address_family_ipv4, 0, parse_dotted("127.0.0.1")}), 0);
    sys.set_nonblocking(receiver);
    sys.set_receive_buffer(receiver, 4096);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ASSERT_EQ(getsockname(static_cast<int>(receiver), reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(sys.receive_queue_drops(receiver), 0);

    constexpr int burst = 100;
    const std::string datagram(1000, 'x');
    const net_addr to{address_family_ipv4, bound.sin_port, parse_dotted("127.0.0.1")};
    for (int i = 0; i < burst; ++i)
        ASSERT_EQ(sys.send_to(sender, datagram.data(), datagram.size(), to), 1000);
    const int dropped = sys.receive_queue_drops(receiver);
    int queued = 0;
    char buf[2000];
    net_addr from{};
    while (queued <= burst && sys.receive_from(receiver, buf, sizeof buf, false, &from) > 0)
        ++queued;
    EXPECT_GT(dropped, 0);
    EXPECT_GT(queued, 0);
    EXPECT_EQ(queued + dropped, burst);
    sys.close_socket(sender);
    sys.close_socket(receiver);
}
#else
TEST(System, CannotTellWhetherAReceiveQueueOverflowed) {
    system_api& sys = running_system();
    std::string failure;
    ASSERT_EQ(sys.startup(&failure), 0);
    const socket_handle s = sys.udp_open();
    ASSERT_NE(s, no_socket);
    EXPECT_EQ(sys.receive_queue_drops(s), -1);
    sys.close_socket(s);
    sys.cleanup();
}
#endif

// The loader's answers as Windows gives them: each way's error code, 0 for loaded.
struct library_case {
    const char* what;
    unsigned long flag_answer;       // LoadLibraryExW with LOAD_LIBRARY_SEARCH_SYSTEM32
    unsigned long full_path_answer;  // LoadLibraryExW with the full path, if tried
    bool full_path_tried;
    unsigned long result;
};

class scripted_loader final : public library_loader {
public:
    explicit scripted_loader(const library_case& c) : case_(c) {}
    unsigned long load_from_the_system_folder() override {
        calls.emplace_back("flag");
        return case_.flag_answer;
    }
    unsigned long load_by_full_path() override {
        calls.emplace_back("full path");
        return case_.full_path_answer;
    }
    std::vector<std::string> calls;

private:
    library_case case_;
};

constexpr unsigned long module_not_found = 126;
constexpr unsigned long bad_image = 193;

// Only Windows 7 without update KB2533623 refuses the flag (ERROR_INVALID_PARAMETER),
// and only then is the full path tried; any other refusal is the answer.
TEST(SystemLibrary, IsLoadedFromTheSystemFolderOnly) {
    const library_case cases[] = {
        {"the flag is known and the library there", 0, 0, false, 0},
        {"the flag is known, no such library", module_not_found, 0, false, module_not_found},
        {"the flag is known, a damaged library", bad_image, 0, false, bad_image},
        {"Windows 7 without the update: the full path", error_invalid_parameter, 0, true, 0},
        {"Windows 7 without the update, no such library", error_invalid_parameter, module_not_found, true,
         module_not_found},
    };
    for (const library_case& c : cases) {
        scripted_loader loader(c);
        EXPECT_EQ(load_system_library(loader), c.result) << c.what;
        const std::vector<std::string> expected =
            c.full_path_tried ? std::vector<std::string>{"flag", "full path"} : std::vector<std::string>{"flag"};
        EXPECT_EQ(loader.calls, expected) << c.what;
    }
}

}  // namespace
}  // namespace trawlnet
