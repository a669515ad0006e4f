#include "app/startup.hpp"

#include <cstdlib>
#include <thread>

#include "app/site.hpp"
#include "core/items.hpp"
#include "core/log.hpp"
#include "core/pin.hpp"
#include "core/program.hpp"
#include "core/progress.hpp"
#include "core/router.hpp"
#include "core/update.hpp"
#include "platform/desktop.hpp"
#include "platform/system.hpp"
#include "server/http_server.hpp"

namespace quillmere {

void openURL(const std::string& url) {
    if (!sys::getEnv("QUILLMERE_NO_BROWSER").empty()) {
        logf("would open %s", url.substr(0, url.find('#')));
        return;
    }
    if (error err = desktop::startBrowser(url)) logf("could not open the browser: %v", err);
}

void fatal(const std::string& message, const error& err) {
    logf("%s: %v", message, err);
    desktop::showMessage("Quillmere", message + "\n\n" + err.message());
    // Other threads are still running; ending at once keeps them from touching
    // anything that exit-time clean-up would tear down.
    std::_Exit(1);
}

int runMain(const std::vector<std::string>& args) {
    if (args.size() == 2 && args[0] == "--site") {
        if (error err = writeSite(args[1])) {
            logf("website files: %v", err);
            return 1;
        }
        return 0;
    }

    const bool background = !args.empty() && args[0] == "--background";

    pinLoad loaded = loadPin();
    pin = loaded.pin;
    if (loaded.err) fatal("Quillmere could not save its settings.", loaded.err);

    std::unique_ptr<server::httpServer> http;
    if (error err = server::httpServer::listen(port, http)) {
        if (server::alreadyRunning(port)) {
            openURL(localPhoneAddress());
            return 0;
        }
        fatal("Quillmere could not start because another program is using port " + port +
                  ". Restart your PC and try again.",
              err);
    }

    if (error err = loadItems())
        fatal("The item list in this copy is damaged. Download Quillmere again.", err);

    if (error err = loadProgress()) fatal("Quillmere could not read your saved progress.", err);

    logf("version %s started", version);

    std::thread(updateLoop).detach();

    const bool trayUp = desktop::startTray();
    if (!(background && trayUp)) std::thread([] { openURL(localPhoneAddress()); }).detach();

    error stopped = http->serve({router, routeMayBlock});
    fatal("Quillmere stopped.", stopped ? stopped : error::make("the server ended"));
}

} // namespace quillmere
