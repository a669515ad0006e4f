#pragma once
// The player's characters. The first is the progress of "progress.json" with its restore
// points in "backups", as it always was. Each other one has a folder of its own,
// "characters/<id>", holding its "progress.json", its "backups" and its "list-changes.json",
// kept by a progress store, a backup folder and a list watch of its own; the id is made here, never taken from the
// name, so no name can become a path. The names live in "characters.json" in the data folder, replaced as safely as the
// progress file.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "services/backups.hpp"
#include "services/data_folder.hpp"
#include "services/progress.hpp"

namespace quillmere {

class itemList;
class listWatch;
struct dataset;

// A name holds 1 to this many characters, counted as Unicode code points.
inline constexpr size_t characterNameMaxChars = 40;
// Characters in all, the first one among them.
inline constexpr size_t charactersMax = 20;
// The first character's id; the others get 2, 3, ... and an id is never given twice.
inline constexpr std::string_view firstCharacterId = "1";

// The name as it is kept: white space trimmed from both ends, then 1 to 40 code points
// without control characters. The errors are the player's words.
result<std::string> characterName(std::string_view sent);
// Compare with is(): the error's text is what the player is told.
extern const error errNameEmpty;
extern const error errNameTooLong;
extern const error errNameControl;
extern const error errNoSuchCharacter;     // an id that is not in the list (notFound)
extern const error errTooManyCharacters;   // the list holds charactersMax already
extern const error errFirstCharacterStays; // the first character is never removed
extern const error errNameTaken;           // another character has the name already

struct characterInfo {
    std::string id;
    std::string name; // empty for the first character until the player names it
};

// "characters.json": the others in the order they were added, the first one's name and
// the id the next one gets.
struct characterList {
    std::vector<characterInfo> others;
    std::string firstName;
    int64_t next = 2;
};
// Refuses anything this program would not have written: ids that were not given (not
// plain decimal from 2, at or past `next`, repeated), names it would not keep, more than
// charactersMax in all.
result<characterList> decodeCharacterList(std::string_view bytes);
// In the progress file's indented form.
std::string encodeCharacterList(const characterList& list);

class characterRoster {
public:
    struct options {
        int64_t backupEveryMillis = 3600000; // as the first character's restore points
        safeWriteSteps steps = {};           // the list's and every character's saves
    };
    // `first` and `firstBackups` are the first character's store and restore points,
    // which the roster only names; it owns those of the others.
    characterRoster(std::string dataFolder, const itemList& items, progressStore& first, backupFolder* firstBackups,
                    options o);
    characterRoster(std::string dataFolder, const itemList& items, progressStore& first, backupFolder* firstBackups)
        : characterRoster(std::move(dataFolder), items, first, firstBackups, options{}) {}
    ~characterRoster();
    characterRoster(const characterRoster&) = delete;
    characterRoster& operator=(const characterRoster&) = delete;

    // Reads the list and every listed character's progress. A missing list is the first
    // character alone; a damaged one is set aside as "characters.json.damaged-..." with
    // one log line, as a damaged progress file is, and its characters' folders are left
    // as they are. A damaged character file is set aside by its own store. An error means
    // a file could not be read or set aside.
    error load();

    // The first character, then the others in the order they were added.
    std::vector<characterInfo> list() const;

    // Each saves the list before it answers; on a failed save nothing changed.
    result<characterInfo> add(std::string_view sentName);
    result<characterInfo> rename(std::string_view id, std::string_view sentName);
    // A restore point of the character's file first (errNoWayBack when it cannot be
    // written), then the list without it; then its live file goes, its restore points stay.
    // Waits for the requests that hold the character.
    error remove(std::string_view id);

    // A character held for one request: it is not removed while held.
    class held {
    public:
        held() = default;
        explicit operator bool() const { return entry_ != nullptr; }
        progressStore& progress() const;
        backupFolder* backups() const; // null when the first character has none
        // What the last new list did to this character's progress; null for the first,
        // whose watch is the start-up's.
        const listWatch* lists() const;
        const std::string& id() const;

    private:
        friend class characterRoster;
        struct entry;
        std::shared_ptr<entry> entry_;
        std::shared_lock<std::shared_mutex> hold_;
    };
    // Empty when no character has the id.
    held find(std::string_view id) const;

    // What the first character's list watch does, for every other character: at start,
    // once the list is loaded, and before a new list is published. Each makes its own
    // restore point, comparison, log line and record.
    void listsAtStart();
    void replacingList(const dataset* old, int64_t oldVersion, const dataset& next);

private:
    error saveLocked(const std::vector<std::shared_ptr<held::entry>>& list, const std::string& firstName, int64_t next);
    std::shared_ptr<held::entry> open(int64_t id, std::string name, error& err);
    std::string folderOf(int64_t id) const;
    // The others that are not removed, each held while `fn` runs.
    void forEachOther(const std::function<void(listWatch&)>& fn);

    const std::string dataFolder_;
    const itemList& items_;
    const options options_;
    // Guards list_, firstName_ and next_; held across a save of the list. Taken before a
    // character's own lock, never while a request holds one.
    mutable std::mutex mu_;
    std::vector<std::shared_ptr<held::entry>> list_; // the first one first
    std::string firstName_;
    int64_t next_ = 2;
};

} // namespace quillmere
