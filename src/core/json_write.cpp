/*
 * Serialises a jsonNode tree to JSON text by appending to a single string. appendTo picks a writer
 * by the type the node holds; objects and arrays call it again for their children one level
 * deeper, so nesting uses the call stack. String values and member names both pass through
 * appendJsonString, which escapes or replaces what could not stand in the output. jsonCompact
 * passes indent 0, which adds no line breaks or padding.
 */
#include "core/json_write.hpp"

namespace quillmere {

namespace {

const char hexDigits[] = "0123456789abcdef";

void appendUnicodeEscape(std::string& out, unsigned cp) {
    out += "\\u";
    for (int shift = 12; shift >= 0; shift -= 4) out += hexDigits[(cp >> shift) & 0xF];
}

// Length of a valid UTF-8 sequence at s[i], or 0 when the byte starts none.
size_t validSequence(std::string_view s, size_t i, unsigned& cp) {
    // An ASCII byte also gives 0 here, so the caller must handle those first.
    auto b = static_cast<unsigned char>(s[i]);
    size_t len;
    unsigned min;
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
    // min rejects overlong forms: C0 AF decodes to 2F, below 80, although both bytes have the
    // right shape.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

void newline(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(size_t(indent) * size_t(depth), ' ');
}

} // namespace

void appendJsonString(std::string& out, std::string_view s) {
    out += '"';
    for (size_t i = 0; i < s.size();) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            switch (b) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            // Escaped so that JSON can sit inside an HTML page without breaking out of it.
            case '<': case '>': case '&': appendUnicodeEscape(out, b); break;
            default:
                if (b < 0x20) appendUnicodeEscape(out, b);
                else out += char(b);
            }
            ++i;
            continue;
        }
        unsigned cp = 0;
        size_t len = validSequence(s, i, cp);
        if (len == 0) {
            // Invalid UTF-8 becomes U+FFFD so that the output is always valid JSON text.
            out += "\\ufffd";
            // Steps over one byte only: a trailing E2 82 gives two replacement characters, and a
            // valid character after a bad byte survives.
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
        // Copied as it stands, without checks or re-indenting, so the bytes must already be valid
        // JSON.
        void operator()(const jsonRaw& r) const { out += r.bytes; }
        void operator()(const std::shared_ptr<jsonObject>& o) const {
            // The pointer is followed without a null check, so a node must not hold a null one. An
            // empty object stays on one line in both layouts.
            if (o->empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [name, value] : *o) {
                if (!first) out += ',';
                first = false;
                if (indent) newline(out, indent, depth + 1);
                appendJsonString(out, name);
                out += indent ? ": " : ":";
                value.appendTo(out, indent, depth + 1);
            }
            // Uses depth, not depth + 1, so the closing brace lines up with the line that opened
            // the object.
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
    value.appendTo(out, 0, 0);
    return out;
}

std::string jsonIndented(const jsonNode& value) {
    std::string out;
    // One space per level: an array holding 1 comes out as three lines, "[", " 1" and "]".
    value.appendTo(out, 1, 0);
    return out;
}

} // namespace quillmere
