// A stand-in for the system: adapters, host lookup, scripted replies per
// query destination, files that stop taking writes, a console, and clocks
// that move only when the code under test reads them, waits or sleeps.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "platform/receive_failure.h"
#include "platform/system.h"
#include "test_files.h"

namespace trawlnet {

struct fake_datagram {
    std::string from;  // dotted source address
    int size = 30;
    std::string text;  // leading bytes; the rest are zero
};

struct fake_query {
    std::string bound_to;
    std::string sent_to;
    int port = 0;
    std::string bytes;
    std::int64_t at_ms = 0;  // the steady clock when it was sent
};

// How a system answers one wait, peek or receive: as the queue says (code
// 0), or failing with code (errno, or Winsock's code on windows), which the
// platform's own rule (platform/receive_failure.h) turns into what the core
// sees, as the real platform code does.
struct fake_answer {
    int code = 0;
    socket_system system = socket_system::posix;
};

// The wall clock jumps by step_ms once the steady clock reaches at_ms.
struct clock_step {
    std::int64_t at_ms = 0;
    std::int64_t step_ms = 0;
};

class fake_system final : public system_api {
public:
    // What the system does.
    int startup_result = 0;
    std::string startup_failure;  // the words of a failure beyond startup_result
    bool host_name_ok = true;
    std::string host = "finder-host";
    bool lookup_ok = true;
    std::vector<std::string> host_addrs;
    adapter_result adapters_result = adapter_result::ok;
    int adapters_error = 0;  // the system's code when adapters_result is failed
    std::vector<adapter_info> adapters;
    bool socket_fails = false;
    bool send_fails = false;
    int sends_before_failure = -1;         // with send_fails: sends that still go out
    std::vector<std::string> unreachable;  // destinations every send to fails
    bool receive_fails = false;            // the real receive after a peek
    int receives_before_failure = -1;      // with receive_fails: real receives that still succeed
    int error_code = 10065;
    bool socket_texts_numbered = false;  // as Windows words them: "... (error N)"
    int sigpipe_error = 0;
    std::map<std::string, std::vector<fake_datagram>> replies_to;  // by query destination
    // A lossy network: the replies to the first, second, ... query to a
    // destination, by destination; a query beyond those gets replies_to's.
    std::map<std::string, std::vector<std::vector<fake_datagram>>> replies_to_each;
    // The answers to the next waits, peeks and real receives, one each; then
    // every call answers as the queue says.
    std::deque<fake_answer> wait_answers;
    std::deque<fake_answer> peek_answers;
    std::deque<fake_answer> receive_answers;
    // The file opened at this path stops taking writes (as a full disk
    // would) once this many queries have been sent.
    std::string failing_file;
    int failing_after_queries = 0;
    std::vector<clock_step> wall_steps;
    // The receive queue holds this many datagrams; -1: no limit. Each reply
    // that does not fit is dropped and counted, as far as drops_known.
    int queue_limit = -1;
    bool drops_known = true;

    // Files opened as on Windows, by path: their attributes, which decide
    // whether Windows replaces them (see replace_file), and after a
    // replacement the new file's.
    std::map<std::string, unsigned long> windows_attributes;

    // The file opened at this path takes this many bytes more, then fails
    // every write with ENOSPC (a disk that fills in mid-line); glibc only.
    std::string full_disk_file;
    long full_disk_room = 0;

    // Paths that are the regular file of standard output or standard error,
    // by whatever name: path -> "standard output" / "standard error".
    std::map<std::string, std::string> stream_files;

    // The file opened at this path keeps what is written to it, but closing
    // it fails with EIO (as a network file system's close may).
    std::string close_failing_file;

    // Paths that open as the read end of a pipe holding this text (a pipe, a
    // FIFO or /dev/stdin given as a file): it cannot be rewound, and opened
    // again it goes on where the streams before left it.
    std::map<std::string, std::string> pipe_files;
    // Files opened for reading without "b" read as the Windows C runtime's
    // text mode reads them: CR LF as LF, and a byte 0x1A ends the file.
    bool windows_text_mode = false;

    // Local addresses that are not this machine's: binding to them fails
    // (last_socket_error: error_code), and the socket stays unbound.
    std::vector<std::string> foreign_addresses;

    // Local addresses whose adapter the system reports without a link, and
    // addresses no adapter holds; every other one is held by an adapter with
    // a link.
    std::vector<std::string> no_link_addresses;
    std::vector<std::string> addresses_not_held;

    // The error stream shows on the console's terminal.
    bool errors_share_console = false;
    // The error stream goes to the console's file, as with 2>&1: written at
    // once, while the console's stream keeps what it buffered until flushed.
    bool errors_into_console = false;

    // What the code did.
    int adapter_requests = 0;
    int cleanups = 0;
    std::vector<fake_query> queries;
    int peeks = 0;
    int waits = 0;
    bool broadcast_allowed = false;
    bool nonblocking = false;
    int receive_buffer = 0;
    int open_sockets = 0;
    int sigpipe_requests = 0;
    // The most bytes the watched stream (when set) held at a wait or receive.
    std::FILE* watched = nullptr;
    long watched_bytes_in_window = 0;

    // The socket's state and the clocks: now_ms is the steady clock, the
    // wall clock reads now_ms + wall_offset_ms.
    std::string bound;
    std::deque<fake_datagram> queue;
    int dropped = 0;
    std::int64_t now_ms = 1700000000250;
    std::int64_t wall_offset_ms = 0;

    // The console and the error stream; console_stream may be pointed elsewhere.
    captured_file console_out;
    captured_file errors_out;
    std::FILE* console_stream = console_out.file;

    // Points the console at a stream that fails every write until this many
    // queries have been sent, then takes writes again (into console_out).
    // Both need glibc's fopencookie: false where there is none.
    bool make_console_fail_until_query(int queries_sent);
    static constexpr bool can_fail_streams =
#ifdef __GLIBC__
        true;
#else
        false;
#endif

    fake_system() = default;
    fake_system(const fake_system&) = delete;
    fake_system& operator=(const fake_system&) = delete;
    ~fake_system() override;

    int startup(std::string* failure) override {
        *failure = startup_failure;
        return startup_result;
    }
    void cleanup() override { ++cleanups; }
    int last_socket_error() override { return error_code; }
    int host_name(char* buf, std::size_t size) override;
    int host_addresses(const char* name, std::vector<std::uint32_t>* addrs) override;
    adapter_result list_adapters(std::vector<adapter_info>* out, int* error) override;
    link_state local_link(std::uint32_t local) override;
    socket_handle udp_open() override;
    int bind_to(socket_handle s, const net_addr& local) override;
    int set_nonblocking(socket_handle s) override;
    int allow_broadcast(socket_handle s) override;
    int set_receive_buffer(socket_handle s, int bytes) override;
    int send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) override;
    int receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) override;
    int wait_readable(socket_handle s, int timeout_ms) override;
    int receive_queue_drops(socket_handle s) override;
    void close_socket(socket_handle s) override;
    std::int64_t wall_clock_ms() override;
    std::int64_t steady_clock_ms() override;
    void sleep_ms(int ms) override;
    int keep_broken_pipes_from_ending_the_run() override;
    std::FILE* open_file(const std::string& path, const char* mode) override;
    bool same_file(std::FILE* file, const std::string& path) override;
    std::string output_stream_file(const std::string& path) override;
    int close_cutting_back(std::FILE* file, long long size) override;
    std::FILE* console() override { return console_stream; }
    void write_error(const std::string& message) override;
    bool error_shares_console() override { return errors_share_console; }
    std::string error_text(error_source source, int code) override;

private:
    void advance(std::int64_t ms);
    void watch();
    std::map<std::string, std::FILE*> opened_;
    int console_fails_until_query_ = 0;
    std::map<std::string, int> pipes_;  // the read end of each pipe file, once opened
    std::FILE* flaky_console_ = nullptr;
};

adapter_info fake_adapter(int index, const std::string& address, const std::string& mask);

inline fake_datagram reply_from(const std::string& from, int size = 30, const std::string& text = "") {
    return {from, size, text};
}

}  // namespace trawlnet
