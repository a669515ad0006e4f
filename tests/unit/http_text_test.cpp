/*
 * Checks three small text helpers for HTTP: decoding a request target to a path, writing a date
 * header and reading a port number. Each is driven by a table of inputs and exact results, and the
 * two parsers return an empty optional for input they refuse instead of a partial result.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "http/http_text.hpp"

using namespace quillmere;

namespace {

using namespace std::literals;

TEST(decodePath, pathsDecodedOrRefused) {
    const struct {
        std::string_view target;
        // The row with the escaped NUL needs its s suffix: "/a\0b"s keeps all 4 characters, while
        // a plain literal would end at "/a".
        std::optional<std::string> want;
    } cases[] = {
        {"/", "/"},
        {"/api/items?x=1&y=%zz", "/api/items"}, // the query is dropped unread
        {"/a%20b+c", "/a b+c"},                 // '+' is not a space in a path
        {"/%41%62%7e", "/Ab~"},                 // hex digits in either case
        {"/a%2Fb", "/a/b"},                     // an escaped slash is a slash of the path
        {"/a%00b", "/a\0b"s},
        {"/%2e%2e/pin.txt", "/../pin.txt"}, // dot segments are left to the router,
        {"/../x", "/../x"},                 // which matches whole paths only
        {"/%ff", "/\xff"},
        {"/caf\xc3\xa9|{}", "/caf\xc3\xa9|{}"}, // what the HTTP parser lets through stays
        {"http://host/p%41th?q", "/pAth"},      // absolute targets give their path
        {"https://host:8787", "/"},
        {"*", "*"},
        {"", std::nullopt},
        {"api/items", std::nullopt},
        {"http://", std::nullopt},
        {"*x", std::nullopt},
        {"/%", std::nullopt},
        {"/%4", std::nullopt},
        {"/x%4?", std::nullopt}, // cut short by the query
        {"/%g1", std::nullopt},
        {"/%1g", std::nullopt},
        {"/%%41", std::nullopt},
        {"/ok%2", std::nullopt},
        {"/%41%", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(decodePath(c.target), c.want) << c.target;
}

TEST(decodePath, aLongPathIsDecodedWhole) {
    std::string target = "/", want = "/";
    // Each round adds 4 characters and expects 2 back, so a target of 12,001 characters decodes to
    // 6,001.
    for (int i = 0; i < 3000; ++i) {
        target += "%41b";
        want += "Ab";
    }
    EXPECT_EQ(decodePath(target), want);
    // One cut escape at the very end refuses the whole target, however much was decoded before it.
    EXPECT_EQ(decodePath(target + "%4"), std::nullopt);
}

TEST(httpDate, theHeadersForm) {
    using namespace std::chrono;
    // The row with 1 << 31 seconds lies one past the largest signed 32-bit value, so a narrower
    // time type would give a wrong date.
    const struct {
        sys_seconds time;
        const char* want;
    } cases[] = {
        {sys_days{1994y / November / 6} + 8h + 49min + 37s, "Sun, 06 Nov 1994 08:49:37 GMT"},
        {sys_seconds{}, "Thu, 01 Jan 1970 00:00:00 GMT"},
        {sys_days{2024y / February / 29} + 23h + 59min + 59s, "Thu, 29 Feb 2024 23:59:59 GMT"},
        {sys_seconds{seconds{int64_t{1} << 31}}, "Tue, 19 Jan 2038 03:14:08 GMT"},
        {sys_days{2026y / December / 31} + 12h, "Thu, 31 Dec 2026 12:00:00 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(httpDate(c.time), c.want);
}

TEST(parsePort, decimalDigitsUpTo65535) {
    // The length is limited as well as the value: "00080" has five digits and gives 80, but
    // "000080" is refused. 65536 is refused, not wrapped to 0.
    const struct {
        // A string_view can carry an explicit length, which lets the last row hold a NUL after
        // "80" and show that the whole text must be digits.
        std::string_view text;
        std::optional<unsigned short> want;
    } cases[] = {
        {"8787", 8787},
        {"0", 0},
        {"1", 1},
        {"65535", 65535},
        {"00080", 80},
        {"65536", std::nullopt},
        {"99999", std::nullopt},
        {"000080", std::nullopt},
        {"", std::nullopt},
        {"+1", std::nullopt},
        {"-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"8a", std::nullopt},
        {"0x50", std::nullopt},
        {std::string_view("80\0", 3), std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parsePort(c.text), c.want) << '"' << c.text << '"';
}

} // namespace
