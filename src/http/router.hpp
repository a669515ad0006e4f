#pragma once
// The one handler of the HTTP server: pages and icons for anyone, "/ping" for the
// single-instance probe, "/connect" and "/backups" for this PC only, and the PIN-guarded
// "/api/". Every route is a row of one table (router.cpp).
#include "http/http_types.hpp"
#include "http/route_context.hpp"

namespace quillmere {

// The route that takes the request (by method and path) with its facts; the server
// looks each request up once, when its headers are in.
routeMatch findRoute(const httpRequest& request);

// Answers the request that `findRoute` matched: refused when it does not come from where
// its route may be served, else served; 404 when no route takes it.
void router(httpResponse& w, const httpRequest& request, const routeMatch& match, const routeContext& c);

// The refusals that need no body, answered before it is read, so that a body that would
// be refused is never taken in: where the route may be served from and, under
// "/backups", the page's own origin. True when refused (answered). Never blocks.
bool refuseBeforeBody(httpResponse& w, const httpRequest& request, const routeMatch& match, const routeContext& c);

} // namespace quillmere
