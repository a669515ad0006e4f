// The log's quoting: whatever the text, the quoted form is one line of valid UTF-8 that
// holds no character that hides or reorders text, and reading its escapes back gives
// the original bytes exactly.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/format.hpp"
#include "fuzz_check.hpp"

using namespace quillmere;

namespace {

// A strict decoder of its own, so that the check does not lean on the code under test.
std::optional<uint32_t> nextCodePoint(std::string_view s, size_t& i) {
    const auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
    if (len == 0 || i + size_t(len) > s.size()) return std::nullopt;
    uint32_t cp = len == 1 ? b : b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        const auto c = static_cast<unsigned char>(s[i + size_t(k)]);
        if ((c & 0xC0) != 0x80) return std::nullopt;
        cp = cp << 6 | (c & 0x3F);
    }
    static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
    i += size_t(len);
    return cp;
}

void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | cp >> 6);
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | cp >> 12);
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | cp >> 18);
        out += char(0x80 | (cp >> 12 & 0x3F));
        out += char(0x80 | (cp >> 6 & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Characters that must never reach a log line raw: controls, the other spaces, line and
// paragraph separators, format characters (zero-width ones, direction marks and
// overrides, tags), private use and noncharacters. Written out by hand from the
// character database so that it is independent of the generated table.
bool mustBeEscaped(uint32_t cp) {
    struct range {
        uint32_t first, last;
    };
    static const range hidden[] = {
        {0x00, 0x1F},       {0x7F, 0xA0},        {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},
        {0x6DD, 0x6DD},     {0x70F, 0x70F},      {0x890, 0x891},     {0x8E2, 0x8E2},     {0x1680, 0x1680},
        {0x180E, 0x180E},   {0x2000, 0x200F},    {0x2028, 0x202F},   {0x205F, 0x206F},   {0x3000, 0x3000},
        {0xE000, 0xF8FF},   {0xFDD0, 0xFDEF},    {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD},
        {0x110CD, 0x110CD}, {0x13430, 0x1343F},  {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
        {0xE0020, 0xE007F}, {0xF0000, 0x10FFFF},
    };
    for (const range& r : hidden)
        if (cp >= r.first && cp <= r.last) return true;
    return (cp & 0xFFFE) == 0xFFFE; // the last two code points of every plane
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1; // the quoting writes lower-case hex only
}

// Reads the quoted form back; nothing when it is not a well-formed quoted text.
std::optional<std::string> unquote(std::string_view q) {
    if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
    std::string out;
    for (size_t i = 1; i + 1 < q.size();) {
        if (q[i] == '"') return std::nullopt; // a bare quote would end the text early
        if (q[i] != '\\') {
            const size_t start = i;
            if (!nextCodePoint(q, i)) return std::nullopt;
            out.append(q.substr(start, i - start));
            continue;
        }
        if (i + 2 >= q.size()) return std::nullopt;
        const char kind = q[i + 1];
        static const std::string_view simple = "\"\\abfnrtv", meaning = "\"\\\a\b\f\n\r\t\v";
        if (size_t at = simple.find(kind); at != std::string_view::npos) {
            out += meaning[at];
            i += 2;
            continue;
        }
        const size_t digits = kind == 'x' ? 2 : kind == 'u' ? 4 : kind == 'U' ? 8 : 0;
        // The closing quote is never part of an escape.
        if (digits == 0 || i + 2 + digits > q.size() - 1) return std::nullopt;
        uint32_t value = 0;
        for (size_t k = 0; k < digits; ++k) {
            const int h = hexValue(q[i + 2 + k]);
            if (h < 0) return std::nullopt;
            value = value << 4 | uint32_t(h);
        }
        if (kind == 'x') out += char(value);
        else appendUtf8(out, value);
        i += 2 + digits;
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string quoted = quoteText(text);
    for (size_t i = 0; i < quoted.size();) {
        const std::optional<uint32_t> cp = nextCodePoint(quoted, i);
        FUZZ_CHECK(cp, "the quoted form is valid UTF-8");
        FUZZ_CHECK(!mustBeEscaped(*cp), "no control, format, separator or private character is written raw");
    }
    const std::optional<std::string> back = unquote(quoted);
    FUZZ_CHECK(back, "the quoted form is one double-quoted text of known escapes");
    FUZZ_CHECK(*back == text, "reading the escapes back gives the original bytes");
    return 0;
}
