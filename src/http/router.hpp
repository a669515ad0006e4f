#pragma once
// The one handler of the HTTP server: pages and icons for anyone, "/ping" for the
// single-instance probe, "/connect" for this PC only, and the PIN-guarded "/api/".
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/json_write.hpp"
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

// What the router works with, built by start-up (tests build their own on a temporary
// folder). The router holds no state of its own.
struct services {
    const settings& config;
    pinGuard& pins;
    progressStore& progress;
    const updater& updates;
    // The active item list, which "/api/items" sends and the progress view names.
    const itemList& items;
    // This PC's address on the home network, looked up for each pairing page.
    std::function<std::string()> lanIP;
    // The restore points behind "/backups" (none: the page is refused), and what the
    // last new item list changed, for the phones' view.
    backupFolder* backups = nullptr;
    const listWatch* lists = nullptr;
    // Every address of this PC, for the pairing page's other addresses (none: only the
    // route's choice is shown).
    std::function<std::vector<net::localAddress>()> addresses = {};
    // What the system says about reaching this program through an address and port
    // (none: nothing is known, and the page claims nothing).
    std::function<net::reachability(const std::string&, unsigned short)> reach = {};
};

void router(httpResponse& w, const httpRequest& request, const services& s);

// Every answer goes out through here, with the same four headers.
void writeBytes(httpResponse& w, int status, std::string_view contentType, std::string_view body);
void writeJSON(httpResponse& w, int status, const jsonNode& value);
// The same for bytes that outlive the answer: static ones, or ones that `keep` owns.
void writeShared(httpResponse& w, int status, std::string_view contentType, std::string_view body,
                 std::shared_ptr<const void> keep = nullptr);

// True for the requests that may wait on a disk flush, which the server runs off its
// I/O threads.
bool routeMayBlock(const httpRequest& request);
// How much of this request's body the router reads: 0 for the server's usual limit.
size_t routeBodyLimit(const httpRequest& request);

// The peer is a loopback address and the Host names this program as 127.0.0.1:PORT or
// localhost:PORT.
bool isThisPC(const httpRequest& request, std::string_view port);
// The request names this program's own address as its Origin, which a page of another
// web site open in the PC's browser cannot send: for the requests that change anything.
bool fromThisPCPage(const httpRequest& request);

} // namespace quillmere
