/*
 * Keeps the player's characters: the first, which borrows the progress store and backups handed in
 * at start-up, and the added ones, each with a folder, store, backups and list watch of its own.
 * `characters.json` records names, ids and the next id to give. A change to the roster is written
 * to that file before it stands: add and remove build the new list aside and adopt it after the
 * save, while rename puts the old name back if the save fails. `mu_` guards the list and the
 * names; each entry's `use` keeps a character from being removed while a request holds it. Where
 * both locks are held, `mu_` is taken first.
 */
#include "services/characters.hpp"

#include <boost/json/value.hpp>

#include <set>
#include <utility>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "services/list_changes.hpp"
#include "services/log.hpp"

namespace quillmere {

const error errNoSuchCharacter =
    error::make("There is no character with that id. Reload the page.", errorKind::notFound);
const error errTooManyCharacters = error::make("There are 20 characters already, the most Quillmere keeps. Remove one "
                                               "to add another.");
const error errFirstCharacterStays = error::make("The first character cannot be removed.");
const error errNameTaken = error::make("Another character already has that name.");

const error errNameEmpty = error::make("A character needs a name.");
const error errNameTooLong = error::make("A character's name can be at most 40 characters.");
const error errNameControl = error::make("A character's name cannot hold line breaks or other control characters.");

namespace {

constexpr std::string_view listName = "characters.json";

// An added character's id as the list and the folder name write it: plain decimal, 2 or more.
std::optional<int64_t> readId(std::string_view id) {
    // Eighteen digits always fit an int64_t. Writing the number back and comparing lets one
    // spelling through for each id, so "02" is refused although it reads as 2, and two ids can
    // never lead to one folder.
    std::optional<int64_t> n = readDecimal(id, {.maxDigits = 18});
    if (!n || *n < 2 || std::to_string(*n) != id) return std::nullopt;
    return n;
}

// Two names the player would take for one: equal apart from ASCII letter case.
bool sameName(std::string_view a, std::string_view b) { return equalFold(a, b); }

} // namespace

result<std::string> characterName(std::string_view sent) {
    std::string name = trimSpace(sent);
    // Counts code points, not bytes: "Zoë" is four bytes long and counts as three. The text is
    // judged after trimming, so a name of blanks alone ends up as the empty one.
    size_t chars = 0;
    for (size_t i = 0; i < name.size();) {
        uint32_t cp = 0;
        const size_t len = utf8Sequence(name, i, cp);
        // The JSON reader has checked the UTF-8; a name from elsewhere is refused whole.
        if (len == 0 || cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029)
            return {.err = errNameControl};
        i += len;
        ++chars;
    }
    if (chars == 0) return {.err = errNameEmpty};
    if (chars > characterNameMaxChars) return {.err = errNameTooLong};
    return {std::move(name)};
}

// One character and what serves it. Callers go through `progress` and `backups`, which point into
// the `own` members for an added character and to the start-up's objects for the first, whose
// `own` members stay null. The declaration order matters: members are destroyed last to first, so
// the watch goes before the store it was given, and the store before its backup folder.
struct characterRoster::held::entry {
    std::string id;
    std::string name; // under the roster's mu_
    // The others' own; the first's are the start-up's.
    std::unique_ptr<backupFolder> ownBackups;
    std::unique_ptr<progressStore> ownProgress;
    std::unique_ptr<listWatch> ownLists;
    progressStore* progress = nullptr;
    backupFolder* backups = nullptr;
    // Shared by each request that holds the character, exclusive while it is removed.
    mutable std::shared_mutex use;
    bool removed = false; // under `use`
};

// These accessors read through `entry_`, so they are only for a `held` that `find` filled.
// `lists()` is null for the first character, and `backups()` is null there too when start-up
// passed none.
progressStore& characterRoster::held::progress() const { return *entry_->progress; }
backupFolder* characterRoster::held::backups() const { return entry_->backups; }
const listWatch* characterRoster::held::lists() const { return entry_->ownLists.get(); }
const std::string& characterRoster::held::id() const { return entry_->id; }

characterRoster::characterRoster(std::string dataFolder, const itemList& items, progressStore& first,
                                 backupFolder* firstBackups, options o)
    : dataFolder_(std::move(dataFolder)), items_(items), options_(std::move(o)) {
    // The first character is at the front of `list_` from here on, and the other methods rely on
    // that position. Its entry's `name` stays empty, because its name lives in `firstName_`.
    auto one = std::make_shared<held::entry>();
    one->id = std::string(firstCharacterId);
    one->progress = &first;
    one->backups = firstBackups;
    list_.push_back(std::move(one));
}

characterRoster::~characterRoster() = default;

std::string characterRoster::folderOf(int64_t id) const {
    return files::join(files::join(dataFolder_, "characters"), std::to_string(id));
}

// Builds an added character's parts in the order they need each other: backups, then the store
// that uses them, then the watch on that store. The entry is returned even when loading its
// progress failed, so a caller must look at `err` before putting it in the list. Both callers hold
// `mu_`.
std::shared_ptr<characterRoster::held::entry> characterRoster::open(int64_t id, std::string name, error& err) {
    auto e = std::make_shared<held::entry>();
    e->id = std::to_string(id);
    e->name = std::move(name);
    const std::string folder = folderOf(id);
    e->ownBackups = std::make_unique<backupFolder>(
        folder, backupFolder::options{.everyMillis = options_.backupEveryMillis, .steps = options_.steps});
    e->ownProgress = std::make_unique<progressStore>(folder, items_, options_.steps, e->ownBackups.get());
    e->progress = e->ownProgress.get();
    e->backups = e->ownBackups.get();
    e->ownLists = std::make_unique<listWatch>(dataFolder_, *e->progress, items_, options_.steps, folder,
                                              "character " + e->id + ": ");
    err = e->progress->load();
    return e;
}

result<characterList> decodeCharacterList(std::string_view bytes) {
    characterList out;
    boost::json::value doc;
    if (error err = parseJson(bytes, doc)) return {.err = err};
    if (!doc.is_object()) return {.err = error::make("not a JSON object")};
    auto one = [&](const boost::json::value& v) {
        characterInfo c;
        if (error err = readObject(v, "character",
                                   {{"id", [&](const auto& x) { return readString(x, c.id, "id"); }},
                                    {"name", [&](const auto& x) { return readString(x, c.name, "name"); }}}))
            return err;
        out.others.push_back(std::move(c));
        return error{};
    };
    if (error err =
            readObject(doc, "characters",
                       {{"characters", [&](const boost::json::value& v) { return readArray(v, "characters", one); }},
                        {"first", [&](const boost::json::value& v) { return readString(v, out.firstName, "first"); }},
                        {"next", [&](const boost::json::value& v) { return readInt(v, out.next, "next"); }}}))
        return {.err = err};
    // Only what this program writes: a file edited into anything else is set aside whole
    // rather than read in part.
    if (out.others.size() >= charactersMax) return {.err = error::make("more characters than are kept")};
    // The first one's name is empty until the player names it.
    if (result<std::string> kept = characterName(out.firstName);
        !out.firstName.empty() && (kept.err || kept.value != out.firstName))
        return {.err = error::make("the first character's name is not one that is kept")};
    // Each id must be below `next` and appear once. With `next` at 4, the ids 2 and 3 pass, while
    // 4 or a second 3 is refused; an id of 4 would otherwise be given out again by the next add.
    std::set<int64_t> ids;
    for (const characterInfo& c : out.others) {
        const std::optional<int64_t> id = readId(c.id);
        if (!id || *id >= out.next || !ids.insert(*id).second)
            return {.err = error::make("the id " + c.id + " is not one that was given")};
        // Comparing with the checked name also refuses one with blanks around it, which trimming
        // would have changed.
        if (result<std::string> kept = characterName(c.name); kept.err || kept.value != c.name)
            return {.err = error::make("the name of " + c.id + " is not one that is kept")};
    }
    return {std::move(out)};
}

std::string encodeCharacterList(const characterList& list) {
    jsonArray others;
    for (const characterInfo& c : list.others) others.push_back(jsonObject{{"id", c.id}, {"name", c.name}});
    return jsonIndented(jsonObject{{"characters", std::move(others)}, {"first", list.firstName}, {"next", list.next}});
}

error characterRoster::load() {
    std::lock_guard lock(mu_);
    // Drops all but the first character, so that a repeated load starts afresh instead of adding
    // everyone twice.
    list_.resize(1);
    firstName_.clear();
    next_ = 2;
    const std::string path = dataFile(dataFolder_, listName);
    result<std::string> bytes = files::readAll(path);
    // No file yet is the normal state before anything was added or renamed: the first character
    // alone, with 2 as the next id.
    if (bytes.err.notFound()) return {};
    if (bytes.err) return bytes.err;
    result<characterList> read = decodeCharacterList(bytes.value);
    if (read.err) {
        const std::string aside = damagedPath(path);
        logf("character list could not be read (%v), kept as %s", read.err, aside);
        // Once the damaged file is moved aside, the load succeeds with the first character alone
        // and `next_` back at 2. This is why `add` looks for folders already in use.
        return files::renameReplace(path, aside);
    }
    firstName_ = std::move(read.value.firstName);
    next_ = read.value.next;
    for (characterInfo& c : read.value.others) {
        error err;
        std::shared_ptr<held::entry> e = open(*readId(c.id), std::move(c.name), err);
        // One character that cannot be loaded fails the whole load. Skipping it would drop it from
        // the file at the next save, which writes only what `list_` holds.
        if (err) return err;
        list_.push_back(std::move(e));
    }
    return {};
}

std::vector<characterInfo> characterRoster::list() const {
    std::lock_guard lock(mu_);
    std::vector<characterInfo> out;
    for (const auto& e : list_) out.push_back({e->id, e == list_.front() ? firstName_ : e->name});
    return out;
}

// The caller holds `mu_`. The state to write is passed in rather than read from the members, so
// that add and remove can save a list they have not adopted yet. The loop starts at 1 because the
// first character has only its name in the file, in a field of its own.
error characterRoster::saveLocked(const std::vector<std::shared_ptr<held::entry>>& list, const std::string& firstName,
                                  int64_t next) {
    characterList out{.firstName = firstName, .next = next};
    for (size_t i = 1; i < list.size(); ++i) out.others.push_back({list[i]->id, list[i]->name});
    return writeFileSafe(dataFile(dataFolder_, listName), encodeCharacterList(out), options_.steps);
}

result<characterInfo> characterRoster::add(std::string_view sentName) {
    result<std::string> name = characterName(sentName);
    if (name.err) return {.err = name.err};
    std::lock_guard lock(mu_);
    if (list_.size() >= charactersMax) return {.err = errTooManyCharacters};
    for (const auto& e : list_)
        if (sameName(e == list_.front() ? firstName_ : e->name, name.value)) return {.err = errNameTaken};
    // A folder that holds a file, left by a list that was set aside as damaged, keeps its
    // id; one left empty by a refused add does not.
    auto holdsFiles = [](const std::string& folder) {
        result<std::vector<std::string>> names = files::listFiles(folder);
        // One that cannot be looked at is taken, to be safe.
        if (names.err) return !names.err.notFound();
        return !names.value.empty();
    };
    // After a damaged list, `next_` is 2 again; if folders 2 and 3 hold files, the new character
    // gets 4 and the saved `next` is 5. The "backups" folder is looked at separately, since a
    // removed character may have nothing left but its restore points.
    int64_t id = next_;
    while (holdsFiles(folderOf(id)) || holdsFiles(files::join(folderOf(id), "backups"))) ++id;
    error err;
    std::shared_ptr<held::entry> e = open(id, name.value, err);
    if (err) return {.err = err};
    // The file is written from a copy. If the save fails, `list_` and `next_` are as before, and
    // the new entry is destroyed on return.
    std::vector<std::shared_ptr<held::entry>> next = list_;
    next.push_back(e);
    if (error saved = saveLocked(next, firstName_, id + 1)) return {.err = saved};
    list_ = std::move(next);
    next_ = id + 1;
    logf("character %s added", e->id);
    // Its record names the list in use, so that the next start compares a list chosen
    // meanwhile with this one. Not before the list is saved: a refused add leaves no file.
    e->ownLists->atStart();
    return {characterInfo{e->id, e->name}};
}

result<characterInfo> characterRoster::rename(std::string_view id, std::string_view sentName) {
    // The name is checked first but its error is held back until the id is found, so an unknown id
    // is reported ahead of a bad name.
    result<std::string> name = characterName(sentName);
    std::lock_guard lock(mu_);
    size_t at = 0;
    while (at < list_.size() && list_[at]->id != id) ++at;
    if (at == list_.size()) return {.err = errNoSuchCharacter};
    if (name.err) return {.err = name.err};
    // The character itself is left out of the comparison, so "anna" can become "Anna".
    for (size_t i = 0; i < list_.size(); ++i)
        if (i != at && sameName(i == 0 ? firstName_ : list_[i]->name, name.value)) return {.err = errNameTaken};
    std::string& target = at == 0 ? firstName_ : list_[at]->name;
    // The name is changed in place because `saveLocked` reads names from the entries. `mu_` is
    // held until the save has succeeded or the old name is back, so `list` never shows a name that
    // was not saved.
    std::string before = std::exchange(target, name.value);
    if (error saved = saveLocked(list_, firstName_, next_)) {
        target = std::move(before);
        return {.err = saved};
    }
    return {characterInfo{list_[at]->id, name.value}};
}

error characterRoster::remove(std::string_view id) {
    std::lock_guard lock(mu_);
    size_t at = 0;
    while (at < list_.size() && list_[at]->id != id) ++at;
    if (at == list_.size()) return errNoSuchCharacter;
    if (at == 0) return errFirstCharacterStays;
    // Keeps the entry alive once `list_` lets go of it. It is declared before `use`, so the lock
    // is released before the entry can be destroyed. A thread that still holds this character must
    // not call `remove` for it, as it would wait on itself.
    const std::shared_ptr<held::entry> e = list_[at];
    // No change of this character is saved from here on, and none is half done.
    std::unique_lock use(e->use);
    // Taken with `use` held exclusively, so the copy is the character's final state. If it cannot
    // be made, the removal stops here with nothing changed.
    if (e->progress->keepCopy(backupReason::removed)) return errNoWayBack;
    std::vector<std::shared_ptr<held::entry>> next = list_;
    next.erase(next.begin() + ptrdiff_t(at));
    // `next_` is saved unchanged, so the removed id is not given to a later character.
    if (error saved = saveLocked(next, firstName_, next_)) return saved;
    e->removed = true;
    list_ = std::move(next);
    // Its restore point holds these very bytes; the folder stays with its restore points.
    const std::string live = files::join(folderOf(*readId(e->id)), "progress.json");
    // The removal already stands in the saved list, so a file that cannot be deleted is only
    // logged. A missing file counts as deleted.
    if (error err = files::removeFile(live); err && !err.notFound())
        logf("character %s removed, but its file %s stays: %v", e->id, live, err);
    else logf("character %s removed; its progress is kept in %s", e->id, e->backups->folder());
    return {};
}

characterRoster::held characterRoster::find(std::string_view id) const {
    std::shared_ptr<held::entry> e;
    {
        std::lock_guard lock(mu_);
        for (const auto& one : list_)
            if (one->id == id) e = one;
    }
    held out;
    if (!e) return out;
    std::shared_lock use(e->use);
    // A removal may have finished after `mu_` was let go above and before `use` was taken here.
    // The flag catches that case, and the caller gets the same empty result as for an unknown id.
    if (e->removed) return out;
    out.entry_ = std::move(e);
    // The shared lock travels with the result, so `remove` waits until the caller lets go of it.
    out.hold_ = std::move(use);
    return out;
}

void characterRoster::forEachOther(const std::function<void(listWatch&)>& fn) {
    std::vector<std::shared_ptr<held::entry>> others;
    {
        std::lock_guard lock(mu_);
        // Skips the first character, whose `ownLists` is null. Working on a copy lets `fn` run
        // without `mu_`; a character added meanwhile is not visited, and one removed meanwhile is
        // passed over by the check below.
        others.assign(list_.begin() + 1, list_.end());
    }
    for (const auto& e : others) {
        std::shared_lock use(e->use);
        if (!e->removed) fn(*e->ownLists);
    }
}

void characterRoster::listsAtStart() {
    // Reaches only characters already in the list, so `load` has to come first.
    forEachOther([](listWatch& w) { w.atStart(); });
}

void characterRoster::replacingList(const dataset* old, int64_t oldVersion, const dataset& next) {
    forEachOther([&](listWatch& w) { w.replacing(old, oldVersion, next); });
}

} // namespace quillmere
