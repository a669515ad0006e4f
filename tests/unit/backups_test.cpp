/*
 * Checks the restore points kept beside the progress file: what their names carry, which ones are
 * kept, and how the progress store relies on them. Names and keeping are tested as plain function
 * calls; the other tests run a real store and backup folder in a temporary folder, with a clock
 * and file steps that a test can swap. A change goes through the store, and the contents from
 * before it reach the backup folder, whose own thread writes the copy. A test therefore has to
 * wait before it looks for an automatic copy.
 */
#include "services/backups.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "item_lists.hpp"
#include "services/items.hpp"
#include "services/list_changes.hpp"
#include "services/progress.hpp"
#include "temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

constexpr int64_t hour = 3600000, day = 24 * hour;
// 2026-12-21 20:00:00.250 UTC.
constexpr int64_t evening = 1797883200250;

// Time and reason are both read back out of the name alone. The third row is the last millisecond
// of 29 February 2000, so leap days must come out right.
TEST(backupNames, sortByTimeAndReadBackToOneFile) {
    struct row {
        int64_t time;
        backupReason why;
        const char* name;
    };
    const row rows[] = {
        {evening, backupReason::hourly, "progress-20261221-200000-250-hourly.json"},
        {0, backupReason::list, "progress-19700101-000000-000-list.json"},
        {951782400000 + day - 1, backupReason::restore, "progress-20000229-235959-999-restore.json"},
        {evening + 1, backupReason::import, "progress-20261221-200000-251-import.json"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(formatBackupName(r.time, r.why), r.name);
        auto back = parseBackupName(r.name);
        ASSERT_TRUE(back) << r.name;
        EXPECT_EQ(back->time, r.time) << r.name;
        EXPECT_EQ(back->reason, r.why) << r.name;
    }
    // The later name has the reason that sorts first, "hourly" before "list". The order holds only
    // because the fixed-width time stands before the reason.
    EXPECT_LT(formatBackupName(evening, backupReason::list), formatBackupName(evening + 1, backupReason::hourly));
    // Only names this program writes: anything else could name another file.
    for (const char* other :
         {"progress-20261221-200000-250-hourly.json.tmp", "progress-20261221-200000-250-weekly.json",
          "progress-20261321-200000-250-hourly.json", "progress-20261231-240000-250-hourly.json",
          "progress-2026122-200000-250-hourly.json", "../progress-20261221-200000-250-hourly.json",
          "progress-20261221-200000-250-hourly.json/..", "progress-20260231-200000-250-hourly.json", "progress.json",
          ""}) {
        // Month 13, hour 24 and 31 February have the right shape but are no real time, so parsing
        // must check the calendar as well as the pattern.
        EXPECT_FALSE(parseBackupName(other)) << other;
    }
}

TEST(backupsToKeep, theNewestThirtyAndTheNewestOfEachOfTheLastFourteenDays) {
    // Ten a day, hourly, for twenty days, newest first.
    std::vector<int64_t> times;
    // Evening is 20:00 and ten hourly steps reach back to 11:00, so the ten times of a group share
    // one UTC date.
    for (int d = 0; d < 20; ++d)
        for (int h = 0; h < 10; ++h) times.push_back(evening - d * day - h * hour);
    // The answer runs parallel to the input: keep[i] speaks for times[i]. Of 200 times 41 stay,
    // and days 14 to 19 lose all of theirs.
    const std::vector<bool> keep = backupsToKeep(times, evening);
    std::vector<int64_t> kept;
    for (size_t i = 0; i < times.size(); ++i)
        if (keep[i]) kept.push_back(times[i]);
    // Days 0-2 are within the newest thirty; days 3-13 add their newest each.
    ASSERT_EQ(kept.size(), 30u + 11u);
    for (size_t i = 0; i < 30; ++i) EXPECT_EQ(kept[i], times[i]);
    for (int d = 3; d < 14; ++d) EXPECT_EQ(kept[30 + size_t(d - 3)], evening - d * day) << "day " << d;
}

// A store with restore points on a clock that the test moves.
class backupsTest : public ::testing::Test {
protected:
    // A folder is iterated in no fixed order, so the names are sorted, which also puts them in
    // time order. The iterator throws if the folder is missing, so call this only once a copy
    // exists.
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(data.file("backups"))) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    // The automatic copy is written on a thread of its own, through a ".tmp" file that is
    // renamed once it is whole.
    std::vector<std::string> namesAfterWriting(size_t count) const {
        auto written = [&] {
            if (!fs::exists(data.file("backups"))) return false;
            const std::vector<std::string> now = names();
            return now.size() >= count &&
                   std::none_of(now.begin(), now.end(), [](const std::string& n) { return n.ends_with(".tmp"); });
        };
        // Waits about two seconds at most, 200 rounds of 10 ms. After that the caller gets what is
        // there, so a copy that never came shows as a failed comparison and not as a hang.
        for (int i = 0; i < 200 && !written(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return fs::exists(data.file("backups")) ? names() : std::vector<std::string>{};
    }
    std::string backup(const std::string& name) const { return data.read("backups/" + name); }
    std::string log() const { return data.read("log.txt"); }
    error chase(int64_t id) { return store.apply(change{id, std::string("chasing"), "", false}).err; }

    // Order matters from here down. Members are destroyed in reverse, so the store goes before the
    // backup folder it points to, and that goes before the mutex, steps and clock its lambdas use.
    tempDir data;
    logInto logging{data.path()};
    std::atomic<int64_t> now{evening};
    safeWriteSteps copies, saves; // what the copies' and the store's writes do
    // The backup writer's thread calls `copies.open` while a test may be replacing it.
    std::mutex copiesMu;
    void copiesOpen(std::function<result<files::handle>(const std::string&, int)> open) {
        std::lock_guard lock(copiesMu);
        copies.open = std::move(open);
    }
    // The lambda looks up `copies.open` at each call, so a step replaced after construction still
    // takes effect. It holds the lock during the call, so a replacement waits for a running open.
    backupFolder backups{data.path(),
                         {.everyMillis = hour,
                          .clock = [this] { return now.load(); },
                          .steps = {.open = [this](const std::string& p, int m) {
                              std::lock_guard lock(copiesMu);
                              return copies.open(p, m);
                          }}}};
    itemList items{smallList(7)};
    // The rename is what puts a new file in place, so a test makes a save fail by replacing
    // `saves.rename`.
    progressStore store{data.path(),
                        items,
                        {.rename = [this](const std::string& a, const std::string& b) { return saves.rename(a, b); }},
                        &backups};
};

// Pins down the edge of the interval: one hour less a millisecond after the first copy gives no
// new one, exactly one hour does.
TEST_F(backupsTest, anAutomaticCopyAtMostOncePerIntervalHoldsTheFileBeforeTheChange) {
    data.write("progress.json", R"({"9": {"state": "obtained"}})");
    ASSERT_FALSE(store.load());
    ASSERT_FALSE(chase(10));
    const std::string first = "progress-20261221-200000-250-hourly.json";
    EXPECT_EQ(namesAfterWriting(1), std::vector<std::string>{first});
    EXPECT_EQ(backup(first), R"({"9": {"state": "obtained"}})");
    now += hour - 1;
    ASSERT_FALSE(chase(42));
    ASSERT_FALSE(chase(-3));
    // Nothing signals that no copy is coming, so this gives an unwanted one time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(names().size(), 1u);
    now += 1;
    // Read before the change to 9, as the second copy must hold what the changes to 10, 42 and -3
    // left behind, but not this one.
    const std::string beforeNine = data.read("progress.json");
    ASSERT_FALSE(chase(9));
    ASSERT_EQ(namesAfterWriting(2).size(), 2u);
    EXPECT_EQ(backup(names()[1]), beforeNine);
    // A new run counts the interval from the newest copy on disk.
    backupFolder again{data.path(), {.everyMillis = hour, .clock = [this] { return now.load(); }}};
    // The clock still stands at the second copy's time. A new object has no memory of that copy,
    // so it must find the time on disk to see that the interval has not passed.
    again.afterSave("{}");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(names().size(), 2u);
}

TEST_F(backupsTest, aCopyThatCannotBeWrittenIsLoggedOnceAndNeverFailsTheSave) {
    ASSERT_FALSE(store.load());
    copiesOpen([](const std::string&, int) -> result<files::handle> { return {.err = error::make("disk full")}; });
    // The rounds are an hour apart, so the interval alone cannot explain why only one line is
    // logged.
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(chase(9 + (i % 2)));
        now += hour;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(store.snapshot()->items, R"({"10":{"state":"chasing"},"9":{"state":"chasing"}})");
    const std::string line = "could not keep a copy of the progress in backups: disk full";
    const std::string logged = log();
    ASSERT_NE(logged.find(line), std::string::npos) << logged;
    // First and last match at the same position means exactly one line.
    EXPECT_EQ(logged.find(line), logged.rfind(line)) << logged;
    // Once a copy is written again, the next failure is news again.
    copiesOpen(safeWriteSteps{}.open);
    // take() gives its error to the caller, while a failed automatic copy shows only in the log.
    // This success is what makes the next failure worth a line.
    ASSERT_FALSE(backups.take("{}", backupReason::list));
    copiesOpen([](const std::string&, int) -> result<files::handle> { return {.err = error::make("disk full")}; });
    EXPECT_TRUE(backups.take("{}", backupReason::list));
    EXPECT_NE(log().find(line), log().rfind(line));
}

// Goes through three endings of a replace: copy made but save failed, copy failed, both done.
TEST_F(backupsTest, replacingTheMapKeepsTheWayBackFirstAndChangesAllOrNothing) {
    const std::string before = R"({"9": {"state": "obtained"}, "77": {"state": "chasing"}})";
    data.write("progress.json", before);
    ASSERT_FALSE(store.load());
    const int64_t rev = store.snapshot()->rev;
    progressMap next{{"10", {"chasing", {{"ember/kill", true}}}}, {"555", {"obtained", {}}}};

    // A failed save: a restore point was made, but nothing else changed.
    saves.rename = [](const std::string&, const std::string&) { return error::make("disk full"); };
    auto failed = store.replace(next, backupReason::import);
    EXPECT_TRUE(failed.err);
    EXPECT_EQ(data.read("progress.json"), before);
    EXPECT_EQ(store.snapshot()->rev, rev);
    // Still the bytes as loaded, spaces included, and not a fresh encoding of the entries.
    EXPECT_EQ(store.fileBytes(), before);
    EXPECT_EQ(store.entries().size(), 2u);

    // No restore point: refused before anything is touched.
    saves = {};
    // The save's rename works again by now, so the refusal can only come from the copy.
    // errNoWayBack sets it apart from a failed save.
    copiesOpen([](const std::string&, int) -> result<files::handle> { return {.err = error::make("read-only")}; });
    EXPECT_TRUE(store.replace(next, backupReason::import).err.is(errNoWayBack));
    EXPECT_EQ(data.read("progress.json"), before);
    EXPECT_EQ(store.snapshot()->rev, rev);

    copiesOpen(safeWriteSteps{}.open);
    // Makes the next restore point later than the one the failed import left, so the newest-first
    // order below is definite.
    now += 5;
    auto done = store.replace(next, backupReason::restore);
    ASSERT_FALSE(done.err) << done.err.message();
    // The two failed tries used up no revision number.
    EXPECT_EQ(done.value->rev, rev + 1);
    // Unlisted entries are kept, as the progress file keeps them.
    EXPECT_EQ(done.value->items,
              R"({"10":{"state":"chasing","steps":{"ember/kill":true}},"555":{"state":"obtained"}})");
    EXPECT_EQ(boost::json::parse(data.read("progress.json")), boost::json::parse(store.fileBytes()));
    const std::vector<backupInfo> points = backups.list();
    // Two points for three tries: the import whose save failed kept its copy, and the refused one
    // made none.
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].reason, backupReason::restore);
    EXPECT_EQ(backup(points[0].name), before);
    // Counted from the copy's own contents, where 77 is chasing and 9 is obtained.
    EXPECT_EQ(points[0].counts.chasing, 1);
    EXPECT_EQ(points[0].counts.obtained, 1);
    EXPECT_EQ(points[1].reason, backupReason::import);
}

TEST_F(backupsTest, theListSkipsWhatItCannotReadAndTheFolderStaysBounded) {
    ASSERT_FALSE(store.load());
    // take() must thin out the folder by itself, as nothing else is called before the names are
    // read.
    for (int i = 0; i < 60; ++i) {
        ASSERT_FALSE(backups.take(R"({"9":{"steps":{"ember/kill":true,"ember/collect":false}}})", backupReason::list));
        now += 3 * hour;
    }
    now -= 3 * hour;
    // The oldest copy made is 59 * 3 = 177 hours older than the newest, and the newest thirty span
    // 29 * 3 = 87 hours. Four earlier days are left, each with its newest copy.
    const std::vector<std::string> kept = names();
    // Sixty copies over seven and a half days: the newest thirty cover under four days.
    EXPECT_EQ(kept.size(), 30u + 4u);
    EXPECT_EQ(kept.back(), formatBackupName(now, backupReason::list));
    data.write("backups/notes.txt", "mine");
    data.write("backups/" + formatBackupName(now + 1, backupReason::hourly), "not json");
    data.write("backups/" + formatBackupName(now + 2, backupReason::hourly), "null");
    data.write("backups/" + formatBackupName(now + 3, backupReason::hourly) + ".tmp", "{}");
    const std::vector<backupInfo> listed = backups.list();
    // The four planted files must not show, though three carry later times than the real copies: a
    // foreign name, text that is not JSON, JSON that is no object, and an unfinished ".tmp".
    ASSERT_EQ(listed.size(), kept.size());
    EXPECT_EQ(listed[0].name, kept.back());
    // Only steps set to true count, so "ember/collect" adds nothing.
    EXPECT_EQ(listed[0].counts.steps, 1);
    EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end(),
                               [](const backupInfo& a, const backupInfo& b) { return a.time > b.time; }));
    // A name of the wrong form gets the same not-found answer as a well-formed name without a
    // file.
    EXPECT_TRUE(backups.read("../progress.json").err.notFound());
    EXPECT_TRUE(backups.read(formatBackupName(now + 99, backupReason::list)).err.notFound());
    EXPECT_FALSE(backups.read(kept.back()).err);
}

TEST_F(backupsTest, aListOtherThanTheLastRunsIsComparedOnceAndRemembered) {
    data.write("progress.json", R"({"9": {"steps": {"ember/kill": true}}})");
    ASSERT_FALSE(store.load());
    // The first run that keeps a record cannot know what the last run used: it tells nothing.
    listWatch fresh(data.path(), store, items);
    fresh.atStart();
    EXPECT_FALSE(fresh.notice());
    // The record is written even when there is nothing to tell, so the next start has version 7 to
    // compare with.
    EXPECT_EQ(decodeListChanges(data.read("list-changes.json")).value.to, 7);
    EXPECT_FALSE(fs::exists(data.file("backups")));
    data.write("list-changes.json", R"({"to":1})");
    // The list of dataVersion 1 is the built-in one; the active list is version 7.
    listWatch first(data.path(), store, items);
    first.atStart();
    ASSERT_TRUE(first.notice());
    EXPECT_EQ(first.notice()->from, 1);
    EXPECT_EQ(first.notice()->to, 7);
    ASSERT_EQ(backups.list().size(), 1u);
    EXPECT_EQ(backups.list()[0].reason, backupReason::list);
    EXPECT_NE(log().find("item list 1 replaced by 7: "), std::string::npos) << log();
    // The next start with the same list shows the same notice, with no new copy.
    listWatch second(data.path(), store, items);
    // This object shares only the folder, the store and the list with the first one, so the notice
    // must outlive the object that made it.
    second.atStart();
    ASSERT_TRUE(second.notice());
    EXPECT_EQ(encodeListChanges(*second.notice()), encodeListChanges(*first.notice()));
    EXPECT_EQ(backups.list().size(), 1u);
}

} // namespace
} // namespace quillmere
