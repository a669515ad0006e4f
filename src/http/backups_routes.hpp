#pragma once
// "/backups" and its requests, for this PC only: the page, the restore points with their
// counts and what each would change, the progress file as a download, and the checked
// import and the restore, which replace the whole progress. What changes anything must
// come from the page itself. The router has checked that the request is this PC's before
// any of these is called.
#include <cstddef>

#include "http/http_types.hpp"
#include "http/route_context.hpp"

namespace quillmere {

void backupsPage(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// GET "/backups/characters": {"characters": [{"id", "name"}, ...]}, the first one first,
// so that the page can offer a choice; without a roster, the first character alone.
void listBackupCharacters(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
void listBackups(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
void downloadProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
void checkImport(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
void importProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
void restoreBackup(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// What restoring a point would change from now, item by item, without changing anything.
void compareBackup(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// What every route here checks first, and the router before a body is read: without a
// folder of restore points the page is refused as it is to another PC, and a POST must
// come from the page itself. True when refused (answered).
bool backupsRefused(httpResponse& w, const httpRequest& request, const routeContext& c);
// Any other request under "/backups": refused as the others are, else not found.
void backupsNotFound(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);

// An imported file may be this large; the rest of the program reads 4096 bytes of a body.
inline constexpr size_t importLimit = 4u << 20;
// One byte more is read, so that a body over the limit can be told from one at it.
inline constexpr size_t importReadLimit = importLimit + 1;
// A comparison names this many items at most, and counts the rest.
inline constexpr size_t differencesShown = 500;

} // namespace quillmere
