// The JSON writer: a tree built from the input, written compact and indented, reads back
// with Boost.JSON as the same tree, members in byte order, with no raw "<", ">", "&" or
// line separator, and the indented form is the compact one plus white space.
#include <fuzzer/FuzzedDataProvider.h>

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json_write.hpp"
#include "fuzz_check.hpp"

using namespace quillmere;
namespace json = boost::json;

namespace {

// What a string reads back as: each byte that starts no valid UTF-8 sequence becomes U+FFFD.
std::string expectedText(std::string_view s) {
    std::string out;
    for (size_t i = 0; i < s.size();) {
        const auto b = static_cast<unsigned char>(s[i]);
        const size_t len = b < 0x80                 ? 1
                           : b >= 0xC2 && b <= 0xDF ? 2
                           : b >= 0xE0 && b <= 0xEF ? 3
                           : b >= 0xF0 && b <= 0xF4 ? 4
                                                    : 0;
        bool valid = len > 0 && i + len <= s.size();
        uint32_t cp = len == 1 ? b : b & (0x7F >> len);
        for (size_t k = 1; valid && k < len; ++k) {
            const auto c = static_cast<unsigned char>(s[i + k]);
            valid = (c & 0xC0) == 0x80;
            cp = cp << 6 | (c & 0x3F);
        }
        static const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        valid = valid && cp >= least[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (valid) {
            out.append(s.substr(i, len));
            i += len;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

// A node and the value it must read back as, built side by side.
struct built {
    jsonNode node;
    json::value value;
};

// With rawKeys set, member names go to the writer as the input gives them, invalid UTF-8
// included; otherwise as valid text.
struct treeOptions {
    bool rawKeys = false;
    bool usedRaw = false;
};

built makeTree(FuzzedDataProvider& in, int depth, treeOptions& options) {
    const int kind = in.ConsumeIntegralInRange(0, depth >= 6 ? 4 : 7);
    switch (kind) {
    case 0: return {nullptr, nullptr};
    case 1: {
        const bool b = in.ConsumeBool();
        return {b, b};
    }
    case 2: {
        const int64_t n = in.ConsumeIntegral<int64_t>();
        return {n, n};
    }
    case 3:
    case 4: {
        std::string s = in.ConsumeRandomLengthString(40);
        json::value v = json::string(expectedText(s));
        return {std::move(s), std::move(v)};
    }
    case 5: {
        jsonArray a;
        json::array expected;
        for (int n = in.ConsumeIntegralInRange(0, 5); n > 0 && in.remaining_bytes() > 0; --n) {
            built e = makeTree(in, depth + 1, options);
            a.push_back(std::move(e.node));
            expected.push_back(std::move(e.value));
        }
        return {std::move(a), std::move(expected)};
    }
    case 6: {
        jsonObject o;
        json::object expected;
        for (int n = in.ConsumeIntegralInRange(0, 5); n > 0 && in.remaining_bytes() > 0; --n) {
            std::string key = in.ConsumeRandomLengthString(12);
            if (!options.rawKeys) key = expectedText(key);
            built e = makeTree(in, depth + 1, options);
            // A repeated key replaces the earlier member in both.
            expected[expectedText(key)] = std::move(e.value);
            o[std::move(key)] = std::move(e.node);
        }
        return {std::move(o), std::move(expected)};
    }
    default: {
        // JSON made elsewhere, placed as it is.
        options.usedRaw = true;
        built inner = makeTree(in, depth + 1, options);
        return {jsonRaw{json::serialize(inner.value)}, std::move(inner.value)};
    }
    }
}

// Members of every object in ascending byte order, as they appear in the text.
bool membersInOrder(const json::value& v) {
    if (const json::object* o = v.if_object()) {
        std::string_view previous;
        bool first = true;
        for (const auto& member : *o) {
            const std::string_view key = member.key();
            if (!first && !(previous < key)) return false;
            first = false;
            previous = key;
            if (!membersInOrder(member.value())) return false;
        }
    } else if (const json::array* a = v.if_array()) {
        for (const json::value& e : *a)
            if (!membersInOrder(e)) return false;
    }
    return true;
}

// The text with the white space between tokens removed.
std::string withoutLayout(std::string_view text) {
    std::string out;
    bool inString = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            out += c;
            if (c == '\\') out += text[++i];
            else if (c == '"') inString = false;
        } else if (c == '"') {
            inString = true;
            out += c;
        } else if (c != ' ' && c != '\n') {
            out += c;
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider in(data, size);
    treeOptions options;
    options.rawKeys = in.ConsumeBool();
    built tree = makeTree(in, 0, options);
    const std::string compact = jsonCompact(tree.node);
    const std::string indented = jsonIndented(tree.node);

    for (const std::string* text : {&compact, &indented}) {
        json::error_code ec;
        const json::value back = json::parse(*text, ec);
        FUZZ_CHECK(!ec, "the writer's output is valid JSON");
        // Two invalid names can both come out as U+FFFD, and a replaced name sorts
        // differently from the bytes it replaced: neither can happen with valid names.
        if (options.rawKeys) continue;
        FUZZ_CHECK(back == tree.value, "the output reads back as the tree that was written");
        // Raw parts keep their own order, which is the input's.
        FUZZ_CHECK(options.usedRaw || membersInOrder(back), "object members are in ascending byte order");
        FUZZ_CHECK(text->empty() || text->back() != '\n', "no trailing newline");
    }
    FUZZ_CHECK(withoutLayout(indented) == compact, "the indented form is the compact one plus white space");
    FUZZ_CHECK(withoutLayout(compact) == compact, "the compact form has no white space between tokens");
    // Raw parts come from Boost's serializer, which leaves these as they are.
    if (!options.usedRaw) {
        FUZZ_CHECK(compact.find_first_of("<>&") == std::string::npos, "<, > and & are always escaped");
        FUZZ_CHECK(compact.find("\xE2\x80\xA8") == std::string::npos &&
                       compact.find("\xE2\x80\xA9") == std::string::npos,
                   "line and paragraph separators are always escaped");
    }
    return 0;
}
