// The cost of checking an item list, against a bare boost::json::parse of the same bytes
// in the same run, for the built-in list and for a generated list of 10 MiB.
//
//   items_bench [benchmark options]    timings, then one ratio line per list
//   items_bench --write-list FILE      writes the generated 10 MiB list
//   items_bench --peak check|parse FILE
//                                      the peak memory that checking (or a bare parse)
//                                      of FILE adds, from getrusage in a fresh process
#include <benchmark/benchmark.h>
#include <boost/json/parse.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value.hpp>

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "assets/assets.hpp"
#include "services/items.hpp"

namespace json = boost::json;
using namespace quillmere;

namespace {

constexpr size_t tenMiB = 10 * 1024 * 1024;

// Copies of the built-in season side by side, each with its own source ids and item ids,
// as many as fit in 10 MiB of compact JSON.
std::string generatedList() {
    const json::value base = json::parse(assets::builtinItems());
    const json::object& baseSources = base.at("sources").as_object();
    const json::array& baseItems = base.at("items").as_array();
    json::value doc = base;
    json::object& sources = doc.at("sources").as_object();
    json::array& items = doc.at("items").as_array();
    sources.clear();
    items.clear();
    std::string fits;
    for (int copy = 0;; ++copy) {
        const std::string suffix = std::string("-").append(std::to_string(copy));
        for (const auto& s : baseSources) sources[std::string(s.key()).append(suffix)] = s.value();
        for (const auto& v : baseItems) {
            json::object it = v.as_object();
            it["id"] = it["id"].as_int64() + int64_t(copy) * 10'000'000;
            for (auto& r : it["routes"].as_array()) {
                json::object& route = r.as_object();
                route["source"] = std::string(route["source"].as_string()).append(suffix);
            }
            items.push_back(std::move(it));
        }
        std::string text = json::serialize(doc);
        if (text.size() > tenMiB) return fits;
        fits = std::move(text);
    }
}

const std::string& tenMiBList() {
    static const std::string list = generatedList();
    return list;
}

void checkCost(benchmark::State& state, std::string_view bytes) {
    for (auto _ : state) {
        parsedItems got = parseItems(bytes);
        if (got.err) state.SkipWithError(got.err.message().c_str());
        benchmark::DoNotOptimize(got.value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void bareParse(benchmark::State& state, std::string_view bytes) {
    for (auto _ : state) {
        json::value v = json::parse(bytes);
        benchmark::DoNotOptimize(v);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}

void BM_builtin_bareParse(benchmark::State& s) { bareParse(s, assets::builtinItems()); }
void BM_builtin_parseItems(benchmark::State& s) { checkCost(s, assets::builtinItems()); }
void BM_tenMiB_bareParse(benchmark::State& s) { bareParse(s, tenMiBList()); }
void BM_tenMiB_parseItems(benchmark::State& s) { checkCost(s, tenMiBList()); }

BENCHMARK(BM_builtin_bareParse);
BENCHMARK(BM_builtin_parseItems);
BENCHMARK(BM_tenMiB_bareParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_tenMiB_parseItems)->Unit(benchmark::kMillisecond);

// Keeps each benchmark's CPU time per iteration, the median when repeated, so that the
// ratios come from this same run; CPU time is less swayed by other work on the machine.
class ratioReporter : public benchmark::ConsoleReporter {
public:
    ratioReporter() : ConsoleReporter(OO_Tabular) {}
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            if (run.error_occurred) continue;
            const double perIteration = run.cpu_accumulated_time / double(run.iterations);
            if (run.run_type == Run::RT_Iteration) single[run.run_name.str()] = perIteration;
            else if (run.aggregate_name == "median") median[run.run_name.str()] = perIteration;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    double seconds(const std::string& name) const {
        if (auto m = median.find(name); m != median.end()) return m->second;
        if (auto s = single.find(name); s != single.end()) return s->second;
        return 0;
    }

private:
    std::map<std::string, double> single, median;
};

long maxRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int peak(const char* what, const char* path) {
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (bytes.empty()) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    const long before = maxRssKiB();
    std::string result = std::strcmp(what, "check") == 0 ? "accepted" : "parsed";
    if (std::strcmp(what, "check") == 0) {
        parsedItems got = parseItems(bytes);
        if (got.err) result = "refused: " + got.err.message();
        benchmark::DoNotOptimize(got.value);
    } else {
        boost::system::error_code ec;
        json::value v = json::parse(bytes, ec);
        if (ec) result = "refused: " + ec.message();
        benchmark::DoNotOptimize(v);
    }
    const long added = maxRssKiB() - before;
    std::printf("%s of %zu bytes: peak memory +%ld KiB = %.2f x the document (%s)\n", what, bytes.size(), added,
                double(added) * 1024.0 / double(bytes.size()), result.c_str());
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-list") == 0) {
        std::ofstream(argv[2], std::ios::binary) << tenMiBList();
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) return peak(argv[2], argv[3]);

    benchmark::Initialize(&argc, argv);
    ratioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    for (const std::string list : {"builtin", "tenMiB"}) {
        const double check = reporter.seconds("BM_" + list + "_parseItems");
        const double parse = reporter.seconds("BM_" + list + "_bareParse");
        if (check > 0 && parse > 0)
            std::printf("%s list: parseItems / bare parse = %.2f (CPU time)\n", list.c_str(), check / parse);
    }
    std::printf("generated list: %zu bytes\n", tenMiBList().size());
    return 0;
}
