#pragma once
// Past seasons. When a list of another season takes over (at start or from the update
// site), the season that ended is archived first in "seasons/<id>" of the data folder:
// every character's progress ("progress-<character id>.json"), "characters.json", the
// list that named its items ("items.json") and, written last so that only a whole archive
// counts, "season.json". Then the player is asked once whether to keep the progress in the
// new season or start it fresh. At most seasonsKept archives stay, the oldest going
// first. An archive that cannot be written is logged once and changes nothing else.
// Which season is in use is kept in "seasons/in-use.json", with a copy of its list in
// "seasons/in-use-list.json", so that a start with a list of another season has the old
// list to archive even when nothing else holds it.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "base/shared_slot.hpp"
#include "platform/system.hpp"
#include "services/characters.hpp"
#include "services/data_folder.hpp"
#include "services/progress_file.hpp"

namespace quillmere {

struct dataset;

inline constexpr size_t seasonsKept = 20;

// The answer to a question that is not (or no longer) the pending one. Compare with is().
extern const error errSeasonAnswered;
// An archive id that names no archive (notFound).
extern const error errNoSuchSeason;

struct pastSeason {
    std::string id;
    int64_t season = 0;
    std::string seasonName;
    int64_t endedAt = 0; // Unix milliseconds
    std::vector<characterInfo> characters;
};

struct seasonQuestion {
    std::string id; // the archive's
    int64_t from = 0;
    int64_t to = 0;
};

// An archive with what it holds.
struct pastSeasonDetail {
    pastSeason about;
    std::string list;                  // the archived list's bytes; empty when it was not at hand
    std::vector<progressMap> progress; // by about.characters
};

// The archive's id: the season's number, then "-2", "-3", ... when that is taken.
std::string seasonArchiveId(int64_t season, const std::set<std::string>& taken);
// Which archives go to keep `most`: the oldest by endedAt (then id) beyond that many.
std::vector<std::string> seasonsToRemove(const std::vector<pastSeason>& all, size_t most);

// "season.json" of an archive; decoding refuses an id this program would not make.
std::string encodePastSeason(const pastSeason& s);
result<pastSeason> decodePastSeason(std::string_view bytes);

class seasonArchive {
public:
    struct options {
        size_t most = seasonsKept;
        safeWriteSteps steps = {};
        std::function<int64_t()> clock = sys::unixMillisNow;
    };
    seasonArchive(std::string dataFolder, characterRoster& characters, options o);
    seasonArchive(std::string dataFolder, characterRoster& characters)
        : seasonArchive(std::move(dataFolder), characters, options{}) {}
    seasonArchive(const seasonArchive&) = delete;
    seasonArchive& operator=(const seasonArchive&) = delete;

    // Reads the archives and the pending question; archives that cannot be read are
    // skipped, as a half-written one is.
    void load();
    // At start, with the active list: archives the last run's season when this list names
    // another. The first run that keeps a record only makes it.
    void atStart(const dataset& now);
    // A list replaces the active one (before it is published): archives `old`'s season
    // when `next` names another one, and records which season is in use.
    void replacing(const dataset* old, const dataset& next);

    // Newest first.
    std::vector<pastSeason> list() const;
    std::optional<seasonQuestion> question() const;
    result<pastSeasonDetail> read(std::string_view id) const;

    // Keep: nothing changes. Fresh: a restore point of every character, then every
    // character's progress emptied; on any failure, nothing stays changed and the question
    // stays open. errSeasonAnswered for any id but the pending question's.
    error answer(std::string_view id, bool keep);

    // An item's name in the newest archived list that has it, with that list's season.
    struct pastName {
        std::string name;
        int64_t season = 0;
    };
    std::optional<pastName> nameOf(std::string_view itemKey) const;

private:
    void archiveLocked(const dataset* old, int64_t oldSeason, const dataset& next);
    error writeArchiveLocked(const std::string& folder, const dataset* old, pastSeason& about);
    void pruneLocked();
    void recordInUse(const dataset& now);
    void learnNamesLocked(); // from every archive, the newest last
    void publishLocked();
    std::string folderOf(std::string_view id) const;

    const std::string dataFolder_;
    const std::string folder_; // "seasons"
    characterRoster& characters_;
    const options options_;
    // Guards the three below; held across an archive and an answer, with their flushes.
    // Readers use the published copy, so that a request that holds a character (a
    // comparison naming past items) never waits here while an archive waits for it.
    std::mutex mu_;
    std::vector<pastSeason> all_;
    std::optional<seasonQuestion> question_;
    std::shared_ptr<const std::unordered_map<std::string, pastName>> names_;
    struct shown {
        std::vector<pastSeason> all;
        std::optional<seasonQuestion> question;
        std::shared_ptr<const std::unordered_map<std::string, pastName>> names;
    };
    sharedSlot<shown> shown_;
};

} // namespace quillmere
