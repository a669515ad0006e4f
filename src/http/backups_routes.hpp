#pragma once
// "/backups" and its requests, for this PC only: the page, the restore points with their
// counts, the progress file as a download, and the checked import and the restore, which
// replace the whole progress. What changes anything must come from the page itself.
#include <cstddef>

#include "http/http_types.hpp"

namespace quillmere {

struct routeContext;

// Answers a request under "/backups"; false when the path is not one of them.
bool serveBackups(httpResponse& w, const httpRequest& request, const routeContext& c);

// An imported file may be this large; the rest of the program reads 4096 bytes of a body.
inline constexpr size_t importLimit = 4u << 20;
// One byte more is read, so that a body over the limit can be told from one at it.
inline constexpr size_t importReadLimit = importLimit + 1;

// The body limit for this request: larger for a file sent to this PC's backups page.
size_t backupsBodyLimit(const httpRequest& request);

} // namespace quillmere
