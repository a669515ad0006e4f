#pragma once
// Restore points of the player's progress: copies of "progress.json" kept in the "backups"
// folder beside it (in the data folder, or in a character's own folder), one before every
// new item list, restore and import, and one with the first saved change after an
// interval without any. Names sort by time:
// "progress-YYYYMMDD-HHMMSS-mmm-REASON.json" in UTC. A bounded set is kept. A copy that
// cannot be written is logged once and never fails the save it goes with.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "platform/system.hpp"
#include "services/data_folder.hpp"
#include "services/progress_file.hpp"

namespace quillmere {

// `removed`: the last copy of a character's progress, made as the character is removed;
// `season`: made as the player starts a new season with empty progress.
enum class backupReason { list, restore, import, hourly, removed, season };
std::string_view reasonName(backupReason why);

struct backupInfo {
    std::string name;
    int64_t time = 0; // Unix milliseconds, from the name
    backupReason reason = backupReason::hourly;
    progressCounts counts;
    bool ahead = false; // dated after the clock's time now
};

// The name's time and reason; none for a name this program did not write.
struct backupName {
    int64_t time = 0;
    backupReason reason = backupReason::hourly;
};
std::optional<backupName> parseBackupName(std::string_view name);
std::string formatBackupName(int64_t unixMillis, backupReason why);

// Which of these (newest first) to keep: the newest `newest`, and the newest of each of
// the last `days` UTC days before `now`.
std::vector<bool> backupsToKeep(const std::vector<int64_t>& timesNewestFirst, int64_t now, size_t newest = 30,
                                int days = 14);

class backupFolder {
public:
    struct options {
        int64_t everyMillis = 3600000; // the least time between two automatic copies
        std::function<int64_t()> clock = sys::unixMillisNow;
        safeWriteSteps steps = {};
    };
    backupFolder(std::string dataFolder, options o);
    explicit backupFolder(std::string dataFolder) : backupFolder(std::move(dataFolder), options{}) {}
    ~backupFolder(); // waits for an automatic copy in progress
    backupFolder(const backupFolder&) = delete;
    backupFolder& operator=(const backupFolder&) = delete;

    const std::string& folder() const { return folder_; }

    // Writes a copy now and prunes the set; the error when it could not be written.
    error take(std::string_view bytes, backupReason why);
    // Only the writing of take, for a caller holding a lock that saves wait on: pruning
    // reads every copy, so it comes after, with prune(), once that lock is let go.
    error write(std::string_view bytes, backupReason why);
    void prune();
    // After a saved change: when no copy was made for the interval, `before` (the file as
    // it was before the change) is written on a background thread. Cheap otherwise.
    // Never throws: the change is saved by then.
    void afterSave(const std::string& before) noexcept;

    // Every readable copy, newest first; others are skipped. With `against`, each is
    // counted as the phones count with that list.
    std::vector<backupInfo> list(const dataset* against = nullptr) const;
    // The bytes of the copy of that name; notFound for any name not written by this program.
    result<std::string> read(std::string_view name) const;

private:
    void pruneLocked();
    void work();

    const std::string folder_;
    const options options_;
    std::mutex writeMu_;               // one write and prune at a time
    std::atomic<int64_t> last_{0};     // the newest copy's time, or the last automatic attempt
    std::atomic<bool> failing_{false}; // a failure was logged and none succeeded since

    std::mutex queueMu_;
    std::condition_variable queued_;
    std::optional<std::string> pending_;
    bool stopping_ = false;
    std::thread worker_;
};

} // namespace quillmere
