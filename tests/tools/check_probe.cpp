// check_probe once|twice|concurrent: loads the item list as start-up does, runs the
// update checker and prints one JSON line per check,
// {"dataVersion":N,"endedAt":MS,"season":N,"startedAt":MS,"text":"...","update":{...}|null},
// so that tests can drive the update checker of either build against a local site.
//   once        one check
//   twice       one check, then a second after a line arrives on stdin (so that the test
//               can change the site between two checks of one process)
//   concurrent  two checks started together on two threads
// The data folder comes from QUILLMERE_DATA, the site from QUILLMERE_UPDATE_URL; times are
// milliseconds since the epoch.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "base/json_write.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"

using namespace quillmere;

namespace {

std::mutex printMu;

int64_t nowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

void runCheck(updater& updates, const itemList& items) {
    const int64_t started = nowMs();
    std::string text = updates.check();
    const int64_t ended = nowMs();
    jsonNode update;
    if (auto a = updates.announced()) update = jsonObject{{"url", a->url}, {"version", a->version}};
    auto list = items.current();
    std::string line = jsonCompact(jsonObject{{"dataVersion", list->dataVersion},
                                              {"endedAt", ended},
                                              {"season", list->season},
                                              {"startedAt", started},
                                              {"text", text},
                                              {"update", update}});
    std::lock_guard lock(printMu);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc == 2 ? argv[1] : "";
    if (mode != "once" && mode != "twice" && mode != "concurrent") {
        std::fprintf(stderr, "usage: check_probe once|twice|concurrent\n");
        return 2;
    }
    const settings config = settingsFromEnvironment();
    logToFolder(config.dataFolder);
    result<std::shared_ptr<const publishedItems>> chosen = loadItems(config.dataFolder);
    if (chosen.err) {
        std::fprintf(stderr, "loadItems: %s\n", chosen.err.message().c_str());
        return 1;
    }
    itemList items(std::move(chosen.value));
    updater updates(updateBaseFromEnvironment(), config.dataFolder, items);
    if (mode == "concurrent") {
        std::thread a([&] { runCheck(updates, items); }), b([&] { runCheck(updates, items); });
        a.join();
        b.join();
        return 0;
    }
    runCheck(updates, items);
    if (mode == "twice") {
        std::string go;
        std::getline(std::cin, go);
        runCheck(updates, items);
    }
    return 0;
}
