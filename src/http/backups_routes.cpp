#include "http/backups_routes.hpp"

#include <boost/json/value.hpp>

#include <cstdio>

#include "assets/assets.hpp"
#include "base/json_read.hpp"
#include "http/responses.hpp"
#include "platform/system.hpp"
#include "services/backups.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"

namespace quillmere {

namespace {

// What every route here checks first: without a folder of restore points the page is
// refused as it is to another PC, and a POST must come from the page itself. True when
// refused (answered).
bool refused(httpResponse& w, const httpRequest& request, const routeContext& c) {
    if (!c.backups) {
        writeNotThisPC(w);
        return true;
    }
    if (request.method == "POST" && !fromThisPCPage(request)) {
        writeError(w, 403, "Only the backups page on this PC can do that.");
        return true;
    }
    return false;
}

jsonObject countsObject(const progressCounts& c) {
    return {{"chasing", c.chasing}, {"obtained", c.obtained}, {"steps", c.steps}};
}

// The file the player handed in, read as the progress file is; false when refused (answered).
bool readImport(httpResponse& w, const httpRequest& request, progressMap& out) {
    if (request.body.size() > importLimit) {
        writeError(w, 413, "That file is too large to be a progress file.");
        return false;
    }
    result<progressMap> map = readProgressBytes(request.body);
    if (map.err) {
        writeError(w, 400,
                   "That is not a progress file Quillmere can read (" + map.err.message() + "). Nothing was changed.");
        return false;
    }
    out = std::move(map.value);
    return true;
}

// Restore and import: the whole map replaced, with a restore point first.
void replaceAll(httpResponse& w, const routeContext& c, progressMap map, backupReason why) {
    auto saved = c.progress.replace(std::move(map), why);
    if (saved.err.is(errNoWayBack)) {
        writeError(w, 500,
                   "Quillmere could not keep a copy of your progress first, so nothing was changed. "
                   "Check that its disk is not full.");
    } else if (saved.err) {
        logf("could not save progress: %v", saved.err);
        writeError(w, 500, "The PC could not save that. Check that its disk is not full.");
    } else {
        logf("progress replaced by %s (rev %d)", why == backupReason::import ? "an import" : "a restore",
             saved.value->rev);
        writeJson(w, 200, jsonObject{{"rev", saved.value->rev}});
    }
}

} // namespace

void backupsPage(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    writeBytes(w, 200, "text/html; charset=utf-8", assets::backupsPage());
}

void listBackups(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    jsonArray snapshots;
    for (const backupInfo& b : c.backups->list()) {
        jsonObject entry = countsObject(b.counts);
        entry.emplace("name", b.name);
        entry.emplace("reason", std::string(reasonName(b.reason)));
        entry.emplace("time", b.time);
        snapshots.push_back(std::move(entry));
    }
    writeJson(w, 200,
              jsonObject{{"current", countsObject(countProgress(c.progress.entries()))},
                         {"snapshots", std::move(snapshots)}});
}

void downloadProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    const sys::localTime t = sys::localNow();
    char name[64];
    std::snprintf(name, sizeof name, "attachment; filename=\"quillmere-progress-%04d-%02d-%02d.json\"", t.year, t.month,
                  t.day);
    writeBytes(w, 200, "application/json", c.progress.fileBytes());
    w.setHeader("Content-Disposition", name);
}

void checkImport(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    progressMap map;
    if (refused(w, request, c) || !readImport(w, request, map)) return;
    std::shared_ptr<const dataset> list = c.items.current();
    const progressMatch match = matchProgress(map, *list);
    jsonArray items, steps;
    for (const std::string& id : match.unknownItems) items.push_back(jsonObject{{"id", id}});
    for (const unmatchedStep& step : match.unknownSteps)
        steps.push_back(jsonObject{{"id", step.id}, {"name", step.name}, {"step", step.step}});
    jsonObject report = countsObject(match.counts);
    report.emplace("items", match.counts.entries);
    report.emplace("unknownItems", std::move(items));
    report.emplace("unknownSteps", std::move(steps));
    writeJson(w, 200, std::move(report));
}

void importProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    progressMap imported;
    if (refused(w, request, c) || !readImport(w, request, imported)) return;
    replaceAll(w, c, std::move(imported), backupReason::import);
}

void restoreBackup(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    boost::json::value doc;
    std::string name;
    error err = parseJson(request.body, doc);
    if (!err)
        err = readObject(doc, "restore",
                         {{"name", [&](const boost::json::value& v) { return readString(v, name, "name"); }}});
    if (err) {
        writeError(w, 400, "Bad request");
        return;
    }
    result<std::string> bytes = c.backups->read(name);
    if (bytes.err.notFound()) {
        writeError(w, 404, "That restore point is gone.");
        return;
    }
    result<progressMap> map = bytes.err ? result<progressMap>{.err = bytes.err} : readProgressBytes(bytes.value);
    if (map.err) {
        logf("restore point %s: %v", name, map.err);
        writeError(w, 500, "That restore point cannot be read.");
        return;
    }
    replaceAll(w, c, std::move(map.value), backupReason::restore);
}

void backupsNotFound(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    writeError(w, 404, "Not found");
}

} // namespace quillmere
