/*
 * These tests drive the list of phones through a clock they set by hand, so the times stored, the
 * order and the age limit can be checked exactly. A call to seen() adds or updates the entry for
 * an address, and list() gives the entries back with the latest seen first.
 */
#include "services/paired_phones.hpp"

#include <gtest/gtest.h>

using namespace quillmere;

namespace {

// Chrome's text also names Safari, so the expected "Android, Chrome" holds only if Chrome takes
// precedence.
const char android[] = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                       "Chrome/126.0.0.0 Mobile Safari/537.36";
const char iphone[] = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
                      "Gecko) Version/17.5 Mobile/15E148 Safari/604.1";

// "address kind first last" per phone, in the list's order.
std::vector<std::string> shown(pairedPhones& phones) {
    std::vector<std::string> out;
    for (const pairedPhone& p : phones.list())
        out.push_back(p.address + " " + p.kind + " " + std::to_string(p.firstSeen) + " " + std::to_string(p.lastSeen));
    return out;
}

} // namespace

TEST(pairedPhones, eachAddressOnceWithItsKindAndTimesTheLastSeenFirst) {
    int64_t now = 1000;
    // The clock captures now by reference, so each assignment below moves the time the list sees.
    pairedPhones phones{[&] { return now; }};
    EXPECT_TRUE(phones.list().empty());
    phones.seen("192.168.1.23", android);
    now = 2000;
    phones.seen("192.168.1.24", iphone);
    now = 3000;
    phones.seen("192.168.1.23", android);
    EXPECT_EQ(shown(phones), (std::vector<std::string>{"192.168.1.23 Android, Chrome 1000 3000",
                                                       "192.168.1.24 iPhone, Safari 2000 2000"}));
    // Another browser on the same address is the same entry, named anew.
    now = 4000;
    phones.seen("192.168.1.24", "Mozilla/5.0 (Android 14; Mobile; rv:127.0) Gecko/127.0 Firefox/127.0");
    // The first-seen time stays 2000 while the last-seen time becomes 4000, which moves the entry
    // to the front.
    EXPECT_EQ(shown(phones), (std::vector<std::string>{"192.168.1.24 Android, Firefox 2000 4000",
                                                       "192.168.1.23 Android, Chrome 1000 3000"}));
    phones.clear();
    EXPECT_TRUE(phones.list().empty());
}

// Age counts from the last sighting: at 10001 "a", seen at 0, is past the 10000 ms limit, while
// "b", seen at 5000, is only 5001 ms old. At 10003 "b" is still young enough, so only the limit of
// three phones can push it out.
TEST(pairedPhones, oldPhonesAreDroppedAndTheListIsBounded) {
    int64_t now = 0;
    pairedPhones phones{[&] { return now; }, {.maxPhones = 3, .keepMillis = 10000}};
    phones.seen("a", android);
    now = 5000;
    phones.seen("b", android);
    now = 10001;
    EXPECT_EQ(shown(phones), (std::vector<std::string>{"b Android, Chrome 5000 5000"})) << "a is too old";
    phones.seen("c", android);
    now = 10002;
    phones.seen("d", android);
    now = 10003;
    // Full: the one seen longest ago goes (a was dropped as too old already).
    phones.seen("e", android);
    EXPECT_EQ(shown(phones), (std::vector<std::string>{"e Android, Chrome 10003 10003", "d Android, Chrome 10002 10002",
                                                       "c Android, Chrome 10001 10001"}));
}
