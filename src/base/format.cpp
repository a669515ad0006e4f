/*
 * Builds text from a pattern and a list of arguments. formatText walks the pattern once and takes
 * the next argument at each verb, from left to right; the q verb also sends the argument's text
 * through quoteText. That reads its input as UTF-8, one sequence at a time, and looks up in a
 * range table which characters may stand unescaped.
 */
#include "base/format.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iterator>

#include "base/text.hpp"

namespace quillmere {

std::string formatArg::text() const {
    if (auto n = std::get_if<int64_t>(&value_)) return std::to_string(*n);
    return std::get<std::string>(value_);
}

namespace {

#include "base/printable_table.inc"

// Letters, marks, numbers, punctuation, symbols and the ASCII space; anything else
// (a control, a format character such as a direction override, another space, a
// separator, private use, unassigned) could hide in a log line or change how it reads.
bool printable(uint32_t cp) {
    const auto* end = std::end(printableRanges);
    // Finds the first range that starts after cp, so only the one before it can hold cp; the table
    // must be sorted by range start. With ranges 10-20 and 30-40, 25 stops at the second and fails
    // against 20.
    const auto* it = std::upper_bound(std::begin(printableRanges), end, cp,
                                      [](uint32_t c, const uint32_t(&range)[2]) { return c < range[0]; });
    return it != std::begin(printableRanges) && cp <= (it - 1)[0][1];
}

} // namespace

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        size_t len = utf8Sequence(s, i, cp);
        // No sequence could be read here: the single byte is written in hex, 0xff as \xff, and
        // reading resumes at the next byte.
        if (len == 0) {
            std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
            out += buf;
            ++i;
            continue;
        }
        switch (cp) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\a': out += "\\a"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\v': out += "\\v"; break;
        default:
            if (printable(cp)) {
                out.append(s.substr(i, len));
            } else if (cp < 0x80) {
                std::snprintf(buf, sizeof buf, "\\x%02x", cp);
                out += buf;
            } else if (cp < 0x10000) {
                std::snprintf(buf, sizeof buf, "\\u%04x", cp);
                out += buf;
            } else {
                std::snprintf(buf, sizeof buf, "\\U%08x", cp);
                out += buf;
            }
        }
        i += len;
    }
    out += '"';
    return out;
}

std::string formatText(std::string_view format, std::initializer_list<formatArg> args) {
    std::string out;
    auto next = args.begin();
    for (size_t i = 0; i < format.size(); ++i) {
        char c = format[i];
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Too few arguments leave a visible mark instead of a read past the list: %d becomes
        // %!d(MISSING).
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const formatArg& arg = *next++;
        // Verbs other than q all print the plain text, whatever the argument's type; surplus
        // arguments are ignored.
        out += verb == 'q' ? quoteText(arg.text()) : arg.text();
    }
    return out;
}

} // namespace quillmere
