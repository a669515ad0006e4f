#pragma once
// What every route is given, and where a request comes from: the two checks that the
// routes for this PC only make.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "http/http_types.hpp"
#include "platform/firewall.hpp"
#include "platform/network.hpp"

namespace quillmere {

struct settings;
class itemList;
class pinGuard;
class progressStore;
class updater;
class backupFolder;
class listWatch;
class pairedPhones;
class characterRoster;
class seasonArchive;

// The objects the routes work on, built by start-up (tests build their own on a temporary
// folder). The routes hold no state of their own.
struct routeContext {
    const settings& config;
    pinGuard& pins;
    progressStore& progress;
    const updater& updates;
    // The active item list, which "/api/items" sends and the progress view names.
    const itemList& items;
    // This PC's address on the home network, looked up for each pairing page.
    std::function<std::string()> lanIP;
    // The restore points behind "/backups" (none: the page is refused), and what the
    // last new item list changed of the first character's progress, for its view (the
    // others' watches are the roster's).
    backupFolder* backups = nullptr;
    const listWatch* lists = nullptr;
    // Every address of this PC, for the pairing page's other addresses (none: only the
    // route's choice is shown).
    std::function<std::vector<net::localAddress>()> addresses = {};
    // What the system says about reaching this program through an address and port
    // (none: nothing is known, and the page claims nothing).
    std::function<net::reachability(const std::string&, unsigned short)> reach = {};
    // The phones that sent the right PIN lately, for the pairing page (none: not kept).
    pairedPhones* phones = nullptr;
    // Every character, the first (`progress`, `backups`) among them (none: only the first,
    // and "/api/characters" is not found).
    characterRoster* characters = nullptr;
    // The past seasons and the question a new one asks (none: "/api/seasons" is not found).
    seasonArchive* seasons = nullptr;
};

// One route's answer to a request; `gzip` is whether the client takes a gzip body.
using routeHandler = void (*)(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip);

// The peer is a loopback address and the Host names this program as 127.0.0.1:PORT or
// localhost:PORT.
bool isThisPC(const httpRequest& request, std::string_view port);
// The request names this program's own address as its Origin, which a page of another
// web site open in the PC's browser cannot send: for the requests that change anything.
// A request with more than one Origin is not.
bool fromThisPCPage(const httpRequest& request);

} // namespace quillmere
