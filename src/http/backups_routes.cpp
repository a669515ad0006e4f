#include "http/backups_routes.hpp"

#include <boost/json/value.hpp>

#include <cstdio>

#include "assets/assets.hpp"
#include "base/json_read.hpp"
#include "http/character_routes.hpp"
#include "http/responses.hpp"
#include "platform/system.hpp"
#include "services/backups.hpp"
#include "services/characters.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"
#include "services/seasons.hpp"

namespace quillmere {

namespace {} // namespace

bool backupsRefused(httpResponse& w, const httpRequest& request, const routeContext& c) {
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

namespace {

bool refused(httpResponse& w, const httpRequest& request, const routeContext& c) {
    return backupsRefused(w, request, c);
}

// The character whose progress a request works on: "?character=<id>" (a query, since a
// download link cannot send a header), the first character without it.
struct chosen {
    progressStore* progress = nullptr;
    backupFolder* backups = nullptr;
    std::string id = std::string(firstCharacterId);
    characterRoster::held held; // keeps it from being removed until the answer is made
};

// The value of the query's first "character=" member; none when there is no such member.
std::optional<std::string_view> characterAsked(std::string_view query) {
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view part = query.substr(0, amp);
        if (part.starts_with("character=")) return part.substr(std::string_view("character=").size());
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// False when refused (answered): no character has the id asked for.
bool choose(httpResponse& w, const httpRequest& request, const routeContext& c, chosen& out) {
    const std::optional<std::string_view> asked = characterAsked(request.query);
    if (!asked) {
        out.progress = &c.progress;
        out.backups = c.backups;
        return true;
    }
    out.held = c.characters ? c.characters->find(*asked) : characterRoster::held{};
    if (!out.held || !out.held.backups()) {
        writeNoSuchCharacter(w);
        return false;
    }
    out.progress = &out.held.progress();
    out.backups = out.held.backups();
    out.id = out.held.id();
    return true;
}

// Counted as the phones count, with what they do not count beside it.
jsonObject countsObject(const progressCounts& c) {
    return {{"chasing", c.chasing},
            {"notInList", c.notInList},
            {"obtained", c.obtained},
            {"steps", c.steps},
            {"stepsNotInRoutes", c.stepsNotInRoutes}};
}

// An item list chosen by mistake: an object with the list's "items" array or its "dataVersion".
bool looksLikeItemList(std::string_view bytes) {
    boost::json::value doc;
    if (parseJson(bytes, doc) || !doc.is_object()) return false;
    const boost::json::object& o = doc.as_object();
    const boost::json::value* items = o.if_contains("items");
    return (items && items->is_array()) || o.contains("dataVersion");
}

// The file the player handed in, read as the progress file is; false when refused (answered).
bool readImport(httpResponse& w, const httpRequest& request, progressMap& out) {
    if (request.body.size() > importLimit) {
        writeError(w, 413, "That file is too large to be a progress file.");
        return false;
    }
    result<progressMap> map = readProgressBytes(request.body);
    if (map.err) {
        // The words are the player's; the parser's message follows for whoever wants it.
        const std::string_view choose =
            "Choose the file that \"Download progress\" saved (its name starts with quillmere-progress).";
        std::string said = looksLikeItemList(request.body) ? "That is Quillmere's item list, not a progress file. "
                                                           : "That file is not a Quillmere progress file. ";
        said += choose;
        writeJson(w, 400, jsonObject{{"detail", map.err.message()}, {"error", said}});
        return false;
    }
    out = std::move(map.value);
    return true;
}

// The restore point named by a request {"name"}; false when refused (answered).
bool readPoint(httpResponse& w, const httpRequest& request, const backupFolder& backups, std::string& name,
               progressMap& out) {
    boost::json::value doc;
    error err = parseJson(request.body, doc);
    if (!err)
        err = readObject(doc, "restore point",
                         {{"name", [&](const boost::json::value& v) { return readString(v, name, "name"); }}});
    if (err) {
        writeError(w, 400, "Bad request");
        return false;
    }
    result<std::string> bytes = backups.read(name);
    if (bytes.err.notFound()) {
        writeError(w, 404, "That restore point is gone.");
        return false;
    }
    result<progressMap> map = bytes.err ? result<progressMap>{.err = bytes.err} : readProgressBytes(bytes.value);
    if (map.err) {
        logf("restore point %s: %v", name, map.err);
        writeError(w, 500, "That restore point cannot be read.");
        return false;
    }
    out = std::move(map.value);
    return true;
}

jsonObject sideObject(const progressSide& s) {
    return {{"state", s.state}, {"steps", s.steps}, {"stepsOutside", s.stepsOutside}};
}

// Restore and import: the whole map replaced, with a restore point first.
void replaceAll(httpResponse& w, const chosen& who, progressMap map, backupReason why, int64_t point = 0) {
    auto saved = who.progress->replace(std::move(map), why, point);
    if (saved.err.is(errNoWayBack)) {
        writeError(w, 500,
                   "Quillmere could not keep a copy of your progress first, so nothing was changed. "
                   "Check that its disk is not full.");
    } else if (saved.err) {
        logf("could not save progress: %v", saved.err);
        writeError(w, 500, "The PC could not save that. Check that its disk is not full.");
    } else {
        const std::string whose = who.id == firstCharacterId ? "progress" : "progress of character " + who.id;
        logf("%s replaced by %s (rev %d)", whose, why == backupReason::import ? "an import" : "a restore",
             saved.value->rev);
        writeJson(w, 200, jsonObject{{"rev", saved.value->rev}});
    }
}

// An entry that the list in use lacks, named from the newest past season's list that has
// it: "pastName" and "pastSeason", apart from "name" so that it never reads as listed.
void namePast(jsonObject& entry, const routeContext& c, const std::string& id) {
    if (!c.seasons) return;
    if (std::optional<seasonArchive::pastName> past = c.seasons->nameOf(id)) {
        entry.emplace("pastName", past->name);
        entry.emplace("pastSeason", past->season);
    }
}

} // namespace

void backupsPage(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    writeBytes(w, 200, "text/html; charset=utf-8", assets::backupsPage());
}

void listBackupCharacters(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    jsonArray all;
    if (c.characters) {
        for (characterInfo& one : c.characters->list())
            all.push_back(jsonObject{{"id", std::move(one.id)}, {"name", std::move(one.name)}});
    } else {
        all.push_back(jsonObject{{"id", std::string(firstCharacterId)}, {"name", std::string()}});
    }
    writeJson(w, 200, jsonObject{{"characters", std::move(all)}});
}

void listBackups(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    chosen who;
    if (refused(w, request, c) || !choose(w, request, c, who)) return;
    std::shared_ptr<const dataset> list = c.items.current();
    jsonArray snapshots;
    for (const backupInfo& b : who.backups->list(list.get())) {
        jsonObject entry = countsObject(b.counts);
        entry.emplace("name", b.name);
        entry.emplace("reason", std::string(reasonName(b.reason)));
        entry.emplace("time", b.time);
        // Only on a point dated after the PC's clock, so that other entries read as before.
        if (b.ahead) entry.emplace("ahead", true);
        snapshots.push_back(std::move(entry));
    }
    writeJson(w, 200,
              jsonObject{{"current", countsObject(countProgress(who.progress->entries(), *list))},
                         {"snapshots", std::move(snapshots)}});
}

void downloadProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    chosen who;
    if (refused(w, request, c) || !choose(w, request, c, who)) return;
    const sys::localTime t = sys::localNow();
    // Named by the id, never by the player's name, so that the header holds only what it
    // was made of; the first character's name is as it always was.
    const std::string of = who.id == firstCharacterId ? "" : "character-" + who.id + "-";
    char name[96];
    std::snprintf(name, sizeof name, "attachment; filename=\"quillmere-progress-%s%04d-%02d-%02d.json\"", of.c_str(),
                  t.year, t.month, t.day);
    writeBytes(w, 200, "application/json", who.progress->fileBytes());
    w.setHeader("Content-Disposition", name);
}

void checkImport(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    progressMap map;
    if (refused(w, request, c) || !readImport(w, request, map)) return;
    std::shared_ptr<const dataset> list = c.items.current();
    const progressMatch match = matchProgress(map, *list);
    jsonArray items, steps;
    for (const std::string& id : match.unknownItems) {
        jsonObject item{{"id", id}};
        namePast(item, c, id);
        items.push_back(std::move(item));
    }
    for (const unmatchedStep& step : match.unknownSteps)
        steps.push_back(jsonObject{{"id", step.id}, {"name", step.name}, {"step", step.step}});
    jsonObject report = countsObject(match.counts);
    report.emplace("items", match.counts.entries);
    report.emplace("notes", match.counts.notes);
    report.emplace("obtainedDates", match.counts.obtainedDates);
    report.emplace("unknownItems", std::move(items));
    report.emplace("unknownSteps", std::move(steps));
    writeJson(w, 200, std::move(report));
}

void importProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    progressMap imported;
    chosen who;
    if (refused(w, request, c) || !choose(w, request, c, who) || !readImport(w, request, imported)) return;
    replaceAll(w, who, std::move(imported), backupReason::import);
}

void restoreBackup(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    std::string name;
    progressMap map;
    chosen who;
    if (refused(w, request, c) || !choose(w, request, c, who) || !readPoint(w, request, *who.backups, name, map))
        return;
    // The name was read back from the folder, so it parses.
    const int64_t point = parseBackupName(name).value_or(backupName{}).time;
    replaceAll(w, who, std::move(map), backupReason::restore, point);
}

void compareBackup(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    std::string name;
    progressMap point;
    chosen who;
    if (refused(w, request, c) || !choose(w, request, c, who) || !readPoint(w, request, *who.backups, name, point))
        return;
    std::shared_ptr<const dataset> list = c.items.current();
    const std::vector<progressDifference> found = compareProgress(who.progress->entries(), point, *list);
    jsonArray changes;
    for (size_t i = 0; i < found.size() && i < differencesShown; ++i) {
        const progressDifference& d = found[i];
        jsonObject entry{{"id", d.id},
                         {"now", sideObject(d.now)},
                         {"point", sideObject(d.other)},
                         {"sameSteps", d.sameSteps}};
        if (d.item) {
            entry.emplace("name", d.item->name);
            entry.emplace("total", d.total);
        } else {
            namePast(entry, c, d.id);
        }
        // Only when they differ, so an answer about states and steps alone reads as before.
        if (!d.sameNote) entry.emplace("sameNote", false);
        if (!d.sameObtainedAt) entry.emplace("sameObtainedAt", false);
        changes.push_back(std::move(entry));
    }
    const int64_t more = found.size() > differencesShown ? int64_t(found.size() - differencesShown) : 0;
    writeJson(w, 200, jsonObject{{"changes", std::move(changes)}, {"more", more}, {"name", name}});
}

void backupsNotFound(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (refused(w, request, c)) return;
    writeError(w, 404, "Not found");
}

} // namespace quillmere
