#pragma once
// Past seasons under "/api/seasons", with the PIN like the rest of "/api/": the archives
// and the question a new season asks, its answer, and one archive with what it holds.
#include "http/http_types.hpp"
#include "http/route_context.hpp"

namespace quillmere {

// GET "/api/seasons": {"seasons": [{"characters", "endedAt", "id", "season", "seasonName"}],
// newest first, and "question": {"from", "id", "to"} while one is open.
void listSeasons(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// POST "/api/seasons/answer" {"id", "keep"}: the same body as the list, the question gone.
void answerSeason(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// GET "/api/seasons/<id>": the archive with its list and each character's "items".
void getSeason(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);

} // namespace quillmere
