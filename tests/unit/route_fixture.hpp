#pragma once
// What the router's tests and the backups routes' tests build alike: a request as the
// server hands it on, its answer through one look-up as the server makes it, and the
// objects a route context names, on a temporary folder of each test's own so that
// lock-out records and saved progress never carry over from one test to the next.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/route_context.hpp"
#include "http/router.hpp"
#include "services/backups.hpp"
#include "services/items.hpp"
#include "services/list_changes.hpp"
#include "services/paired_phones.hpp"
#include "services/pin.hpp"
#include "services/progress.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"
#include "temp_dir.hpp"

namespace quillmere {

using headerList = std::vector<std::pair<std::string, std::string>>;

inline httpRequest makeRequest(std::string method, std::string path, peerAddress peer, headerList headers,
                               std::string host, std::string body) {
    httpRequest r;
    r.method = std::move(method);
    r.path = std::move(path);
    r.peer = std::move(peer);
    r.host = std::move(host);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
}

inline httpResponse answer(const httpRequest& r, const routeContext& c) {
    httpResponse w;
    router(w, r, findRoute(r), c);
    return w;
}

struct routeSetup {
    // The active list; none: the one start-up would choose on an empty data folder, the
    // built-in one.
    std::shared_ptr<const dataset> list;
    // The store keeps restore points, and the context names them and what a new list changed.
    bool backups = false;
};

// This PC serves on port 49152 with the PIN 424242, and its home network address is
// 192.168.1.5.
class routeFixture : public ::testing::Test {
protected:
    explicit routeFixture(routeSetup setup)
        : items(setup.list ? packItems(setup.list) : loadItems(data.path()).value),
          progress(data.path(), items, {}, setup.backups ? &backups : nullptr),
          live{.config = config,
               .pins = pins,
               .progress = progress,
               .updates = updates,
               .items = items,
               .lanIP = [] { return std::string("192.168.1.5"); },
               .backups = setup.backups ? &backups : nullptr,
               .lists = setup.backups ? &lists : nullptr,
               .phones = &phones} {
        config.port = "49152";
        pins.setPin("424242");
        config.dataFolder = data.path();
    }

    tempDir data;
    settings config;
    pinGuard pins;
    backupFolder backups{data.path()};
    itemList items;
    progressStore progress;
    updater updates{"", data.path(), items};
    listWatch lists{data.path(), progress, items};
    // The wall clock of the phones list, moved by the test.
    int64_t wallNow = 1700000000000;
    pairedPhones phones{[this] { return wallNow; }};
    routeContext live;
};

} // namespace quillmere
