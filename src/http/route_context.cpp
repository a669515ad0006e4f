/*
 * Judges a request's origin by its peer address and headers; fromThisPCPage does not look at the
 * peer, so isThisPC has to pass first.
 */
#include "http/route_context.hpp"

#include "base/ip_address.hpp"
#include "base/text.hpp"

namespace quillmere {

bool isThisPC(const httpRequest& request, std::string_view port) {
    if (!isLoopbackAddress(request.peer.address)) return false;
    const std::string p(port);
    return request.host == "127.0.0.1:" + p || request.host == "localhost:" + p;
}

bool fromThisPCPage(const httpRequest& request) {
    // Exactly one Origin: with two, which one counts differs between readers.
    size_t seen = 0;
    std::string_view origin;
    for (const auto& [name, value] : request.headers) {
        if (!equalFold(name, "Origin")) continue;
        if (++seen > 1) return false;
        origin = value;
    }
    return seen == 1 && origin == "http://" + request.host;
}

} // namespace quillmere
