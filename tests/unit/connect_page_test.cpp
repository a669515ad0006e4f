#include "http/connect_page.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "base/qr.hpp"
#include "services/settings.hpp"

using namespace quillmere;

namespace {

std::string base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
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

size_t occurrences(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

TEST(connectPage, base64MatchesKnownValues) {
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
    const std::string page = "<p>{{ADDR}}|{{PIN}}|{{VERSION}}</p>\n{{QR}}\n{{{PIN}}}{{NOPE}}{{VERSION}{{PIN";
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
    ASSERT_EQ(element.substr(element.size() - 2), "\">");
    const std::string text = element.substr(head.size(), element.size() - head.size() - 2);
    EXPECT_TRUE(std::regex_match(text, std::regex("[A-Za-z0-9+/]+={0,2}"))) << text.substr(0, 100);
    EXPECT_EQ(text.size() % 4, 0u);

    const std::string png = base64Decode(text);
    ASSERT_GT(png.size(), 24u);
    EXPECT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1A\n");
    // IHDR width and height, big-endian.
    EXPECT_EQ(png.substr(16, 8), std::string("\0\0\x02\x08\0\0\x02\x08", 8));
    const result<std::string> direct = qrPng(link, 520);
    ASSERT_FALSE(direct.err);
    EXPECT_EQ(png, direct.value);
}

TEST(connectPage, imageElementIsEmptyWhenTheLinkDoesNotFit) {
    EXPECT_EQ(qrImageElement(std::string(2400, 'x')), "");
    EXPECT_NE(qrImageElement(std::string(2300, 'x')), "");
}

TEST(connectPage, pageShowsAddressAndPinAndCarriesThemInTheCode) {
    settings s;
    s.port = "49153";
    const std::string page = connectPage("192.168.1.20", s, "{{VERSION}}<&\"'>");

    const std::string address = "http://192.168.1.20:49153";
    EXPECT_NE(page.find("<code>" + address + "</code>"), std::string::npos) << page;
    EXPECT_NE(page.find("<code>{{VERSION}}&lt;&amp;&#34;&#39;&gt;</code>"), std::string::npos) << page;
    EXPECT_EQ(occurrences(page, "1.0.0"), 1u);
    EXPECT_EQ(occurrences(page, "{{VERSION}}"), 1u);
    for (const char* name : {"{{QR}}", "{{ADDR}}", "{{PIN}}"}) EXPECT_EQ(page.find(name), std::string::npos) << name;

    const std::string element = qrImageElement(address + "/#pin={{VERSION}}<&\"'>");
    ASSERT_NE(element, "");
    EXPECT_NE(page.find("\n" + element + "\n"), std::string::npos);
}

TEST(connectPage, pinTooLongForAnyCodeGivesThePageWithoutTheImage) {
    settings s;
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
    struct row {
        const char* routed;
        std::vector<localAddress> all;
        const char* main;
        bool moved;
        std::vector<std::string> others;
    };
    const row rows[] = {
        {"10.8.0.2", home, "192.168.1.21", true, {"10.8.0.2", "172.20.64.1", "192.168.1.20"}},
        {"172.20.64.1", home, "192.168.1.21", true, {"10.8.0.2", "172.20.64.1", "192.168.1.20"}},
        {"192.168.1.20", home, "192.168.1.20", false, {"10.8.0.2", "172.20.64.1", "192.168.1.21"}},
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
    EXPECT_EQ(choosePairingAddresses("10.8.0.2", home).why,
              "The code uses this PC's Wi-Fi address. The address 10.8.0.2 belongs to a VPN or tunnel, which a phone "
              "on the home Wi-Fi usually cannot reach.");
}

TEST(isPrivateIPv4, theHomeNetworkRangesOnly) {
    for (const char* yes : {"10.0.0.1", "10.255.255.255", "172.16.0.1", "172.31.255.1", "192.168.0.1"})
        EXPECT_TRUE(isPrivateIPv4(yes)) << yes;
    for (const char* no : {"172.15.0.1", "172.32.0.1", "192.169.0.1", "127.0.0.1", "169.254.1.1", "100.64.0.1",
                           "8.8.8.8", "10.0.0", "10.0.0.1x", "10.0.0.256", "fe80::1", ""})
        EXPECT_FALSE(isPrivateIPv4(no)) << no;
}

TEST(connectPage, otherAddressesEachWithItsLinkAndCodeAndTheWarningsOnTop) {
    settings s;
    s.port = "49153";
    connectFacts facts;
    facts.addresses = choosePairingAddresses(
        "10.8.0.2", {{"10.8.0.2", "tun<0>", linkKind::tunnel}, {"192.168.1.21", "Wi-Fi", linkKind::wifi}});
    facts.warnings = {"This network is <Public>."};
    const std::string page = connectPage(facts, s, "012345");
    // The template's content is all there, in its order.
    const size_t h1 = page.find("<h1>Connect your phone</h1>"), tips = page.find("If the phone cannot connect"),
                 closing = page.find("<p class=\"mute\">Quillmere 1.0.0."),
                 others = page.find("Other addresses of this PC"), newPin = page.find("Make a new PIN</button>"),
                 warning = page.find("This network is &lt;Public&gt;."),
                 why = page.find("The code uses this PC&#39;s Wi-Fi address.");
    for (size_t at : {h1, tips, closing, others, newPin, warning, why}) ASSERT_NE(at, std::string::npos) << page;
    EXPECT_LT(warning, h1);
    EXPECT_LT(why, h1);
    EXPECT_LT(closing, others);
    EXPECT_LT(others, newPin);
    EXPECT_NE(page.find("<code>http://192.168.1.21:49153</code>"), std::string::npos);
    EXPECT_NE(page.find(qrImageElement("http://192.168.1.21:49153/#pin=012345")), std::string::npos);
    EXPECT_NE(page.find("<b>VPN or tunnel</b> (tun&lt;0&gt;): <a href=\"http://10.8.0.2:49153/#pin=012345\">"
                        "<code>http://10.8.0.2:49153</code></a>"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find(qrImageElement("http://10.8.0.2:49153/#pin=012345",
                                       "QR code that opens the phone page at http://10.8.0.2:49153")),
              std::string::npos);
    EXPECT_NE(page.find("<form method=\"post\" action=\"/connect/pin\">"), std::string::npos);
    EXPECT_EQ(occurrences(page, "1.0.0"), 1u);

    // Without other addresses or warnings the added parts are the new-PIN form alone.
    const std::string plain = connectPage("192.168.1.21", s, "012345");
    EXPECT_EQ(plain.find("Other addresses"), std::string::npos);
    EXPECT_EQ(plain.find("class=\"warn\""), std::string::npos);
    EXPECT_NE(plain.find("Make a new PIN"), std::string::npos);
}

} // namespace
