/*
 * Checks the text helpers: comparing without letter case, trimming white space, escaping for HTML
 * and reading decimal numbers. Each test is a table of inputs and wanted results run through one
 * function. Many rows are near misses, such as bytes next to a range or numbers one past a limit,
 * where a simpler implementation would give another answer.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

#include "base/format.hpp"

using namespace quillmere;

namespace {

TEST(equalFold, asciiLetterCaseOnly) {
    // The pairs @ and `, [ and {, and the last bytes of é and É each differ only in the bit 0x20,
    // just like the two cases of a letter. Folding by that bit without checking for A to Z would
    // call them equal.
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"", "", true},           {"X-Pin", "x-pin", true},
        {"X-PIN", "x-pin", true}, {"abc", "abd", false},
        {"abc", "ab", false},     {"@", "`", false},               // neighbours of the letter ranges
        {"[", "{", false},        {"\xc3\xa9", "\xc3\x89", false}, // é and É: only ASCII folds
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(equalFold(a, b), want) << a << " " << b;
}

TEST(trimSpace, asciiAndUnicodeWhiteSpace) {
    // Literals are split after some hex escapes because a following "a" is itself a hex digit and
    // would be read as part of the escape. White space counts as whole UTF-8 sequences, so a last
    // byte A0 or 80 alone proves nothing. Spaces inside the text stay.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"a", "a"},
        {" a ", "a"},
        {"\t\n\v\f\r a b \r\n", "a b"},
        {"   ", ""},
        {"\xc2\x85"
         "a\xc2\xa0",
         "a"}, // U+0085, U+00A0
        {"\xe1\x9a\x80"
         "a\xe2\x80\x80",
         "a"}, // U+1680, U+2000
        {"\xe2\x80\x8a"
         "a\xe2\x80\xa8",
         "a"}, // U+200A, U+2028
        {"\xe2\x80\xa9"
         "a\xe2\x80\xaf",
         "a"}, // U+2029, U+202F
        {"\xe2\x81\x9f"
         "a\xe3\x80\x80",
         "a"}, // U+205F, U+3000
        {"\xe3\x80\x80\xe3\x80\x80"
         "a b\xe3\x80\x80 ",
         "a b"},
        // Not white space: zero-width space, byte-order mark, lone bytes, look-alike tails.
        {"\xe2\x80\x8b"
         "a\xe2\x80\x8b",
         "\xe2\x80\x8b"
         "a\xe2\x80\x8b"},
        {"\xef\xbb\xbf"
         "a",
         "\xef\xbb\xbf"
         "a"},
        {"\xa0"
         "a\x85",
         "\xa0"
         "a\x85"},
        {"a\xc5\xa0", "a\xc5\xa0"},         // U+0160 ends in the byte A0
        {"a\xe4\x80\x80", "a\xe4\x80\x80"}, // U+4000 ends like U+3000
        {"a\xc2", "a\xc2"},
        {std::string("\0a\0", 3), std::string("\0a\0", 3)},
    };
    // Quoted in the message because many of these characters would be invisible there.
    for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << quoteText(in);
}

TEST(htmlEscape, theFiveMarkupCharacters) {
    // Text that is already escaped is escaped again, "&amp;" to "&amp;amp;", so a value must pass
    // through once only. The row with all five characters also shows that the ampersands put in by
    // other replacements are not escaped in turn.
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

TEST(readDecimal, theWholeTextInItsForm) {
    // The forms the program reads: any digits, a port list's or a port's five, the
    // restore points' interval, a version field.
    const decimalForm plain, five{.maxDigits = 5}, port{.maxDigits = 5, .max = 65535}, interval{.max = 1000000009},
        withSign{.sign = true}, version{.sign = true, .clamp = true}, atLeastMinusOne{.sign = true, .min = -1};
    const std::optional<int64_t> none;
    struct row {
        // The form's name is kept for the failure message, since the same text can appear under
        // several forms: "+5" is refused by plain and read as 5 by withSign.
        const char* form;
        const decimalForm& f;
        std::string text;
        std::optional<int64_t> want;
    };
    // maxDigits counts leading zeros, so five reads "00080" but refuses "000080", though both are
    // 80. max limits the value alone, so interval takes a long run of zeros before 1000000009. The
    // negative range reaches one further than the positive, so -9223372036854775808 must be read
    // without first forming its positive value in an int64_t. With clamp, a number out of range
    // becomes the nearest limit, but text that is no number, such as digits followed by x, is
    // still refused.
    const row rows[] = {
        {"plain", plain, "0", 0},
        {"plain", plain, "8787", 8787},
        {"plain", plain, "007", 7},
        {"plain", plain, "", none},
        {"plain", plain, "+5", none},
        {"plain", plain, "-5", none},
        {"plain", plain, " 5", none},
        {"plain", plain, "5 ", none},
        {"plain", plain, "1e3", none},
        {"plain", plain, "0x1F", none},
        {"plain", plain, "\xd9\xa3", none}, // ARABIC-INDIC DIGIT THREE
        {"plain", plain, std::string("5\0", 2), none},
        {"plain", plain, "9223372036854775807", INT64_MAX},
        {"plain", plain, "9223372036854775808", none},
        {"plain", plain, "00000000000000000000009223372036854775807", INT64_MAX},
        {"plain", plain, "18446744073709551621", none},  // 2^64 + 5: a 64-bit counter wraps to 5
        {"plain", plain, "184467440737095516160", none}, // 2^64 * 10 wraps to 0
        {"five", five, "99999", 99999},
        {"five", five, "00080", 80},
        {"five", five, "000080", none},
        {"five", five, "123456", none},
        {"port", port, "65535", 65535},
        {"port", port, "65536", none},
        {"port", port, "0", 0},
        {"interval", interval, "1000000009", 1000000009},
        {"interval", interval, "1000000010", none},
        {"interval", interval, "00000000001000000009", 1000000009},
        {"withSign", withSign, "+5", 5},
        {"withSign", withSign, "-5", -5},
        {"withSign", withSign, "-0", 0},
        {"withSign", withSign, "-007", -7},
        {"withSign", withSign, "+", none},
        {"withSign", withSign, "-", none},
        {"withSign", withSign, "--5", none},
        {"withSign", withSign, "+-5", none},
        {"withSign", withSign, " -5", none},
        {"withSign", withSign, "5-", none},
        {"withSign", withSign, "-9223372036854775808", INT64_MIN},
        {"withSign", withSign, "-9223372036854775809", none},
        {"withSign", withSign, "9223372036854775808", none},
        {"version", version, "9223372036854775808", INT64_MAX},
        {"version", version, "99999999999999999999", INT64_MAX},
        {"version", version, "-9223372036854775809", INT64_MIN},
        {"version", version, "-99999999999999999999999", INT64_MIN},
        {"version", version, "99999999999999999999x", none},
        {"version", version, "", none},
        {"atLeastMinusOne", atLeastMinusOne, "-1", -1},
        {"atLeastMinusOne", atLeastMinusOne, "-2", none},
    };
    for (const row& r : rows) EXPECT_EQ(readDecimal(r.text, r.f), r.want) << r.form << " " << quoteText(r.text);
}

} // namespace
