/*
 * Works out what a new item list does to the player's progress and keeps the result in
 * "list-changes.json" and in memory as a notice. At start the record's `to` version is compared
 * with the active list's: an equal one brings the saved notice back, a different one goes through
 * replacing(). That takes a backup, compares the lists, writes the record and sets the notice.
 */
#include "services/list_changes.hpp"

#include <boost/json/value.hpp>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "platform/files.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"

namespace quillmere {

// With `old` null, nothing counts as added, and all progress that `next` lacks counts as lost,
// since there is no telling what the old list held.
listChanges compareLists(const dataset* old, const dataset& next, const progressMap& progress) {
    listChanges c;
    c.from = old ? old->dataVersion : 0;
    c.to = next.dataVersion;
    for (const itemRecord& item : next.items)
        if (old && !old->ids.contains(itemKey(item.id))) ++c.added;
    for (const auto& [key, entry] : progress) {
        const bool hasProgress = !entry.state.empty() || !entry.steps.empty();
        if (!next.ids.contains(key)) {
            // Progress that the old list did not know either was lost earlier and is not counted
            // again. The `continue` keeps a gone item's steps out of c.steps.
            if (hasProgress && (!old || old->ids.contains(key))) ++c.gone;
            continue;
        }
        for (const auto& [step, done] : entry.steps) {
            const std::string full = key + "/" + step;
            // Entry "12" with checked step "vault/a" looks up "12/vault/a"; it counts only if the
            // old list had that key and the new one does not.
            if (done && !next.steps.contains(full) && (!old || old->steps.contains(full))) ++c.steps;
        }
    }
    return c;
}

std::string encodeListChanges(const listChanges& c) {
    return jsonCompact(
        jsonObject{{"added", c.added}, {"from", c.from}, {"gone", c.gone}, {"steps", c.steps}, {"to", c.to}});
}

result<listChanges> decodeListChanges(std::string_view bytes) {
    boost::json::value v;
    if (error err = parseJson(bytes, v)) return {.err = err};
    listChanges c;
    auto field = [](int64_t& out, const char* name) {
        return [&out, name](const boost::json::value& x) { return readInt(x, out, name); };
    };
    error err = readObject(v, "list-changes.json",
                           {{"added", field(c.added, "added")},
                            {"from", field(c.from, "from")},
                            {"gone", field(c.gone, "gone")},
                            {"steps", field(c.steps, "steps")},
                            {"to", field(c.to, "to")}});
    if (err) return {.err = err};
    return {c};
}

listWatch::listWatch(std::string dataFolder, progressStore& progress, const itemList& items, safeWriteSteps steps)
    : dataFolder_(std::move(dataFolder)), progress_(progress), items_(items), steps_(std::move(steps)) {}

std::shared_ptr<const listChanges> listWatch::notice() const { return notice_.load(); }

void listWatch::atStart() {
    std::shared_ptr<const dataset> now = items_.current();
    const std::string path = dataFile(dataFolder_, "list-changes.json");
    result<std::string> bytes = files::readAll(path);
    result<listChanges> record = bytes.err ? result<listChanges>{.err = bytes.err} : decodeListChanges(bytes.value);
    if (!record.err && record.value.to == now->dataVersion) {
        if (record.value.worthTelling()) notice_.store(std::make_shared<const listChanges>(record.value));
        return;
    }
    // Without a record this is the first run that keeps one, and what the last run used is
    // not known: a downloaded list may have been in use for months. Only the record is made.
    if (record.err || record.value.to == 0 || record.value.to == now->dataVersion) {
        listChanges same;
        same.to = now->dataVersion;
        if (error err = writeFileSafe(path, encodeListChanges(same), steps_)) logf("could not save %s: %v", path, err);
        return;
    }
    const int64_t before = record.value.to;
    // Null when neither the built-in nor the downloaded list has that version any more; the
    // comparison then runs without it.
    std::shared_ptr<const dataset> old = storedList(dataFolder_, before);
    replacing(old.get(), before, *now);
}

void listWatch::replacing(const dataset* old, int64_t oldVersion, const dataset& next) {
    // Failures are logged by the backups themselves; the new list comes in anyway, since
    // refusing it would not bring the old one back.
    progress_.keepCopy(backupReason::list);
    listChanges c = compareLists(old, next, progress_.entries());
    // compareLists gives 0 for a null `old`, but the version is still known here.
    c.from = oldVersion;
    logf("item list %d replaced by %d: %d items added, %d items gone that have progress, %d checked steps no longer "
         "in the list",
         oldVersion, next.dataVersion, c.added, c.gone, c.steps);
    const std::string path = dataFile(dataFolder_, "list-changes.json");
    // A failed write leaves the earlier record in place, and the notice is set regardless.
    if (error err = writeFileSafe(path, encodeListChanges(c), steps_)) logf("could not save %s: %v", path, err);
    // Storing null clears a notice left from an earlier replacement.
    notice_.store(c.worthTelling() ? std::make_shared<const listChanges>(c) : nullptr);
}

} // namespace quillmere
