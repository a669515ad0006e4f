#pragma once
// Why a phone may not reach this PC: what Windows says about the network of an address
// (its category in the Network List Manager) and about its firewall for that network.
//
// What it offers:
//   reachabilityOf(ipv4, port)  the three facts for the adapter holding that address, each
//                               unknown where it could not be had (any error, no such
//                               adapter, Wine, every other system). Takes a few COM calls
//                               and one pass over the firewall's rules: call it on a thread
//                               that may wait a little.
//   effectOf(rule, profile, port)  what one inbound rule does to this program's port, and
//   programAllowedBy(...)          what they add up to; pure, so they are tested anywhere.
#include <optional>
#include <string>
#include <string_view>

#include "base/text.hpp"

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

// The firewall's profile bits (NET_FW_PROFILE2_*) and the protocol numbers a rule holds.
inline constexpr long profileDomain = 0x1, profilePrivate = 0x2, profilePublic = 0x4;
inline constexpr long protocolTcp = 6, protocolAny = 256;

// One firewall rule, reduced to what decides whether it lets a phone's TCP connection in.
struct firewallRule {
    bool enabled = false;
    bool inbound = false;
    bool allow = false; // else it blocks
    long profiles = 0;  // profile bits; 0x7FFFFFFF for all
    long protocol = protocolAny;
    bool anyProgram = true;   // no application named
    bool thisProgram = false; // the application named is the running exe
    bool forService = false;  // a service name is set: the rule is for services only
    std::string localPorts;   // as the firewall writes them: "", "*" or "80,8000-8100,RPC"
    bool everySource = true;  // every local and remote address, on every interface
};

enum class ruleEffect {
    none,       // does not apply to this program's port on this profile
    allows,     // lets it in (perhaps only from some addresses: enough for a phone, maybe)
    undecided,  // an allow rule for a port list, while the port is not known
    blocksThis, // this program's own block rule (what "Cancel" on the firewall's prompt leaves)
    blocksAll,  // a block rule for every program on this port
};

// Whether a rule's port list holds the port: nullopt when the port is 0 and the list is
// not "every port". Keywords (RPC, Teredo, ...) hold no port of this program.
inline std::optional<bool> portListCovers(std::string_view list, unsigned short port) {
    if (list.empty() || list == "*") return true;
    if (port == 0) return std::nullopt;
    auto number = [](std::string_view text) { return readDecimal(text, {.maxDigits = 5}); };
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view part = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
        while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
        while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
        size_t dash = part.find('-');
        const std::optional<int64_t> low = number(part.substr(0, dash));
        const std::optional<int64_t> high = dash == std::string_view::npos ? low : number(part.substr(dash + 1));
        if (low && high && *high >= *low && port >= *low && port <= *high) return true;
    }
    return false;
}

inline ruleEffect effectOf(const firewallRule& r, long profile, unsigned short port) {
    if (!r.enabled || !r.inbound || !(r.profiles & profile) || r.forService) return ruleEffect::none;
    if (r.protocol != protocolTcp && r.protocol != protocolAny) return ruleEffect::none;
    if (!r.anyProgram && !r.thisProgram) return ruleEffect::none;
    std::optional<bool> covers = portListCovers(r.localPorts, port);
    if (r.allow) {
        if (!covers) return ruleEffect::undecided;
        return *covers ? ruleEffect::allows : ruleEffect::none;
    }
    // A block rule counts only where it surely drops a phone's connection.
    if (!covers.value_or(false) || !r.everySource) return ruleEffect::none;
    return r.thisProgram ? ruleEffect::blocksThis : ruleEffect::blocksAll;
}

// What the rules of a profile add up to, seen by which effects occurred. A block rule wins
// over every allow rule; without a rule the profile's default inbound action decides.
// Unknown where the one setting the page names would not be the fix: another block rule,
// or the profile's "block all incoming connections" (blockAll).
struct ruleTally {
    bool allows = false, undecided = false, blocksThis = false, blocksAll = false;
    void add(ruleEffect e) {
        allows |= e == ruleEffect::allows;
        undecided |= e == ruleEffect::undecided;
        blocksThis |= e == ruleEffect::blocksThis;
        blocksAll |= e == ruleEffect::blocksAll;
    }
};

inline std::optional<bool> programAllowedBy(const ruleTally& t, bool defaultInboundAllows, bool blockAll) {
    if (blockAll || t.blocksAll) return std::nullopt;
    if (t.blocksThis) return false;
    if (t.allows) return true;
    if (t.undecided) return std::nullopt;
    return defaultInboundAllows;
}

} // namespace quillmere::net
