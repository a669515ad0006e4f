/*
 * Answers the requests that list, add, rename and remove characters. Adding and renaming first
 * take a name from the JSON body, then leave it to the roster to accept or refuse it. writeChanged
 * answers with the list after the change, or hands the error to writeRefusal, which picks the
 * status code and the words. The characters are held by the roster alone, so each answer is built
 * from a fresh read of it.
 */
#include "http/character_routes.hpp"

#include <boost/json/value.hpp>

#include "base/json_read.hpp"
#include "http/responses.hpp"
#include "services/characters.hpp"
#include "services/log.hpp"

namespace quillmere {

namespace {

jsonObject listObject(const characterRoster& roster) {
    jsonArray all;
    for (characterInfo& one : roster.list()) all.push_back(jsonObject{{"id", one.id}, {"name", one.name}});
    return {{"characters", std::move(all)}, {"most", int64_t(charactersMax)}};
}

// {"name"} from the first JSON value of the body; false when refused (answered). A
// missing name is an empty one, which the roster refuses in the player's words.
bool readName(httpResponse& w, const httpRequest& request, std::string& name) {
    boost::json::value doc;
    error err = parseFirstJson(request.body, doc);
    // Fields are read only when the parse worked, so `err` keeps the first failure and the 400 is
    // written once.
    if (!err)
        err = readObject(doc, "character",
                         {{"name", [&](const boost::json::value& v) { return readString(v, name, "name"); }}});
    if (err) writeError(w, 400, "Bad request");
    return !err;
}

// A refusal in the player's words, or a save that failed.
void writeRefusal(httpResponse& w, const error& err) {
    if (err.is(errNoSuchCharacter)) {
        writeNoSuchCharacter(w);
    } else if (err.is(errTooManyCharacters) || err.is(errNameTaken)) {
        writeError(w, 409, err.message());
    } else if (err.is(errNoWayBack)) {
        writeError(w, 500,
                   "Quillmere could not keep a copy of that character's progress first, so nothing was changed. "
                   "Check that its disk is not full.");
    } else if (err.is(errNameEmpty) || err.is(errNameTooLong) || err.is(errNameControl) ||
               err.is(errFirstCharacterStays)) {
        writeError(w, 400, err.message());
    } else {
        // An error that matches no refusal above is taken for a failed save: its text goes to the
        // log, and the player gets a general sentence.
        logf("could not save the characters: %v", err);
        writeError(w, 500, "The PC could not save that. Check that its disk is not full.");
    }
}

// The add or rename that gives `done` has run before this body starts, so listObject already sees
// its effect.
void writeChanged(httpResponse& w, const characterRoster& roster, const result<characterInfo>& done) {
    if (done.err) {
        writeRefusal(w, done.err);
        return;
    }
    jsonObject out = listObject(roster);
    out.emplace("character", jsonObject{{"id", done.value.id}, {"name", done.value.name}});
    writeJson(w, 200, out);
}

} // namespace

void writeNoSuchCharacter(httpResponse& w) { writeError(w, 404, errNoSuchCharacter.message()); }

void listCharacters(httpResponse& w, const httpRequest&, const routeContext& c, bool) {
    if (!c.characters) {
        writeError(w, 404, "Not found");
        return;
    }
    writeJson(w, 200, listObject(*c.characters));
}

void addCharacter(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (!c.characters) {
        writeError(w, 404, "Not found");
        return;
    }
    std::string name;
    // readName has already answered here, so a second answer must not be written.
    if (!readName(w, request, name)) return;
    writeChanged(w, *c.characters, c.characters->add(name));
}

void renameCharacter(httpResponse& w, const httpRequest& request, characterRoster& roster, std::string_view id) {
    std::string name;
    if (!readName(w, request, name)) return;
    writeChanged(w, roster, roster.rename(id, name));
}

// Needs no body; the id alone picks the character.
void removeCharacter(httpResponse& w, characterRoster& roster, std::string_view id) {
    if (error err = roster.remove(id)) {
        writeRefusal(w, err);
        return;
    }
    writeJson(w, 200, listObject(roster));
}

} // namespace quillmere
