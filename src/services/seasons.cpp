/*
 * Keeps an archive folder for each season that ended and carries the one question that follows it.
 * A change of season is noticed in atStart or replacing and goes to archiveLocked, which writes
 * the folder, prunes old ones, raises the question, relearns item names and publishes. The working
 * state is changed under the mutex, and publishLocked then puts out a copy that list, question,
 * read and nameOf use without that lock. load has to run before either entry point, since pruning
 * counts just the archives held in memory. answer closes the question, after emptying the
 * characters' progress if the player wants a fresh start.
 */
#include "services/seasons.hpp"

#include <boost/json/value.hpp>

#include <algorithm>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "services/items.hpp"
#include "services/log.hpp"
#include "services/progress.hpp"

namespace quillmere {

const error errSeasonAnswered = error::make("The new season was already set up, on this or another phone.");
const error errNoSuchSeason = error::make("There is no such past season.", errorKind::notFound);

namespace {

constexpr std::string_view aboutName = "season.json";
constexpr std::string_view listName = "items.json";
constexpr std::string_view charactersName = "characters.json";
constexpr std::string_view questionName = "question.json";
// Which season the last run used, so that a start with a list of another one archives it.
constexpr std::string_view inUseName = "in-use.json";
// A copy of the list in use: a new program's built-in list, or a list put in by hand,
// leaves no other copy of the one that the ended season used.
constexpr std::string_view inUseListName = "in-use-list.json";

// The id goes into a file name as it is, so ids read back from an archive have to pass the check
// in decodePastSeason first.
std::string progressName(std::string_view character) { return "progress-" + std::string(character) + ".json"; }

// Digits, then at most one "-" and digits: only what seasonArchiveId makes, so an id
// read from a file or a request never becomes any other path.
bool validId(std::string_view id) {
    // A season number below zero gives an id with a leading minus, such as "-5" or "-5-2"; without
    // this step that minus would be taken for the separator.
    if (id.starts_with('-')) id.remove_prefix(1);
    const size_t dash = id.find('-');
    auto digits = [](std::string_view s) {
        // Nineteen digits are enough for the largest int64_t, 9223372036854775807. An empty part
        // fails, so "7-" and "-" are refused.
        return !s.empty() && s.size() <= 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    // Just the first dash separates: in "7-2-3" the second part is "2-3", which is not all digits,
    // so the id fails. With no dash, substr(0, npos) takes the whole text.
    return digits(id.substr(0, dash)) && (dash == std::string_view::npos || digits(id.substr(dash + 1)));
}

std::string encodeQuestion(const seasonQuestion& q) {
    return jsonIndented(jsonObject{{"from", q.from}, {"id", q.id}, {"to", q.to}});
}

result<seasonQuestion> decodeQuestion(std::string_view bytes) {
    boost::json::value doc;
    if (error err = parseJson(bytes, doc)) return {.err = err};
    seasonQuestion q;
    error err = readObject(doc, "question.json",
                           {{"from", [&](const boost::json::value& v) { return readInt(v, q.from, "from"); }},
                            {"id", [&](const boost::json::value& v) { return readString(v, q.id, "id"); }},
                            {"to", [&](const boost::json::value& v) { return readInt(v, q.to, "to"); }}});
    // An id that was absent is still empty here, and validId refuses that too.
    if (!err && !validId(q.id)) err = error::make("question.json: not an archive's id");
    if (err) return {.err = err};
    return {std::move(q)};
}

struct inUse {
    int64_t season = 0;
    int64_t dataVersion = 0;
};

result<inUse> decodeInUse(std::string_view bytes) {
    boost::json::value doc;
    if (error err = parseJson(bytes, doc)) return {.err = err};
    inUse u;
    error err = readObject(
        doc, "in-use.json",
        {{"dataVersion", [&](const boost::json::value& v) { return readInt(v, u.dataVersion, "dataVersion"); }},
         {"season", [&](const boost::json::value& v) { return readInt(v, u.season, "season"); }}});
    if (err) return {.err = err};
    return {u};
}

// Ids are compared as text when the times are equal, so "7-2" comes before "7", and also before
// "7-10". The tie-break gives archives of the same millisecond a fixed order, so what is shown and
// what is pruned do not vary between runs.
bool newerFirst(const pastSeason& a, const pastSeason& b) {
    return a.endedAt != b.endedAt ? a.endedAt > b.endedAt : a.id > b.id;
}

} // namespace

// With "7" and "7-2" taken, season 7 gets "7-3". The loop ends because the set is finite, and a
// number freed between two others is used again.
std::string seasonArchiveId(int64_t season, const std::set<std::string>& taken) {
    const std::string base = std::to_string(season);
    if (!taken.contains(base)) return base;
    for (int64_t n = 2;; ++n)
        if (std::string id = base + "-" + std::to_string(n); !taken.contains(id)) return id;
}

// Sorts a copy, so the caller's order does not matter. With a `most` of 2 and archives ended at
// 10, 30 and 20, the order becomes 30, 20, 10 and the id of the one at 10 is returned; with no
// more than `most` archives the result is empty.
std::vector<std::string> seasonsToRemove(const std::vector<pastSeason>& all, size_t most) {
    std::vector<pastSeason> sorted = all;
    std::sort(sorted.begin(), sorted.end(), newerFirst);
    std::vector<std::string> out;
    for (size_t i = most; i < sorted.size(); ++i) out.push_back(sorted[i].id);
    return out;
}

std::string encodePastSeason(const pastSeason& s) {
    jsonArray characters;
    for (const characterInfo& c : s.characters) characters.push_back(jsonObject{{"id", c.id}, {"name", c.name}});
    return jsonIndented(jsonObject{{"characters", std::move(characters)},
                                   {"endedAt", s.endedAt},
                                   {"id", s.id},
                                   {"season", s.season},
                                   {"seasonName", s.seasonName}});
}

// Fills a pastSeason member by member and hands it out only when the whole document passed. Both
// kinds of id are checked because they later become path parts: the archive's names its folder, a
// character's names its progress file.
result<pastSeason> decodePastSeason(std::string_view bytes) {
    boost::json::value doc;
    if (error err = parseJson(bytes, doc)) return {.err = err};
    pastSeason s;
    // Makes a reader for one text member. It holds a reference to the target, so the target has to
    // outlive the readObject call, as `s` and each `c` do.
    auto text = [](std::string& out, const char* name) {
        return [&out, name](const boost::json::value& v) { return readString(v, out, name); };
    };
    error err =
        readObject(doc, "season.json",
                   {{"characters",
                     [&](const boost::json::value& v) {
                         return readArray(v, "characters", [&](const boost::json::value& e) {
                             characterInfo c;
                             if (error err = readObject(e, "characters",
                                                        {{"id", text(c.id, "id")}, {"name", text(c.name, "name")}}))
                                 return err;
                             // The id names a file of the archive: only one that a character can have.
                             if (c.id != firstCharacterId && !(validId(c.id) && c.id.find('-') == std::string::npos))
                                 return error::make("season.json: a character id this program does not make");
                             // Reached only after the id check, so one refused character fails the
                             // whole archive instead of leaving a gap in it.
                             s.characters.push_back(std::move(c));
                             return error{};
                         });
                     }},
                    {"endedAt", [&](const boost::json::value& v) { return readInt(v, s.endedAt, "endedAt"); }},
                    {"id", text(s.id, "id")},
                    {"season", [&](const boost::json::value& v) { return readInt(v, s.season, "season"); }},
                    {"seasonName", text(s.seasonName, "seasonName")}});
    if (!err && !validId(s.id)) err = error::make("season.json: not an archive's id");
    if (err) return {.err = err};
    return {std::move(s)};
}

// folder_ is built from dataFolder_, which works because dataFolder_ is declared first in the
// class. The roster is kept by reference and has to outlive this object.
seasonArchive::seasonArchive(std::string dataFolder, characterRoster& characters, options o)
    : dataFolder_(std::move(dataFolder)), folder_(files::join(dataFolder_, "seasons")), characters_(characters),
      options_(std::move(o)) {}

std::string seasonArchive::folderOf(std::string_view id) const { return files::join(folder_, std::string(id)); }

// Starts from nothing each time, so calling it again rereads the disk. A "seasons" folder that
// cannot be listed counts as having no archives.
void seasonArchive::load() {
    std::lock_guard lock(mu_);
    all_.clear();
    question_.reset();
    if (result<std::vector<std::string>> ids = files::listFolders(folder_); !ids.err) {
        for (const std::string& id : ids.value) {
            if (!validId(id)) continue;
            result<std::string> bytes = files::readAll(files::join(folderOf(id), std::string(aboutName)));
            if (bytes.err) continue; // half-written: the archive failed and was logged then
            result<pastSeason> about = decodePastSeason(bytes.value);
            // The id in the file has to be the folder's own name, because later reads and removals
            // find the folder by that id. A folder copied under another name is therefore skipped.
            if (about.err || about.value.id != id) {
                logf("past season %s skipped: %v", id,
                     about.err ? about.err : error::make("season.json names another"));
                continue;
            }
            all_.push_back(std::move(about.value));
        }
    }
    std::sort(all_.begin(), all_.end(), newerFirst);
    if (result<std::string> bytes = files::readAll(files::join(folder_, std::string(questionName))); !bytes.err) {
        result<seasonQuestion> q = decodeQuestion(bytes.value);
        // A question is taken up only if its archive was loaded above. One whose archive is gone
        // or unreadable stays unasked.
        const bool archived =
            !q.err && std::any_of(all_.begin(), all_.end(), [&](const pastSeason& s) { return s.id == q.value.id; });
        if (archived) question_ = std::move(q.value);
    }
    learnNamesLocked();
    publishLocked();
}

// Rebuilds the whole map from the archived lists on disk, so it has to follow any change to all_
// and relies on all_ being sorted newest first. An archive without a readable list adds no names.
void seasonArchive::learnNamesLocked() {
    auto names = std::make_shared<std::unordered_map<std::string, pastName>>();
    // Oldest first, so that the newest list's name of an item is the one kept.
    for (auto s = all_.rbegin(); s != all_.rend(); ++s) {
        result<std::string> bytes = files::readAll(files::join(folderOf(s->id), std::string(listName)));
        if (bytes.err) continue;
        parsedItems list = parseItems(bytes.value);
        if (list.err) continue;
        // Assignment overwrites: if seasons 5 and 6 both list an item, season 6 is read later and
        // its name and number stay.
        for (const itemRecord& item : list.value->items) (*names)[itemKey(item.id)] = {item.name, s->season};
    }
    // The map is replaced, not edited, so a reader still holding an earlier published copy keeps
    // its own map unchanged.
    names_ = std::move(names);
}

// Copies the archives and the question but shares the name map. Every change to the three members
// has to end here, or readers go on seeing the state before it.
void seasonArchive::publishLocked() { shown_.store(std::make_shared<const shown>(shown{all_, question_, names_})); }

void seasonArchive::recordInUse(const dataset& now) {
    files::makeDirs(folder_, 0755);
    // The list first, so that a record never names a list of which no copy was attempted.
    const std::string list = files::join(folder_, std::string(inUseListName));
    // A failure is logged and the record is still written. atStart allows for this by comparing
    // the copy's version with the recorded one.
    if (error err = writeFileSafe(list, now.raw, options_.steps)) logf("could not save %s: %v", list, err);
    const std::string path = files::join(folder_, std::string(inUseName));
    const std::string bytes = jsonIndented(jsonObject{{"dataVersion", now.dataVersion}, {"season", now.season}});
    if (error err = writeFileSafe(path, bytes, options_.steps)) logf("could not save %s: %v", path, err);
}

// Three cases: the same season and version need nothing, the same season with another version only
// renews the record, and another season is archived first. A record that cannot be read is treated
// like a missing one.
void seasonArchive::atStart(const dataset& now) {
    result<std::string> bytes = files::readAll(files::join(folder_, std::string(inUseName)));
    result<inUse> last = bytes.err ? result<inUse>{.err = bytes.err} : decodeInUse(bytes.value);
    if (!last.err && last.value.season == now.season && last.value.dataVersion == now.dataVersion) return;
    // Without a record the season the last run used is not known: only the record is made.
    if (!last.err && last.value.season != now.season) {
        std::shared_ptr<const dataset> old;
        if (result<std::string> copy = files::readAll(files::join(folder_, std::string(inUseListName))); !copy.err)
            if (parsedItems parsed = parseItems(copy.value); !parsed.err) old = parsed.value;
        // If the record says version 12 but the copy holds 11, the copy is not the list last used,
        // and the stored list of version 12 is tried instead.
        if (!old || old->dataVersion != last.value.dataVersion) old = storedList(dataFolder_, last.value.dataVersion);
        // A list of that version but another season is not the one that ended.
        if (old && old->season != last.value.season) old = nullptr;
        // `old` may still be null here. The archive is then made without a list and with an empty
        // season name, since the progress matters more than the names.
        std::lock_guard lock(mu_);
        archiveLocked(old.get(), last.value.season, now);
    }
    // Comes after the archive: if the program stops in between, the old record remains and the
    // next start still sees that the season changed. It also runs when archiving failed, so that
    // season is not tried again.
    recordInUse(now);
}

// The old list is at hand here, so no copy has to be read back as in atStart. With no old list
// there is nothing to archive and only the record is made.
void seasonArchive::replacing(const dataset* old, const dataset& next) {
    if (old && old->season != next.season) {
        std::lock_guard lock(mu_);
        archiveLocked(old, old->season, next);
    }
    recordInUse(next);
}

// Writes the files in an order that ends with season.json and adds to `about` the characters it
// saved. The first failed write ends it; clearing what is left in the folder is the caller's work.
error seasonArchive::writeArchiveLocked(const std::string& folder, const dataset* old, pastSeason& about) {
    if (error err = files::makeDirs(folder, 0755)) return err;
    if (old)
        if (error err = writeFileSafe(files::join(folder, std::string(listName)), old->raw, options_.steps)) return err;
    // A characters file that cannot be read is left out without failing the archive, because
    // season.json carries the ids and names as well.
    if (result<std::string> names = files::readAll(dataFile(dataFolder_, charactersName)); !names.err) {
        if (error err = writeFileSafe(files::join(folder, std::string(charactersName)), names.value, options_.steps))
            return err;
    }
    for (const characterInfo& who : characters_.list()) {
        characterRoster::held held = characters_.find(who.id);
        if (!held) continue; // removed meanwhile
        const std::string bytes = held.progress().fileBytes();
        if (error err = writeFileSafe(files::join(folder, progressName(who.id)), bytes, options_.steps)) return err;
        // Added only once the progress file is written, so season.json names no character without
        // one. read depends on that, since a missing progress file fails the whole read.
        about.characters.push_back(who);
    }
    // Last: an archive without it is not one.
    return writeFileSafe(files::join(folder, std::string(aboutName)), encodePastSeason(about), options_.steps);
}

// Until writeArchiveLocked succeeds, no member is changed, so a failed archive leaves the list,
// the names and an earlier question as they were. The caller holds the mutex.
void seasonArchive::archiveLocked(const dataset* old, int64_t oldSeason, const dataset& next) {
    std::set<std::string> taken;
    // Every folder, whole or not, so that a new archive never mixes with a failed one's files.
    if (result<std::vector<std::string>> ids = files::listFolders(folder_); !ids.err)
        taken.insert(ids.value.begin(), ids.value.end());
    pastSeason about;
    about.id = seasonArchiveId(oldSeason, taken);
    about.season = oldSeason;
    about.seasonName = old ? old->seasonName : std::string();
    about.endedAt = options_.clock();
    const std::string folder = folderOf(about.id);
    files::makeDirs(folder_, 0755);
    if (error err = writeArchiveLocked(folder, old, about)) {
        logf("could not archive Season %d: %v", oldSeason, err);
        // What was written goes, so that the folder is not mistaken for an archive.
        if (result<std::vector<std::string>> names = files::listFiles(folder); !names.err)
            for (const std::string& name : names.value) files::removeFile(files::join(folder, name));
        files::removeFolder(folder);
        return;
    }
    logf("Season %d archived as seasons/%s with %d characters", oldSeason, about.id, int64_t(about.characters.size()));
    all_.insert(all_.begin(), about);
    std::sort(all_.begin(), all_.end(), newerFirst);
    pruneLocked();
    // Replaces a question still open from an earlier change of season; only the latest one can be
    // answered.
    question_ = seasonQuestion{about.id, oldSeason, next.season};
    const std::string path = files::join(folder_, std::string(questionName));
    // Unsaved, the question is still asked in this run.
    if (error err = writeFileSafe(path, encodeQuestion(*question_), options_.steps))
        logf("could not save %s: %v", path, err);
    // After pruning, so that names known only from a removed archive go with it.
    learnNamesLocked();
    publishLocked();
}

// Works on ids copied out of all_, so erasing from all_ inside the loop does not disturb the loop.
void seasonArchive::pruneLocked() {
    for (const std::string& id : seasonsToRemove(all_, options_.most)) {
        const std::string folder = folderOf(id);
        auto gone = std::find_if(all_.begin(), all_.end(), [&](const pastSeason& s) { return s.id == id; });
        // season.json first: a removal cut short leaves no half archive that reads as whole.
        files::removeFile(files::join(folder, std::string(aboutName)));
        if (result<std::vector<std::string>> names = files::listFiles(folder); !names.err)
            for (const std::string& name : names.value) files::removeFile(files::join(folder, name));
        files::removeFolder(folder);
        logf("past season %s (Season %d) removed: Quillmere keeps the newest %d", id, gone->season,
             int64_t(options_.most));
        // Last, because the log line above still reads the season through this iterator.
        all_.erase(gone);
    }
}

// The slot is empty until the first publish, and the result is then an empty list.
std::vector<pastSeason> seasonArchive::list() const {
    std::shared_ptr<const shown> now = shown_.load();
    return now ? now->all : std::vector<pastSeason>{};
}

std::optional<seasonQuestion> seasonArchive::question() const {
    std::shared_ptr<const shown> now = shown_.load();
    return now ? now->question : std::nullopt;
}

// The id is looked up among the published archives before any path is made, so a request's text
// never reaches the file system by itself. A missing list only leaves `list` empty, but one
// unreadable progress file fails the whole read, which keeps `progress` in step with
// about.characters.
result<pastSeasonDetail> seasonArchive::read(std::string_view id) const {
    pastSeasonDetail out;
    const std::vector<pastSeason> all = list();
    auto found = std::find_if(all.begin(), all.end(), [&](const pastSeason& s) { return s.id == id; });
    if (found == all.end()) return {.err = errNoSuchSeason};
    out.about = *found;
    const std::string folder = folderOf(out.about.id);
    if (result<std::string> list = files::readAll(files::join(folder, std::string(listName))); !list.err)
        out.list = std::move(list.value);
    for (const characterInfo& who : out.about.characters) {
        result<std::string> bytes = files::readAll(files::join(folder, progressName(who.id)));
        if (bytes.err) return {.err = bytes.err};
        result<progressFile> file = readProgressFile(bytes.value);
        if (file.err) return {.err = file.err};
        out.progress.push_back(std::move(file.value.map));
    }
    return {std::move(out)};
}

// The mutex is held throughout, so of two phones answering at once the second waits, finds no
// question and gets errSeasonAnswered.
error seasonArchive::answer(std::string_view id, bool keep) {
    std::lock_guard lock(mu_);
    if (!question_ || question_->id != id) return errSeasonAnswered;
    if (!keep) {
        // Every character held until the end, so that none is removed half-way.
        std::vector<characterRoster::held> all;
        for (const characterInfo& who : characters_.list())
            if (characterRoster::held h = characters_.find(who.id)) all.push_back(std::move(h));
        // Restore points of all first: a disk that cannot take one stops it before anything changed.
        for (const characterRoster::held& h : all)
            if (h.progress().keepCopy(backupReason::season)) return errNoWayBack;
        // What each character had before, at the same index as in `all`, to be given back if a
        // later one fails.
        std::vector<progressMap> before;
        for (size_t i = 0; i < all.size(); ++i) {
            before.push_back(all[i].progress().entries());
            result<std::shared_ptr<const progressSnapshot>> emptied =
                all[i].progress().replace({}, backupReason::season);
            // If the third of four characters fails, i is 2: characters 0 and 1 are put back, the
            // third was not replaced and the fourth was not reached. The question stays open, so
            // the player can answer again.
            if (!emptied.err) continue;
            // Those emptied already get their progress back, so no character starts fresh alone.
            for (size_t j = 0; j < i; ++j)
                if (auto back = all[j].progress().replace(std::move(before[j]), backupReason::season); back.err)
                    logf("could not put character %s's progress back: %v", all[j].id(), back.err);
            return emptied.err;
        }
    }
    logf("the new season keeps %s", keep ? "every character's progress" : "no progress: every character starts fresh");
    question_.reset();
    publishLocked();
    const std::string path = files::join(folder_, std::string(questionName));
    // No file is no failure: a question that could not be saved was still asked from memory.
    if (error err = files::removeFile(path); err && !err.notFound()) logf("could not remove %s: %v", path, err);
    return {};
}

// The name is copied out while `now` keeps the map alive, so the result stays valid after a later
// publish.
std::optional<seasonArchive::pastName> seasonArchive::nameOf(std::string_view key) const {
    std::shared_ptr<const shown> now = shown_.load();
    if (!now || !now->names) return std::nullopt;
    auto found = now->names->find(std::string(key));
    if (found == now->names->end()) return std::nullopt;
    return found->second;
}

} // namespace quillmere
