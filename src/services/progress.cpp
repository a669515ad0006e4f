#include "services/progress.hpp"

#include <boost/json/value.hpp>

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
const error errNoWayBack = error::make("no restore point could be written first");

namespace {

std::string damagedPath(const std::string& path) {
    sys::localTime t = sys::localNow();
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    return path + ".damaged-" + stamp;
}

} // namespace

progressStore::progressStore(std::string dataFolder, const itemList& items, safeWriteSteps steps,
                             backupFolder* backups)
    : dataFolder_(std::move(dataFolder)), items_(items), steps_(std::move(steps)), backups_(backups),
      published_(std::make_shared<const progressSnapshot>(progressSnapshot{"{}", 0})) {}

std::shared_ptr<const progressSnapshot> progressStore::publishLocked(std::string items) {
    auto snap = std::make_shared<const progressSnapshot>(progressSnapshot{std::move(items), rev_});
    std::shared_ptr<const progressSnapshot> old = snap;
    {
        std::lock_guard lock(publishMu_);
        published_.swap(old);
    }
    return snap; // the replaced snapshot is freed here, outside publishMu_
}

error progressStore::load() {
    std::lock_guard lock(mu_);
    rev_ = unixMillisNow();
    map_ = {};
    file_ = "{}";
    auto publishMap = [&] {
        std::string items;
        encodeProgress(map_, nullptr, items);
        publishLocked(std::move(items));
    };
    const std::string path = dataFile(dataFolder_, "progress.json");
    result<std::string> file = files::readAll(path);
    if (file.err.notFound()) {
        publishMap();
        return {};
    }
    if (file.err) {
        publishMap();
        return file.err;
    }
    result<progressFile> read = readProgressFile(file.value);
    const error damage = read.err;
    if (!damage && !read.value.heldNull) {
        map_ = std::move(read.value.map);
        file_ = std::move(file.value);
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
    std::shared_ptr<const dataset> list = items_.current();
    if (!list->ids.contains(key)) return {.err = errNotInList};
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
    // The copy is of the file before this change, so a stray tap can be undone from it.
    if (backups_) backups_->afterSave(file_);
    file_ = std::move(file);
    ++rev_;
    return {publishLocked(std::move(items))};
}

result<std::shared_ptr<const progressSnapshot>> progressStore::replace(progressMap next, backupReason why) {
    std::lock_guard lock(mu_);
    // The restore point comes first: without a way back nothing is replaced.
    if (backups_) {
        if (backups_->take(file_, why)) return {.err = errNoWayBack};
    }
    std::string file, items;
    encodeProgress(next, &file, items);
    if (error err = writeFileSafe(dataFile(dataFolder_, "progress.json"), file, steps_)) return {.err = err};
    map_ = std::move(next);
    file_ = std::move(file);
    ++rev_;
    return {publishLocked(std::move(items))};
}

error progressStore::keepCopy(backupReason why) {
    std::lock_guard lock(mu_);
    return backups_ ? backups_->take(file_, why) : error{};
}

progressMap progressStore::entries() const {
    std::lock_guard lock(mu_);
    return map_;
}

std::string progressStore::fileBytes() const {
    std::lock_guard lock(mu_);
    return file_;
}

} // namespace quillmere
