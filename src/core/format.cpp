#include "core/format.hpp"

#include <cstdio>

namespace quillmere {

std::string formatArg::text() const {
    if (auto n = std::get_if<int64_t>(&value_)) return std::to_string(*n);
    return std::get<std::string>(value_);
}

namespace {

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 for an invalid byte.
size_t utf8Sequence(std::string_view s, size_t i, uint32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    uint32_t min;
    if (b < 0x80) { cp = b; return 1; }
    if ((b & 0xE0) == 0xC0) { len = 2; cp = b & 0x1F; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { len = 3; cp = b & 0x0F; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { len = 4; cp = b & 0x07; min = 0x10000; }
    else return 0;
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (c & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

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
        if (next == args.end()) {
            out += "%!";
            out += verb;
            out += "(MISSING)";
            continue;
        }
        const formatArg& arg = *next++;
        out += verb == 'q' ? quoteText(arg.text()) : arg.text();
    }
    return out;
}

} // namespace quillmere
