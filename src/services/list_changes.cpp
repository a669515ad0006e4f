/*
 * Works out what a new item list does to saved progress, and keeps the outcome both as a JSON
 * record on disk and as a notice in memory. The record's "to" is the list version last dealt with.
 * At start it is held against the list in use, and a difference is handled as a replacement that
 * happened between two runs. A replacement takes a restore point, compares the lists, then saves
 * the record and swaps the notice.
 */
#include "services/list_changes.hpp"

#include <boost/json/value.hpp>

#include <unordered_map>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "platform/files.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"

namespace quillmere {

namespace {

// Item key to its record in a list.
std::unordered_map<std::string, const itemRecord*> itemsByKey(const dataset& list) {
    // The pointers lead into list.items, so the map may be used only while that list is alive and
    // unchanged.
    std::unordered_map<std::string, const itemRecord*> out;
    out.reserve(list.items.size());
    for (const itemRecord& item : list.items) out.emplace(itemKey(item.id), &item);
    return out;
}

// The text of a step key "<source id>/<step id>" in `list`; empty when it has no such step.
// Either id may hold a "/", so every split is tried.
std::string stepText(const dataset& list, std::string_view step) {
    // For "a/b/c" this tries source "a" with step "b/c", then source "a/b" with step "c". A source
    // that matches without having the step does not end the search.
    for (size_t slash = step.find('/'); slash != std::string_view::npos; slash = step.find('/', slash + 1)) {
        auto source = list.sources.find(std::string(step.substr(0, slash)));
        if (source == list.sources.end()) continue;
        for (const itemStep& s : source->second.steps)
            if (s.id == step.substr(slash + 1)) return s.text;
    }
    return {};
}

} // namespace

// The counts cover every change, while the name lists stop at namesKept entries. With old items 1
// and 2, new items 2 and 3 and a note on item 1, the result is added 1 and gone 1. A null `old`
// means the earlier list is not known: nothing counts as added, and all progress that `next` has
// no place for counts as lost.
listChanges compareLists(const dataset* old, const dataset& next, const progressMap& progress) {
    listChanges c;
    c.from = old ? old->dataVersion : 0;
    c.to = next.dataVersion;
    const size_t kept = listChanges::namesKept;
    for (const itemRecord& item : next.items) {
        // Without an old list every item would look new, so none is counted.
        if (!old || old->ids.contains(itemKey(item.id))) continue;
        ++c.added;
        if (c.addedIds.size() < kept) c.addedIds.push_back(item.id);
    }
    const auto oldItems = old ? itemsByKey(*old) : std::unordered_map<std::string, const itemRecord*>{};
    const auto nextItems = itemsByKey(next);
    for (const auto& [key, entry] : progress) {
        // An entry whose state, steps and note are all empty loses nothing when its item goes.
        const bool hasProgress = !entry.state.empty() || !entry.steps.empty() || !entry.note.empty();
        if (!next.ids.contains(key)) {
            // A key the old list did not have either was lost before this change, so it is not
            // reported again.
            if (!hasProgress || (old && !old->ids.contains(key))) continue;
            ++c.gone;
            if (c.goneItems.size() < kept) {
                auto named = oldItems.find(key);
                c.goneItems.push_back({key, named == oldItems.end() ? std::string() : named->second->name});
            }
            // The steps of a vanished item are covered by `gone` and stay out of the step count.
            continue;
        }
        for (const auto& [step, done] : entry.steps) {
            // Progress keys a step without its item: under item "7", "boss/kill" becomes
            // "7/boss/kill", the form in which the lists' step sets are asked.
            const std::string full = key + "/" + step;
            // Only checked steps count, and only those this change removes: one that was missing
            // from the old list as well is skipped.
            if (!done || next.steps.contains(full) || (old && !old->steps.contains(full))) continue;
            ++c.steps;
            if (c.goneSteps.size() < kept) {
                auto named = nextItems.find(key);
                c.goneSteps.push_back({key, named == nextItems.end() ? std::string() : named->second->name, step,
                                       old ? stepText(*old, step) : std::string()});
            }
        }
    }
    return c;
}

std::string encodeListChanges(const listChanges& c) {
    jsonObject out{{"added", c.added}, {"from", c.from}, {"gone", c.gone}, {"steps", c.steps}, {"to", c.to}};
    // Each list only when it names something, so a change without names reads as before.
    if (!c.addedIds.empty()) {
        jsonArray ids;
        for (int64_t id : c.addedIds) ids.emplace_back(id);
        out.emplace("addedIds", std::move(ids));
    }
    if (!c.goneItems.empty()) {
        jsonArray items;
        for (const goneItem& g : c.goneItems) {
            jsonObject item{{"id", g.id}};
            // An empty name means the item's record was not at hand, so the member is left out
            // rather than written as "".
            if (!g.name.empty()) item.emplace("name", g.name);
            items.push_back(std::move(item));
        }
        out.emplace("goneItems", std::move(items));
    }
    if (!c.goneSteps.empty()) {
        jsonArray steps;
        for (const goneStep& g : c.goneSteps) {
            jsonObject step{{"id", g.id}, {"step", g.step}};
            if (!g.name.empty()) step.emplace("name", g.name);
            if (!g.text.empty()) step.emplace("text", g.text);
            steps.push_back(std::move(step));
        }
        out.emplace("goneSteps", std::move(steps));
    }
    return jsonCompact(out);
}

// Any reading error gives up the whole record, so a caller never sees one that is half filled.
result<listChanges> decodeListChanges(std::string_view bytes) {
    boost::json::value v;
    if (error err = parseJson(bytes, v)) return {.err = err};
    listChanges c;
    // `out` is itself a reference, so the returned reader is bound to the member of `c` and stays
    // valid after this call, for as long as `c` lives.
    auto field = [](int64_t& out, const char* name) {
        return [&out, name](const boost::json::value& x) { return readInt(x, out, name); };
    };
    auto text = [](std::string& out, const char* name) {
        return [&out, name](const boost::json::value& x) { return readString(x, out, name); };
    };
    error err =
        readObject(v, "list-changes.json",
                   {{"added", field(c.added, "added")},
                    {"addedIds",
                     [&](const boost::json::value& x) {
                         return readArray(x, "addedIds", [&](const boost::json::value& e) {
                             int64_t id = 0;
                             // Read into a local first, so that a bad element is never added to
                             // the list.
                             if (error err = readInt(e, id, "addedIds")) return err;
                             c.addedIds.push_back(id);
                             return error{};
                         });
                     }},
                    {"from", field(c.from, "from")},
                    {"gone", field(c.gone, "gone")},
                    {"goneItems",
                     [&](const boost::json::value& x) {
                         return readArray(x, "goneItems", [&](const boost::json::value& e) {
                             goneItem g;
                             if (error err = readObject(e, "goneItems",
                                                        {{"id", text(g.id, "id")}, {"name", text(g.name, "name")}}))
                                 return err;
                             c.goneItems.push_back(std::move(g));
                             return error{};
                         });
                     }},
                    {"goneSteps",
                     [&](const boost::json::value& x) {
                         return readArray(x, "goneSteps", [&](const boost::json::value& e) {
                             goneStep g;
                             if (error err = readObject(e, "goneSteps",
                                                        {{"id", text(g.id, "id")},
                                                         {"name", text(g.name, "name")},
                                                         {"step", text(g.step, "step")},
                                                         {"text", text(g.text, "text")}}))
                                 return err;
                             c.goneSteps.push_back(std::move(g));
                             return error{};
                         });
                     }},
                    {"steps", field(c.steps, "steps")},
                    {"to", field(c.to, "to")}});
    if (err) return {.err = err};
    return {c};
}

// An empty recordFolder puts the record in the data folder. Stored lists are looked up in
// dataFolder either way. As recordFolder_ may be copied from dataFolder_, dataFolder_ has to be
// declared before it in the class.
listWatch::listWatch(std::string dataFolder, progressStore& progress, const itemList& items, safeWriteSteps steps,
                     std::string recordFolder, std::string logPrefix)
    : dataFolder_(std::move(dataFolder)), progress_(progress), items_(items), steps_(std::move(steps)),
      recordFolder_(recordFolder.empty() ? dataFolder_ : std::move(recordFolder)), logPrefix_(std::move(logPrefix)) {}

// Made on each use, so that a folder removed while the program runs comes back.
std::string listWatch::recordPath() const { return dataFile(recordFolder_, "list-changes.json"); }

// Null when there is nothing to tell. The caller's pointer keeps its notice alive even when a
// replacement swaps in another.
std::shared_ptr<const listChanges> listWatch::notice() const { return notice_.load(); }

// Say the list in use is 12. A record with "to" 12 brings its notice back, one with "to" 11 is
// treated as 11 being replaced by 12, and a missing one is created with "to" 12 and no comparison.
void listWatch::atStart() {
    std::shared_ptr<const dataset> now = items_.current();
    const std::string path = recordPath();
    result<std::string> bytes = files::readAll(path);
    result<listChanges> record = bytes.err ? result<listChanges>{.err = bytes.err} : decodeListChanges(bytes.value);
    // The record already describes the change that led to this list, so it is left as it is and no
    // second restore point is made.
    if (!record.err && record.value.to == now->dataVersion) {
        if (record.value.worthTelling()) notice_.store(std::make_shared<const listChanges>(record.value));
        return;
    }
    // Without a record this is the first run that keeps one, and what the last run used is
    // not known: a downloaded list may have been in use for months. Only the record is made.
    if (record.err || record.value.to == 0 || record.value.to == now->dataVersion) {
        // Gives the next start a version to compare with. A record that cannot be read or decoded
        // ends up here too and is replaced.
        listChanges same;
        same.to = now->dataVersion;
        if (error err = writeFileSafe(path, encodeListChanges(same), steps_)) logf("could not save %s: %v", path, err);
        return;
    }
    const int64_t before = record.value.to;
    // Null when neither the built-in nor the downloaded list has that version any more. The
    // comparison then runs without the old list, and `before` still supplies its number.
    std::shared_ptr<const dataset> old = storedList(dataFolder_, before);
    replacing(old.get(), before, *now);
}

void listWatch::replacing(const dataset* old, int64_t oldVersion, const dataset& next) {
    // Failures are logged by the backups themselves; the new list comes in anyway, since
    // refusing it would not bring the old one back.
    progress_.keepCopy(backupReason::list);
    // `next` is passed in rather than taken from items_, because this also runs before the new
    // list is published.
    listChanges c = compareLists(old, next, progress_.entries());
    // compareLists sets 0 when `old` is null, but the caller knows the version even then.
    c.from = oldVersion;
    logf("%sitem list %d replaced by %d: %d items added, %d items gone that have progress, %d checked steps no longer "
         "in the list",
         logPrefix_, oldVersion, next.dataVersion, c.added, c.gone, c.steps);
    const std::string path = recordPath();
    // After a failed save the earlier record stays, so the next start finds its older "to" and
    // makes the comparison again.
    if (error err = writeFileSafe(path, encodeListChanges(c), steps_)) logf("could not save %s: %v", path, err);
    // Set whether or not the save worked. A change not worth telling stores null, which clears the
    // notice of the change before it.
    notice_.store(c.worthTelling() ? std::make_shared<const listChanges>(c) : nullptr);
}

} // namespace quillmere
