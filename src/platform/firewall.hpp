#pragma once
// Why a phone may not reach this PC: what Windows says about the network of an address
// (its category in the Network List Manager) and about its firewall for that network.
//
// What it offers:
//   reachabilityOf(ipv4, port)  the three facts for the adapter holding that address, each
//                               unknown where it could not be had (any error, no such
//                               adapter, Wine, every other system). Takes a few COM calls
//                               and one pass over the firewall's rules: call it on a thread
//                               that may wait a little. What the firewall's rules add
//                               up to is worked out in base/firewall_rules.hpp.
#include <optional>
#include <string>

namespace quillmere::net {

// What Windows says about reaching this program through the address; each fact is
// unknown (nullopt) when it could not be had.
struct reachability {
    std::optional<bool> publicNetwork;  // the network of that address is in the Public category
    std::optional<bool> firewallOn;     // the firewall is on for that network's profile
    std::optional<bool> programAllowed; // an enabled inbound allow rule covers this exe (or its port) for that profile
};

// port: the port the program listens on, so that a rule that opens a port list for every
// program counts when it holds the port. With 0 such a rule leaves programAllowed unknown.
// On a network that a domain authenticated, programAllowed stays unknown: its firewall is
// its administrator's, and the setting the page would name is not the one there.
reachability reachabilityOf(const std::string& ipv4, unsigned short port = 0);

} // namespace quillmere::net
