/*
 * Trims, compares and escapes text, and reads decimal integers, working on bytes without any
 * locale. Trimming measures one white-space character at a time at either end, and the test for
 * the end reuses the test for the start, so both accept the same set. The functions share no
 * state, and those that return text return a new string, so the result does not depend on the
 * caller's buffer.
 */
#include "base/text.hpp"

#include <algorithm>

namespace quillmere {

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; }

// Length of the white-space character that starts s (UTF-8), or 0.
size_t spaceAt(std::string_view s) {
    // Reads s[0] unchecked, so s must not be empty; each longer form checks the size before
    // looking further.
    auto b = static_cast<unsigned char>(s[0]);
    if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
    if (b == 0xC2 && s.size() >= 2) {
        auto c = static_cast<unsigned char>(s[1]);
        if (c == 0x85 || c == 0xA0) return 2; // NEL, no-break space
    }
    if (b == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3; // U+1680
    if (b == 0xE2 && s.size() >= 3) {
        auto c = static_cast<unsigned char>(s[1]), d = static_cast<unsigned char>(s[2]);
        // U+2000 to U+200A, U+2028, U+2029 and U+202F.
        if (c == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
        if (c == 0x81 && d == 0x9F) return 3; // U+205F
    }
    if (b == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3; // U+3000
    return 0;
}

// Length of the white-space character that ends s, or 0.
size_t spaceBefore(std::string_view s) {
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        // The lengths must agree, or a space earlier in the tail would count: for " x" the
        // two-byte tail gives 1, not 2.
        if (spaceAt(tail) == len) return len;
    }
    return 0;
}

} // namespace

std::string trimSpace(std::string_view s) {
    while (!s.empty()) {
        size_t n = spaceAt(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        size_t n = spaceBefore(s);
        if (n == 0) break;
        s.remove_suffix(n);
    }
    return std::string(s);
}

std::optional<int64_t> readDecimal(std::string_view text, decimalForm form) {
    bool negative = false;
    if (form.sign && !text.empty() && (text[0] == '+' || text[0] == '-')) {
        negative = text[0] == '-';
        text.remove_prefix(1);
    }
    // The sign is already gone, so it does not count towards maxDigits, and a lone "-" is no
    // number.
    if (text.empty() || text.size() > form.maxDigits) return std::nullopt;
    // The magnitude stops at `beyond`, past either end of int64_t, while the rest of the
    // digits are still checked.
    constexpr uint64_t beyond = uint64_t(INT64_MAX) + 2;
    uint64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // Testing before multiplying keeps the product within uint64_t; once at `beyond`, the
        // magnitude stays there.
        magnitude = magnitude > beyond / 10 ? beyond : std::min(magnitude * 10 + uint64_t(c - '0'), beyond);
    }
    // In two's complement -2^63 is INT64_MIN, so a negative magnitude may be one larger.
    const uint64_t largest = uint64_t(INT64_MAX) + (negative ? 1 : 0);
    const bool outside = magnitude > largest;
    // The 0 for an outside value is never returned, since below or above is then true.
    const int64_t value = outside ? 0 : negative ? int64_t(0 - magnitude) : int64_t(magnitude);
    const bool below = outside ? negative : value < form.min;
    const bool above = outside ? !negative : value > form.max;
    if (below || above) {
        if (!form.clamp) return std::nullopt;
        return below ? form.min : form.max;
    }
    return value;
}

std::string htmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // One pass over the input, so inserted entities are not escaped again; "&lt;" becomes
    // "&amp;lt;".
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '\'': out += "&#39;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&#34;"; break;
        default: out += c;
        }
    }
    return out;
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

} // namespace quillmere
