/*
 * Fills in a whole response, status, common headers and body, in one call. The JSON, error and
 * refusal writers all end in writeBytes, which copies the body, while writeShared only points at
 * it. Each of the two clears what the other sets, so a response can be written again.
 */
#include "http/responses.hpp"

#include <string>

namespace quillmere {

namespace {
void writeHead(httpResponse& w, int status, std::string_view contentType) {
    w.setHeader("Content-Type", contentType);
    w.setHeader("Cache-Control", "no-store");
    w.setHeader("X-Frame-Options", "DENY");
    w.setHeader("X-Content-Type-Options", "nosniff");
    w.status = status;
}
} // namespace

void writeBytes(httpResponse& w, int status, std::string_view contentType, std::string_view body) {
    writeHead(w, status, contentType);
    w.body.assign(body);
    // content() prefers `shared` while its pointer is not null, so an older view left here would
    // hide the new body.
    w.shared = {};
    w.keep.reset();
}

void writeShared(httpResponse& w, int status, std::string_view contentType, std::string_view body,
                 std::shared_ptr<const void> keep) {
    writeHead(w, status, contentType);
    w.body.clear();
    w.shared = body;
    w.keep = std::move(keep);
}

void writeJson(httpResponse& w, int status, const jsonNode& value) {
    writeBytes(w, status, "application/json", jsonCompact(value));
}

void writeError(httpResponse& w, int status, std::string_view message) {
    writeJson(w, status, jsonObject{{"error", std::string(message)}});
}

void writeNotThisPC(httpResponse& w) {
    writeBytes(w, 403, "text/plain", "Open this page on the PC that is running Quillmere.");
}

} // namespace quillmere
