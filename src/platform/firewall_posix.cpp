#include "platform/firewall.hpp"

#include <string_view>

#include "platform/system.hpp"

namespace quillmere::net {

namespace {
std::optional<bool> fact(std::string_view list, std::string_view name) {
    const std::string key = std::string(name) + "=";
    const size_t at = list.find(key);
    if (at == std::string_view::npos || at + key.size() >= list.size()) return std::nullopt;
    const char value = list[at + key.size()];
    if (value == '1') return true;
    if (value == '0') return false;
    return std::nullopt;
}
} // namespace

// Only Windows has a network category and a firewall that the page can name a setting
// for. The tests state the facts in $QUILLMERE_TEST_REACHABILITY ("public=1,firewall=1,
// allowed=0"; a fact left out stays unknown), so the page can be shown saying each thing.
reachability reachabilityOf(const std::string&, unsigned short) {
    const std::string given = sys::getEnv("QUILLMERE_TEST_REACHABILITY");
    return {fact(given, "public"), fact(given, "firewall"), fact(given, "allowed")};
}

} // namespace quillmere::net
