#include "http/router.hpp"

#include "assets/assets.hpp"
#include "base/gzip.hpp"
#include "base/ip_address.hpp"
#include "base/text.hpp"
#include "http/accept_encoding.hpp"
#include "http/backups_routes.hpp"
#include "http/character_routes.hpp"
#include "http/connect_page.hpp"
#include "http/diagnosis.hpp"
#include "http/http_text.hpp"
#include "http/responses.hpp"
#include "http/season_routes.hpp"
#include "services/characters.hpp"
#include "services/items.hpp"
#include "services/list_changes.hpp"
#include "services/log.hpp"
#include "services/paired_phones.hpp"
#include "services/pin.hpp"
#include "services/progress.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"

namespace quillmere {

namespace {

// Whole seconds, rounded up and at least one, for Retry-After.
int64_t wholeSecondsUp(std::chrono::steady_clock::duration d) {
    const auto s = std::chrono::ceil<std::chrono::seconds>(d).count();
    return s < 1 ? 1 : s;
}

// The "X-Pin" header against the PIN, counted under the peer's lock-out key (its address,
// or its /64 for IPv6). Refusals say how many tries are left, or how long to wait; a
// phone that matched is noted for the pairing page. True when the request may go on.
bool checkPin(httpResponse& w, const httpRequest& request, const routeContext& c) {
    const std::string client = lockoutKey(request.peer.address);
    const pinCheck check = c.pins.checkFrom(client, guessingGroup(request.peer.address), request.header("X-Pin"));
    if (check.locked) {
        writeError(w, 429, "Too many wrong PINs. Wait 5 minutes and try again.");
        w.setHeader("Retry-After", std::to_string(wholeSecondsUp(check.wait)));
        return false;
    }
    if (!check.matched) {
        // Logged once the guard's lock is released: the log has a lock of its own.
        if (check.lockBegan) logf("%s locked out for 5 minutes after 5 wrong PINs", client);
        writeError(w, 401, "Wrong PIN");
        w.setHeader("X-Pin-Tries-Left", std::to_string(check.triesLeft));
        return false;
    }
    // The PC's own browser is no phone.
    if (c.phones && !isLoopbackAddress(request.peer.address)) c.phones->seen(client, request.header("User-Agent"));
    return true;
}

// Every Accept-Encoding line of the request, read as one list.
bool wantsGzip(const httpRequest& request) {
    std::string_view first;
    std::string joined;
    size_t lines = 0;
    for (const auto& [name, value] : request.headers) {
        if (!equalFold(name, "Accept-Encoding")) continue;
        if (lines++ == 0) {
            first = value;
            continue;
        }
        if (lines == 2) joined = first;
        joined += ',';
        joined += value;
    }
    return acceptsGzip(lines > 1 ? std::string_view(joined) : first);
}

// The headers of an answer whose body was chosen by Accept-Encoding: both forms say so
// in Vary, the compressed one also names its coding.
void markEncoding(httpResponse& w, bool gzipped) {
    if (gzipped) w.setHeader("Content-Encoding", "gzip");
    w.setHeader("Vary", "Accept-Encoding");
}

// An embedded file, or its compressed twin when the client takes gzip.
void writeAsset(httpResponse& w, std::string_view contentType, std::string_view plain, std::string_view gzipped,
                bool gzip) {
    writeShared(w, 200, contentType, gzip ? gzipped : plain);
    markEncoding(w, gzip);
}

std::vector<lockoutShown> lockoutsNow(const routeContext& c) {
    std::vector<lockoutShown> out;
    for (const pinLockout& l : c.pins.lockedOut()) out.push_back({l.client, wholeSecondsUp(l.left)});
    return out;
}

// The wrong PINs of the last hour while many addresses spend the shared budget; 0 otherwise.
int64_t guessingNow(const routeContext& c) {
    const pinAttack attack = c.pins.attack();
    return attack.underWay ? std::max<int64_t>(attack.lastHour, 1) : 0;
}

std::vector<phoneShown> phonesNow(const routeContext& c) {
    std::vector<phoneShown> out;
    if (c.phones)
        for (pairedPhone& p : c.phones->list())
            out.push_back({std::move(p.address), std::move(p.kind), p.firstSeen, p.lastSeen});
    return out;
}

// The pairing page with this moment's addresses, phones and lock-outs, and the PIN held now.
void writeConnectPage(httpResponse& w, int status, const routeContext& c, std::vector<std::string> warnings,
                      bool pinMade = false) {
    connectFacts facts;
    facts.addresses = choosePairingAddresses(c.lanIP(), c.addresses ? c.addresses() : std::vector<net::localAddress>{});
    facts.warnings = std::move(warnings);
    // The server listens only on a port that parsePort takes, so this page always has one.
    const unsigned short port = parsePort(c.config.port).value_or(0);
    facts.diagnosis = diagnosisHtml(c.reach ? c.reach(facts.addresses.main, port) : net::reachability{});
    facts.pinMade = pinMade;
    facts.lockouts = lockoutsNow(c);
    facts.guessesLastHour = guessingNow(c);
    facts.phones = phonesNow(c);
    facts.nowMillis = c.phones ? c.phones->now() : 0;
    writeBytes(w, status, "text/html; charset=utf-8", connectPage(facts, c.config, c.pins.pin()));
}

// "Make a new PIN" on the pairing page: saved first, then the only PIN accepted.
void postNewPin(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    if (!fromThisPCPage(request)) {
        writeBytes(w, 403, "text/plain", "Only the pairing page on this PC can make a new PIN.");
        return;
    }
    result<std::string> made = c.pins.renew(c.config.dataFolder);
    if (made.err) {
        logf("could not save a new PIN: %v", made.err);
        writeConnectPage(w, 500, c,
                         {"Quillmere could not save a new PIN, so the old one still works. Check that the disk is not "
                          "full and try again."});
        return;
    }
    // No phone has the new PIN yet: the list starts again, so that each one that pairs shows.
    if (c.phones) c.phones->clear();
    logf("a new PIN was made on the pairing page");
    // After the POST, a reload shows the page again instead of making yet another PIN;
    // the page it leads to says that it was done.
    writeBytes(w, 303, "text/plain", "A new PIN was made.");
    w.setHeader("Location", "/connect?made=1");
}

// What the pairing page's script draws again every two seconds.
void connectStatus(httpResponse& w, const httpRequest&, const routeContext& c, bool) {
    writeBytes(w, 200, "application/json", connectStatusJson(lockoutsNow(c), phonesNow(c), guessingNow(c)));
}

// The pages and icons, answered to GET without a PIN.
void phonePage(httpResponse& w, const httpRequest&, const routeContext&, bool gzip) {
    writeAsset(w, "text/html; charset=utf-8", assets::phonePage(), assets::phonePageGzip(), gzip);
}

void ping(httpResponse& w, const httpRequest&, const routeContext&, bool) {
    writeBytes(w, 200, "text/plain", "quillmere");
}

void pairingPage(httpResponse& w, const httpRequest& request, const routeContext& c, bool) {
    writeConnectPage(w, 200, c, {}, request.query == "made=1");
}

void icon(httpResponse& w, const httpRequest&, const routeContext&, bool gzip) {
    writeAsset(w, "image/png", assets::iconPng(), assets::iconPngGzip(), gzip);
}

void touchIcon(httpResponse& w, const httpRequest&, const routeContext&, bool gzip) {
    writeAsset(w, "image/png", assets::touchIconPng(), assets::touchIconPngGzip(), gzip);
}

// Views are compressed per answer from this size on; below it gzip saves under a
// hundred bytes (at 150 bytes it adds some), and level 6 beats the faster levels on a
// slow Wi-Fi for a few microseconds more (bench/README.md, "Compressed answers").
constexpr size_t viewGzipFrom = 512;
constexpr int viewGzipLevel = 6;

// {"at", "how", "point" (a restore only), "rev"}.
std::string encodeReplacement(const replacement& r) {
    jsonObject out{{"at", r.at}, {"how", std::string(reasonName(r.how))}, {"rev", r.rev}};
    if (r.how == backupReason::restore) out.emplace("point", r.point);
    return jsonCompact(out);
}

// The view {"dataVersion", "items", "rev", "update"}: the store's snapshot with the
// active list's version and the announced program version, each read on its own, and
// "listChanges" and "replaced" while there is something to tell. Written around the
// snapshot's items, members in byte order, so that the map is copied once. What a new
// list changed is counted with each character's own progress: `lists` is that character's
// watch (null: none).
void writeProgressView(httpResponse& w, const progressSnapshot& snap, const progressStore& store,
                       const listWatch* lists, const routeContext& c, bool gzip) {
    std::shared_ptr<const dataset> list = c.items.current();
    jsonNode update;
    if (std::optional<announcement> next = c.updates.announced())
        update = jsonObject{{"url", next->url}, {"version", next->version}};
    std::string view;
    view.reserve(snap.items.size() + 128);
    view.append("{\"dataVersion\":").append(std::to_string(list->dataVersion));
    view.append(",\"items\":").append(snap.items);
    // Only while there is something to tell, so the view is otherwise as it always was.
    if (std::shared_ptr<const listChanges> changed = lists ? lists->notice() : nullptr)
        view.append(",\"listChanges\":").append(encodeListChanges(*changed));
    // Read after the snapshot, so it may be newer: only one that this view's rev holds.
    if (std::shared_ptr<const replacement> r = store.lastReplacement(); r && r->rev <= snap.rev)
        view.append(",\"replaced\":").append(encodeReplacement(*r));
    view.append(",\"rev\":").append(std::to_string(snap.rev));
    view.append(",\"update\":").append(jsonCompact(update)).append("}");
    std::string packed = gzip && view.size() >= viewGzipFrom ? gzipBytes(view, viewGzipLevel) : std::string();
    const bool gzipped = !packed.empty();
    writeBytes(w, 200, "application/json", {});
    w.body = std::move(gzipped ? packed : view);
    markEncoding(w, gzipped);
}

// One change from the phone; the server has already cut the body to its first 4096 bytes.
void postChange(httpResponse& w, const httpRequest& request, progressStore& store, const listWatch* lists,
                const routeContext& c, bool gzip) {
    result<change> sent = decodeChange(request.body);
    if (sent.err.is(errNoteTooLong) || sent.err.is(errNoteMixed)) {
        writeError(w, 400, sent.err.message());
        return;
    }
    if (sent.err) {
        writeError(w, 400, "Bad request");
        return;
    }
    // The answer shows the state this change saved, never a later one.
    auto saved = store.apply(sent.value);
    if (saved.err.is(errNoteTooLong) || saved.err.is(errNoteMixed)) {
        writeError(w, 400, saved.err.message());
    } else if (saved.err.is(errNotInList)) {
        writeError(w, 400, "That item changed in an update. Reload the page.");
    } else if (saved.err) {
        logf("could not save progress: %v", saved.err);
        writeError(w, 500, "The PC could not save that. Check that its disk is not full.");
    } else {
        writeProgressView(w, *saved.value, store, lists, c, gzip);
    }
}

void postProgress(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip) {
    postChange(w, request, c.progress, c.lists, c, gzip);
}

void getItems(httpResponse& w, const httpRequest&, const routeContext& c, bool gzip) {
    // One load, so the whole answer comes from one list even while an update lands;
    // the published value holds the list and its compressed bytes alike.
    std::shared_ptr<const publishedItems> now = c.items.published();
    gzip = gzip && !now->gzip.empty();
    writeShared(w, 200, "application/json", gzip ? std::string_view(now->gzip) : now->list->raw, now);
    markEncoding(w, gzip);
}

void getProgress(httpResponse& w, const httpRequest&, const routeContext& c, bool gzip) {
    // The published snapshot: a poll never waits for a save in progress.
    writeProgressView(w, *c.progress.snapshot(), c.progress, c.lists, c, gzip);
}

// Under "/api/characters/": "<id>/progress" (GET and POST, as "/api/progress" for the
// first character), "<id>" (POST: rename) and "<id>/remove" (POST). The id is in the path
// rather than a header so that a link or a log line names the character.
void characterPaths(httpResponse& w, const httpRequest& request, const routeContext& c, bool gzip) {
    if (!c.characters) {
        writeError(w, 404, "Not found");
        return;
    }
    const std::string_view rest = std::string_view(request.path).substr(std::string_view("/api/characters/").size());
    const size_t slash = rest.find('/');
    const std::string_view id = rest.substr(0, slash);
    const std::string_view what = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
    if (what == "progress") {
        // Held until the answer is made, so that a removal waits for a save in progress.
        characterRoster::held who = c.characters->find(id);
        if (!who) {
            writeNoSuchCharacter(w);
            return;
        }
        const listWatch* lists = who.id() == firstCharacterId ? c.lists : who.lists();
        if (request.method == "POST") postChange(w, request, who.progress(), lists, c, gzip);
        else writeProgressView(w, *who.progress().snapshot(), who.progress(), lists, c, gzip);
    } else if (request.method == "POST" && slash == std::string_view::npos) {
        renameCharacter(w, request, *c.characters, id);
    } else if (request.method == "POST" && what == "remove") {
        removeCharacter(w, *c.characters, id);
    } else {
        writeError(w, 404, "Not found");
    }
}

// A path under "/api/" that no other route takes: not found, once the PIN has been checked.
void notFound(httpResponse& w, const httpRequest&, const routeContext&, bool) { writeError(w, 404, "Not found"); }

} // namespace

// Where a route may be served from.
enum class servedTo {
    anyone,
    // Any peer that sends the PIN, naming this PC by a name of its own kind.
    withPin,
    // A loopback peer that names this program as 127.0.0.1:PORT or localhost:PORT.
    thisPC,
};

// A route that may block (a disk flush, a lock held across one, a question to the
// system) is run by the server off its I/O threads.
struct route {
    std::string_view method; // empty: every method
    std::string_view path;   // ending in '/': every path under it
    servedTo from;
    bool mayBlock;
    // Bytes of a body read from a peer on this PC when more than the server's usual
    // (0: the usual); the rest of the this-PC check comes when the route is served.
    size_t bodyLimit;
    routeHandler serve;
};

namespace {

using enum servedTo;

// Every route. The first row that takes a request serves it: the busiest come first, and
// the rows for every method end the table, taking what the rows above leave under their
// path, so that each path's own checks come before its 404.
constexpr route routeTable[] = {
    {"GET", "/api/progress", withPin, false, 0, getProgress},
    {"POST", "/api/progress", withPin, true, 0, postProgress}, // saved under the progress lock with a flush
    {"GET", "/ping", anyone, false, 0, ping},
    {"GET", "/api/items", withPin, false, 0, getItems},
    {"GET", "/", anyone, false, 0, phonePage},
    {"GET", "/icon.png", anyone, false, 0, icon},
    {"GET", "/favicon.ico", anyone, false, 0, icon},
    {"GET", "/apple-touch-icon.png", anyone, false, 0, touchIcon},
    {"GET", "/connect", thisPC, true, 0, pairingPage},           // asks the system about its networks
    {"POST", "/connect/pin", thisPC, true, 0, postNewPin},       // the new PIN is flushed to disk
    {"GET", "/connect/phones", thisPC, false, 0, connectStatus}, // from memory
    {"GET", "/backups", thisPC, false, 0, backupsPage},          // from memory
    // These read or write files.
    {"GET", "/backups/list", thisPC, true, 0, listBackups},
    {"GET", "/backups/characters", thisPC, true, 0, listBackupCharacters}, // waits while an add flushes the list
    {"GET", "/backups/download", thisPC, true, 0, downloadProgress},
    {"POST", "/backups/check", thisPC, true, importReadLimit, checkImport},
    {"POST", "/backups/import", thisPC, true, importReadLimit, importProgress},
    {"POST", "/backups/restore", thisPC, true, 0, restoreBackup},
    {"POST", "/backups/compare", thisPC, true, 0, compareBackup},
    {"GET", "/api/characters", withPin, true, 0, listCharacters},    // waits while an add flushes the list
    {"POST", "/api/characters", withPin, true, 0, addCharacter},     // the list is flushed to disk
    {"GET", "/api/characters/", withPin, true, 0, characterPaths},   // may wait for a removal's flush
    {"POST", "/api/characters/", withPin, true, 0, characterPaths},  // saves with a flush
    {"GET", "/api/seasons", withPin, true, 0, listSeasons},          // waits while an archive is written
    {"POST", "/api/seasons/answer", withPin, true, 0, answerSeason}, // a fresh start saves every character
    {"GET", "/api/seasons/", withPin, true, 0, getSeason},           // reads the archive's files
    {"", "/api/", withPin, false, 0, notFound},
    {"", "/backups", thisPC, false, 0, backupsNotFound},
    {"", "/backups/", thisPC, false, 0, backupsNotFound},
};

} // namespace

routeMatch findRoute(const httpRequest& request) {
    for (const route& r : routeTable) {
        if (!r.method.empty() && r.method != request.method) continue;
        const bool under = r.path.size() > 1 && r.path.ends_with('/');
        if (!(under ? request.path.starts_with(r.path) : request.path == r.path)) continue;
        const bool larger = r.bodyLimit != 0 && isLoopbackAddress(request.peer.address);
        return {&r, r.mayBlock, larger ? r.bodyLimit : 0};
    }
    return {};
}

namespace {

// Where the route may be served from, short of the PIN; true when refused (answered).
bool refusedByPlace(httpResponse& w, const httpRequest& request, const route& found, const routeContext& c) {
    if (found.from == withPin) {
        // A page of another web site whose name was made to resolve to the PC would be
        // same-origin with the API; it is refused before the PIN is looked at. HTTP/1.0
        // without Host is served as before.
        if (!request.host.empty() && !isOwnHostName(request.host)) {
            writeError(w, 421, "This address is not the PC's. Open the PC by its IP address or name.");
            return true;
        }
    } else if (found.from == thisPC && !isThisPC(request, c.config.port)) {
        writeNotThisPC(w);
        return true;
    }
    return false;
}

bool underBackups(std::string_view path) { return path == "/backups" || path.starts_with("/backups/"); }

} // namespace

bool refuseBeforeBody(httpResponse& w, const httpRequest& request, const routeMatch& match, const routeContext& c) {
    if (!match.found) return false;
    if (refusedByPlace(w, request, *match.found, c)) return true;
    return underBackups(request.path) && backupsRefused(w, request, c);
}

void router(httpResponse& w, const httpRequest& request, const routeMatch& match, const routeContext& c) {
    const route* found = match.found;
    if (!found) {
        writeError(w, 404, "Not found");
        return;
    }
    if (refusedByPlace(w, request, *found, c)) return;
    if (found->from == withPin && !checkPin(w, request, c)) return;
    found->serve(w, request, c, wantsGzip(request));
}

} // namespace quillmere
