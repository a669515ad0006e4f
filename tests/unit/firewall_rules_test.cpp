/*
 * Checks how firewall rules are reduced to one answer: is this program allowed to be reached?
 * `portListCovers` decides whether a port list takes in a port, `effectOf` turns one rule into an
 * effect, and `programAllowedBy` weighs the effects gathered in a `ruleTally` against the default
 * and block-all flags. Port 0 stands for a port that isn't known, and an empty optional for an
 * answer that can't be given.
 */
#include "base/firewall_rules.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace quillmere;
using net::ruleEffect;

namespace {

// A rule that applies: enabled, inbound, for the private profile, naming this program.
net::firewallRule ownAllowRule() {
    // Members not set here keep their defaults, which the rows below rely on to leave protocol,
    // ports and sources unrestricted.
    net::firewallRule r;
    r.enabled = true;
    r.inbound = true;
    r.allow = true;
    r.profiles = net::profilePrivate;
    r.anyProgram = false;
    r.thisProgram = true;
    return r;
}

TEST(firewallRules, portListCovers) {
    struct row {
        const char* list;
        unsigned short port;
        std::optional<bool> want;
    };
    // An empty list or "*" covers even port 0, but a list with entries can't be judged without a
    // port. Range ends count: "1-65535" covers 65535, while the reversed "9000-8000" doesn't cover
    // 8787. Words such as RPC match no number yet don't stop the search, so "RPC,8787" covers
    // 8787. Entries are compared as whole numbers: neither "878" nor "87870" is 8787.
    const row rows[] = {
        {"", 8787, true},          {"*", 8787, true},          {"*", 0, true},
        {"8787", 8787, true},      {"8788", 8787, false},      {"80,443,8787", 8787, true},
        {"80, 8787", 8787, true},  {"8000-9000", 8787, true},  {"8000-8786", 8787, false},
        {"8787-8787", 8787, true}, {"9000-8000", 8787, false}, {"RPC,RPC-EPMap,Teredo,IPHTTPS", 8787, false},
        {"RPC,8787", 8787, true},  {"87870", 8787, false},     {"878", 8787, false},
        {"1-65535", 65535, true},  {",", 8787, false},         {"8787", 0, std::nullopt},
        {"RPC", 0, std::nullopt},
    };
    for (const row& r : rows) EXPECT_EQ(net::portListCovers(r.list, r.port), r.want) << r.list << " " << r.port;
}

TEST(firewallRules, effectOfOneRule) {
    using net::firewallRule;
    struct row {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*change)(firewallRule&);
        unsigned short port;
        ruleEffect want;
    };
    // Allow and block rules are read differently. An allow rule for some addresses still allows,
    // while a block rule for some addresses counts as none, since it leaves the others unblocked.
    const row rows[] = {
        {"this program's allow rule", [](firewallRule&) {}, 8787, ruleEffect::allows},
        {"for every profile", [](firewallRule& r) { r.profiles = 0x7FFFFFFF; }, 8787, ruleEffect::allows},
        {"for TCP", [](firewallRule& r) { r.protocol = net::protocolTcp; }, 8787, ruleEffect::allows},
        {"from some addresses only", [](firewallRule& r) { r.everySource = false; }, 8787, ruleEffect::allows},
        {"disabled", [](firewallRule& r) { r.enabled = false; }, 8787, ruleEffect::none},
        {"outbound", [](firewallRule& r) { r.inbound = false; }, 8787, ruleEffect::none},
        {"for the public profile", [](firewallRule& r) { r.profiles = net::profilePublic; }, 8787, ruleEffect::none},
        {"for domain and public", [](firewallRule& r) { r.profiles = net::profileDomain | net::profilePublic; }, 8787,
         ruleEffect::none},
        {"for UDP", [](firewallRule& r) { r.protocol = 17; }, 8787, ruleEffect::none},
        {"for another program", [](firewallRule& r) { r.thisProgram = false; }, 8787, ruleEffect::none},
        {"for a service", [](firewallRule& r) { r.forService = true; }, 8787, ruleEffect::none},
        {"for other ports", [](firewallRule& r) { r.localPorts = "80,443"; }, 8787, ruleEffect::none},
        {"for this program's port", [](firewallRule& r) { r.localPorts = "8787"; }, 8787, ruleEffect::allows},
        {"every program, this port",
         [](firewallRule& r) {
             r.anyProgram = true;
             r.thisProgram = false;
             r.localPorts = "8000-9000";
         },
         8787, ruleEffect::allows},
        {"every program, another port",
         [](firewallRule& r) {
             r.anyProgram = true;
             r.thisProgram = false;
             r.localPorts = "445";
         },
         8787, ruleEffect::none},
        {"every program, a port list, port not known",
         [](firewallRule& r) {
             // With port 0 it can't be told whether 8787 is the port in question, so the rule is
             // neither counted nor dismissed.
             r.anyProgram = true;
             r.thisProgram = false;
             r.localPorts = "8787";
         },
         0, ruleEffect::undecided},
        {"every program, every port, port not known",
         [](firewallRule& r) {
             r.anyProgram = true;
             r.thisProgram = false;
         },
         0, ruleEffect::allows},
        {"this program's block rule", [](firewallRule& r) { r.allow = false; }, 8787, ruleEffect::blocksThis},
        {"its block rule, port not known", [](firewallRule& r) { r.allow = false; }, 0, ruleEffect::blocksThis},
        {"its block rule from some addresses",
         [](firewallRule& r) {
             r.allow = false;
             r.everySource = false;
         },
         8787, ruleEffect::none},
        {"its block rule for other ports",
         [](firewallRule& r) {
             r.allow = false;
             r.localPorts = "80";
         },
         8787, ruleEffect::none},
        {"its block rule for a port list, port not known",
         [](firewallRule& r) {
             // For this program's block rule the same doubt gives none, not undecided.
             r.allow = false;
             r.localPorts = "8787";
         },
         0, ruleEffect::none},
        {"a disabled block rule",
         [](firewallRule& r) {
             r.allow = false;
             r.enabled = false;
         },
         8787, ruleEffect::none},
        {"a block rule for every program on this port",
         [](firewallRule& r) {
             // It names no program, so it gives blocksAll: allowing this program wouldn't lift it.
             r.allow = false;
             r.anyProgram = true;
             r.thisProgram = false;
             r.localPorts = "8787";
         },
         8787, ruleEffect::blocksAll},
    };
    for (const row& r : rows) {
        // A fresh rule for each row, so one row's change doesn't carry into the next.
        firewallRule rule = ownAllowRule();
        r.change(rule);
        // The private profile is the one asked about, so a rule's profile mask must include it;
        // domain with public doesn't.
        EXPECT_EQ(net::effectOf(rule, net::profilePrivate, r.port), r.want) << r.what;
    }
}

TEST(firewallRules, whatTheRulesAddUpTo) {
    using E = ruleEffect;
    struct row {
        std::vector<E> effects;
        bool defaultAllows, blockAll;
        std::optional<bool> want;
    };
    // Strongest first: a block on everything gives no answer, even beside blocksThis; then
    // blocksThis gives false over an allow rule or an allowing default; then allows gives true,
    // even beside undecided. Undecided alone gives no answer under a blocking default, and with no
    // effect that counts the default decides.
    const row rows[] = {
        {{}, false, false, false},
        {{E::none, E::none}, false, false, false},
        {{E::none, E::allows}, false, false, true},
        {{}, true, false, true}, // inbound allowed by default: no rule needed
        {{E::undecided}, false, false, std::nullopt},
        {{E::undecided, E::allows}, false, false, true},
        // A block rule wins over any allow rule and over the default.
        {{E::allows, E::blocksThis}, false, false, false},
        {{E::blocksThis}, true, false, false},
        // Blocked in a way that ticking the program would not mend: nothing claimed.
        {{E::allows, E::blocksAll}, false, false, std::nullopt},
        {{E::blocksThis, E::blocksAll}, false, false, std::nullopt},
        {{E::allows}, false, true, std::nullopt},
        {{}, false, true, std::nullopt},
    };
    for (const row& r : rows) {
        net::ruleTally tally;
        for (E e : r.effects) tally.add(e);
        EXPECT_EQ(net::programAllowedBy(tally, r.defaultAllows, r.blockAll), r.want)
            << r.effects.size() << " effects, default allows " << r.defaultAllows << ", block all " << r.blockAll;
    }
}

} // namespace
