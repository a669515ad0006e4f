#include "platform/firewall.hpp"

#include <gtest/gtest.h>

using namespace quillmere;
using net::reachability;

namespace {

// Every other system has none of these facts, so the page says nothing there.
TEST(firewallRules, unknownEverywhereButWindows) {
    const reachability r = net::reachabilityOf("127.0.0.1", 8787);
    // The || tests whether each optional holds a value, not what the value is, so a known false
    // would fail here too.
    EXPECT_FALSE(r.publicNetwork || r.firewallOn || r.programAllowed);
}

} // namespace
