#include "http/route_context.hpp"

#include "base/ip_address.hpp"

namespace quillmere {

bool isThisPC(const httpRequest& request, std::string_view port) {
    if (!isLoopbackAddress(request.peer.address)) return false;
    const std::string p(port);
    return request.host == "127.0.0.1:" + p || request.host == "localhost:" + p;
}

bool fromThisPCPage(const httpRequest& request) { return request.header("Origin") == "http://" + request.host; }

} // namespace quillmere
