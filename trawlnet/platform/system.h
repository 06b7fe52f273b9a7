// What the finder needs of the system: the socket library, host name and
// lookup, the adapter list, the clocks, the files it opens and the error
// stream. One interface, implemented once per platform (system-posix.cc,
// system-win32.cc) and by the tests' stand-in, so that the driver and the
// exchange run unchanged against either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/address.h"
#include "base/outside_text.h"

namespace trawlnet {

using socket_handle = std::intptr_t;
constexpr socket_handle no_socket = -1;

// receive_from's answer when there is nothing to take for now and the window
// goes on (see platform/receive_failure.h).
constexpr int receive_nothing = -2;

// The call wait_readable makes, as the narration and the messages name it.
#ifdef _WIN32
inline constexpr const char* wait_call_name = "select";
#else
inline constexpr const char* wait_call_name = "poll";
#endif

// What the system says of an adapter, as it says it.
struct adapter_info {
    int combo_index = 0;
    outside_text name;
    outside_text description;
    outside_text ip_address;  // dotted text; 0.0.0.0 when the adapter has none
    outside_text ip_mask;
};

enum class adapter_result { ok, failed, no_memory };

// What the system says of the adapter that holds a local address.
enum class link_state {
    up,        // it has a link
    no_link,   // Linux: the interface down or without carrier; Windows: its operational status not up
    not_held,  // Windows: no adapter holds the address (a typo, or gone with its cable)
    unknown,   // the system cannot tell, or leaves it to the bind (Linux's refuses an address not held)
};

// Where an error code comes from, which decides how it is put into words.
enum class error_source {
    c_runtime,       // an errno value: files, streams, signals
    socket_library,  // the socket library's code: errno on POSIX, a WSA code on Windows
    system,          // a system call's code: errno on POSIX, a Win32 error code on Windows
};

class system_api {
public:
    virtual ~system_api() = default;

    // 0 when the socket library started, else the system's error code. When
    // more than that code went wrong (on Windows, a system library that
    // cannot be loaded), *failure gets its words for the error stream, as in
    // "cannot load the system library "PATH": REASON".
    virtual int startup(std::string* failure) = 0;
    virtual void cleanup() = 0;
    // The socket library's last error code: errno on POSIX, WSAGetLastError() on Windows.
    virtual int last_socket_error() = 0;

    // 0 on success.
    virtual int host_name(char* buf, std::size_t size) = 0;
    // The name's IPv4 addresses in the resolver's order; 0 on success.
    virtual int host_addresses(const char* name, std::vector<std::uint32_t>* addrs) = 0;
    // Every adapter in a stable order. no_memory: the buffer for the list
    // could not be allocated (the caller reports it); failed: the system
    // could not give the list, *error is its code (error_source::system).
    virtual adapter_result list_adapters(std::vector<adapter_info>* adapters, int* error) = 0;

    // The state of the adapter that holds the local address, by the
    // system's own list of addresses (getifaddrs, GetAdaptersAddresses).
    virtual link_state local_link(std::uint32_t local) = 0;

    // UDP over IPv4; no_socket on failure.
    virtual socket_handle udp_open() = 0;
    virtual int bind_to(socket_handle s, const net_addr& local) = 0;
    virtual int set_nonblocking(socket_handle s) = 0;
    virtual int allow_broadcast(socket_handle s) = 0;
    virtual int set_receive_buffer(socket_handle s, int bytes) = 0;
    // Bytes sent, or -1.
    virtual int send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) = 0;
    // Bytes received (a datagram larger than size counts as size bytes, its
    // first size bytes in data); receive_nothing when the system had nothing
    // to give after all (nothing queued, an interruption, an ICMP error
    // reported on the socket); -1 on a lasting failure (last_socket_error()
    // says which). peek leaves the datagram queued. The platform's own rule
    // (platform/receive_failure.h) decides which failure is which.
    virtual int receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) = 0;
    // 1 when a datagram (or an error) is ready, 0 on timeout or when the wait
    // was interrupted, -1 on a lasting failure (last_socket_error() says which).
    virtual int wait_readable(socket_handle s, int timeout_ms) = 0;
    // Datagrams the system dropped for s since it was made, mostly because its
    // receive queue was full; -1 when the system cannot tell.
    virtual int receive_queue_drops(socket_handle s) = 0;
    virtual void close_socket(socket_handle s) = 0;

    // Wall-clock milliseconds since 1970-01-01 UTC: what the console shows.
    virtual std::int64_t wall_clock_ms() = 0;
    // Milliseconds from some fixed point, never stepped: what windows are timed by.
    virtual std::int64_t steady_clock_ms() = 0;
    virtual void sleep_ms(int ms) = 0;

    // A writer to a reader that has gone (a closed pipe) must fail with an
    // error rather than end the process. 0, or the errno of the failure.
    virtual int keep_broken_pipes_from_ending_the_run() = 0;

    // fopen with a UTF-8 path (on Windows through the wide API, so that any
    // name can be opened); nullptr with errno set on failure.
    virtual std::FILE* open_file(const std::string& path, const char* mode) = 0;
    // Whether path names the file that is open as file, by whatever name:
    // the same device and inode on POSIX, the same volume serial number and
    // file index on Windows (so through a link, another spelling or another
    // letter case). false when either is not a regular file (a pipe, a
    // terminal, a device such as /dev/null or NUL, which any number of
    // programs may open at once) or when it cannot be told: path names nothing.
    virtual bool same_file(std::FILE* file, const std::string& path) = 0;
    // "standard output" or "standard error" when path names the regular file
    // that stream writes to (by identity, as same_file), else "": a pipe, a
    // terminal, a device or a stream that cannot be told (on Wine, a handle
    // a Unix shell redirected) is never such a file.
    virtual std::string output_stream_file(const std::string& path) = 0;
    // Closes file (written in "w" mode) and then, when it is a regular file,
    // cuts it back to its first size bytes, dropping what a failed write
    // left of a line. 0, or the errno of the cut.
    virtual int close_cutting_back(std::FILE* file, long long size) = 0;
    // The narration and, without a device list file, the devices.
    virtual std::FILE* console() = 0;
    // Writes a UTF-8 message on the error stream, shown unmangled.
    virtual void write_error(const std::string& message) = 0;
    // Whether the error stream meets the console: the same terminal (on
    // Windows: both are the console), or the same file or pipe (2>&1), so
    // that a message that follows narration in mid-line starts on a line of
    // its own.
    virtual bool error_shares_console() = 0;
    // Kept by the core's narration writers (core/report.h): whether the last
    // byte written to the console was not a line break.
    bool console_mid_line = false;

    // The system's words for an error code.
    virtual std::string error_text(error_source source, int code) = 0;
};

// The running system's implementation.
system_api& running_system();

}  // namespace trawlnet
