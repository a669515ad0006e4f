/*
 * Judges firewall rules in steps: a rule's port list feeds its effect, and the effects gathered in
 * a tally give the verdict. Doubt is passed on as undecided or nullopt rather than guessed away.
 */
#include "base/firewall_rules.hpp"

#include <cstdint>

#include "base/text.hpp"

namespace quillmere::net {

std::optional<bool> portListCovers(std::string_view list, unsigned short port) {
    // Tested before the port, because a list for every port covers even an unknown one.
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
        // A single port is a range of one. For port 8050, "80,8000-8100" fails on 80 to 80, then
        // matches 8000 to 8100. A part that gives no number is skipped.
        const std::optional<int64_t> high = dash == std::string_view::npos ? low : number(part.substr(dash + 1));
        if (low && high && *high >= *low && port >= *low && port <= *high) return true;
    }
    return false;
}

ruleEffect effectOf(const firewallRule& r, long profile, unsigned short port) {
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

std::optional<bool> programAllowedBy(const ruleTally& t, bool defaultInboundAllows, bool blockAll) {
    // The order of these tests is the precedence: a block that hits every program hides this
    // program's own.
    if (blockAll || t.blocksAll) return std::nullopt;
    if (t.blocksThis) return false;
    if (t.allows) return true;
    // Comes after the sure allow, which settles the answer whatever the undecided rule would do.
    if (t.undecided) return std::nullopt;
    return defaultInboundAllows;
}

} // namespace quillmere::net
