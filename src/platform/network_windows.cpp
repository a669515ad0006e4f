#include "platform/network.hpp"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace quillmere::net {

namespace {

// WSAStartup is counted per call, so this pairs with its own WSACleanup whatever else
// in the process (the HTTP server) has started Winsock.
struct winsockUse {
    bool started = false;
    winsockUse() {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~winsockUse() {
        if (started) WSACleanup();
    }
};

struct socketOwner {
    SOCKET s;
    ~socketOwner() {
        if (s != INVALID_SOCKET) closesocket(s);
    }
};

} // namespace

std::string lanIP() {
    const std::string fallback = "127.0.0.1";
    winsockUse winsock;
    if (!winsock.started) return fallback;
    socketOwner s{::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)};
    if (s.s == INVALID_SOCKET) return fallback;

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(1);
    probe.sin_addr.s_addr = htonl(0x0AFFFFFF); // 10.255.255.255
    if (::connect(s.s, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return fallback;

    sockaddr_in local{};
    int length = sizeof local;
    if (::getsockname(s.s, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return fallback;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
    return text;
}

} // namespace quillmere::net
