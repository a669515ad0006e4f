/*
 * Fills percent-style templates and renders text as quoted, escaped literals. formatText walks the
 * template once and takes arguments from left to right, each turned into text by formatArg; %q
 * sends that text on through quoteText. Bad input shows in the result instead of failing:
 * undecodable bytes become hex escapes, and a verb without an argument leaves a marker.
 */
#include "core/format.hpp"

#include <cstdio>

#include "core/text.hpp"

namespace quillmere {

std::string formatArg::text() const {
    // A value that is not int64_t must be a string, as std::get throws for any other alternative.
    if (auto n = std::get_if<int64_t>(&value_)) return std::to_string(*n);
    return std::get<std::string>(value_);
}

namespace {

bool printable(uint32_t cp) {
    if (cp < 0x20 || cp == 0x7F) return false;
    if (cp >= 0x80 && cp < 0xA0) return false;
    // Line and paragraph separators, and the byte-order mark, would hide in a log line.
    if (cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF || cp == 0xAD) return false;
    return true;
}

} // namespace

std::string quoteText(std::string_view s) {
    std::string out = "\"";
    char buf[16];
    for (size_t i = 0; i < s.size();) {
        uint32_t cp = 0;
        size_t len = utf8Sequence(s, i, cp);
        if (len == 0) {
            // Escapes this byte alone and decodes again from the next, so valid text after a bad
            // byte is kept.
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
        // A percent sign at the very end has no verb and is copied, so "100%" stays as it is.
        if (c != '%' || i + 1 == format.size()) {
            out += c;
            continue;
        }
        char verb = format[++i];
        if (verb == '%') {
            out += '%';
            continue;
        }
        // Arguments have run out: "%s-%d" with only "a" gives "a-%!d(MISSING)". Surplus arguments
        // are ignored.
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const formatArg& arg = *next++;
        // Only q changes the result; another letter inserts the plain text. Inserted text is not
        // scanned again, so a percent sign in an argument stays literal.
        out += verb == 'q' ? quoteText(arg.text()) : arg.text();
    }
    return out;
}

} // namespace quillmere
