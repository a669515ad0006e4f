#pragma once
// The program's one JSON form for writing: object members in ascending byte order of
// their names, "<", ">" and "&" escaped inside strings, compact or indented by one
// space per level, never a trailing newline.
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillmere {

class jsonNode;
using jsonObject = std::map<std::string, jsonNode>; // std::string orders by unsigned bytes
using jsonArray = std::vector<jsonNode>;

// Bytes that are already JSON, placed into the output as they are.
struct jsonRaw {
    std::string bytes;
};

class jsonNode {
public:
    jsonNode() = default; // null
    jsonNode(std::nullptr_t) {}
    jsonNode(bool b) : v_(b) {}
    jsonNode(int64_t n) : v_(n) {}
    jsonNode(int n) : v_(int64_t{n}) {}
    jsonNode(const char* s) : v_(std::string(s)) {}
    jsonNode(std::string s) : v_(std::move(s)) {}
    jsonNode(std::string_view s) : v_(std::string(s)) {}
    jsonNode(jsonRaw r) : v_(std::move(r)) {}
    jsonNode(jsonObject o) : v_(std::make_shared<jsonObject>(std::move(o))) {}
    jsonNode(jsonArray a) : v_(std::make_shared<jsonArray>(std::move(a))) {}

    void appendTo(std::string& out, int indent, int depth) const;

private:
    std::variant<std::monostate, bool, int64_t, std::string, jsonRaw, std::shared_ptr<jsonObject>,
                 std::shared_ptr<jsonArray>>
        v_;
};

// Compact form, as every answer and the site's version record use.
std::string jsonCompact(const jsonNode& value);
// One space of indent per level, as the progress file uses.
std::string jsonIndented(const jsonNode& value);
// Appends s as a JSON string literal in the program's escaping.
void appendJsonString(std::string& out, std::string_view s);

} // namespace quillmere
