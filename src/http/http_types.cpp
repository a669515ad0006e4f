/*
 * Finds headers by walking the list from the front, so the first matching name wins.
 */
#include "http/http_types.hpp"

#include "base/text.hpp"

namespace quillmere {

std::string_view httpRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return v;
    // A view returned above points into the stored value, so changing the headers can invalidate
    // it.
    return {};
}

void httpResponse::setHeader(std::string_view name, std::string_view value) {
    for (auto& [k, v] : headers)
        if (equalFold(k, name)) {
            // The name keeps its first spelling.
            v = value;
            return;
        }
    headers.emplace_back(std::string(name), std::string(value));
}

std::string_view httpResponse::header(std::string_view name) const {
    for (const auto& [k, v] : headers)
        if (equalFold(k, name)) return v;
    return {};
}

} // namespace quillmere
