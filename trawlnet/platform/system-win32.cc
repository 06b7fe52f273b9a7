// Winsock 2.2 and the IP Helper adapter list.
#include "platform/net.h"

// Winsock 2 before windows.h, and the IP Helper after both.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <windows.h>

#include <iphlpapi.h>

#include <cstdlib>
#include <cstring>

// Not in every SDK's headers: the vendor control that stops an ICMP "port
// unreachable" from surfacing as WSAECONNRESET on the next receive.
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace {

// An ICMP error from an earlier send may be reported by one receive; it
// consumes nothing, so the receive is simply tried again a few times.
constexpr int connreset_retries = 8;

sockaddr_in to_sockaddr(const net_addr& a) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = a.port;
    sa.sin_addr.s_addr = a.addr;
    return sa;
}

SOCKET sock(socket_handle s) { return static_cast<SOCKET>(s); }

int win_startup() {
    WSADATA wsa;
    // WSAGetLastError is not usable before a successful start; the result is the code.
    return WSAStartup(MAKEWORD(2, 2), &wsa);
}

void win_cleanup() { WSACleanup(); }
int win_last_error() { return WSAGetLastError(); }

int win_host_name(char* buf, std::size_t size) {
    if (gethostname(buf, static_cast<int>(size)) != 0) return -1;
    buf[size - 1] = '\0';
    return 0;
}

int win_host_addresses(const char* name, std::vector<std::uint32_t>* addrs) {
    const hostent* host = gethostbyname(name);
    if (host == nullptr || host->h_addrtype != AF_INET) return -1;
    for (int i = 0; host->h_addr_list[i] != nullptr; ++i) {
        std::uint32_t addr = 0;
        std::memcpy(&addr, host->h_addr_list[i], sizeof addr);
        addrs->push_back(addr);
    }
    return 0;
}

// The first request offers 640 bytes (one record of the 32-bit layout; the
// 64-bit one is larger, so there it always asks for more); if the system
// asks for more, a second buffer of the size it names. The second request is
// made either way.
constexpr ULONG first_request_size = 640;

adapter_result win_list_adapters(std::vector<adapter_info>* adapters) {
    ULONG ulOutBufLen = first_request_size;
    auto* pAdapterInfo = static_cast<IP_ADAPTER_INFO*>(std::malloc(ulOutBufLen));
    if (pAdapterInfo == nullptr) return adapter_result::no_memory;
    if (GetAdaptersInfo(pAdapterInfo, &ulOutBufLen) == ERROR_BUFFER_OVERFLOW) {
        std::free(pAdapterInfo);
        pAdapterInfo = static_cast<IP_ADAPTER_INFO*>(std::malloc(ulOutBufLen));
        if (pAdapterInfo == nullptr) return adapter_result::no_memory;
    }
    if (GetAdaptersInfo(pAdapterInfo, &ulOutBufLen) != NO_ERROR) {
        std::free(pAdapterInfo);
        return adapter_result::failed;
    }
    for (const IP_ADAPTER_INFO* a = pAdapterInfo; a != nullptr; a = a->Next) {
        adapter_info info;
        info.combo_index = static_cast<int>(a->ComboIndex);
        info.name = a->AdapterName;
        info.description = a->Description;
        info.ip_address = a->IpAddressList.IpAddress.String;
        info.ip_mask = a->IpAddressList.IpMask.String;
        adapters->push_back(info);
    }
    std::free(pAdapterInfo);
    return adapter_result::ok;
}

socket_handle win_udp_open() {
    const SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) return no_socket;
    BOOL report = FALSE;
    DWORD returned = 0;
    WSAIoctl(s, SIO_UDP_CONNRESET, &report, sizeof report, nullptr, 0, &returned, nullptr, nullptr);
    return static_cast<socket_handle>(s);
}

int win_bind_to(socket_handle s, const net_addr& local) {
    const sockaddr_in sa = to_sockaddr(local);
    return bind(sock(s), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

int win_set_nonblocking(socket_handle s) {
    u_long iMode = 1;
    return ioctlsocket(sock(s), static_cast<long>(FIONBIO), &iMode);
}

int win_allow_broadcast(socket_handle s) {
    const BOOL on = TRUE;
    return setsockopt(sock(s), SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&on), sizeof on);
}

int win_set_receive_buffer(socket_handle s, int bytes) {
    return setsockopt(sock(s), SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
}

int win_send_to(socket_handle s, const void* data, std::size_t size, const net_addr& to) {
    const sockaddr_in sa = to_sockaddr(to);
    return sendto(sock(s), static_cast<const char*>(data), static_cast<int>(size), 0,
                  reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
}

// Winsock fails a receive into a too small buffer with WSAEMSGSIZE after
// filling it: that is a datagram of (at least) size bytes.
int win_receive_from(socket_handle s, void* data, std::size_t size, bool peek, net_addr* from) {
    for (int attempt = 0; attempt < connreset_retries; ++attempt) {
        sockaddr_in sa{};
        int slen = sizeof sa;
        int n = recvfrom(sock(s), static_cast<char*>(data), static_cast<int>(size), peek ? MSG_PEEK : 0,
                         reinterpret_cast<sockaddr*>(&sa), &slen);
        if (n == SOCKET_ERROR) {
            const int error = WSAGetLastError();
            if (error == WSAECONNRESET) continue;
            if (error != WSAEMSGSIZE) return -1;
            n = static_cast<int>(size);
        }
        from->family = address_family_ipv4;
        from->port = sa.sin_port;
        from->addr = sa.sin_addr.s_addr;
        return n;
    }
    return -1;
}

int win_wait_readable(socket_handle s, int timeout_ms) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(sock(s), &readable);
    timeval tv{};
    tv.tv_sec = timeout_ms / 1000;
    tv.tv_usec = (timeout_ms % 1000) * 1000;
    const int n = select(0, &readable, nullptr, nullptr, &tv);
    if (n == SOCKET_ERROR) return -1;
    return n > 0 ? 1 : 0;
}

void win_close_socket(socket_handle s) { closesocket(sock(s)); }

// FILETIME counts 100 ns steps since 1601-01-01.
std::int64_t win_clock_ms() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    ULARGE_INTEGER t;
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    constexpr std::uint64_t unix_epoch_in_filetime = 116444736000000000ULL;
    return static_cast<std::int64_t>((t.QuadPart - unix_epoch_in_filetime) / 10000ULL);
}

void win_sleep_ms(int ms) {
    if (ms > 0) Sleep(static_cast<DWORD>(ms));
}

const net_api win_net = {
    .startup = win_startup,
    .cleanup = win_cleanup,
    .last_error = win_last_error,
    .host_name = win_host_name,
    .host_addresses = win_host_addresses,
    .list_adapters = win_list_adapters,
    .udp_open = win_udp_open,
    .bind_to = win_bind_to,
    .set_nonblocking = win_set_nonblocking,
    .allow_broadcast = win_allow_broadcast,
    .set_receive_buffer = win_set_receive_buffer,
    .send_to = win_send_to,
    .receive_from = win_receive_from,
    .wait_readable = win_wait_readable,
    .close_socket = win_close_socket,
    .clock_ms = win_clock_ms,
    .sleep_ms = win_sleep_ms,
};

}  // namespace

const net_api& system_net() { return win_net; }
