#include "http/connect_page.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "services/settings.hpp"
#include "base/qr.hpp"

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

TEST(connectPage, htmlEscape) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"123456", "123456"},
        {"&", "&amp;"},
        {"'", "&#39;"},
        {"<", "&lt;"},
        {">", "&gt;"},
        {"\"", "&#34;"},
        {"&amp;", "&amp;amp;"},
        {"a<b>&\"c'd", "a&lt;b&gt;&amp;&#34;c&#39;d"},
        {"caf\xC3\xA9 {{PIN}} #=/", "caf\xC3\xA9 {{PIN}} #=/"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(htmlEscape(in), want) << in;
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
    EXPECT_EQ(filled,
              "<p>http://10.0.0.2:8787|{{VERSION}}&lt;&amp;|1.0.0</p>\n<img {{PIN}}>\n"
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
    std::string direct;
    ASSERT_FALSE(qrPng(link, 520, direct));
    EXPECT_EQ(png, direct);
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
