// What a failed wait for a datagram, peek or receive means for the
// exchange's window, decided here for both systems so that native tests can
// play each system's answers through the stand-in. The platform files make
// the calls (poll and recvfrom, or select and Winsock's recvfrom) and ask
// this rule what their failure is.
#pragma once

namespace trawlnet {

// The few Winsock error codes the rule tells apart (winsock2.h's values), so
// that the Windows rule builds and is tested on every system.
namespace wsa_error {
inline constexpr int interrupted = 10004;       // WSAEINTR
inline constexpr int would_block = 10035;       // WSAEWOULDBLOCK
inline constexpr int message_size = 10040;      // WSAEMSGSIZE
inline constexpr int network_reset = 10052;     // WSAENETRESET
inline constexpr int connection_reset = 10054;  // WSAECONNRESET
}  // namespace wsa_error

enum class socket_system { posix, windows };

enum class receive_failure {
    // Nothing to take for now, and the window goes on: nothing was queued
    // after all, the call was interrupted, or an ICMP error about an earlier
    // datagram (a port unreachable, a time to live that ran out) was reported
    // on the socket, which consumes the report and nothing else.
    ride_out,
    // The datagram was larger than the buffer: its first bytes are there,
    // and it counts as a datagram of the buffer's size (Winsock's answer).
    oversized,
    // The socket cannot be waited on or read (EBADF, ENOMEM, WSAENOTSOCK,
    // ...): asking again would fail again to the end of the window.
    lasting,
};

// error: errno on POSIX, WSAGetLastError() on Windows.
receive_failure judge_receive_failure(socket_system system, int error);

// A failed wait (poll, select) is ridden out only when it was interrupted.
bool wait_failure_rides_out(socket_system system, int error);

}  // namespace trawlnet
