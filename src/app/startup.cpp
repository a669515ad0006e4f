#include "app/startup.hpp"

#include <cstdlib>
#include <thread>

#include "app/site.hpp"
#include "assets/assets.hpp"
#include "http/router.hpp"
#include "platform/desktop.hpp"
#include "platform/firewall.hpp"
#include "platform/network.hpp"
#include "platform/system.hpp"
#include "platform/tray.hpp"
#include "server/http_server.hpp"
#include "services/backups.hpp"
#include "services/characters.hpp"
#include "services/items.hpp"
#include "services/list_changes.hpp"
#include "services/log.hpp"
#include "services/paired_phones.hpp"
#include "services/pin.hpp"
#include "services/progress.hpp"
#include "services/seasons.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"

namespace quillmere {

void openURL(const std::string& url) {
    if (!sys::getEnv("QUILLMERE_NO_BROWSER").empty()) {
        logf("would open %s", url.substr(0, url.find('#')));
        return;
    }
    if (error err = desktop::startBrowser(url)) {
        logf("could not open the browser: %v", err);
        desktop::tellConsole("Quillmere could not start a browser: open " + url.substr(0, url.find('#')) +
                             " on this PC.");
    }
}

void fatal(const std::string& message, const error& err) {
    logf("%s: %v", message, err);
    desktop::showMessage("Quillmere", message + "\n\n" + err.message());
    // Other threads are still running; ending at once keeps them from touching
    // anything that exit-time clean-up would tear down.
    std::_Exit(1);
}

namespace {

// What the tray's menu does; it runs on the tray thread, so a check gets a thread of its own.
tray::callbacks trayActions(const settings& config, const pinGuard& pins, updater& updates) {
    return {
        .openPhonePage = [&config, &pins] { openURL(localPhoneAddress(config, pins.pin())); },
        .showPairingPage = [&config] { openURL(localPairingAddress(config)); },
        .checkForUpdates =
            [&updates] { std::thread([&updates] { desktop::showMessage("Quillmere", updates.check()); }).detach(); },
        // The tray logs the quit and takes its icon away first. Nothing else is shut down:
        // every change is saved when it is made, and a save cut short leaves the last file whole.
        .quit = [] { std::_Exit(0); },
        .log = [](const std::string& line) { logLine(line); },
    };
}

} // namespace

int runMain(const std::vector<std::string>& args) {
    settings config = settingsFromEnvironment();
    logToFolder(config.dataFolder);

    if (args.size() == 2 && args[0] == "--site") {
        if (error err = writeSite(args[1])) {
            logf("website files: %v", err);
            return 1;
        }
        return 0;
    }

    const bool background = !args.empty() && args[0] == "--background";

    result<std::string> loaded = loadPin(config.dataFolder);
    if (loaded.err) fatal("Quillmere could not save its settings.", loaded.err);
    // The PIN lives here from now on: the pairing page may replace it while the program runs.
    pinGuard pins;
    pins.setPin(loaded.value);

    result<std::unique_ptr<server::httpServer>> listening = server::httpServer::listen(config.port);
    if (error err = listening.err) {
        if (server::alreadyRunning(config.port)) {
            openURL(localPhoneAddress(config, pins.pin()));
            return 0;
        }
        fatal("Quillmere could not start because another program is using port " + config.port +
                  ". Restart your PC and try again.",
              err);
    }
    std::unique_ptr<server::httpServer> http = std::move(listening.value);

    result<std::shared_ptr<const publishedItems>> chosen = loadItems(config.dataFolder);
    if (chosen.err) fatal("The item list in this copy is damaged. Download Quillmere again.", chosen.err);

    // These live until the process ends: serving below never returns, and every thread
    // started from here holds on to them. The item list comes first, so that everything
    // that reads it finds one.
    itemList items(std::move(chosen.value));
    backupFolder backups(config.dataFolder, {.everyMillis = config.snapshotSeconds * 1000});
    progressStore progress(config.dataFolder, items, {}, &backups);
    if (error err = progress.load()) fatal("Quillmere could not read your saved progress.", err);
    characterRoster characters(config.dataFolder, items, progress, &backups,
                               {.backupEveryMillis = config.snapshotSeconds * 1000});
    if (error err = characters.load()) fatal("Quillmere could not read your saved progress.", err);
    listWatch lists(config.dataFolder, progress, items);
    seasonArchive seasons(config.dataFolder, characters);
    seasons.load();
    pairedPhones phones;
    // The ended season is archived before the list of the next one is compared or shown.
    seasons.atStart(*items.current());
    lists.atStart();
    characters.listsAtStart();
    updater updates(updateBaseFromEnvironment(), config.dataFolder, items, {},
                    [&lists, &seasons, &characters](const dataset* old, const dataset& next) {
                        seasons.replacing(old, next);
                        lists.replacing(old, old ? old->dataVersion : 0, next);
                        characters.replacingList(old, old ? old->dataVersion : 0, next);
                    });

    logf("version %s started", version);
    desktop::tellConsole("Quillmere is running: open http://127.0.0.1:" + config.port +
                         "/ on this PC; to pair a phone, open " + localPairingAddress(config) +
                         " on this PC and scan its code.");

    std::thread([&updates] { updates.loop(); }).detach();

    const bool trayUp = tray::start(trayActions(config, pins, updates), assets::iconPng());
    if (!(background && trayUp))
        std::thread([&config, &pins] { openURL(localPhoneAddress(config, pins.pin())); }).detach();

    const routeContext live{
        .config = config,
        .pins = pins,
        .progress = progress,
        .updates = updates,
        .items = items,
        .lanIP = [] { return net::lanIP(); },
        .backups = &backups,
        .lists = &lists,
        .addresses = [] { return net::localAddresses(); },
        .reach = [](const std::string& ip, unsigned short port) { return net::reachabilityOf(ip, port); },
        .phones = &phones,
        .characters = &characters,
        .seasons = &seasons};
    error stopped = http->serve(
        {.find = findRoute,
         .respond = [&live](httpResponse& w, const httpRequest& r, const routeMatch& m) { router(w, r, m, live); },
         .refuseBeforeBody = [&live](httpResponse& w, const httpRequest& r,
                                     const routeMatch& m) { return refuseBeforeBody(w, r, m, live); }});
    fatal("Quillmere stopped.", stopped ? stopped : error::make("the server ended"));
}

} // namespace quillmere
