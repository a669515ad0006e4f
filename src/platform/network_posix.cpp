#include "platform/network.hpp"

#include <charconv>
#include <fstream>
#include <iterator>
#include <system_error>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/link_kind_posix.hpp"
#include "platform/owned_handle.hpp"
#include "platform/system.hpp"

namespace quillmere::net {

namespace {

struct socketTraits {
    using type = int;
    static int invalid() { return -1; }
    static void close(int fd) { ::close(fd); }
};
using ownedSocket = ownedHandle<socketTraits>;
using ownedAddressList = ownedHandle<nullHandle<ifaddrs*, ::freeifaddrs>>;

bool isTunnelType(int type) {
    switch (type) {
    case ARPHRD_NONE:    // tun, WireGuard
    case ARPHRD_PPP:     // PPP, PPTP and L2TP VPNs
    case ARPHRD_TUNNEL:  // ipip, vti
    case ARPHRD_TUNNEL6: // ip6tnl, vti6
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823: // ARPHRD_IP6GRE, which glibc's header does not name
        return true;
    default: return false;
    }
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool present(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::symlink_status(p, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// Stacked interfaces cannot loop in the kernel; a made-up tree could.
constexpr int maxStackDepth = 8;

linkFacts readLinkFacts(const std::filesystem::path& netRoot, std::string_view name, int depth) {
    linkFacts f;
    const std::filesystem::path dir = netRoot / std::string(name);
    const std::string type = readFile(dir / "type");
    int value = 0;
    auto [end, ec] = std::from_chars(type.data(), type.data() + type.size(), value);
    if (ec != std::errc() || end == type.data()) return f; // no such interface, or nothing readable: nothing is known
    f.type = value;
    f.wireless = present(dir / "wireless") || present(dir / "phy80211");
    f.tun = present(dir / "tun_flags");
    f.hasDevice = present(dir / "device");
    const std::string uevent = readFile(dir / "uevent");
    for (std::size_t at = 0; at < uevent.size();) {
        std::size_t end = uevent.find('\n', at);
        if (end == std::string::npos) end = uevent.size();
        std::string_view line(uevent.data() + at, end - at);
        if (line.starts_with("DEVTYPE=")) f.devType = line.substr(8);
        at = end + 1;
    }
    if (depth < maxStackDepth) {
        std::error_code ec;
        for (std::filesystem::directory_iterator it(dir, ec), last; !ec && it != last; it.increment(ec)) {
            const std::string entry = it->path().filename().string();
            if (entry.starts_with("lower_")) f.lowers.push_back(readLinkFacts(netRoot, entry.substr(6), depth + 1));
        }
    }
    return f;
}

} // namespace

linkKind linkKindOf(const linkFacts& f) {
    if (f.type < 0) return linkKind::other;
    if (f.wireless || f.devType == "wlan") return linkKind::wifi;
    if (f.tun) return linkKind::tunnel;
    if (!f.hasDevice) {
        if (isTunnelType(f.type)) return linkKind::tunnel;
        // A bridge, bond, VLAN or macvlan over a real card is that card's network (a
        // Linux PC whose VMs share the LAN keeps its own address on the bridge).
        for (linkKind want : {linkKind::ethernet, linkKind::wifi})
            for (const linkFacts& lower : f.lowers)
                if (linkKindOf(lower) == want) return want;
        return linkKind::virtualAdapter;
    }
    // Hardware, but a mobile modem (some speak Ethernet frames, some raw IP) is no home network.
    if (f.devType == "wwan") return linkKind::other;
    return f.type == ARPHRD_ETHER ? linkKind::ethernet : linkKind::other;
}

linkFacts readLinkFacts(const std::filesystem::path& netRoot, std::string_view name) {
    return readLinkFacts(netRoot, name, 0);
}

std::string lanIP() {
    const std::string fallback = "127.0.0.1";
    ownedSocket s(::socket(AF_INET, SOCK_DGRAM, 0));
    if (!s) return fallback;

    sockaddr_in probe{};
    probe.sin_family = AF_INET;
    probe.sin_port = htons(1);
    probe.sin_addr.s_addr = htonl(0x0AFFFFFF); // 10.255.255.255
    if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&probe), sizeof probe) != 0) return fallback;

    sockaddr_in local{};
    socklen_t length = sizeof local;
    if (::getsockname(s.get(), reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET)
        return fallback;
    char text[INET_ADDRSTRLEN];
    if (!::inet_ntop(AF_INET, &local.sin_addr, text, sizeof text)) return fallback;
    return text;
}

std::vector<localAddress> localAddresses() {
    std::vector<localAddress> out;
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return out;
    const ownedAddressList addrs(list);
    // The tests point this at a made-up tree to give a namespace's interfaces the kinds
    // that only hardware has; everywhere else it is the kernel's own.
    const std::string seam = sys::getEnv("QUILLMERE_SYSFS_NET");
    const std::filesystem::path netRoot = seam.empty() ? "/sys/class/net" : seam;
    for (const ifaddrs* a = addrs.get(); a; a = a->ifa_next) {
        if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET || !a->ifa_name) continue;
        if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET_ADDRSTRLEN];
        const auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
        if (!::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) continue;
        // An address added with a label ("eth0:1") comes under the label; the interface
        // itself is what comes before the colon, which a device name cannot contain.
        std::string name = a->ifa_name;
        name = name.substr(0, name.find(':'));
        const linkKind kind = linkKindOf(readLinkFacts(netRoot, name));
        out.push_back({text, std::move(name), kind});
    }
    return out;
}

} // namespace quillmere::net
