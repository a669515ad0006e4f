#include "services/backups.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "services/log.hpp"

namespace quillmere {

namespace {

constexpr std::string_view namePrefix = "progress-";
constexpr std::string_view nameSuffix = ".json";

// Names and days are in UTC whatever the PC's time zone: the system clock's own calendar.
using unixTime = std::chrono::sys_time<std::chrono::milliseconds>;
unixTime fromUnixMillis(int64_t t) { return unixTime(std::chrono::milliseconds(t)); }
int64_t dayOf(int64_t t) { return std::chrono::floor<std::chrono::days>(fromUnixMillis(t)).time_since_epoch().count(); }

// "removed": a character's last copy, made as the character is removed.
constexpr std::pair<backupReason, std::string_view> reasons[] = {
    {backupReason::list, "list"},     {backupReason::restore, "restore"}, {backupReason::import, "import"},
    {backupReason::hourly, "hourly"}, {backupReason::removed, "removed"}, {backupReason::season, "season"},
};

// Reads exactly `width` digits at `at`.
bool digits(std::string_view s, size_t at, size_t width, unsigned& out) {
    if (at + width > s.size()) return false;
    const std::optional<int64_t> value = readDecimal(s.substr(at, width));
    if (!value) return false;
    out = unsigned(*value);
    return true;
}

} // namespace

std::string_view reasonName(backupReason why) {
    for (const auto& [r, name] : reasons)
        if (r == why) return name;
    return "hourly";
}

std::string formatBackupName(int64_t t, backupReason why) {
    using namespace std::chrono;
    const unixTime time = fromUnixMillis(t);
    const sys_days day = floor<days>(time);
    const year_month_day date{day};
    const hh_mm_ss clock{time - day};
    char stamp[40];
    std::snprintf(stamp, sizeof stamp, "%04d%02u%02u-%02d%02d%02d-%03d", int(date.year()), unsigned(date.month()),
                  unsigned(date.day()), int(clock.hours().count()), int(clock.minutes().count()),
                  int(clock.seconds().count()), int(clock.subseconds().count()));
    return std::string(namePrefix) + stamp + "-" + std::string(reasonName(why)) + std::string(nameSuffix);
}

std::optional<backupName> parseBackupName(std::string_view name) {
    // "progress-" YYYYMMDD "-" HHMMSS "-" mmm "-" reason ".json"
    if (!name.starts_with(namePrefix) || !name.ends_with(nameSuffix)) return std::nullopt;
    std::string_view s = name.substr(namePrefix.size(), name.size() - namePrefix.size() - nameSuffix.size());
    unsigned y, mo, d, h, mi, sec, ms;
    if (s.size() < 21 || !digits(s, 0, 4, y) || !digits(s, 4, 2, mo) || !digits(s, 6, 2, d) || s[8] != '-' ||
        !digits(s, 9, 2, h) || !digits(s, 11, 2, mi) || !digits(s, 13, 2, sec) || s[15] != '-' ||
        !digits(s, 16, 3, ms) || s[19] != '-')
        return std::nullopt;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || sec > 59) return std::nullopt;
    const std::string_view reason = s.substr(20);
    for (const auto& [r, text] : reasons) {
        if (reason != text) continue;
        using namespace std::chrono;
        // A day past the month's end counts on into the next month; the spelling check
        // below then refuses the name.
        const sys_days date{year(int(y)) / month(mo) / day(d)};
        const int64_t t = (date + hours(h) + minutes(mi) + seconds(sec) + milliseconds(ms)).time_since_epoch().count();
        // Only the one spelling this program writes, so a name maps to one file.
        if (formatBackupName(t, r) != name) return std::nullopt;
        return backupName{t, r};
    }
    return std::nullopt;
}

std::vector<bool> backupsToKeep(const std::vector<int64_t>& times, int64_t now, size_t newest, int days) {
    std::vector<bool> keep(times.size(), false);
    const int64_t today = dayOf(now);
    int64_t lastDay = INT64_MAX;
    for (size_t i = 0; i < times.size(); ++i) {
        if (i < newest) keep[i] = true;
        const int64_t day = dayOf(times[i]);
        // The first seen of a day is its newest, since the list runs newest first.
        if (day != lastDay && day > today - days && day <= today) keep[i] = true;
        lastDay = day;
    }
    return keep;
}

backupFolder::backupFolder(std::string dataFolder, options o)
    : folder_(files::join(dataFolder, "backups")), options_(std::move(o)) {
    // The interval runs from the newest copy of an earlier run too, but never from one
    // dated ahead of the clock (a clock once ahead, or a folder from such a PC), which
    // would hold off every automatic copy until that time.
    if (result<std::vector<std::string>> names = files::listFiles(folder_); !names.err) {
        const int64_t now = options_.clock();
        int64_t newest = 0;
        for (const std::string& name : names.value)
            if (auto parsed = parseBackupName(name); parsed && parsed->time <= now)
                newest = std::max(newest, parsed->time);
        last_ = newest;
    }
    // Started here, so that a save never has to start a thread (and fail after its change
    // is in the file when there are none to be had).
    worker_ = std::thread([this] { work(); });
}

backupFolder::~backupFolder() {
    {
        std::lock_guard lock(queueMu_);
        stopping_ = true;
    }
    queued_.notify_all();
    worker_.join();
}

error backupFolder::take(std::string_view bytes, backupReason why) {
    if (error err = write(bytes, why)) return err;
    prune();
    return {};
}

error backupFolder::write(std::string_view bytes, backupReason why) {
    std::lock_guard lock(writeMu_);
    const int64_t now = options_.clock();
    last_ = std::max(last_.load(), now);
    files::makeDirs(folder_, 0755);
    // Two copies in one millisecond still get a name each.
    int64_t t = now;
    while (files::sizeOf(files::join(folder_, formatBackupName(t, why))).ok()) ++t;
    error err = writeFileSafe(files::join(folder_, formatBackupName(t, why)), bytes, options_.steps);
    if (err) {
        if (!failing_.exchange(true)) logf("could not keep a copy of the progress in backups: %v", err);
        return err;
    }
    failing_ = false;
    return {};
}

void backupFolder::prune() {
    std::lock_guard lock(writeMu_);
    pruneLocked();
}

void backupFolder::pruneLocked() {
    // Only copies that can be read take a place, so a damaged file never pushes out the
    // newest good copy of its day; it is left alone, as everything else in the folder.
    const std::vector<backupInfo> found = list();
    std::vector<int64_t> times;
    for (const backupInfo& b : found) times.push_back(b.time);
    const std::vector<bool> keep = backupsToKeep(times, options_.clock());
    for (size_t i = 0; i < found.size(); ++i)
        if (!keep[i]) files::removeFile(files::join(folder_, found[i].name));
}

void backupFolder::afterSave(const std::string& before) noexcept {
    const int64_t now = options_.clock();
    int64_t last = last_.load();
    // A last copy ahead of the clock (the clock was set back) does not count either.
    if (last <= now && now - last < options_.everyMillis) return;
    // One automatic copy per interval, even when saves race here.
    if (!last_.compare_exchange_strong(last, now)) return;
    // The change is saved by now: a copy that cannot be queued (memory short) is that
    // interval's copy lost, never the save's failure.
    try {
        std::lock_guard lock(queueMu_);
        pending_ = before;
    } catch (const std::exception& e) {
        if (failing_.exchange(true)) return;
        try {
            logf("could not keep a copy of the progress in backups: %s", e.what());
        } catch (...) {
        }
        return;
    }
    queued_.notify_one();
}

void backupFolder::work() {
    std::unique_lock lock(queueMu_);
    for (;;) {
        queued_.wait(lock, [this] { return stopping_ || pending_; });
        // Checked before stopping_, so that shutdown does not drop a queued copy. The lock is
        // released during take() so that saves need not wait for the disk.
        if (pending_) {
            std::string bytes = std::move(*pending_);
            pending_.reset();
            lock.unlock();
            take(bytes, backupReason::hourly);
            lock.lock();
            continue;
        }
        if (stopping_) return;
    }
}

std::vector<backupInfo> backupFolder::list(const dataset* against) const {
    std::vector<backupInfo> out;
    result<std::vector<std::string>> names = files::listFiles(folder_);
    if (names.err) return out;
    const int64_t now = options_.clock();
    for (const std::string& name : names.value) {
        std::optional<backupName> parsed = parseBackupName(name);
        if (!parsed) continue;
        result<std::string> bytes = files::readAll(files::join(folder_, name));
        if (bytes.err) continue;
        result<progressMap> map = readProgressBytes(bytes.value);
        if (map.err) continue;
        out.push_back({name, parsed->time, parsed->reason,
                       against ? countProgress(map.value, *against) : countProgress(map.value), parsed->time > now});
    }
    std::sort(out.begin(), out.end(), [](const backupInfo& a, const backupInfo& b) {
        return a.time != b.time ? a.time > b.time : a.name > b.name;
    });
    return out;
}

result<std::string> backupFolder::read(std::string_view name) const {
    // A name that parses holds no path separator, so the lookup stays inside the folder.
    if (!parseBackupName(name)) return {.err = error::make("no restore point of that name", errorKind::notFound)};
    return files::readAll(files::join(folder_, std::string(name)));
}

} // namespace quillmere
