#pragma once
// The one handler of the HTTP server: pages and icons for anyone, "/ping" for the
// single-instance probe, "/connect" for this PC only, and the PIN-guarded "/api/".
#include <cstddef>

#include "http/http_types.hpp"
#include "http/route_context.hpp"

namespace quillmere {

void router(httpResponse& w, const httpRequest& request, const routeContext& c);

// True for the requests that may wait on a disk flush, which the server runs off its
// I/O threads.
bool routeMayBlock(const httpRequest& request);
// How much of this request's body the router reads: 0 for the server's usual limit.
size_t routeBodyLimit(const httpRequest& request);

} // namespace quillmere
