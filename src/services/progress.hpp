#pragma once
// The player's progress: per item a state and the set of checked route steps, held in
// memory and saved whole to "progress.json" in the data folder after every change, with
// a revision number, `rev`, that grows by exactly one per saved change so that the phone
// can order answers. Readers never wait for a save: each save publishes an immutable
// snapshot of what it wrote. Changes that arrive while a save is being flushed are saved
// together in the next one.
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/shared_slot.hpp"
#include "services/backups.hpp"
#include "services/data_folder.hpp"
#include "services/progress_file.hpp"

namespace quillmere {

class itemList;

// One change posted by the phone: a state change (state present, step empty), a step
// change (state absent, step set, done to check or uncheck it) or a note change (note
// present, state absent, step empty; an empty note removes it).
struct change {
    int64_t id = 0;                       // "id"
    std::optional<std::string> state;     // "state": absent when missing or null
    std::string step;                     // "step"
    bool done = false;                    // "done"
    std::optional<std::string> note = {}; // "note": absent when missing or null
};
// A note holds at most this many characters, counted as Unicode code points. Sent by the
// page's JSON.stringify, a code point takes at most 6 bytes ("\u0001"; one above U+FFFF
// is 4 bytes of UTF-8), so the longest note is 3000 bytes and its change fits the 4096
// bytes of a body with room to spare.
inline constexpr size_t noteMaxChars = 500;
// Reads the first JSON value of a request body into a change; bytes after it are
// ignored. Fails on malformed or cut-off JSON, on members of the wrong type, and with
// errNoteTooLong or errNoteMixed on a note the store never takes.
result<change> decodeChange(std::string_view body);
// A note over noteMaxChars, and a note sent with a state or a step. Compare with is().
extern const error errNoteTooLong;
extern const error errNoteMixed;

// A change that does not fit the active item list. Compare with is(), not by text.
extern const error errNotInList;
// A replacement of the whole map refused because its restore point could not be written.
extern const error errNoWayBack;

// The saved progress as the phone sees it; never changed once published.
struct progressSnapshot {
    std::string items; // the map as compact JSON, members in byte order
    int64_t rev = 0;   // Unix milliseconds at load, plus one per saved change
};

// The last time the PC replaced the whole progress (a restore or an import), for the
// phones to tell. Held in memory only: a new run starts with none.
struct replacement {
    int64_t at = 0; // Unix milliseconds when it was saved
    backupReason how = backupReason::restore;
    int64_t point = 0; // a restore: the restore point's own time (Unix milliseconds)
    int64_t rev = 0;   // the rev that it saved
};

class progressStore {
public:
    // The store of "progress.json" in the data folder; changes are checked against the
    // active list in `items` and every save goes through `steps`. With `backups`, a saved
    // change may leave a restore point of the file before it, and a replacement of the
    // whole map always does.
    // `clock` gives the Unix milliseconds that an item marked obtained keeps as
    // "obtainedAt" (the system's clock when not given).
    progressStore(std::string dataFolder, const itemList& items, safeWriteSteps steps = {},
                  backupFolder* backups = nullptr, std::function<int64_t()> clock = {});
    progressStore(const progressStore&) = delete;
    progressStore& operator=(const progressStore&) = delete;

    // Reads the file (again). A missing file is empty progress; a damaged one is set
    // aside as "<path>.damaged-YYYYMMDD-HHMMSS" with one log line and the progress starts
    // empty. An error means the file could not be read or set aside.
    error load();

    // The last published state (empty at rev 0 before the first load): a pointer copy
    // under a lock of its own, never the store's lock.
    std::shared_ptr<const progressSnapshot> snapshot() const { return published_.load(); }

    // Checks the change against the active item list, applies it and saves the whole map;
    // the value is the state just after this change, at its own rev, and it is returned
    // only once a flush holds the change. Changes posted while a save is being flushed wait
    // and are then applied in the order they came, each with its own rev, and saved in one
    // file write; if that write fails, every one of them gets its error and memory, rev,
    // the snapshot and the file stay as before. A change the list refuses is answered at
    // once and never joins a save. Errors: errNotInList, errNoteTooLong,
    // errNoteMixed, or the save's.
    result<std::shared_ptr<const progressSnapshot>> apply(const change& c);

    // Replaces the whole map, as a restore or an import does: first a restore point of
    // the file as it is (errNoWayBack when it cannot be written), then the map and the file together, or
    // neither on a failed save; rev grows by one. Entries are kept as they are, listed or not.
    // A saved restore or import becomes the last replacement; `point` is the restore
    // point's time for a restore.
    result<std::shared_ptr<const progressSnapshot>> replace(progressMap next, backupReason why, int64_t point = 0);

    // The last restore or import saved in this run; null when none.
    std::shared_ptr<const replacement> lastReplacement() const { return replaced_.load(); }

    // A restore point of the file as it is now, as before a new item list.
    error keepCopy(backupReason why);

    // The map as it is now, and the file's bytes as last read or saved ("{}" when there
    // was no file).
    progressMap entries() const;
    std::string fileBytes() const;

    // Changes checked and waiting for the save in progress to end (for tests).
    size_t waiting() const;

private:
    struct pendingChange;

    // replace() under the lock, short of pruning the restore points.
    result<std::shared_ptr<const progressSnapshot>> replaceLocked(progressMap next, backupReason why, int64_t point);

    // Publishes the compact items with rev_; under the lock, so that snapshots appear in
    // the order of their revisions.
    std::shared_ptr<const progressSnapshot> publishLocked(std::string items);
    void publishLocked(std::shared_ptr<const progressSnapshot> snap);
    // Applies the waiting changes in order and saves them in one write, setting each one's
    // answer; under mu_.
    void saveGroupLocked(const std::vector<pendingChange*>& group);

    const std::string dataFolder_;
    const itemList& items_;
    const safeWriteSteps steps_;
    // Guards map_, encoded_, file_ and rev_; held across a save's flush, so readers use
    // the snapshot.
    // Taken before the log's lock.
    mutable std::mutex mu_;
    // Item key (decimal id) to its progress. Entries stay as read until a change to their
    // id replaces them; those of ids that the active list lacks are kept and saved as they are.
    progressMap map_;
    encodedProgress encoded_; // map_'s entries in both JSON forms
    std::string file_ = "{}"; // the file's bytes as last read or saved
    backupFolder* const backups_;
    const std::function<int64_t()> clock_;
    int64_t rev_ = 0;
    sharedSlot<progressSnapshot> published_;
    sharedSlot<replacement> replaced_;
    // The changes waiting for the next save, and whether a thread is saving (it takes the
    // queue as its group once it holds mu_). Taken after mu_ when both are held.
    mutable std::mutex queueMu_;
    std::condition_variable answered_;
    std::vector<pendingChange*> queue_;
    bool saving_ = false;
};

} // namespace quillmere
