#pragma once
// How Linux tells what kind of link an interface is: the facts that /sys/class/net/<name>
// shows, and the kind that they add up to, apart so that both can be tried on a made-up tree.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"

namespace quillmere::net {

struct linkFacts {
    int type = -1;                 // "type", the ARPHRD_* number; -1 when there is no such interface
    bool wireless = false;         // a "wireless" or "phy80211" entry: a Wi-Fi card
    bool tun = false;              // "tun_flags": a tun or tap device, which a VPN program drives
    bool hasDevice = false;        // a "device" link: backed by hardware (PCI, USB, virtio...)
    std::string devType;           // DEVTYPE in "uevent" ("wlan", "wwan", "bridge"...), often none
    std::vector<linkFacts> lowers; // the "lower_*" interfaces it is stacked on (bridge ports, a VLAN's card)
};

linkKind linkKindOf(const linkFacts& facts);

// The facts of interface `name` under `netRoot` ("/sys/class/net" on a real system).
linkFacts readLinkFacts(const std::filesystem::path& netRoot, std::string_view name);

} // namespace quillmere::net
