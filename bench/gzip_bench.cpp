// What compressing answers costs and saves: progress views of a season's progress (items
// of the built-in list tracked with steps, saved through the real progress store and
// answered by the real router) compressed at levels 1 to 6, a whole poll through the
// router with and without gzip, and the compression of the built-in list that a publish
// pays once.
//
//   gzip_bench [benchmark options]
//
// Counters: plain and gzip are the body sizes in bytes.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include "assets/assets.hpp"
#include "base/gzip.hpp"
#include "http/router.hpp"
#include "services/items.hpp"
#include "services/pin.hpp"
#include "services/progress.hpp"
#include "services/settings.hpp"
#include "services/update.hpp"

namespace json = boost::json;
using namespace quillmere;

namespace {

const int tracked[] = {0, 1, 2, 5, 10, 20, 40, 60};

// A store, its route context and one progress view per count of tracked items.
struct season {
    std::string folder;
    settings config;
    pinGuard pins;
    std::unique_ptr<itemList> items;
    std::unique_ptr<progressStore> progress;
    std::unique_ptr<updater> updates;
    std::unique_ptr<routeContext> live;
    std::map<int, std::string> views;

    season() {
        char pattern[] = "/tmp/quillmere-gzip-bench-XXXXXX";
        if (!mkdtemp(pattern)) std::abort();
        folder = pattern;
        pins.setPin("424242");
        config.dataFolder = folder;
        result<std::shared_ptr<const publishedItems>> chosen = loadItems(folder);
        if (chosen.err) std::abort();
        items = std::make_unique<itemList>(chosen.value);
        progress = std::make_unique<progressStore>(folder, *items);
        updates = std::make_unique<updater>("", folder, *items);
        live = std::make_unique<routeContext>(routeContext{.config = config,
                                                           .pins = pins,
                                                           .progress = *progress,
                                                           .updates = *updates,
                                                           .items = *items,
                                                           .lanIP = [] { return std::string(); }});
        if (progress->load()) std::abort();

        // The first items of the list, two in three chased and one obtained, each with the
        // first two steps of its first route checked: 60 of them make a view of about 6.6 kB.
        const json::value list = json::parse(assets::builtinItems());
        const json::object& sources = list.at("sources").as_object();
        const json::array& items = list.at("items").as_array();
        int done = 0;
        for (int want : tracked) {
            for (; done < want; ++done) {
                const json::object& item = items.at(done).as_object();
                const int64_t id = item.at("id").as_int64();
                change state;
                state.id = id;
                state.state = done % 3 == 2 ? "obtained" : "chasing";
                if (progress->apply(state).err) std::abort();
                const std::string source(item.at("routes").at(0).at("source").as_string());
                const json::array& steps = sources.at(source).at("steps").as_array();
                for (size_t k = 0; k < 2 && k < steps.size(); ++k) {
                    change step;
                    step.id = id;
                    step.step = source + "/" + std::string(steps.at(k).at("id").as_string());
                    step.done = true;
                    if (progress->apply(step).err) std::abort();
                }
            }
            views[want] = std::string(poll(false).content());
        }
    }
    ~season() { std::filesystem::remove_all(folder); }

    httpResponse poll(bool gzip) const {
        httpRequest r;
        r.method = "GET";
        r.path = "/api/progress";
        r.peer = {"192.168.1.20", 50000};
        r.headers = {{"X-Pin", "424242"}};
        if (gzip) r.headers.emplace_back("Accept-Encoding", "gzip, deflate, br");
        httpResponse w;
        router(w, r, findRoute(r), *live);
        return w;
    }
};

season& theSeason() {
    static season s;
    return s;
}

void BM_view(benchmark::State& state) {
    const std::string& view = theSeason().views.at(static_cast<int>(state.range(0)));
    const int level = static_cast<int>(state.range(1));
    size_t size = 0;
    for (auto _ : state) {
        std::string out = gzipBytes(view, level);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["plain"] = static_cast<double>(view.size());
    state.counters["gzip"] = static_cast<double>(size);
}

void viewArgs(benchmark::internal::Benchmark* b) {
    for (int n : tracked)
        for (int level = 1; level <= 6; ++level) b->Args({n, level});
}

// A poll of the 60-item view through the router, plain or compressed as the router does.
void BM_poll(benchmark::State& state) {
    const bool gzip = state.range(0) != 0;
    const season& s = theSeason();
    size_t size = 0;
    for (auto _ : state) {
        httpResponse w = s.poll(gzip);
        size = w.content().size();
        benchmark::DoNotOptimize(w);
    }
    state.counters["gzip"] = static_cast<double>(size);
}

void BM_builtinList(benchmark::State& state) {
    size_t size = 0;
    for (auto _ : state) {
        std::string out = gzipBytes(assets::builtinItems(), 6);
        size = out.size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["plain"] = static_cast<double>(assets::builtinItems().size());
    state.counters["gzip"] = static_cast<double>(size);
}

} // namespace

BENCHMARK(BM_view)->Apply(viewArgs)->ArgNames({"items", "level"});
BENCHMARK(BM_poll)->Arg(0)->Arg(1)->ArgName("gzip");
BENCHMARK(BM_builtinList)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
