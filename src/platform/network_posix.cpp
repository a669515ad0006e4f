#include "platform/network.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quillmere::net {

namespace {

struct socketOwner {
    int fd;
    ~socketOwner() {
        if (fd >= 0) ::close(fd);
    }
};

} // namespace

std::string lanIP() {
    const std::string fallback = "127.0.0.1";
    socketOwner s{::socket(AF_INET, SOCK_DGRAM, 0)};
    if (s.fd < 0) return fallback;

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(1);
    probe.sin_addr.s_addr = htonl(0x0AFFFFFF); // 10.255.255.255
    if (::connect(s.fd, reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return fallback;

    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(s.fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return fallback;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
    return text;
}

} // namespace quillmere::net
