#include "platform/network.hpp"

#include <cstdint>

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/owned_handle.hpp"
#include "platform/text_windows.hpp"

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

struct socketTraits {
    using type = SOCKET;
    static SOCKET invalid() { return INVALID_SOCKET; }
    static void close(SOCKET s) { closesocket(s); }
};
using ownedSocket = ownedHandle<socketTraits>;

// Many Ethernet adapters are no card: Hyper-V's vEthernet (and so WSL's), VirtualBox's
// host-only, VMware's VMnet, VPNs that pose as Ethernet (TAP-Windows). Windows marks a
// card as a hardware interface; when it cannot say, nothing is claimed.
linkKind ethernetKind(const NET_LUID& luid) {
    MIB_IF_ROW2 row{};
    row.InterfaceLuid = luid;
    if (GetIfEntry2(&row) != NO_ERROR) return linkKind::other;
    return row.InterfaceAndOperStatusFlags.HardwareInterface ? linkKind::ethernet : linkKind::virtualAdapter;
}

linkKind kindOf(const IP_ADAPTER_ADDRESSES& a) {
    switch (a.IfType) {
    case IF_TYPE_IEEE80211: return linkKind::wifi;
    case IF_TYPE_TUNNEL:       // 131: Teredo, IP-HTTPS, 6to4 and many VPNs
    case IF_TYPE_PPP:          // 23: dial-up, PPTP, L2TP, SSTP and IKEv2 VPNs
    case IF_TYPE_PROP_VIRTUAL: // 53: Wintun (WireGuard) and other VPN drivers
        return linkKind::tunnel;
    case IF_TYPE_ETHERNET_CSMACD: return ethernetKind(a.Luid);
    default: return linkKind::other;
    }
}

std::string dotted(const in_addr& a) {
    const auto* b = reinterpret_cast<const unsigned char*>(&a);
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." + std::to_string(b[3]);
}

} // namespace

std::string lanIP() {
    const std::string fallback = "127.0.0.1";
    winsockUse winsock;
    if (!winsock.started) return fallback;
    ownedSocket s(::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
    if (!s) return fallback;

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(1);
    probe.sin_addr.s_addr = htonl(0x0AFFFFFF); // 10.255.255.255
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return fallback;

    sockaddr_in local{};
    int length = sizeof local;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return fallback;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
    return text;
}

std::vector<localAddress> localAddresses() {
    std::vector<localAddress> out;
    const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
    // The list's size is known only by asking; it can grow between two calls (an adapter
    // coming up), so a few tries. Held in 8-byte units for the structures' alignment.
    ULONG size = 16 * 1024;
    std::vector<std::uint64_t> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int tries = 0; tries < 4 && result == ERROR_BUFFER_OVERFLOW; ++tries) {
        buffer.assign((size + 7) / 8, 0);
        size = ULONG(buffer.size() * 8);
        result = GetAdaptersAddresses(AF_INET, flags, nullptr, reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()),
                                      &size);
    }
    if (result != NO_ERROR) return out; // ERROR_NO_DATA too: no adapter at all

    for (auto* a = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); a; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp || a->IfType == IF_TYPE_SOFTWARE_LOOPBACK) continue;
        const linkKind kind = kindOf(*a);
        const std::string name =
            a->FriendlyName ? utf8(a->FriendlyName) : std::string(a->AdapterName ? a->AdapterName : "");
        for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
            const SOCKADDR* sa = u->Address.lpSockaddr;
            if (!sa || sa->sa_family != AF_INET) continue;
            out.push_back({dotted(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr), name, kind});
        }
    }
    return out;
}

} // namespace quillmere::net
