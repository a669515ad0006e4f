#include "services/progress_file.hpp"

#include <boost/json/value.hpp>

#include <unordered_map>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "services/items.hpp"

namespace quillmere {

namespace json = boost::json;

namespace {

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

} // namespace

result<progressFile> readProgressFile(std::string_view bytes) {
    json::value v;
    if (error err = parseJson(bytes, v)) return {.err = err};
    progressFile out;
    out.heldNull = v.is_null();
    error err = readMembers(v, "progress", [&](std::string_view key, const json::value& entry) {
        itemProgress p;
        if (error err = readEntry(entry, p)) return err;
        out.map[std::string(key)] = std::move(p);
        return error{};
    });
    if (err) return {.err = err};
    return {std::move(out)};
}

result<progressMap> readProgressBytes(std::string_view bytes) {
    result<progressFile> read = readProgressFile(bytes);
    if (read.err) return {.err = read.err};
    if (read.value.heldNull) return {.err = error::make("it holds null")};
    return {std::move(read.value.map)};
}

// Written straight from the map because a save holds the store's lock while it runs.
// The map is already in byte order.
void encodeProgress(const progressMap& map, std::string* file, std::string& compact) {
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

progressCounts countProgress(const progressMap& map) {
    progressCounts c;
    for (const auto& [key, entry] : map) {
        ++c.entries;
        if (entry.State == "chasing") ++c.chasing;
        else if (entry.State == "obtained") ++c.obtained;
        for (const auto& [step, done] : entry.Steps) c.steps += done ? 1 : 0;
    }
    return c;
}

progressMatch matchProgress(const progressMap& map, const dataset& list) {
    progressMatch out;
    out.counts = countProgress(map);
    std::unordered_map<std::string, const std::string*> names;
    names.reserve(list.Items.size());
    for (const itemRecord& item : list.Items) names.emplace(itemKey(item.ID), &item.Name);
    for (const auto& [key, entry] : map) {
        auto named = names.find(key);
        if (named == names.end() || !list.ids.contains(key)) {
            out.unknownItems.push_back(key);
            continue;
        }
        for (const auto& [step, done] : entry.Steps) {
            if (done && !list.steps.contains(key + "/" + step)) out.unknownSteps.push_back({key, *named->second, step});
        }
    }
    return out;
}

} // namespace quillmere
