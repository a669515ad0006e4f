/*
 * Checks the page that pairs a phone with the PC, from its small helpers up to the whole HTML. An
 * address is chosen from the routed one and the adapters found, and goes with warnings, phones and
 * lock-outs into the facts that the page is built from. Address, port and PIN form a link, which
 * is shown as text and drawn as a QR image inside the page. Most checks search the HTML for exact
 * text, so a change of wording or markup has to be made here too. Order is checked by comparing
 * positions of the texts found.
 */
#include "http/connect_page.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/qr.hpp"
#include "services/settings.hpp"

using namespace quillmere;

namespace {

// Turns the image text back into bytes for the PNG checks. It expects plain base64 without line
// breaks, as the alphabet lookup is not checked, and it stops at the first padding sign.
std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // `count` is the number of low bits not yet written out. For "Zg==", Z is 25 and g is 32:
    // together 1632 in 12 bits, and shifting right by 4 gives 102, the letter f. The 4 bits left
    // over are dropped.
    unsigned bits = 0, count = 0;
    for (char c : text) {
        if (c == '=') break;
        bits = bits << 6 | unsigned(alphabet.find(c));
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += char((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Steps on by one character after each hit, so overlapping hits count: "aa" is found twice in
// "aaa".
size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(connectPage, base64MatchesKnownValues) {
    // One input byte ends in two padding signs, two bytes in one, three in none. The rows with
    // high bytes would go wrong in an encoder that widens a signed char, and the slash and plus
    // rows reach the last two letters of the alphabet.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\0\0\0", 3), "AAAA"},
        {"\xFF\xFF\xFF", "////"},
        {"\xFB\xEF\xBE", "++++"},
        {"\x80", "gA=="},
        {"\xFF\xFE", "//4="},
        {"\x89PNG\r\n\x1A\n", "iVBORw0KGgo="},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(base64Encode(in), want) << want;
    // Long input: no line breaks anywhere.
    EXPECT_EQ(base64Encode(std::string(300, 'a')).find('\n'), std::string::npos);
}

TEST(connectPage, fillReplacesEachPlaceholderInOnePass) {
    // Besides the known placeholders this holds one inside an extra pair of braces, an unknown
    // name and two that are not closed. The last three must come through unchanged.
    const std::string page = "<p>{{ADDR}}|{{PIN}}|{{VERSION}}</p>\n{{QR}}\n{{{PIN}}}{{NOPE}}{{VERSION}{{PIN";
    // The image and the PIN contain placeholders themselves. A second pass over the result would
    // replace them, so they must still be there afterwards. The image goes in as markup, while the
    // PIN is escaped.
    const std::string filled = fillConnectTemplate(page, "<img {{PIN}}>", "http://10.0.0.2:8787", "{{VERSION}}<&");
    EXPECT_EQ(filled, "<p>http://10.0.0.2:8787|{{VERSION}}&lt;&amp;|1.0.0</p>\n<img {{PIN}}>\n"
                      "{{{VERSION}}&lt;&amp;}{{NOPE}}{{VERSION}{{PIN");
    // An address is escaped as well, whatever it holds.
    EXPECT_EQ(fillConnectTemplate("{{ADDR}}", "", "a\"b", ""), "a&#34;b");
}

TEST(connectPage, imageElementHoldsTheQrPngOfTheLink) {
    const std::string link = "http://192.168.1.20:8787/#pin=012345";
    const std::string element = qrImageElement(link);
    const std::string head = "<img alt=\"QR code that opens the phone page\" src=\"data:image/png;base64,";
    ASSERT_EQ(element.compare(0, head.size(), head), 0) << element.substr(0, 100);
    // Both ends are asserted first, because the cut below takes off the head and exactly these two
    // characters.
    ASSERT_EQ(element.substr(element.size() - 2), "\">");
    const std::string text = element.substr(head.size(), element.size() - head.size() - 2);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9+/]+={0,2}"))) << text.substr(0, 100);
    EXPECT_EQ(text.size() % 4, 0u);

    const std::string png = base64Decode(text);
    // The checks below read up to byte 24: 8 bytes of signature, 4 of chunk length, 4 of chunk
    // type, then 4 each for width and height.
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // IHDR width and height, big-endian.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x08\0\0\x02\x08", 8));
    const result<std::string> direct = qrPng(link, 520);
    ASSERT_FALSE(direct.err);
    EXPECT_EQ(png, direct.value);
}

// The limit lies somewhere from 2300 to 2400 bytes. An empty string, not an error, is how the page
// learns that there is no image to show.
TEST(connectPage, imageElementIsEmptyWhenTheLinkDoesNotFit) {
    EXPECT_EQ(qrImageElement(std::string(2400, 'x')), "");
    EXPECT_NE(qrImageElement(std::string(2300, 'x')), "");
}

TEST(connectPage, pageShowsAddressAndPinAndCarriesThemInTheCode) {
    settings s;
    s.port = "49153";
    // The PIN looks like a placeholder and holds the characters that HTML escapes, so one call
    // shows both that it is not expanded and that it is escaped.
    const std::string page = connectPage("192.168.1.20", s, "{{VERSION}}<&\"'>");

    const std::string address = "http://192.168.1.20:49153";
    EXPECT_NE(page.find("<code>" + address + "</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("<code>{{VERSION}}&lt;&amp;&#34;&#39;&gt;</code>"), std::string::npos) << page;
    // The one version number is the template's own. Had the PIN been expanded, there would be two.
    EXPECT_EQ(occurrences(page, "1.0.0"), 1u);
    EXPECT_EQ(occurrences(page, "{{VERSION}}"), 1u);
    for (const char* name : {"{{QR}}", "{{ADDR}}", "{{PIN}}"}) EXPECT_EQ(page.find(name), std::string::npos) << name;

    // The link in the code carries the PIN as it is, without HTML escapes, since a phone reads it
    // from the image and not from the markup.
    const std::string element = qrImageElement(address + "/#pin={{VERSION}}<&\"'>");
    ASSERT_NE(element, "");
    EXPECT_NE(page.find("\n" + element + "\n"), std::string::npos);
}

TEST(connectPage, pinTooLongForAnyCodeGivesThePageWithoutTheImage) {
    settings s;
    // 3000 digits are beyond what the image can hold, yet the page must still show the PIN for
    // typing. The image placeholder is replaced by nothing and does not stay visible.
    const std::string page = connectPage("10.0.0.2", s, std::string(3000, '7'));
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("{{QR}}"), std::string::npos);
    EXPECT_NE(page.find("<code>" + std::string(3000, '7') + "</code>"), std::string::npos);
    EXPECT_NE(page.find("Connect your phone"), std::string::npos);
    EXPECT_EQ(occurrences(page, "1.0.0"), 1u);
}

} // namespace

namespace {

using quillmere::net::linkKind;
using quillmere::net::localAddress;

TEST(choosePairingAddresses, theCodeAvoidsATunnelOrVirtualAdapterWhenARealOneExists) {
    const std::vector<localAddress> home{
        {"10.8.0.2", "tun0", linkKind::tunnel},
        {"172.20.64.1", "vEthernet (WSL)", linkKind::virtualAdapter},
        {"192.168.1.20", "Ethernet", linkKind::ethernet},
        {"192.168.1.21", "Wi-Fi", linkKind::wifi},
        {"100.101.102.103", "Tailscale", linkKind::tunnel}, // not a home network's address
        {"192.168.1.21", "Wi-Fi", linkKind::wifi},          // listed twice by the system
    };
    // `routed` is the address the system's route suggests. `moved` says whether another one was
    // taken in its place, which the result shows by a reason that is not empty.
    struct row {
        const char* routed;
        std::vector<localAddress> all;
        const char* main;
        bool moved;
        std::vector<std::string> others;
    };
    // In the first row the route suggests the tunnel, so Wi-Fi is taken although Ethernet is
    // listed before it. In the third the route already suggests Ethernet, and that stays: a real
    // adapter is not traded for Wi-Fi. The Tailscale address is missing from the others
    // throughout, and the Wi-Fi address listed twice does not come up twice.
    const row rows[] = {
        // The others: Wi-Fi and Ethernet before the VPN and the virtual adapter.
        {"10.8.0.2", home, "192.168.1.21", true, {"192.168.1.20", "10.8.0.2", "172.20.64.1"}},
        {"172.20.64.1", home, "192.168.1.21", true, {"192.168.1.20", "10.8.0.2", "172.20.64.1"}},
        {"192.168.1.20", home, "192.168.1.20", false, {"192.168.1.21", "10.8.0.2", "172.20.64.1"}},
        // Only Ethernet besides the VPN: Ethernet it is.
        {"10.8.0.2", {home[0], home[2]}, "192.168.1.20", true, {"10.8.0.2"}},
        // Nothing better to offer: the route's choice stays, and nothing is claimed.
        {"10.8.0.2", {home[0], home[1]}, "10.8.0.2", false, {"172.20.64.1"}},
        {"127.0.0.1", {}, "127.0.0.1", false, {}},
        // An address the system did not list is taken as the route gives it.
        {"192.168.7.7", {home[0]}, "192.168.7.7", false, {"10.8.0.2"}},
    };
    for (const row& r : rows) {
        pairingAddresses got = choosePairingAddresses(r.routed, r.all);
        EXPECT_EQ(got.main, r.main) << r.routed;
        EXPECT_EQ(!got.why.empty(), r.moved) << r.routed << ": " << got.why;
        std::vector<std::string> others;
        for (const localAddress& a : got.others) others.push_back(a.address);
        EXPECT_EQ(others, r.others) << r.routed;
    }
    // The reason names the kind of the address taken and the routed address that was passed over.
    EXPECT_EQ(choosePairingAddresses("10.8.0.2", home).why,
              "The code uses this PC's Wi-Fi address. The address 10.8.0.2 belongs to a VPN or tunnel, which a phone "
              "on the home Wi-Fi usually cannot reach.");
}

// The routed address is not in the list, so it becomes the main one and all seven listed ones stay
// among the others to be ordered.
TEST(choosePairingAddresses, theOthersGoWiFiEthernetOtherThenTunnelsAndVirtualAdaptersEachInTheSystemsOrder) {
    const std::vector<localAddress> all{
        {"10.8.0.2", "tun0", linkKind::tunnel},      {"172.20.64.1", "vEthernet (WSL)", linkKind::virtualAdapter},
        {"10.0.0.9", "usb0", linkKind::other},       {"192.168.1.20", "Ethernet", linkKind::ethernet},
        {"10.8.0.3", "wg0", linkKind::tunnel},       {"192.168.1.21", "Wi-Fi", linkKind::wifi},
        {"192.168.2.21", "Wi-Fi 2", linkKind::wifi},
    };
    std::vector<std::string> order;
    for (const localAddress& a : choosePairingAddresses("192.168.9.9", all).others) order.push_back(a.address);
    EXPECT_EQ(order, (std::vector<std::string>{"192.168.1.21", "192.168.2.21", "192.168.1.20", "10.0.0.9", "10.8.0.2",
                                               "172.20.64.1", "10.8.0.3"}));

    // On the page, only the last kinds carry the word that a phone rarely reaches them.
    settings s;
    s.port = "8787";
    connectFacts facts;
    facts.addresses = choosePairingAddresses("192.168.9.9", all);
    const std::string page = connectPage(facts, s, "012345");
    const std::string rarely = "(a phone on the Wi-Fi rarely reaches this one)";
    // Two tunnels and one virtual adapter make three. The adapter of kind `other` does not get the
    // note.
    EXPECT_EQ(occurrences(page, rarely), 3u);
    for (const char* address : {"10.8.0.2", "172.20.64.1", "10.8.0.3"}) {
        const size_t row = page.find("<code>http://" + std::string(address) + ":8787</code>");
        ASSERT_NE(row, std::string::npos) << address;
        // The 4 is the length of the closing tag, so the note must begin right behind the link. If
        // both texts were missing, the added 4 would still make the two sides differ.
        EXPECT_EQ(page.find(" <span class=\"hard\">" + rarely, row), page.find("</a>", row) + 4)
            << address << ": right after its link";
    }
    const size_t ethernet = page.find("<code>http://192.168.1.20:8787</code>");
    // The first note comes after the Ethernet row. The count above has already shown that there is
    // one to find.
    EXPECT_GT(page.find(rarely), ethernet);
}

TEST(isPrivateIPv4, theHomeNetworkRangesOnly) {
    // Both sides of each border are tried: 172.16 and 172.31 are in, 172.15 and 172.32 are out.
    for (const char* yes : {"10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.1", "192.168.0.1"})
        EXPECT_TRUE(isPrivateIPv4(yes)) << yes;
    // Loopback, link-local, the shared 100.64 range and a public address are refused, and so is
    // text that is not a full IPv4 address: three parts, a trailing letter, a part above 255,
    // IPv6, or nothing.
    for (const char* no : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "127.0.0.1", "169.254.1.1", "100.64.0.1",
                           "8.8.8.8", "10.0.0", "10.0.0.1x", "10.0.0.256", "fe80::1", ""})
        EXPECT_FALSE(isPrivateIPv4(no)) << no;
}

TEST(connectPage, otherAddressesEachWithItsLinkAndCodeAndTheWarningsOnTop) {
    settings s;
    s.port = "49153";
    connectFacts facts;
    // The route suggests the tunnel, so the Wi-Fi address becomes the main one, a reason is given,
    // and the tunnel moves to the others. The adapter name and the warning hold angle brackets to
    // show that both are escaped.
    facts.addresses = choosePairingAddresses(
        "10.8.0.2", {{"10.8.0.2", "tun<0>", linkKind::tunnel}, {"192.168.1.21", "Wi-Fi", linkKind::wifi}});
    facts.warnings = {"This network is <Public>."};
    const std::string page = connectPage(facts, s, "012345");
    // The template's content is all there, in its order.
    const size_t h1 = page.find("<h1>Connect your phone</h1>"), tips = page.find("If the phone cannot connect"),
                 closing = page.find("<p class=\"mute\">Quillmere 1.0.0."),
                 others = page.find("Other addresses of this PC"), newPin = page.find("Make a new PIN</summary>"),
                 warning = page.find("This network is &lt;Public&gt;."),
                 why = page.find("The code uses this PC&#39;s Wi-Fi address.");
    // Every text must be found before positions are compared: a missing one gives npos, the
    // largest value, and could pass as "later".
    for (size_t at : {h1, tips, closing, others, newPin, warning, why}) ASSERT_NE(at, std::string::npos) << page;
    EXPECT_LT(warning, h1);
    EXPECT_LT(why, h1);
    EXPECT_LT(closing, others);
    EXPECT_LT(others, newPin);
    EXPECT_NE(page.find("<code>http://192.168.1.21:49153</code>"), std::string::npos);
    // The main address has the image with the default alternative text. The image of another
    // address names that address instead, so that the two can be told apart.
    EXPECT_NE(page.find(qrImageElement("http://192.168.1.21:49153/#pin=012345")), std::string::npos);
    EXPECT_NE(page.find("<b>VPN or tunnel</b> (tun&lt;0&gt;): <a href=\"http://10.8.0.2:49153/#pin=012345\">"
                        "<code>http://10.8.0.2:49153</code></a>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(qrImageElement("http://10.8.0.2:49153/#pin=012345",
                                       "QR code that opens the phone page at http://10.8.0.2:49153")),
              std::string::npos);
    EXPECT_NE(page.find("<form method=\"post\" action=\"/connect/pin\">"), std::string::npos);
    // `pinMade` was not set, so the page offers the form but does not claim that a PIN was made.
    EXPECT_EQ(page.find("A new PIN was made."), std::string::npos);
    EXPECT_EQ(occurrences(page, "1.0.0"), 1u);

    // Without other addresses or warnings the added parts are the Android steps, the
    // phones, and the new-PIN form.
    const std::string plain = connectPage("192.168.1.21", s, "012345");
    EXPECT_EQ(plain.find("Other addresses"), std::string::npos);
    EXPECT_EQ(plain.find("class=\"warn\""), std::string::npos);
    EXPECT_NE(plain.find("Make a new PIN"), std::string::npos);
}

} // namespace

namespace {

// Returns the first stretch from `from` to the next `to`, both included, or an empty string if
// either is missing. In "a<b>c</b>" with the tags as marks, it starts at 1, the end mark is at 5,
// and 5 + 4 - 1 = 8 characters are taken.
std::string between(const std::string& text, const std::string& from, const std::string& to) {
    const size_t a = text.find(from);
    if (a == std::string::npos) return "";
    const size_t b = text.find(to, a + from.size());
    return b == std::string::npos ? "" : text.substr(a, b + to.size() - a);
}

// The default port, and a PC whose home address is 192.168.1.21.
settings portSettings() {
    settings s;
    s.port = "8787";
    return s;
}
// Fields other than the main address keep their defaults, so a test adds just the part it is
// about.
connectFacts homeFacts() {
    connectFacts facts;
    facts.addresses.main = "192.168.1.21";
    return facts;
}

} // namespace

TEST(connectPage, androidStepsFollowTheIphoneOnesAndANewPinAsksFirstThenSaysItWasDone) {
    const settings s = portSettings();
    connectFacts facts = homeFacts();
    const std::string page = connectPage(facts, s, "012345");
    // The template's steps stay as they are, the Android ones right after them, before the code.
    const size_t iphone =
                     page.find("<li>In <b>Safari</b> tap <b>Share</b>, then <b>Add to Home Screen</b>.</li>\n</ol>\n"
                               "<h2>On Android</h2>"),
                 code = page.find("<img alt=\"QR code that opens the phone page\"");
    ASSERT_NE(iphone, std::string::npos) << page;
    EXPECT_LT(iphone, code);
    EXPECT_NE(page.find("<li>In <b>Chrome</b> tap the menu <b>\xe2\x8b\xae</b>, then <b>Add to Home screen</b>.</li>"),
              std::string::npos);
    // The form that makes the PIN is inside the step that asks first.
    EXPECT_EQ(between(page, "<details class=\"confirm\">", "</details>"),
              "<details class=\"confirm\"><summary>Make a new PIN</summary>\n<p>Every phone must pair again: each "
              "must scan the new code or type the new PIN.</p>\n<form method=\"post\" action=\"/connect/pin\"><button "
              "type=\"submit\">Yes, make a new PIN</button></form>\n</details>");
    // With the count at one, the form inside the confirming step is the only one, and no button
    // makes a PIN without asking.
    EXPECT_EQ(occurrences(page, "action=\"/connect/pin\""), 1u);
    EXPECT_EQ(page.find("A new PIN was made."), std::string::npos);

    facts.pinMade = true;
    const std::string made = connectPage(facts, s, "012345");
    const size_t done = made.find("<p class=\"done\" role=\"status\">A new PIN was made. Every phone must scan the new "
                                  "code or type the new PIN.</p>");
    ASSERT_NE(done, std::string::npos);
    // The message stands above the heading.
    EXPECT_LT(done, made.find("<h1>"));
}

TEST(connectPage, phonesAndLockOutsAreListedOrTheNoneSaid) {
    const settings s = portSettings();
    connectFacts facts = homeFacts();
    const std::string none = connectPage(facts, s, "012345");
    // An empty list of phones is put into words, while an empty list of lock-outs leaves its
    // container empty and has no heading.
    EXPECT_NE(none.find("<h2>Phones that connected</h2>\n<div id=\"phones\"><p>No phone has connected yet.</p></div>"),
              std::string::npos);
    EXPECT_NE(none.find("<div id=\"lockouts\"></div>"), std::string::npos) << "nothing said of no lock-outs";
    EXPECT_EQ(none.find("<h2>Locked out now</h2>"), std::string::npos);
    // Below the template's content, and the page's script that keeps them up to date.
    EXPECT_LT(none.find("<p class=\"mute\">Quillmere"), none.find("Phones that connected"));
    EXPECT_NE(none.find("<script>\n'use strict';"), std::string::npos);
    EXPECT_NE(none.find("fetch('/connect/phones'"), std::string::npos);

    // Ten hours in milliseconds. The first phone was seen 150000 ms before, 2.5 minutes, shown as
    // 2. The second was seen at 1000, one second short of ten hours ago, shown as 9 hours.
    facts.nowMillis = 10 * 3600 * 1000;
    facts.phones = {{"192.168.1.23", "Android, Chrome", 1000, facts.nowMillis - 150000},
                    {"<x>", "iPhone, Safari", 1000, 1000}};
    // Time left is rounded up, unlike the time since a phone was seen: 252 seconds are 4.2 minutes
    // and show as 5, and one second still shows as 1 minute.
    facts.lockouts = {{"192.168.1.50", 252}, {"2001:db8:0:1::/64", 1}};
    const std::string page = connectPage(facts, s, "012345");
    EXPECT_NE(page.find("<div id=\"phones\"><ul><li data-address=\"192.168.1.23\"><b>Android, Chrome</b> at "
                        "<code>192.168.1.23</code>, last seen 2 minutes ago</li><li data-address=\"&lt;x&gt;\"><b>"
                        "iPhone, Safari</b> at <code>&lt;x&gt;</code>, last seen 9 hours ago</li></ul></div>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<li><code>192.168.1.50</code>: 5 minutes left</li><li><code>2001:db8:0:1::/64</code>: 1 "
                        "minute left</li>"),
              std::string::npos);
    EXPECT_LT(page.find("<h2>Locked out now</h2>"), page.find("A new PIN</h2>"));
    // Lock-outs alone do not bring up the warning about wrong PINs. The count of guesses is still
    // at its default here.
    EXPECT_EQ(page.find("role=\"alert\">Wrong PINs"), std::string::npos);

    // Guessing from many addresses, said above the lock-outs it does not show.
    facts.guessesLastHour = 917;
    const std::string attacked = connectPage(facts, s, "012345");
    // The warning sits inside the lock-outs container, ahead of its heading.
    const size_t said = attacked.find("<div id=\"lockouts\"><p class=\"warn\" role=\"alert\">Wrong PINs are being "
                                      "tried from many addresses: 917 in the last hour.</p><h2>Locked out now</h2>");
    EXPECT_NE(said, std::string::npos) << attacked;
}

TEST(connectStatusJson, theLockOutsAndThePhonesInTheProgramsJsonForm) {
    // Empty lists are written as empty arrays and the count as 0, so the three keys are present
    // even with nothing to tell.
    EXPECT_EQ(connectStatusJson({}, {}), R"({"guessing":0,"lockouts":[],"phones":[]})");
    EXPECT_EQ(connectStatusJson({{"192.168.1.50", 252}}, {{"192.168.1.23", "Android, <Chrome>", 1, 2}}, 917),
              R"({"guessing":917,"lockouts":[{"address":"192.168.1.50","secondsLeft":252}],)"
              R"("phones":[{"address":"192.168.1.23",)"
              R"("firstSeen":1,"kind":"Android, \u003cChrome\u003e","lastSeen":2}]})");
}

TEST(seenAgo, roundedDownToWholeMinutesThenHours) {
    // The rows sit on both sides of each step: 59999 ms is still "just now" and 60000 is a minute,
    // 3599999 is 59 minutes and 3600000 an hour. A negative age, a time later than now, also reads
    // "just now".
    const std::pair<int64_t, const char*> cases[] = {
        {-5000, "just now"},         {0, "just now"},          {59999, "just now"},
        {60000, "1 minute ago"},     {119999, "1 minute ago"}, {120000, "2 minutes ago"},
        {3599999, "59 minutes ago"}, {3600000, "1 hour ago"},  {7200000, "2 hours ago"},
    };
    for (const auto& [ms, want] : cases) EXPECT_EQ(seenAgo(ms), want) << ms;
}
