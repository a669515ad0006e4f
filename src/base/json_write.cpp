/*
 * Serialises a tree of jsonNode values by appending to one string. appendTo visits the held
 * alternative, writes scalars directly and calls itself for children with depth one greater, so
 * call depth follows nesting. Strings and member names both pass through appendJsonString and so
 * share one escaping, while jsonRaw bytes bypass it. The two wrapper functions differ only in the
 * indent they start with.
 */
#include "base/json_write.hpp"

#include "base/text.hpp"

namespace quillmere {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(cp >> shift) & 0xF];
}

void newline(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(size_t(indent) * size_t(depth), ' ');
}

} // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        // Through a signed char, bytes from 0x80 up would be negative and pass for ASCII.
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Escaped so that JSON can sit inside an HTML page without breaking out of it.
            case '<':
            case '>':
            case '&': appendUnicodeEscape(out, b); break;
            default:
                if (b < 0x20) appendUnicodeEscape(out, b);
                else out += char(b);
            }
            ++i;
            continue;
        }
        uint32_t cp = 0;
        size_t len = utf8Sequence(s, i, cp);
        if (len == 0) {
            // Invalid UTF-8 becomes U+FFFD so that the output is always valid JSON text.
            out += "\\ufffd";
            // Skipping a single byte resumes at the very next one, so valid text after a bad byte
            // is kept.
            ++i;
        } else if (cp == 0x2028 || cp == 0x2029) {
            // Line separators end a line in JavaScript source.
            appendUnicodeEscape(out, cp);
            i += len;
        } else {
            out.append(s.substr(i, len));
            i += len;
        }
    }
    out += '"';
}

void jsonNode::appendTo(std::string& out, int indent, int depth) const {
    struct visitor {
        std::string& out;
        int indent;
        int depth;
        void operator()(std::monostate) const { out += "null"; }
        void operator()(bool b) const { out += b ? "true" : "false"; }
        void operator()(int64_t n) const { out += std::to_string(n); }
        void operator()(const std::string& s) const { appendJsonString(out, s); }
        // The bytes get neither checks nor indentation, so they must already be one complete JSON
        // value.
        void operator()(const jsonRaw& r) const { out += r.bytes; }
        void operator()(const std::shared_ptr<jsonObject>& o) const {
            // The constructor fills this pointer with make_shared; copies of a node share the same
            // map.
            if (o->empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [name, value] : *o) {
                if (!first) out += ',';
                first = false;
                // depth is the level of the braces, so members sit one deeper and the closing
                // brace returns to depth. At indent 1, {"a":[1]} puts "a" after one space, 1 after
                // two, and "]" after one.
                if (indent) newline(out, indent, depth + 1);
                appendJsonString(out, name);
                out += indent ? ": " : ":";
                value.appendTo(out, indent, depth + 1);
            }
            if (indent) newline(out, indent, depth);
            out += '}';
        }
        void operator()(const std::shared_ptr<jsonArray>& a) const {
            if (a->empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const auto& value : *a) {
                if (!first) out += ',';
                first = false;
                if (indent) newline(out, indent, depth + 1);
                value.appendTo(out, indent, depth + 1);
            }
            if (indent) newline(out, indent, depth);
            out += ']';
        }
    };
    std::visit(visitor{out, indent, depth}, v_);
}

std::string jsonCompact(const jsonNode& value) {
    std::string out;
    // Indent 0 is also the switch that drops line breaks and the space after colons.
    value.appendTo(out, 0, 0);
    return out;
}

std::string jsonIndented(const jsonNode& value) {
    std::string out;
    value.appendTo(out, 1, 0);
    return out;
}

} // namespace quillmere
