// An imported progress file: any bytes are refused or read to a map exactly as the saved
// file would be; what is read matches a fixed item list with every unknown entry and step
// reported once and nothing else; saved in the file's form and imported again, nothing is
// lost. The same bytes taken as a restore point's name parse only in the one spelling the
// program writes, so a name never reaches past the backups folder.
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "fuzz_check.hpp"
#include "services/backups.hpp"
#include "services/items.hpp"
#include "services/progress_file.hpp"

using namespace quillmere;

namespace {

// Two sources whose ids hold "/" ("a" with step "b/x", "a/b" with step "c/d"), so that a
// step key splits more than one way, and an item that routes through "a" but not "a/b".
constexpr std::string_view fixtureList = R"({"schema":1,"dataVersion":3,"season":16,
"sources":{
 "ember-warden":{"name":"Ember Warden","steps":[{"id":"collect","text":"Collect 3 sigils"},{"id":"kill","text":"Defeat it"}]},
 "a/b":{"name":"Slash source","steps":[{"id":"c/d","text":"A step with a slash"}]},
 "a":{"name":"Short source","steps":[{"id":"b/x","text":"Another slash"}]}},
"items":[
 {"id":2092059,"name":"Aegis","type":"unique","slot":"Shield","classes":["Necromancer"],"lastVerified":"2026-10-28",
  "routes":[{"source":"ember-warden","status":"confirmed"},{"source":"a/b","status":"unconfirmed"}]},
 {"id":-7,"name":"Lantern <&>","type":"iconic","slot":"Ring","classes":["Rogue"],"lastVerified":"2026-01-02",
  "routes":[{"source":"a","status":"confirmed"}]},
 {"id":42,"name":"Band","type":"unique","slot":"Ring","classes":["Druid"],"lastVerified":"2026-03-04",
  "routes":[{"source":"ember-warden","status":"confirmed"}]}]})";

struct fixture {
    std::shared_ptr<const dataset> list;
    std::map<std::string, std::string> names;             // item key -> name
    std::map<std::string, std::set<std::string>> stepsOf; // item key -> "<source>/<step>"
};

// The list's valid steps spelled out from its routes, apart from the list's own step set.
const fixture& items() {
    static const fixture f = [] {
        fixture f;
        parsedItems parsed = parseItems(fixtureList);
        FUZZ_CHECK(parsed.value, "the fixed item list parses");
        f.list = parsed.value;
        for (const itemRecord& item : f.list->items) {
            const std::string key = itemKey(item.id);
            f.names[key] = item.name;
            for (const itemRoute& route : item.routes)
                for (const itemStep& step : f.list->sources.at(route.source).steps)
                    f.stepsOf[key].insert(route.source + "/" + step.id);
        }
        return f;
    }();
    return f;
}

std::string compactOf(const progressMap& map) {
    std::string compact;
    encodeProgress(map, nullptr, compact);
    return compact;
}

void checkMatch(const progressMap& map) {
    const fixture& f = items();
    const dataset& list = *f.list;
    const progressMatch match = matchProgress(map, list);

    // As the phones count: the listed items only, and only the steps of their routes
    // (from the fixture's own reading of the routes); the rest counted apart.
    progressCounts expected;
    expected.entries = int64_t(map.size());
    for (const auto& [key, entry] : map) {
        if (!f.names.contains(key)) {
            ++expected.notInList;
            continue;
        }
        expected.chasing += entry.state == "chasing";
        expected.obtained += entry.state == "obtained";
        expected.notes += !entry.note.empty();
        expected.obtainedDates += entry.obtainedAt.has_value();
        auto routes = f.stepsOf.find(key);
        for (const auto& [step, done] : entry.steps) {
            const bool inRoutes = routes != f.stepsOf.end() && routes->second.contains(step);
            if (done) ++(inRoutes ? expected.steps : expected.stepsNotInRoutes);
        }
    }
    FUZZ_CHECK(match.counts.entries == expected.entries, "every entry is counted");
    FUZZ_CHECK(match.counts.chasing == expected.chasing, "the chasing entries of listed items are counted");
    FUZZ_CHECK(match.counts.obtained == expected.obtained, "the obtained entries of listed items are counted");
    FUZZ_CHECK(match.counts.steps == expected.steps, "the checked steps in their routes are counted");
    FUZZ_CHECK(match.counts.notes == expected.notes, "the notes of listed items are counted");
    FUZZ_CHECK(match.counts.obtainedDates == expected.obtainedDates, "the obtained dates of listed items are counted");
    FUZZ_CHECK(match.counts.notInList == expected.notInList, "the entries the list lacks are counted apart");
    FUZZ_CHECK(match.counts.stepsNotInRoutes == expected.stepsNotInRoutes,
               "the checked steps outside their routes are counted apart");

    std::map<std::string, int> reportedItems;
    for (const std::string& key : match.unknownItems) {
        FUZZ_CHECK(map.contains(key), "an unknown item is an entry of the file");
        FUZZ_CHECK(!list.ids.contains(key), "an unknown item is not in the list");
        ++reportedItems[key];
    }

    std::map<std::pair<std::string, std::string>, int> reportedSteps;
    for (const unmatchedStep& s : match.unknownSteps) {
        auto name = f.names.find(s.id);
        FUZZ_CHECK(name != f.names.end() && list.ids.contains(s.id), "an unknown step belongs to a listed item");
        FUZZ_CHECK(s.name == name->second, "an unknown step carries its item's name");
        auto entry = map.find(s.id);
        FUZZ_CHECK(entry != map.end(), "an unknown step's item is an entry of the file");
        auto step = entry->second.steps.find(s.step);
        FUZZ_CHECK(step != entry->second.steps.end() && step->second, "an unknown step is checked in the file");
        FUZZ_CHECK(!list.steps.contains(s.id + "/" + s.step), "an unknown step is not in the list's steps");
        FUZZ_CHECK(!f.stepsOf.at(s.id).contains(s.step), "an unknown step is in none of the item's routes");
        ++reportedSteps[{s.id, s.step}];
    }

    for (const auto& [key, entry] : map) {
        if (!list.ids.contains(key)) {
            FUZZ_CHECK(reportedItems[key] == 1, "an entry not in the list is reported exactly once");
            continue;
        }
        const std::set<std::string>& valid = f.stepsOf.at(key);
        for (const auto& [step, done] : entry.steps) {
            const bool listed = valid.contains(step);
            FUZZ_CHECK(list.steps.contains(key + "/" + step) == listed, "the list's steps are its routes' steps");
            const int times = reportedSteps[{key, step}];
            if (done && !listed) FUZZ_CHECK(times == 1, "a checked step outside the routes is reported exactly once");
            else FUZZ_CHECK(times == 0, "an unchecked or listed step is not reported");
        }
    }
}

// A restore point's name: parsed only in the spelling formatBackupName writes, and never
// holding anything that could lead out of the folder.
void checkBackupName(std::string_view bytes) {
    if (std::optional<backupName> parsed = parseBackupName(bytes)) {
        FUZZ_CHECK(formatBackupName(parsed->time, parsed->reason) == bytes, "a parsed name is the one written for it");
        FUZZ_CHECK(bytes.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos &&
                       bytes.find("..") == std::string_view::npos,
                   "a parsed name holds no separator or parent step");
    }
    // The other way: every time of years 0000 to 9999 and every reason give a name that
    // parses back to them.
    if (bytes.size() < 9) return;
    uint64_t raw;
    std::memcpy(&raw, bytes.data(), sizeof raw);
    constexpr int64_t endOfYear9999 = 253402300800000; // 10000-01-01 in Unix milliseconds
    constexpr int64_t startOfYear0 = -62167219200000;  // 0000-01-01
    const int64_t t = startOfYear0 + int64_t(raw % uint64_t(endOfYear9999 - startOfYear0));
    const backupReason why = static_cast<backupReason>(uint8_t(bytes[8]) % 4);
    const std::string name = formatBackupName(t, why);
    const std::optional<backupName> back = parseBackupName(name);
    FUZZ_CHECK(back && back->time == t && back->reason == why, "a written name parses back to its time and reason");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    items();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    checkBackupName(bytes);

    const result<progressMap> read = readProgressBytes(bytes);
    result<progressFile> saved = readProgressFile(bytes);
    const error fileErr = saved.err;
    const bool heldNull = saved.value.heldNull;
    const progressMap& asFile = saved.value.map;
    if (read.err) {
        FUZZ_CHECK(fileErr || heldNull, "an import is refused only when the saved file would be damaged");
        return 0;
    }
    FUZZ_CHECK(!fileErr && !heldNull, "an import is read when the saved file would be");
    const std::string compact = compactOf(read.value);
    FUZZ_CHECK(compactOf(asFile) == compact, "an import reads to the map the saved file would");

    checkMatch(read.value);

    std::string file, compactToo;
    encodeProgress(read.value, &file, compactToo);
    FUZZ_CHECK(compactToo == compact, "the compact form is the same written with the file's form or alone");
    const result<progressMap> again = readProgressBytes(file);
    FUZZ_CHECK(!again.err, "the file's form reads back");
    FUZZ_CHECK(compactOf(again.value) == compact, "imported, saved and imported again, nothing is lost");
    const result<progressMap> fromCompact = readProgressBytes(compact);
    FUZZ_CHECK(!fromCompact.err && compactOf(fromCompact.value) == compact, "the compact form reads back too");
    return 0;
}
