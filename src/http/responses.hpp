#pragma once
// The writers every route answers through, with the same four headers.
#include <memory>
#include <string_view>

#include "base/json_write.hpp"
#include "http/http_types.hpp"

namespace quillmere {

void writeBytes(httpResponse& w, int status, std::string_view contentType, std::string_view body);
void writeJson(httpResponse& w, int status, const jsonNode& value);
// The same for bytes that outlive the answer: static ones, or ones that `keep` owns.
void writeShared(httpResponse& w, int status, std::string_view contentType, std::string_view body,
                 std::shared_ptr<const void> keep = nullptr);

// {"error": message}.
void writeError(httpResponse& w, int status, std::string_view message);
// The 403 that a route for this PC only gives anyone else.
void writeNotThisPC(httpResponse& w);

} // namespace quillmere
