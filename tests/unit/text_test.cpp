#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <utility>

#include "base/format.hpp"

using namespace quillmere;

namespace {

TEST(equalFold, asciiLetterCaseOnly) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"", "", true},           {"X-Pin", "x-pin", true},
        {"X-PIN", "x-pin", true}, {"abc", "abd", false},
        {"abc", "ab", false},     {"@", "`", false},               // neighbours of the letter ranges
        {"[", "{", false},        {"\xc3\xa9", "\xc3\x89", false}, // é and É: only ASCII folds
    };
    for (const auto& [a, b, want] : cases) EXPECT_EQ(equalFold(a, b), want) << a << " " << b;
}

TEST(trimSpace, asciiAndUnicodeWhiteSpace) {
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
    for (const auto& [in, want] : cases) EXPECT_EQ(trimSpace(in), want) << quoteText(in);
}

} // namespace
