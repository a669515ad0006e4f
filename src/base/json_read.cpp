/*
 * Parses JSON text into a Boost.JSON value and copies parts of it into typed C++ variables. A
 * caller runs one of the two parsers, then walks the value with readObject, readArray or
 * readMembers, whose callbacks can use the scalar readers or walk deeper. The first error ends the
 * walk and is handed up, leaving targets filled before it with their new values.
 */
#include "base/json_read.hpp"

#include <boost/json/parse.hpp>
#include <boost/json/stream_parser.hpp>

#include "base/format.hpp"
#include "base/text.hpp"

namespace quillmere {

namespace json = boost::json;

namespace {

// Deep enough for any document this program reads; a bound keeps a hostile document
// from exhausting memory or the stack when it is taken apart.
constexpr std::size_t maxDepth = 512;

// Boost.JSON stops at depth 32 by default; both parsers raise that through here, and deeper input
// comes back as an error.
json::parse_options options() {
    json::parse_options opt;
    opt.max_depth = maxDepth;
    return opt;
}

const char* kindName(const json::value& v) {
    switch (v.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "bool";
    case json::kind::int64:
    case json::kind::uint64:
    case json::kind::double_: return "number";
    case json::kind::string: return "string";
    case json::kind::array: return "array";
    case json::kind::object: return "object";
    }
    return "value";
}

error typeError(const json::value& v, std::string_view expected, std::string_view field) {
    return error::make(formatText("json: cannot read %s into %s field %q", {kindName(v), expected, field}));
}

error parseError(const boost::system::error_code& ec) { return error::make("json: " + ec.message()); }

} // namespace

error parseJson(std::string_view text, json::value& out) {
    boost::system::error_code ec;
    // Parsing into out's storage lets the result be moved in, not copied. On failure the parse
    // returns null, so out loses its former value.
    out = json::parse(text, ec, out.storage(), options());
    if (ec) return parseError(ec);
    return {};
}

error parseFirstJson(std::string_view text, json::value& out) {
    boost::system::error_code ec;
    json::stream_parser p({}, options());
    p.write_some(text.data(), text.size(), ec);
    // A bare number such as "12" could still go on when the text ends, so finish completes it; for
    // a cut-off document it sets the error instead.
    if (!ec && !p.done()) p.finish(ec);
    if (ec) return parseError(ec);
    // out is assigned only on success. The value was built in the default storage, so it is copied
    // if out uses another.
    out = p.release();
    return {};
}

error readInt(const json::value& v, int64_t& out, std::string_view field) {
    if (v.is_null()) return {};
    if (v.is_int64()) {
        out = v.get_int64();
        return {};
    }
    // 2.0 and 1e3 arrive as doubles, and 9223372036854775808 as uint64, being one above the signed
    // maximum.
    if (v.is_uint64() || v.is_double()) {
        // A fraction, an exponent or a value beyond signed 64 bits.
        return error::make(formatText("json: number does not fit the whole-number field %q", {field}));
    }
    return typeError(v, "the whole-number", field);
}

error readString(const json::value& v, std::string& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_string()) return typeError(v, "the text", field);
    out.assign(v.get_string().data(), v.get_string().size());
    return {};
}

error readBool(const json::value& v, bool& out, std::string_view field) {
    if (v.is_null()) return {};
    if (!v.is_bool()) return typeError(v, "the true-or-false", field);
    out = v.get_bool();
    return {};
}

error readObject(const json::value& v, std::string_view what, std::initializer_list<jsonField> fields) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "the object", what);
    for (const auto& member : v.get_object()) {
        std::string_view name(member.key().data(), member.key().size());
        const jsonField* match = nullptr;
        for (const auto& f : fields) {
            if (f.name == name) {
                match = &f;
                break;
            }
            // The first name that differs only in case is a fallback while the search goes on, so
            // with fields "id" and "ID" a member "ID" still reaches the second.
            if (!match && equalFold(f.name, name)) match = &f;
        }
        // A null member never reaches the field's callback, whereas readArray and readMembers pass
        // nulls on.
        if (!match || member.value().is_null()) continue;
        if (error err = match->read(member.value())) return err;
    }
    return {};
}

error readArray(const json::value& v, std::string_view field, const std::function<error(const json::value&)>& each) {
    if (v.is_null()) return {};
    if (!v.is_array()) return typeError(v, "the list", field);
    for (const auto& element : v.get_array())
        if (error err = each(element)) return err;
    return {};
}

error readMembers(const json::value& v, std::string_view field,
                  const std::function<error(std::string_view, const json::value&)>& each) {
    if (v.is_null()) return {};
    if (!v.is_object()) return typeError(v, "the object", field);
    for (const auto& member : v.get_object())
        if (error err = each(std::string_view(member.key().data(), member.key().size()), member.value())) return err;
    return {};
}

} // namespace quillmere
