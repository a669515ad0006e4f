#pragma once
// Small text helpers shared by the JSON, log, PIN, update and page code, and the one
// reader of decimal integers that settings, names, versions, ports and header fields go
// through.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// The length of the valid UTF-8 sequence that starts at s[i], with its code point in cp;
// 0 when the bytes there are not valid UTF-8 (overlong forms and surrogates included).
inline size_t utf8Sequence(std::string_view s, size_t i, uint32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    if (b < 0x80) {
        cp = b;
        return 1;
    }
    if ((b & 0xE0) == 0xC0) {
        len = 2;
        cp = b & 0x1F;
        min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
        len = 3;
        cp = b & 0x0F;
        min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
        len = 4;
        cp = b & 0x07;
        min = 0x10000;
    } else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

// True when a and b are equal apart from ASCII letter case.
bool equalFold(std::string_view a, std::string_view b);

// Leading and trailing white space, ASCII and Unicode, removed.
std::string trimSpace(std::string_view s);

// Text for an HTML page: & ' < > " as &amp; &#39; &lt; &gt; &#34;, the rest as it is.
std::string htmlEscape(std::string_view text);

// What readDecimal takes besides ASCII digits (leading zeros included, at least one).
struct decimalForm {
    bool sign = false;                        // a leading '+' or '-'
    size_t maxDigits = SIZE_MAX;              // more digits than this, leading zeros counted: not a number
    int64_t min = INT64_MIN, max = INT64_MAX; // a value outside: not a number,
    bool clamp = false;                       // or with clamp, the nearer limit
};
// The whole text as a decimal integer, or nothing when it is not one of that form.
std::optional<int64_t> readDecimal(std::string_view text, decimalForm form = {});

} // namespace quillmere
