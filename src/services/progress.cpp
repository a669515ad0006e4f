#include "services/progress.hpp"

#include <boost/json/value.hpp>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "services/items.hpp"
#include "services/log.hpp"

namespace quillmere {

namespace json = boost::json;

const error errNotInList = error::make("that item or step is not in the list");
const error errNoWayBack = error::make("no restore point could be written first");
const error errNoteTooLong = error::make("A note can be at most 500 characters.");
const error errNoteMixed = error::make("A note is changed on its own, without a state or a step.");

namespace {
// The answer of a change whose group was cut short by an exception (memory short).
const error errSaveCutShort = error::make("the save stopped unexpectedly");
} // namespace

progressStore::progressStore(std::string dataFolder, const itemList& items, safeWriteSteps steps, backupFolder* backups,
                             std::function<int64_t()> clock)
    : dataFolder_(std::move(dataFolder)), items_(items), steps_(std::move(steps)), backups_(backups),
      clock_(clock ? std::move(clock) : std::function<int64_t()>(sys::unixMillisNow)),
      published_(std::make_shared<const progressSnapshot>(progressSnapshot{"{}", 0})) {}

std::shared_ptr<const progressSnapshot> progressStore::publishLocked(std::string items) {
    auto snap = std::make_shared<const progressSnapshot>(progressSnapshot{std::move(items), rev_});
    publishLocked(snap);
    return snap;
}

void progressStore::publishLocked(std::shared_ptr<const progressSnapshot> snap) { published_.store(std::move(snap)); }

error progressStore::load() {
    std::lock_guard lock(mu_);
    rev_ = sys::unixMillisNow();
    map_ = {};
    file_ = "{}";
    auto publishMap = [&] {
        encoded_.assign(map_);
        std::string items;
        encoded_.compact(items);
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

namespace {

// Why the store would not take the change's note; none for a change without one.
error noteRefusal(const change& c) {
    if (!c.note) return {};
    if (c.state || !c.step.empty()) return errNoteMixed;
    // The parser has checked the UTF-8, so every byte but a continuation starts a code point.
    size_t chars = 0;
    for (unsigned char b : *c.note) chars += (b & 0xC0) != 0x80;
    return chars > noteMaxChars ? errNoteTooLong : error{};
}

} // namespace

result<change> decodeChange(std::string_view body) {
    json::value v;
    if (error err = parseFirstJson(body, v)) return {.err = err};
    change out;
    error err = readObject(v, "change",
                           {{"id", [&](const json::value& x) { return readInt(x, out.id, "id"); }},
                            {"state",
                             [&](const json::value& x) {
                                 std::string s;
                                 if (error err = readString(x, s, "state")) return err;
                                 out.state = std::move(s);
                                 return error{};
                             }},
                            {"step", [&](const json::value& x) { return readString(x, out.step, "step"); }},
                            {"done", [&](const json::value& x) { return readBool(x, out.done, "done"); }},
                            {"note", [&](const json::value& x) {
                                 std::string s;
                                 if (error err = readString(x, s, "note")) return err;
                                 if (!x.is_null()) out.note = std::move(s);
                                 return error{};
                             }}});
    if (err) return {.err = err};
    if (error refused = noteRefusal(out)) return {.err = refused};
    return {std::move(out)};
}

// A checked change on the stack of the thread that posted it, until it is answered.
struct progressStore::pendingChange {
    const change& c;
    const std::string key;
    result<std::shared_ptr<const progressSnapshot>> answer;
    bool answered = false; // under queueMu_
};

result<std::shared_ptr<const progressSnapshot>> progressStore::apply(const change& c) {
    const std::string key = itemKey(c.id);
    const std::optional<std::string>& state = c.state;
    const std::string& step = c.step;
    // One list for every check, even if an update swaps it meanwhile.
    std::shared_ptr<const dataset> list = items_.current();
    if (!list->ids.contains(key)) return {.err = errNotInList};
    if (!c.note && state.has_value() == !step.empty()) return {.err = errNotInList};
    if (error refused = noteRefusal(c)) return {.err = refused};
    if (!step.empty() && !list->steps.contains(key + "/" + step)) return {.err = errNotInList};
    if (state && !state->empty() && *state != "chasing" && *state != "obtained") return {.err = errNotInList};

    pendingChange me{c, key, {}};
    {
        std::unique_lock queue(queueMu_);
        queue_.push_back(&me);
        // Either the thread saving now takes this change into its group, or, once it is
        // done, this thread saves the changes that waited, its own among them.
        answered_.wait(queue, [&] { return me.answered || !saving_; });
        if (me.answered) return std::move(me.answer);
        saving_ = true;
    }
    // However the save ends, every change of the group is answered and the next group
    // may start; a waiting thread may return as soon as its answered is set, so nothing
    // of it is touched after.
    std::vector<pendingChange*> group;
    result<std::shared_ptr<const progressSnapshot>> mine;
    struct handBack {
        progressStore& store;
        std::vector<pendingChange*>& group;
        ~handBack() {
            {
                std::lock_guard queue(store.queueMu_);
                for (pendingChange* p : group) {
                    if (!p->answer.value && !p->answer.err) p->answer = {.err = errSaveCutShort};
                    p->answered = true;
                }
                store.saving_ = false;
            }
            store.answered_.notify_all();
        }
    };
    {
        handBack done{*this, group};
        std::lock_guard lock(mu_);
        {
            std::lock_guard queue(queueMu_);
            group.swap(queue_);
        }
        try {
            saveGroupLocked(group);
        } catch (const std::exception& e) {
            // saveGroupLocked has put memory back; the router logs the answer.
            const error failed = error::make(e.what());
            for (pendingChange* p : group) p->answer = {.err = failed};
        }
        mine = std::move(me.answer);
        if (!mine.value && !mine.err) mine = {.err = errSaveCutShort};
    }
    return mine;
}

void progressStore::saveGroupLocked(const std::vector<pendingChange*>& group) {
    // Each change's old entry is set aside untouched so that a failed save can put them
    // all back, the last change first.
    struct undo {
        const std::string* key;
        std::optional<itemProgress> old;
    };
    std::vector<undo> undos;
    undos.reserve(group.size());
    auto rollBack = [&] {
        for (auto u = undos.rbegin(); u != undos.rend(); ++u) {
            map_.erase(*u->key);
            const itemProgress* back = nullptr;
            if (u->old) back = &map_.emplace(*u->key, std::move(*u->old)).first->second;
            encoded_.set(*u->key, back);
        }
    };
    // The view of each change is the map just after it, so each answer shows its own state.
    std::vector<std::string> views(group.size());
    std::string file;
    try {
        for (size_t i = 0; i < group.size(); ++i) {
            const change& c = group[i]->c;
            const std::string& key = group[i]->key;
            undo& u = undos.emplace_back(undo{&key, std::nullopt});
            if (auto found = map_.find(key); found != map_.end()) {
                u.old = std::move(found->second);
                map_.erase(found);
            }
            itemProgress next;
            if (u.old) {
                next.note = u.old->note;
                next.obtainedAt = u.old->obtainedAt;
                next.state = u.old->state;
                // A hand-edited false becomes a checked step, the only value a change writes.
                for (const auto& [k, ignored] : u.old->steps) next.steps.emplace_hint(next.steps.end(), k, true);
            }
            if (c.note) {
                next.note = *c.note;
            } else if (c.state) {
                // The date is of the change that made it obtained; a repeated Obtained keeps it.
                if (*c.state != "obtained") next.obtainedAt.reset();
                else if (next.state != "obtained") next.obtainedAt = clock_();
                next.state = *c.state;
            } else if (c.done) {
                next.steps[c.step] = true;
            } else {
                next.steps.erase(c.step);
            }
            const itemProgress* now = nullptr;
            if (!next.note.empty() || next.obtainedAt || !next.state.empty() || !next.steps.empty())
                now = &map_.emplace(key, std::move(next)).first->second;
            encoded_.set(key, now);
            encoded_.compact(views[i]);
        }
        encoded_.file(file);
        if (error err = writeFileSafe(dataFile(dataFolder_, "progress.json"), file, steps_)) {
            rollBack();
            for (pendingChange* p : group) p->answer = {.err = err};
            return;
        }
    } catch (...) {
        rollBack();
        throw;
    }
    // The copy is of the file before these changes, so a stray tap can be undone from it.
    if (backups_) backups_->afterSave(file_);
    file_ = std::move(file);
    std::shared_ptr<const progressSnapshot> last;
    for (size_t i = 0; i < group.size(); ++i) {
        ++rev_;
        last = std::make_shared<const progressSnapshot>(progressSnapshot{std::move(views[i]), rev_});
        group[i]->answer = {last};
    }
    if (last) publishLocked(std::move(last));
}

size_t progressStore::waiting() const {
    std::lock_guard queue(queueMu_);
    return queue_.size();
}

result<std::shared_ptr<const progressSnapshot>> progressStore::replace(progressMap next, backupReason why,
                                                                       int64_t point) {
    auto replaced = replaceLocked(std::move(next), why, point);
    // Pruning reads every restore point; saves need not wait for it.
    if (backups_) backups_->prune();
    return replaced;
}

result<std::shared_ptr<const progressSnapshot>> progressStore::replaceLocked(progressMap next, backupReason why,
                                                                             int64_t point) {
    std::lock_guard lock(mu_);
    // The restore point comes first: without a way back nothing is replaced.
    if (backups_) {
        if (backups_->write(file_, why)) return {.err = errNoWayBack};
    }
    encodedProgress encoded;
    encoded.assign(next);
    std::string file, items;
    encoded.file(file);
    encoded.compact(items);
    if (error err = writeFileSafe(dataFile(dataFolder_, "progress.json"), file, steps_)) return {.err = err};
    map_ = std::move(next);
    encoded_ = std::move(encoded);
    file_ = std::move(file);
    ++rev_;
    // Before the snapshot, so that a view at this rev always finds it.
    if (why == backupReason::restore || why == backupReason::import)
        replaced_.store(std::make_shared<const replacement>(
            replacement{sys::unixMillisNow(), why, why == backupReason::restore ? point : 0, rev_}));
    return {publishLocked(std::move(items))};
}

error progressStore::keepCopy(backupReason why) {
    if (!backups_) return {};
    {
        std::lock_guard lock(mu_);
        if (error err = backups_->write(file_, why)) return err;
    }
    backups_->prune();
    return {};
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
