/*
 * Tables of input and expected output pin down functions that work on the text of a peer's
 * address: cutting the port off, telling loopback from the rest, and reducing an address to the
 * key or wider group it is counted under. Each loop streams the input into the failure message, so
 * a broken row names itself.
 */
#include "base/ip_address.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

using namespace quillmere;

namespace {

// The key is the first four groups in lower case without leading zeros, so 2001:db8::1 and
// 2001:DB8:0:0:ffff:1:2:3 must give the same text, and a zone such as %2 is dropped. ::1 and
// IPv4-mapped addresses stay whole: their first four groups are all zero, so cutting them would
// put unrelated peers under one key. Text that is no address comes back unchanged.
TEST(lockoutKey, anIPv6PeerStandsForItsSlash64) {
    const std::pair<std::string, std::string> cases[] = {
        {"2001:db8::1", "2001:db8:0:0::/64"},
        {"2001:db8::2", "2001:db8:0:0::/64"},
        {"2001:DB8:0:0:ffff:1:2:3", "2001:db8:0:0::/64"},
        {"2001:db8:0:1::1", "2001:db8:0:1::/64"},
        {"fe80::1%2", "fe80:0:0:0::/64"},
        {"::1", "::1"},
        {"::ffff:10.0.0.7", "::ffff:10.0.0.7"},
        {"192.168.1.20", "192.168.1.20"},
        {"127.0.0.1", "127.0.0.1"},
        {"", ""},
        {"not an address", "not an address"},
    };
    for (const auto& [ip, key] : cases) EXPECT_EQ(lockoutKey(ip), key) << ip;
}

// Three groups are kept here instead of four, so subnets 7 and ffff of 2001:db8:48 fall together
// while 2001:db8:ffff stays apart.
TEST(guessingGroup, anIPv6PeerStandsForItsSlash48) {
    const std::pair<std::string, std::string> cases[] = {
        {"2001:db8:48:7::1", "2001:db8:48::/48"},
        {"2001:db8:48:ffff::9", "2001:db8:48::/48"},
        {"2001:db8:ffff::1", "2001:db8:ffff::/48"},
        {"fe80::1%2", "fe80:0:0::/48"},
        {"::1", "::1"},
        {"::ffff:10.0.0.7", "::ffff:10.0.0.7"},
        {"192.168.1.20", "192.168.1.20"},
        {"not an address", "not an address"},
    };
    for (const auto& [ip, group] : cases) EXPECT_EQ(guessingGroup(ip), group) << ip;
}

// An empty host, as in ":80", is a valid result and differs from nullopt, which means the text did
// not split. An IPv6 host needs brackets, since in "::1:80" the last colon could belong to the
// address.
TEST(splitHost, hostWithoutThePort) {
    const std::pair<std::string, std::optional<std::string>> cases[] = {
        {"1.2.3.4:80", "1.2.3.4"},
        {"[::1]:80", "::1"},
        {"[::ffff:127.0.0.1]:5", "::ffff:127.0.0.1"},
        {"[fe80::1%eth0]:5", "fe80::1%eth0"},
        {"localhost:80", "localhost"},
        {":80", ""},
        {"1.2.3.4:", "1.2.3.4"},
        {"1.2.3.4", std::nullopt},
        {"", std::nullopt},
        {"garbage", std::nullopt},
        {"::1", std::nullopt},
        {"::1:80", std::nullopt},
        {"[::1]", std::nullopt},
        {"[::1]x:80", std::nullopt},
        {"[[::1]]:80", std::nullopt},
        {"a]:80", std::nullopt},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(splitHost(in), want) << in;
}

TEST(isLoopbackAddress, loopbackRangesOnly) {
    const std::pair<std::string, bool> cases[] = {
        {"127.0.0.1", true},
        {"127.255.255.254", true},
        {"127.8.9.10", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"0000:0000:0000:0000:0000:0000:0000:0001", true},
        {"::0:1", true},
        {"::ffff:127.0.0.1", true},
        {"::FFFF:127.1.2.3", true},
        {"::ffff:7f00:1", true},
        {"0:0:0:0:0:ffff:127.0.0.1", true},
        {"126.255.255.255", false},
        {"128.0.0.1", false},
        {"10.0.0.1", false},
        {"0.0.0.0", false},
        {"::", false},
        {"::2", false},
        {"1::1", false},
        {"::ffff:10.0.0.1", false},
        {"::ffff:7e00:1", false},
        {"::127.0.0.1", false}, // IPv4-compatible, not IPv4-mapped
        {"::fffe:127.0.0.1", false},
        {"fe80::1", false},
        // Not addresses at all.
        {"127.0.0.01", false},
        {"0127.0.0.1", false},
        {"127.0.0.256", false},
        {"127.0.0.1.", false},
        {"127.0.0", false},
        {"1.2.3", false},
        {"127..0.1", false},
        {" 127.0.0.1", false},
        {"1::2::3", false},
        {"0::0::1", false}, // would read as ::1 if a second "::" were let through
        {"::1:", false},
        {":::1", false},
        {"0:0:0:0:0:0:0:0:1", false},
        {"0:0:0:0:0:0:0:1::", false},
        {"00000::1", false},
        {"::g", false},
        {"::1%lo", false},
        {"::ffff:127.0.0.1:1", false},
        {"[::1]", false},
        {"localhost", false},
        {"", false},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(isLoopbackAddress(in), want) << in;
}

} // namespace
