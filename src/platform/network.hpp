#pragma once
// What the pairing page needs to know about this PC's network.
#include <string>
#include <vector>

namespace quillmere::net {

// This PC's own IPv4 address on the home network, dotted: the local address that the
// routing table would use towards 10.255.255.255 (found with a connected UDP socket,
// which sends nothing). "127.0.0.1" when there is no such route or anything fails.
std::string lanIP();

// What an interface is, as far as the system says: a phone on the home network reaches
// the PC through Wi-Fi or Ethernet, hardly ever through a VPN or a virtual machine's adapter.
enum class linkKind { wifi, ethernet, tunnel, virtualAdapter, other };

struct localAddress {
    std::string address;       // dotted IPv4
    std::string interfaceName; // as the system names it (Linux: "wlan0"; Windows: the friendly name "Wi-Fi")
    linkKind kind = linkKind::other;
};

// Every IPv4 address of an interface that is up, loopback left out, in the system's
// order; empty when the system cannot be asked.
std::vector<localAddress> localAddresses();

} // namespace quillmere::net
