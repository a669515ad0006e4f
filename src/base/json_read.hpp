#pragma once
// Reading JSON the classic way: member names matched to fields without regard to case,
// unknown members skipped, null leaving a field empty, integers whole and within signed
// 64 bits, and anything after the top-level value rejected.
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace quillmere {

// The whole text must be one JSON value, with nothing but white space after it. The
// result lives in out's own storage (for example an arena the caller frees at once).
error parseJson(std::string_view text, boost::json::value& out);
// Takes the first JSON value of the text and ignores whatever follows it.
error parseFirstJson(std::string_view text, boost::json::value& out);

// Each reader leaves its target untouched for a JSON null.
error readInt(const boost::json::value& v, int64_t& out, std::string_view field);
error readString(const boost::json::value& v, std::string& out, std::string_view field);
error readBool(const boost::json::value& v, bool& out, std::string_view field);

struct jsonField {
    std::string_view name;
    std::function<error(const boost::json::value&)> read;
};
// Fills fields from an object's members; a member goes to the field of the same name,
// else to one whose name differs only in letter case, else it is skipped.
error readObject(const boost::json::value& v, std::string_view what, std::initializer_list<jsonField> fields);
// Calls each(element) for every element of an array.
error readArray(const boost::json::value& v, std::string_view field,
                const std::function<error(const boost::json::value&)>& each);
// Calls each(name, value) for every member of an object, in document order.
error readMembers(const boost::json::value& v, std::string_view field,
                  const std::function<error(std::string_view, const boost::json::value&)>& each);

} // namespace quillmere
