#include "services/progress.hpp"

#include <boost/json/value.hpp>

#include <chrono>
#include <cstdio>

#include "services/items.hpp"
#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "services/log.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace quillmere {

namespace json = boost::json;

const error errNotInList = error::make("that item or step is not in the list");

namespace {

int64_t unixMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

error readEntry(const json::value& v, itemProgress& out) {
    return readObject(v, "progress entry",
                      {{"state", [&](const json::value& s) { return readString(s, out.State, "state"); }},
                       {"steps", [&](const json::value& s) {
                            return readMembers(s, "steps", [&](std::string_view key, const json::value& b) {
                                bool done = false;
                                if (error err = readBool(b, done, "steps")) return err;
                                out.Steps[std::string(key)] = done;
                                return error{};
                            });
                        }}});
}

// The whole file as one value; a file holding null decodes without error but leaves no
// map, which `heldNull` reports.
error readProgressFile(std::string_view bytes, std::map<std::string, itemProgress>& out, bool& heldNull) {
    json::value v;
    if (error err = parseJson(bytes, v)) return err;
    heldNull = v.is_null();
    return readMembers(v, "progress", [&](std::string_view key, const json::value& entry) {
        itemProgress p;
        if (error err = readEntry(entry, p)) return err;
        out[std::string(key)] = std::move(p);
        return error{};
    });
}

std::string damagedPath(const std::string& path) {
    sys::localTime t = sys::localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return path + ".damaged-" + stamp;
}

// The map in the program's JSON form, written straight from the map because a save holds
// the store's lock while it runs: the file's form (one space of indent per level) when
// `file` is given, and the compact form for the view. The map is already in byte order.
void encodeProgress(const std::map<std::string, itemProgress>& map, std::string* file,
                    std::string& compact) {
    compact.clear();
    if (file) file->clear();
    if (map.empty()) {
        compact = "{}";
        if (file) *file = "{}";
        return;
    }
    std::string name;
    auto both = [&](std::string_view indented, std::string_view tight) {
        if (file) file->append(indented);
        compact.append(tight);
    };
    both("{", "{");
    bool firstItem = true;
    for (const auto& [key, entry] : map) {
        both(firstItem ? "\n " : ",\n ", firstItem ? "" : ",");
        firstItem = false;
        name.clear();
        appendJsonString(name, key);
        both(name, name);
        both(": ", ":");
        if (entry.State.empty() && entry.Steps.empty()) {
            both("{}", "{}");
            continue;
        }
        both("{", "{");
        if (!entry.State.empty()) {
            name.clear();
            appendJsonString(name, entry.State);
            both("\n  \"state\": ", "\"state\":");
            both(name, name);
        }
        if (!entry.Steps.empty()) {
            both(entry.State.empty() ? "\n  \"steps\": {" : ",\n  \"steps\": {",
                 entry.State.empty() ? "\"steps\":{" : ",\"steps\":{");
            bool firstStep = true;
            for (const auto& [step, done] : entry.Steps) {
                both(firstStep ? "\n   " : ",\n   ", firstStep ? "" : ",");
                firstStep = false;
                name.clear();
                appendJsonString(name, step);
                both(name, name);
                both(done ? ": true" : ": false", done ? ":true" : ":false");
            }
            both("\n  }", "}");
        }
        both("\n }", "}");
    }
    both("\n}", "}");
}

} // namespace

progressStore::progressStore(std::string dataFolder, safeWriteSteps steps)
    : dataFolder_(std::move(dataFolder)), steps_(std::move(steps)),
      published_(std::make_shared<const progressSnapshot>(progressSnapshot{"{}", 0})) {}

std::shared_ptr<const progressSnapshot> progressStore::publishLocked(std::string items) {
    auto snap = std::make_shared<const progressSnapshot>(progressSnapshot{std::move(items), rev_});
    published_.store(snap);
    return snap;
}

error progressStore::load() {
    std::lock_guard lock(mu_);
    rev_ = unixMillis();
    map_ = {};
    auto publishMap = [&] {
        std::string items;
        encodeProgress(map_, nullptr, items);
        publishLocked(std::move(items));
    };
    const std::string path = dataFile(dataFolder_, "progress.json");
    result<std::string> file = files::readAll(path);
    if (file.err.is(errorKind::notFound)) {
        publishMap();
        return {};
    }
    if (file.err) {
        publishMap();
        return file.err;
    }
    bool heldNull = false;
    error damage = readProgressFile(file.value, map_, heldNull);
    if (!damage && !heldNull) {
        publishMap();
        return {};
    }
    map_ = {};
    publishMap();
    const std::string aside = damagedPath(path);
    logf("progress file could not be read (%v), kept as %s", damage, aside);
    return files::renameReplace(path, aside);
}

result<change> decodeChange(std::string_view body) {
    json::value v;
    if (error err = parseFirstJson(body, v)) return {.err = err};
    change out;
    error err = readObject(v, "change",
                           {{"id", [&](const json::value& x) { return readInt(x, out.ID, "id"); }},
                            {"state", [&](const json::value& x) {
                                 std::string s;
                                 if (error err = readString(x, s, "state")) return err;
                                 out.State = std::move(s);
                                 return error{};
                             }},
                            {"step", [&](const json::value& x) { return readString(x, out.Step, "step"); }},
                            {"done", [&](const json::value& x) { return readBool(x, out.Done, "done"); }}});
    if (err) return {.err = err};
    return {std::move(out)};
}

result<std::shared_ptr<const progressSnapshot>> progressStore::apply(const change& c) {
    const std::string key = itemKey(c.ID);
    const std::optional<std::string>& state = c.State;
    const std::string& step = c.Step;
    // One list for every check, even if an update swaps it meanwhile.
    std::shared_ptr<const dataset> list = currentItems();
    if (!list || !list->ids.contains(key)) return {.err = errNotInList};
    if (state.has_value() == !step.empty()) return {.err = errNotInList};
    if (!step.empty() && !list->steps.contains(key + "/" + step)) return {.err = errNotInList};
    if (state && !state->empty() && *state != "chasing" && *state != "obtained") return {.err = errNotInList};

    std::lock_guard lock(mu_);
    // The old entry is set aside untouched so that a failed save can put it back.
    std::optional<itemProgress> old;
    if (auto found = map_.find(key); found != map_.end()) {
        old = std::move(found->second);
        map_.erase(found);
    }
    itemProgress next;
    if (old) {
        next.State = old->State;
        // A hand-edited false becomes a checked step, the only value a change writes.
        for (const auto& [k, ignored] : old->Steps) next.Steps.emplace_hint(next.Steps.end(), k, true);
    }
    if (state) next.State = *state;
    else if (c.Done) next.Steps[step] = true;
    else next.Steps.erase(step);
    if (!next.State.empty() || !next.Steps.empty()) map_.emplace(key, std::move(next));

    std::string file, items;
    encodeProgress(map_, &file, items);
    if (error err = writeFileSafe(dataFile(dataFolder_, "progress.json"), file, steps_)) {
        map_.erase(key);
        if (old) map_.emplace(key, std::move(*old));
        return {.err = err};
    }
    ++rev_;
    return {publishLocked(std::move(items))};
}

} // namespace quillmere
