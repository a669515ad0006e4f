/*
 * Tests how a network interface is sorted into a linkKind, in two layers. linkKindOf decides from
 * a linkFacts value alone, so the first test needs nothing but a table. readLinkFacts collects
 * those facts from a folder laid out like /sys/class/net, which the sysfsTree fixture builds in a
 * temporary directory before handing the result to the same decision. Facts nest: lowers holds the
 * facts of the interfaces underneath, which is how a bridge or VLAN comes to be judged by the card
 * it runs over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/link_kind_posix.hpp"
#include "temp_dir.hpp"

using namespace quillmere;
using net::linkFacts;
using net::linkKind;

namespace {

// Turns a kind into a word so that a failed comparison prints something readable. The switch has
// no default, which lets a compiler warn when an enumerator is added; the "?" catches values
// outside the enumeration.
const char* name(linkKind k) {
    switch (k) {
    case linkKind::wifi: return "wifi";
    case linkKind::ethernet: return "ethernet";
    case linkKind::tunnel: return "tunnel";
    case linkKind::virtualAdapter: return "virtualAdapter";
    case linkKind::other: return "other";
    }
    return "?";
}

// Fills the fields in order. The three bools stand side by side, so a swapped pair still compiles:
// wireless, then tun, then hasDevice.
linkFacts facts(int type, bool wireless, bool tun, bool hasDevice, std::string devType = "",
                std::vector<linkFacts> lowers = {}) {
    return {type, wireless, tun, hasDevice, std::move(devType), std::move(lowers)};
}

// card, veth and tap share type 1 and differ in one flag: a device behind it makes the card real
// hardware, the tun flag marks the tap, and the veth has neither.
const linkFacts card = facts(1, false, false, true); // a PCI, USB or virtio Ethernet card
// Carries both signs of Wi-Fi, the wireless flag and the DEVTYPE; two rows below check that either
// is enough by itself.
const linkFacts wifiCard = facts(1, true, false, true, "wlan");
const linkFacts veth = facts(1, false, false, false);
const linkFacts tap = facts(1, false, true, false);

} // namespace

TEST(linkKindOf, whatTheFactsOfAnInterfaceAddUpTo) {
    struct row {
        const char* what;
        linkFacts f;
        linkKind want;
    };
    // The type number alone does not settle the kind. Type 1 with a device is ethernet, without
    // one virtualAdapter, and with DEVTYPE wwan other; type 65534 is a tunnel until a device is
    // behind it. For stacked interfaces the hardware below decides: tap, card and veth under a
    // bridge give ethernet because of the one card. The search goes down more than one level, as
    // the VLAN over a bond shows, and Ethernet wins over Wi-Fi even when Wi-Fi is listed first.
    const row rows[] = {
        {"Wi-Fi card", wifiCard, linkKind::wifi},
        {"Wi-Fi card with only phy80211/wireless", facts(1, true, false, true), linkKind::wifi},
        {"Wi-Fi card known by its DEVTYPE alone", facts(1, false, false, true, "wlan"), linkKind::wifi},
        {"Ethernet card", card, linkKind::ethernet},
        {"tun (OpenVPN, many VPN programs)", facts(65534, false, true, false), linkKind::tunnel},
        {"tap, a VPN in Ethernet mode", tap, linkKind::tunnel},
        {"WireGuard", facts(65534, false, false, false, "wireguard"), linkKind::tunnel},
        {"PPP", facts(512, false, false, false), linkKind::tunnel},
        {"ipip or vti", facts(768, false, false, false), linkKind::tunnel},
        {"ip6tnl", facts(769, false, false, false), linkKind::tunnel},
        {"sit", facts(776, false, false, false), linkKind::tunnel},
        {"GRE", facts(778, false, false, false), linkKind::tunnel},
        {"GRE over IPv6", facts(823, false, false, false), linkKind::tunnel},
        {"dummy or veth", veth, linkKind::virtualAdapter},
        {"docker0: a bridge of veths", facts(1, false, false, false, "bridge", {veth, veth}), linkKind::virtualAdapter},
        {"virbr0: a bridge of VM taps", facts(1, false, false, false, "bridge", {tap}), linkKind::virtualAdapter},
        {"vmnet1 or vboxnet0: no device", facts(1, false, false, false), linkKind::virtualAdapter},
        {"VXLAN or gretap: an overlay, Ethernet-framed", facts(1, false, false, false, "vxlan"),
         linkKind::virtualAdapter},
        {"bridge that the VMs share with the Ethernet card", facts(1, false, false, false, "bridge", {tap, card, veth}),
         linkKind::ethernet},
        {"bridge over a Wi-Fi card", facts(1, false, false, false, "bridge", {wifiCard}), linkKind::wifi},
        {"bridge over both: Ethernet first", facts(1, false, false, false, "bridge", {wifiCard, card}),
         linkKind::ethernet},
        {"VLAN on a bond of two cards",
         facts(1, false, false, false, "vlan", {facts(1, false, false, false, "bond", {card, card})}),
         linkKind::ethernet},
        {"macvlan on a veth", facts(1, false, false, false, "", {veth}), linkKind::virtualAdapter},
        {"mobile modem in raw-IP mode (type none, but hardware)", facts(65534, false, false, true), linkKind::other},
        {"mobile modem speaking Ethernet frames", facts(1, false, false, true, "wwan"), linkKind::other},
        {"raw-IP modem", facts(519, false, false, true), linkKind::other},
        {"InfiniBand card", facts(32, false, false, true), linkKind::other},
        {"no such interface, or nothing readable", facts(-1, false, false, false), linkKind::other},
    };
    for (const auto& r : rows) EXPECT_STREQ(name(net::linkKindOf(r.f)), name(r.want)) << r.what;
}

// The same decision, reached from a made-up /sys/class/net: entries as the kernel makes them.
class sysfsTree : public ::testing::Test {
protected:
    // Must stay above root, which is initialised from its path; members are built in the order of
    // declaration.
    tempDir dir;
    std::filesystem::path root{dir.path()};

    // Makes the entries that every interface here starts with. The type text is written unchanged,
    // so callers supply the newline, and the uevent has no DEVTYPE line until a test overwrites
    // it. The returned path is where further entries go.
    std::filesystem::path add(const std::string& iface, const std::string& type) {
        const auto at = root / iface;
        std::filesystem::create_directories(at);
        dir.write(iface + "/type", type);
        dir.write(iface + "/uevent", "INTERFACE=" + iface + "\nIFINDEX=7\n");
        return at;
    }
    // Takes the new entry first and its target second, the reverse of create_symlink.
    void link(const std::filesystem::path& from, const std::string& to) {
        std::filesystem::create_symlink(to, from); // left dangling: only the entry counts
    }
    linkKind kindOf(const std::string& iface) { return net::linkKindOf(net::readLinkFacts(root, iface)); }
};

// wlan0 has a wireless folder and wlp3s0 only a phy80211 link, so each sign is tried without the
// other. The interfaces are all made before the first one is read, because br0 and docker0 refer
// to others by name.
TEST_F(sysfsTree, entriesGiveTheKind) {
    auto wlan0 = add("wlan0", "1\n");
    std::filesystem::create_directory(wlan0 / "wireless");
    link(wlan0 / "device", "../../../0000:02:00.0");
    auto wlp = add("wlp3s0", "1\n");
    link(wlp / "phy80211", "../../ieee80211/phy0");
    link(wlp / "device", "../../../0000:03:00.0");
    auto enp = add("enp2s0", "1\n");
    link(enp / "device", "../../../0000:04:00.0");
    auto usb = add("usb0", "1\n");
    link(usb / "device", "../../../1-1:1.0");
    // Replaces the uevent that add wrote. Without the DEVTYPE line usb0 would look just like
    // enp2s0, which has type 1 and a device link and counts as ethernet.
    dir.write("usb0/uevent", "DEVTYPE=wwan\nINTERFACE=usb0\nIFINDEX=9\n");
    auto tun = add("tun0", "65534\n");
    dir.write("tun0/tun_flags", "0x1001\n");
    auto wg = add("wg0", "65534\n");
    dir.write("wg0/uevent", "DEVTYPE=wireguard\nINTERFACE=wg0\nIFINDEX=8\n");
    add("veth1a2b", "1\n");
    auto br = add("br0", "1\n");
    // br0 has no device of its own; it becomes ethernet through lower_enp2s0, although its other
    // port is a veth.
    dir.write("br0/uevent", "DEVTYPE=bridge\nINTERFACE=br0\nIFINDEX=10\n");
    link(br / "lower_veth1a2b", "../veth1a2b");
    link(br / "lower_enp2s0", "../enp2s0");
    auto docker = add("docker0", "1\n");
    // Of the two ports only the veth exists. The one that is gone must neither fail the reading
    // nor change the result.
    link(docker / "lower_veth1a2b", "../veth1a2b");
    link(docker / "lower_gone", "../gone"); // a port that went away while reading
    // A type that is no number and an empty type file must both end as other, the same as
    // "missing", which has no folder at all.
    add("odd", "ether\n");
    add("empty", "");

    const std::pair<const char*, linkKind> rows[] = {
        {"wlan0", linkKind::wifi},
        {"wlp3s0", linkKind::wifi},
        {"enp2s0", linkKind::ethernet},
        {"usb0", linkKind::other},
        {"tun0", linkKind::tunnel},
        {"wg0", linkKind::tunnel},
        {"veth1a2b", linkKind::virtualAdapter},
        {"br0", linkKind::ethernet},
        {"docker0", linkKind::virtualAdapter},
        {"odd", linkKind::other},
        {"empty", linkKind::other},
        {"missing", linkKind::other},
    };
    for (const auto& [iface, want] : rows) EXPECT_STREQ(name(kindOf(iface)), name(want)) << iface;

    // Looks at the facts themselves, since a right kind could hide a wrong fact. Only the number
    // of lowers is checked, because a directory listing promises no order.
    const linkFacts f = net::readLinkFacts(root, "br0");
    EXPECT_EQ(f.type, 1);
    EXPECT_EQ(f.devType, "bridge");
    EXPECT_FALSE(f.hasDevice);
    ASSERT_EQ(f.lowers.size(), 2u);
}

// Following a0 to b0 and back to a0 without a bound would never end. No hardware turns up on the
// way, so the answer is the one for a virtual interface.
TEST_F(sysfsTree, interfacesStackedInACircleStillEnd) {
    auto a = add("a0", "1\n");
    auto b = add("b0", "1\n");
    link(a / "lower_b0", "../b0");
    link(b / "lower_a0", "../a0");
    EXPECT_STREQ(name(kindOf("a0")), "virtualAdapter");
}
