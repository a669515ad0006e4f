#pragma once
// The characters' list under "/api/characters", with the PIN like the rest of "/api/":
// the list, and adding, renaming and removing a character. Each answer holds the whole
// list as it is after the request, so a phone never needs a second request to draw it.
#include <string_view>

#include "http/http_types.hpp"
#include "http/route_context.hpp"

namespace quillmere {

class characterRoster;

// GET "/api/characters": {"characters": [{"id", "name"}, ...], "most": 20}.
void listCharacters(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// POST "/api/characters" {"name"}: the list, and the new one as "character".
void addCharacter(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);
// POST "/api/characters/<id>" {"name"}: the list, and the renamed one as "character".
void renameCharacter(httpResponse& w, const httpRequest& request, characterRoster& roster, std::string_view id);
// POST "/api/characters/<id>/remove": the list without it.
void removeCharacter(httpResponse& w, characterRoster& roster, std::string_view id);

// The 404 of an id that no character has.
void writeNoSuchCharacter(httpResponse& w);

} // namespace quillmere
