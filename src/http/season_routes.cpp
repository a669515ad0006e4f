/*
 * Serves the past seasons as JSON and takes the answer to the question that a new season asks.
 * Every handler works on the archive that the route context points to and keeps no state of its
 * own between requests. Reading and answering share one body builder, so a client can treat the
 * reply to its answer like a fresh list. Failures become a status with a short sentence for the
 * user, and the unexpected ones also go to the log with their details.
 */
#include "http/season_routes.hpp"

#include <boost/json/value.hpp>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "http/responses.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"
#include "services/seasons.hpp"

namespace quillmere {

namespace {

jsonArray charactersArray(const std::vector<characterInfo>& all) {
    jsonArray out;
    for (const characterInfo& one : all) out.push_back(jsonObject{{"id", one.id}, {"name", one.name}});
    return out;
}

jsonObject seasonsObject(const seasonArchive& archive) {
    jsonArray all;
    for (pastSeason& s : archive.list())
        all.push_back(jsonObject{{"characters", charactersArray(s.characters)},
                                 {"endedAt", s.endedAt},
                                 {"id", s.id},
                                 {"season", s.season},
                                 {"seasonName", s.seasonName}});
    jsonObject out{{"seasons", std::move(all)}};
    // Without an open question the key is left out altogether, not set to null.
    if (std::optional<seasonQuestion> q = archive.question())
        out.emplace("question", jsonObject{{"from", q->from}, {"id", q->id}, {"to", q->to}});
    return out;
}

// On false the 404 is already written, so the caller must return without writing anything more.
bool available(httpResponse& w, const routeContext& c) {
    if (!c.seasons) writeError(w, 404, "Not found");
    return c.seasons != nullptr;
}

} // namespace

void listSeasons(httpResponse& w, const httpRequest&, const routeContext& c, bool) {
    if (!available(w, c)) return;
    writeJson(w, 200, seasonsObject(*c.seasons));
}

void answerSeason(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (!available(w, c)) return;
    std::string id;
    // Optional so that an explicit false, which is a full answer, differs from no answer at all.
    std::optional<bool> keep;
    boost::json::value doc;
    error err = parseFirstJson(request.body, doc);
    if (!err)
        err = readObject(doc, "answer",
                         {{"id", [&](const boost::json::value& v) { return readString(v, id, "id"); }},
                          {"keep", [&](const boost::json::value& v) {
                               bool b = false;
                               // A null leaves `keep` unset and is no read error, so {"keep":
                               // null} ends in the same 400 as a body without the key.
                               if (v.is_null()) return error{};
                               if (error e = readBool(v, b, "keep")) return e;
                               keep = b;
                               return error{};
                           }}});
    // An answer must say which: a missing "keep" is never taken for either.
    if (err || !keep) {
        writeError(w, 400, "Bad request");
        return;
    }
    // The two failures with a known meaning get their own reply; anything else is logged, because
    // the reply does not carry its cause.
    if (error done = c.seasons->answer(id, *keep)) {
        if (done.is(errSeasonAnswered)) {
            writeError(w, 409, done.message());
        } else if (done.is(errNoWayBack)) {
            writeError(w, 500,
                       "Quillmere could not keep a copy of the progress first, so nothing was changed. Check that "
                       "its disk is not full.");
        } else {
            logf("could not start the new season fresh: %v", done);
            writeError(w, 500, "The PC could not save that. Check that its disk is not full.");
        }
        return;
    }
    // Built after the answer has been taken, so the body shows the archive as it is now.
    writeJson(w, 200, seasonsObject(*c.seasons));
}

void getSeason(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (!available(w, c)) return;
    // The prefix is 13 characters long, so "/api/seasons/7" gives "7". A path shorter than the
    // prefix would make substr throw, so the route must match only paths that start with it. The
    // id is a view into the request's path, not a copy.
    const std::string_view id = std::string_view(request.path).substr(std::string_view("/api/seasons/").size());
    result<pastSeasonDetail> found = c.seasons->read(id);
    // Tested before the general failure below, which would also catch it and answer 500.
    if (found.err.is(errNoSuchSeason)) {
        writeError(w, 404, errNoSuchSeason.message());
        return;
    }
    if (found.err) {
        logf("could not read past season %s: %v", id, found.err);
        writeError(w, 500, "The PC could not read that past season.");
        return;
    }
    const pastSeasonDetail& d = found.value;
    jsonArray characters;
    // The two lists run in parallel: progress[i] belongs to characters[i], so there must be a
    // progress entry for every character.
    for (size_t i = 0; i < d.about.characters.size(); ++i) {
        std::string items;
        encodeProgress(d.progress[i], nullptr, items);
        characters.push_back(jsonObject{{"id", d.about.characters[i].id},
                                        {"items", jsonRaw{std::move(items)}},
                                        {"name", d.about.characters[i].name}});
    }
    // The list is inserted as ready JSON text. When it is empty a default node takes its place,
    // since empty text would leave the key without a value.
    writeJson(w, 200,
              jsonObject{{"characters", std::move(characters)},
                         {"endedAt", d.about.endedAt},
                         {"id", d.about.id},
                         {"list", d.list.empty() ? jsonNode() : jsonNode(jsonRaw{d.list})},
                         {"season", d.about.season},
                         {"seasonName", d.about.seasonName}});
}

} // namespace quillmere
