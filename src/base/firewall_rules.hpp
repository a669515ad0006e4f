#pragma once
// The Windows firewall's rules reduced to what decides whether a phone's TCP connection
// gets in, and what they add up to; no OS call, so that they are tested on every build.
// The platform reads the system's rules into firewallRule values.
//
// What it offers:
//   portListCovers(list, port)     whether a rule's port list holds the port
//   effectOf(rule, profile, port)  what one inbound rule does to this program's port
//   programAllowedBy(tally, ...)   what the effects of a profile's rules add up to
#include <optional>
#include <string>
#include <string_view>

namespace quillmere::net {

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
std::optional<bool> portListCovers(std::string_view list, unsigned short port);

ruleEffect effectOf(const firewallRule& r, long profile, unsigned short port);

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

std::optional<bool> programAllowedBy(const ruleTally& t, bool defaultInboundAllows, bool blockAll);

} // namespace quillmere::net
