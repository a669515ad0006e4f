/*
 * Exercises a progress store and its change decoder against real files in a temporary folder. The
 * store loads progress.json, applies one change at a time under rules taken from an item list,
 * writes the file back in a fixed indented form and publishes an immutable snapshot with a rev and
 * the compact JSON. The fixture sends the store's disk steps and its clock through members that a
 * test can alter while the store is alive, which is how failed, held and dated saves come about. A
 * derived fixture blocks the first flush so that further changes queue up in a known order and are
 * saved as one group. The last tests feed the decoder request bodies as text, without a store.
 */
#include "services/progress.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "item_lists.hpp"
#include "services/backups.hpp"
#include "services/data_folder.hpp"
#include "services/items.hpp"
#include "temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

// Wall clock in milliseconds since the Unix epoch, the unit in which the store's starting rev is
// compared below.
int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// The steps of a safe write that forward to `target` at the time of each call, so that a
// test can make a store's saves fail and then work again.
safeWriteSteps through(safeWriteSteps& target) {
    // The lambdas hold a reference, not a copy, so `target` has to outlive whatever keeps the
    // returned steps. Copying `target` itself would fix its functions at that moment, and a step
    // replaced later would go unnoticed.
    safeWriteSteps s;
    s.open = [&target](const std::string& p, int mode) { return target.open(p, mode); };
    s.write = [&target](files::handle h, std::string_view b) { return target.write(h, b); };
    s.sync = [&target](files::handle h) { return target.sync(h); };
    s.close = [&target](files::handle h) { return target.close(h); };
    s.rename = [&target](const std::string& a, const std::string& b) { return target.rename(a, b); };
    s.syncFolder = [&target](const std::string& p) { return target.syncFolder(p); };
    return s;
}

// Each test gets a store on its own data folder, the log in that folder, and the small
// list as its active one.
class progressStoreTest : public ::testing::Test {
protected:
    std::string log() const { return data.read("log.txt"); }

    // Success here says that the load ended without an error, not that the bytes were accepted,
    // since a damaged file is set aside and also loads without one. The ASSERT returns from this
    // helper alone; the calling test runs on after a failure.
    void load(std::string_view bytes) {
        data.write("progress.json", bytes);
        ASSERT_FALSE(store.load());
    }
    // Leaves the change's note at its default, so tests about notes build their change themselves
    // and call the store directly.
    result<std::shared_ptr<const progressSnapshot>> apply(int64_t id, std::optional<std::string> state,
                                                          std::string step, bool done) {
        return store.apply(change{id, std::move(state), std::move(step), done});
    }

    // The published snapshot's "rev" and "items".
    int64_t viewRev() const { return store.snapshot()->rev; }
    std::string viewItems() const { return store.snapshot()->items; }

    // Matches on the prefix, so any time stamp counts. The order is that of the directory
    // iteration, which is unspecified; callers check the count before they use the first name.
    std::vector<std::string> damagedFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(data.path())) {
            std::string name = e.path().filename().string();
            if (name.starts_with("progress.json.damaged-")) names.push_back(name);
        }
        return names;
    }

    // The order of the members matters. The log and the store take their folder from `data`, and
    // the store's steps and clock refer to `disk` and `clock`, so these are declared first to be
    // built before the store and destroyed after it.
    tempDir data;
    logInto logging{data.path()};
    safeWriteSteps disk; // what the store's saves do; a test replaces a step to make it fail
    itemList items{smallList(7)};
    // Atomic because the store may read it on whichever thread applies a change. The starting 1000
    // is the "obtainedAt":1000 that the change rules expect.
    std::atomic<int64_t> clock{1000}; // what the store reads as the time an item is obtained
    // The null is the place where the test of automatic copies passes its backup folder; the store
    // here runs without one.
    progressStore store{data.path(), items, through(disk), nullptr, [this] { return clock.load(); }};
};

TEST_F(progressStoreTest, withoutAFileProgressIsEmptyAndRevIsTheStartTime) {
    // Before the first load: nothing, at rev 0.
    EXPECT_EQ(viewItems(), "{}");
    EXPECT_EQ(viewRev(), 0);
    // The load is bracketed by two readings of the clock, so its rev must fall between them,
    // bounds included.
    int64_t before = nowMillis();
    ASSERT_FALSE(store.load());
    int64_t after = nowMillis();
    int64_t r = viewRev();
    EXPECT_GE(r, before);
    EXPECT_LE(r, after);
    EXPECT_EQ(viewItems(), "{}");
    // Loading does not create the file; it first appears with a save.
    EXPECT_FALSE(data.exists("progress.json"));
    EXPECT_EQ(log(), "");
}

TEST_F(progressStoreTest, fileIsWrittenInItsExactIndentedForm) {
    // Any letter case is read, unknown members are dropped, entries for ids the list
    // lacks and entries with nothing in them are kept, "10" sorts before "9".
    load(R"({"9": {"STATE": "chasing", "remark": "dropped"},
             "77": {"Steps": {"a<b>&c/x": true, "z/z": false}, "state": "obtained"},
             "5": {}, "6": {"state": "a<b>&"}})");
    // A change to one item rewrites the whole map, which is what brings the other entries into the
    // file's form. Item 10 had no entry, so the change also creates one. The state "a<b>&" of item
    // 6 survives although the list knows no such state, because entries read from the file are not
    // checked against the rules for changes.
    ASSERT_FALSE(apply(10, std::nullopt, "ember/collect", true).err);
    EXPECT_EQ(data.read("progress.json"), "{\n"
                                          " \"10\": {\n"
                                          "  \"steps\": {\n"
                                          "   \"ember/collect\": true\n"
                                          "  }\n"
                                          " },\n"
                                          " \"5\": {},\n"
                                          " \"6\": {\n"
                                          "  \"state\": \"a\\u003cb\\u003e\\u0026\"\n"
                                          " },\n"
                                          " \"77\": {\n"
                                          "  \"state\": \"obtained\",\n"
                                          "  \"steps\": {\n"
                                          "   \"a\\u003cb\\u003e\\u0026c/x\": true,\n"
                                          "   \"z/z\": false\n"
                                          "  }\n"
                                          " },\n"
                                          " \"9\": {\n"
                                          "  \"state\": \"chasing\"\n"
                                          " }\n"
                                          "}");
    EXPECT_EQ(viewItems(), R"({"10":{"steps":{"ember/collect":true}},"5":{},"6":{"state":"a\u003cb\u003e\u0026"},)"
                           R"("77":{"state":"obtained","steps":{"a\u003cb\u003e\u0026c/x":true,"z/z":false}},)"
                           R"("9":{"state":"chasing"}})");
}

TEST_F(progressStoreTest, anEmptyMapIsWrittenAsBraces) {
    load(R"({"9": {"state": "chasing"}})");
    // Clearing the state of an entry that has no steps leaves nothing in it, so the entry goes and
    // the map becomes empty. The file then holds two bytes, with no line break between the braces.
    ASSERT_FALSE(apply(9, "", "", false).err);
    EXPECT_EQ(data.read("progress.json"), "{}");
    EXPECT_EQ(viewItems(), "{}");
}

TEST_F(progressStoreTest, damagedFilesAreSetAsideAndProgressStartsEmpty) {
    // A null as the whole file counts as damage, unlike a null inside the object, which the next
    // test loads as an empty entry. The log shows it as <nil> instead of a parse error, so the
    // rows need their own pattern.
    const std::pair<std::string, std::string> cases[] = {
        // content, what the log shows between the parentheses (a regex)
        {"", "json: .+"},
        {"[]", "json: .+"},
        {"\"chasing\"", "json: .+"},
        {"{\"9\": {\"state\": \"chasing\"}} x", "json: .+"},
        {"\xef\xbb\xbf{}", "json: .+"},
        // A good entry before the bad one must not survive.
        {"{\"9\": {\"state\": \"chasing\"}, \"10\": {\"state\": 5}}", "json: .+"},
        {"{\"9\": {\"steps\": {\"ember/kill\": \"yes\"}}}", "json: .+"},
        {"{\"9\": []}", "json: .+"},
        {"null", "<nil>"},
        {" null ", "<nil>"},
    };
    for (const auto& [content, shown] : cases) {
        SCOPED_TRACE(content);
        // All rows share one folder. Without this a file set aside in an earlier round, under
        // another second's name, would break the count of one below.
        for (const auto& name : damagedFiles()) fs::remove(data.file(name));
        // The pattern below has to match the entire log, so each round starts without the lines of
        // the one before.
        fs::remove(data.file("log.txt"));
        data.write("progress.json", content);

        ASSERT_FALSE(store.load());
        EXPECT_EQ(viewItems(), "{}");
        EXPECT_FALSE(data.exists("progress.json"));
        auto names = damagedFiles();
        ASSERT_EQ(names.size(), 1u);
        // The stamp is date and time to the second, for example 20261221-200000 after the prefix.
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(progress\.json\.damaged-20\d{6}-\d{6})")));
        // Setting aside keeps the bytes exactly as they were, byte order mark and white space
        // included, so the user's data can still be recovered by hand.
        EXPECT_EQ(data.read(names[0]), content);
        // `shown` goes in as a pattern, not as literal text. Since regex_match covers the full log
        // and a dot does not match a line break, this also shows that a single line was written.
        std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  progress file could not be read \\(" + shown +
                        "\\), kept as " + data.file(names[0]) + "\n");
        EXPECT_TRUE(std::regex_match(log(), line)) << log();
    }
}

TEST_F(progressStoreTest, goodFilesLoadAsWritten) {
    // A null reads as if the value were absent: a null entry becomes {}, a null state or steps
    // vanishes, and a null step becomes false. When an id occurs twice the last entry replaces the
    // first outright, so the state "a" is gone instead of being merged with the later steps.
    const std::pair<std::string, std::string> cases[] = {
        // content, the view's items
        {"{}", "{}"},
        {" {\n} \n", "{}"},
        {R"({"9": null, "10": {"state": null, "steps": null}})", R"({"10":{},"9":{}})"},
        {R"({"9": {"steps": {"ember/kill": false, "ember/collect": null}}})",
         R"({"9":{"steps":{"ember/collect":false,"ember/kill":false}}})"},
        {R"({"9": {"state": "a"}, "9": {"steps": {"x/y": true}}})", R"({"9":{"steps":{"x/y":true}}})"},
    };
    for (const auto& [content, items] : cases) {
        SCOPED_TRACE(content);
        load(content);
        EXPECT_EQ(viewItems(), items);
        // Loading does not normalise the file. Even " {\n} \n" stays byte for byte until a change
        // is saved.
        EXPECT_EQ(data.read("progress.json"), content);
    }
    EXPECT_TRUE(damagedFiles().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(progressStoreTest, aFileThatCannotBeReadEndsTheLoad) {
    // A folder under the file's name exists but cannot be read as a file. That is kept apart from
    // a file with bad content: the load reports an error, sets nothing aside and does not start
    // with empty progress.
    fs::create_directory(data.file("progress.json"));
    error err = store.load();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("progress.json"), std::string::npos) << err.message();
    EXPECT_TRUE(fs::is_directory(data.file("progress.json")));
    EXPECT_TRUE(damagedFiles().empty());
}

TEST_F(progressStoreTest, aDamagedFileThatCannotBeSetAsideEndsTheLoadAfterLogging) {
    data.write("progress.json", "[]");
    // Folders under every name the next few seconds can give make the rename fail.
    auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
        std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        char stamp[32];
        // Has to build the very stamp the store puts into the name, in local time. Five
        // consecutive seconds are covered because the load may run a moment after `now` was read.
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        // The inner folder keeps the one above it from being empty, so a rename cannot replace it.
        fs::create_directories(data.file("progress.json.damaged-" + std::string(stamp) + "/full"));
    }
    error err = store.load();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("rename"), std::string::npos) << err.message();
    // When the damaged file cannot be moved it stays where it is, and the load fails rather than
    // carry on with empty progress that a later save would write over it.
    EXPECT_EQ(data.read("progress.json"), "[]");
    // The log line is there although the rename failed, so the reason for the damage is not lost
    // with the failed load.
    EXPECT_NE(log().find("progress file could not be read (json: "), std::string::npos) << log();
}

TEST_F(progressStoreTest, twoDamagedLoadsInOneSecondKeepTheSecondFile) {
    // Retried when a second boundary falls between the two loads.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const auto& name : damagedFiles()) fs::remove(data.file(name));
        // Neither "first" nor "second" is JSON, so both loads take the damaged path and differ
        // just in the bytes they leave behind.
        data.write("progress.json", "first");
        ASSERT_FALSE(store.load());
        data.write("progress.json", "second");
        ASSERT_FALSE(store.load());
        auto names = damagedFiles();
        // Two names mean that the loads fell into different seconds and did not compete for one
        // name, so the round tells nothing and is run again. One name means that the second rename
        // replaced the first file.
        if (names.size() == 2) continue;
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(data.read(names[0]), "second");
        return;
    }
    FAIL() << "never two loads within one second";
}

// Seed for the change rules: 9 chased with a step, 10 with a step only, 42 with a
// hand-edited false step, 77 no longer in the list. Written compactly with an unknown
// member, so that any save shows in the file's form.
constexpr std::string_view seed =
    R"({"9":{"state":"chasing","steps":{"ember/collect":true}},"10":{"steps":{"ember/collect":true}},)"
    R"("42":{"steps":{"tide/gather":false},"remark":"x"},"77":{"state":"obtained"}})";
// What the seed looks like once loaded: keys sorted as text, "remark" dropped, and the false step
// of 42 still false because no change has touched that item yet.
constexpr std::string_view seedItems =
    R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
    R"("77":{"state":"obtained"},"9":{"state":"chasing","steps":{"ember/collect":true}}})";

// `items` serves as both the expected result and the mark for a refusal, so a case that expects an
// empty map would have to spell out {}.
struct changeCase {
    const char* what;
    int64_t id;
    std::optional<std::string> state;
    std::string step;
    bool done;
    std::string items; // empty: refused with errNotInList
};

TEST_F(progressStoreTest, changeRules) {
    // The refusals come first, then the changes that save. An absent state means no change of
    // state, while an empty one clears it; likewise an empty step means none. Id 42 shows a side
    // effect: setting its state rewrites its steps as checked, so false becomes true, whereas
    // changes to other items leave that false alone.
    const changeCase cases[] = {
        {"state and step together", 9, "obtained", "ember/kill", true, ""},
        {"neither state nor step", 9, std::nullopt, "", true, ""},
        {"the body {} or null", 0, std::nullopt, "", false, ""},
        {"a capital Chasing", 9, "Chasing", "", false, ""},
        {"a state with a space", 9, "obtained ", "", false, ""},
        {"a step of another item", 9, std::nullopt, "tide/gather", true, ""},
        {"a step id the source lacks", 9, std::nullopt, "ember/nope", true, ""},
        {"an id the list no longer has", 77, "", "", false, ""},
        {"an unknown id", 1234, "chasing", "", false, ""},
        {"obtained replaces chasing, keeps the steps and dates it", 9, "obtained", "", false,
         R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"obtainedAt":1000,"state":"obtained","steps":{"ember/collect":true}}})"},
        {"clearing the state keeps the steps", 9, "", "", false,
         R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"steps":{"ember/collect":true}}})"},
        {"clearing a state that is not set", 10, "", "", false, std::string(seedItems)},
        {"unchecking a step that is not checked", 9, std::nullopt, "ember/kill", false, std::string(seedItems)},
        {"checking a step adds it", 10, std::nullopt, "ember/kill", true,
         R"({"10":{"steps":{"ember/collect":true,"ember/kill":true}},"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"state":"chasing","steps":{"ember/collect":true}}})"},
        {"unchecking the last step without a state removes the item", 10, std::nullopt, "ember/collect", false,
         R"({"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"state":"chasing","steps":{"ember/collect":true}}})"},
        {"unchecking the last step of a chased item keeps its state", 9, std::nullopt, "ember/collect", false,
         R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"state":"chasing"}})"},
        {"a hand-edited false step turns true on any change", 42, "chasing", "", false,
         R"({"10":{"steps":{"ember/collect":true}},"42":{"state":"chasing","steps":{"tide/gather":true}},)"
         R"("77":{"state":"obtained"},"9":{"state":"chasing","steps":{"ember/collect":true}}})"},
        {"a negative id keys as its decimal text", -3, std::nullopt, "ember/kill", true,
         R"({"-3":{"steps":{"ember/kill":true}},"10":{"steps":{"ember/collect":true}},)"
         R"("42":{"steps":{"tide/gather":false}},"77":{"state":"obtained"},)"
         R"("9":{"state":"chasing","steps":{"ember/collect":true}}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from a fresh load of the seed, so the order of the cases does not
        // matter.
        load(seed);
        const int64_t before = viewRev();
        auto r = apply(c.id, c.state, c.step, c.done);
        if (c.items.empty()) {
            EXPECT_TRUE(r.err.is(errNotInList)) << r.err.message();
            EXPECT_EQ(viewRev(), before);
            EXPECT_EQ(viewItems(), seedItems);
            // The file is still the compact seed, which shows that a refusal is decided before
            // anything is written.
            EXPECT_EQ(data.read("progress.json"), seed);
            continue;
        }
        ASSERT_FALSE(r.err) << r.err.message();
        // Changes that leave the map as it was, such as clearing a state that is not set, are
        // saved as well and also raise the rev by one.
        EXPECT_EQ(viewRev(), before + 1);
        EXPECT_EQ(viewItems(), c.items);
        // The answer is the snapshot that this save published.
        ASSERT_TRUE(r.value);
        // Compares the pointers, not the contents: the caller gets the very object that readers
        // now see.
        EXPECT_EQ(r.value, store.snapshot());
        // The file holds the same map, in the indented form.
        boost::json::value onDisk = boost::json::parse(data.read("progress.json"));
        EXPECT_EQ(onDisk, boost::json::parse(c.items));
        // The seed is compact and has no line break followed by a space and a quote, so finding
        // one shows that the file was rewritten.
        EXPECT_NE(data.read("progress.json").find("\n \""), std::string::npos);
    }
}

// A note and the obtained date through a run of changes from one file, the clock moving
// by one second before each change.
TEST_F(progressStoreTest, notesAndTheObtainedDate) {
    // Item 9 is obtained without a date, as in a file from before dates were kept; item 10 has
    // every member but steps.
    const std::string start = R"({"9":{"state":"obtained"},"10":{"note":"keep","obtainedAt":5,"state":"obtained"}})";
    struct step {
        int64_t id;
        std::optional<std::string> state;
        std::string step;
        std::optional<std::string> note;
        std::string entry; // the item's entry after it; empty: none
    };
    struct run {
        const char* what;
        std::vector<step> steps;
    };
    // The clock is at 2000 for a run's first change and at 3000 for its second. In the first run
    // the date is set at 2000 and the repeat at 3000 keeps it; in the second the item is chased at
    // 2000 and obtained at 3000, so its date is 3000. Item 9 shows that a repeated "obtained" does
    // not make up a date where there was none.
    const run runs[] = {
        {"obtained sets the date, and a repeated obtained, a step and a note keep it",
         {{42, "obtained", "", {}, R"({"obtainedAt":2000,"state":"obtained"})"},
          {42, "obtained", "", {}, R"({"obtainedAt":2000,"state":"obtained"})"},
          {42, {}, "tide/gather", {}, R"({"obtainedAt":2000,"state":"obtained","steps":{"tide/gather":true}})"},
          {42, {}, "", "n", R"({"note":"n","obtainedAt":2000,"state":"obtained","steps":{"tide/gather":true}})"}}},
        {"from chasing to obtained sets it, and back to chasing removes it",
         {{42, "chasing", "", {}, R"({"state":"chasing"})"},
          {42, "obtained", "", {}, R"({"obtainedAt":3000,"state":"obtained"})"},
          {42, "chasing", "", {}, R"({"state":"chasing"})"}}},
        {"clearing removes it with the state", {{10, "", "", {}, R"({"note":"keep"})"}}},
        {"an item obtained before keeps having no date", {{9, "obtained", "", {}, R"({"state":"obtained"})"}}},
        {"an entry with only a note is kept, and an empty note removes it",
         {{42, {}, "", "drops on hard mode #farm", R"({"note":"drops on hard mode #farm"})"}, {42, {}, "", "", ""}}},
        {"a note replaces the note and keeps the rest",
         {{10, {}, "", "other", R"({"note":"other","obtainedAt":5,"state":"obtained"})"}}},
    };
    for (const run& r : runs) {
        SCOPED_TRACE(r.what);
        clock = 1000;
        load(start);
        // The entries in key order, each run changing one of them.
        std::map<std::string, std::string> want = {{"10", R"({"note":"keep","obtainedAt":5,"state":"obtained"})"},
                                                   {"9", R"({"state":"obtained"})"}};
        for (const step& s : r.steps) {
            clock += 1000;
            // `done` is true throughout, which matters for the tide/gather step alone; the changes
            // of state and note work the same with it.
            auto saved = store.apply(change{s.id, s.state, s.step, true, s.note});
            ASSERT_FALSE(saved.err) << saved.err.message();
            if (s.entry.empty()) want.erase(std::to_string(s.id));
            else want[std::to_string(s.id)] = s.entry;
            std::string items;
            // std::map sorts its keys as text just like the store, 10 before 42 before 9, so plain
            // joining gives the expected bytes. Items 9 and 10 keep their entries in all runs, so
            // the opening brace is there each time.
            for (const auto& [key, entry] : want) items += (items.empty() ? "{\"" : ",\"") + key + "\":" + entry;
            items += "}";
            EXPECT_EQ(viewItems(), items);
            EXPECT_EQ(boost::json::parse(data.read("progress.json")), boost::json::parse(items));
        }
    }

    // A note is an item's like any change: refused for an id the list lacks.
    load(start);
    EXPECT_TRUE(store.apply(change{77, {}, "", false, "n"}).err.is(errNotInList));
    // The store itself refuses a note mixed with a state and a note of 501 characters, so these
    // rules also hold for a change that did not come through decodeChange.
    EXPECT_TRUE(store.apply(change{9, "chasing", "", false, "n"}).err.is(errNoteMixed));
    EXPECT_TRUE(store.apply(change{9, {}, "", false, std::string(501, 'n')}).err.is(errNoteTooLong));
    // None of the three refusals wrote anything; the file still has the bytes that were loaded.
    EXPECT_EQ(data.read("progress.json"), start);
}

TEST_F(progressStoreTest, errNotInListIsKnownByIdentityNotText) {
    EXPECT_EQ(errNotInList.message(), "that item or step is not in the list");
    // A new error with the same text is a different error. Callers tell a refusal from a failed
    // save with is(), so the wording can change without affecting them.
    EXPECT_FALSE(error::make("that item or step is not in the list").is(errNotInList));
}

TEST_F(progressStoreTest, aFailedSaveChangesNothingAndTheNextSaveWritesAll) {
    // The lambdas below refer to this one error, and is() then shows that the caller receives it
    // as it was, not a copy of its text.
    const error injected = error::make("disk full");
    struct failure {
        const char* step;
        std::function<void(safeWriteSteps&)> arm;
    };
    const failure failures[] = {
        {"open",
         [&](safeWriteSteps& s) {
             s.open = [&](const std::string&, int) -> result<files::handle> { return {.err = injected}; };
         }},
        {"write", [&](safeWriteSteps& s) { s.write = [&](files::handle, std::string_view) { return injected; }; }},
        {"sync", [&](safeWriteSteps& s) { s.sync = [&](files::handle) { return injected; }; }},
        {"close",
         [&](safeWriteSteps& s) {
             // Closes the handle for real before it reports the failure; otherwise each round
             // would leave an open file behind.
             s.close = [&](files::handle h) {
                 files::close(h);
                 return injected;
             };
         }},
        {"rename",
         [&](safeWriteSteps& s) { s.rename = [&](const std::string&, const std::string&) { return injected; }; }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.step);
        load(seed);
        const std::string items = viewItems();
        const int64_t before = viewRev();
        f.arm(disk);
        // An item with an entry (42, whose false step must survive) and one without.
        for (int64_t id : {42, 10}) {
            // Both changes would alter existing entries: 42 would get a state and its false step
            // turned true, and 10 would get ember/kill beside ember/collect. Traces of either in a
            // later save would show that the failed change had stayed in memory.
            auto r = apply(id, id == 42 ? std::optional<std::string>("obtained") : std::nullopt,
                           id == 42 ? "" : "ember/kill", true);
            EXPECT_TRUE(r.err.is(injected)) << r.err.message();
            EXPECT_FALSE(r.value);
            EXPECT_EQ(viewItems(), items);
            EXPECT_EQ(viewRev(), before);
            EXPECT_EQ(data.read("progress.json"), seed);
        }
        // The store picks up the working steps without being rebuilt, because its own steps look
        // into `disk` on each call.
        disk = safeWriteSteps{};
        ASSERT_FALSE(apply(-3, "chasing", "", false).err);
        // Two failed saves used up no rev: the first one that succeeds gets the next number.
        EXPECT_EQ(viewRev(), before + 1);
        // Compared with the seed there is only the new entry for -3. The false step of 42 and the
        // single step of 10 are as loaded, so nothing of the failed changes was carried along.
        EXPECT_EQ(boost::json::parse(data.read("progress.json")),
                  boost::json::parse(R"({"-3":{"state":"chasing"},"10":{"steps":{"ember/collect":true}},)"
                                     R"("42":{"steps":{"tide/gather":false}},"77":{"state":"obtained"},)"
                                     R"("9":{"state":"chasing","steps":{"ember/collect":true}}})"));
    }
}

TEST_F(progressStoreTest, aReaderNeverWaitsForASaveInProgress) {
    load(seed);
    const int64_t before = viewRev();
    std::promise<void> inSync, release;
    std::shared_future<void> released = release.get_future().share();
    // Reports that the flush has begun, then blocks it until the test lets go. A promise can be
    // set once, so this test can afford just one save.
    disk.sync = [&](files::handle h) {
        inSync.set_value();
        released.wait();
        return files::sync(h);
    };
    std::thread saver([&] { EXPECT_FALSE(apply(9, "obtained", "", false).err); });
    inSync.get_future().wait();

    // The save holds the store's lock across its flush; the snapshot must not need it.
    std::promise<std::shared_ptr<const progressSnapshot>> seen;
    auto seenFuture = seen.get_future();
    std::thread reader([&] { seen.set_value(store.snapshot()); });
    // The wait has a limit so that a reader blocked by the save shows up as a failed test and not
    // as a hang.
    const bool answered = seenFuture.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    // The flush is released and both threads are joined before the ASSERT below. Leaving the test
    // with a joinable thread would end the whole process.
    release.set_value();
    saver.join();
    reader.join();
    ASSERT_TRUE(answered) << "the snapshot waited for the save";
    auto during = seenFuture.get();
    // The reader sees the state from before the save: a change becomes visible after it has been
    // written, not while it is on its way to disk.
    EXPECT_EQ(during->rev, before);
    EXPECT_EQ(during->items, seedItems);
    EXPECT_EQ(viewRev(), before + 1);
}

TEST_F(progressStoreTest, concurrentChangesAnswerWithTheStateTheyJustSaved) {
    load("{}");
    const int64_t before = viewRev();
    // One item per thread, so the state of an item in an answer can come from its own thread's
    // changes and no other's.
    const int64_t ids[] = {9, 10, 42, -3};
    constexpr int rounds = 15;
    struct answer {
        int64_t rev;
        std::string state; // the state of the thread's own item in the answer
        std::string want;  // the state that this change set
    };
    // Sized before the threads start. Each thread appends to its own inner vector and the outer
    // one never moves, so no lock is needed.
    std::vector<std::vector<answer>> answers(std::size(ids));
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::size(ids); ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < rounds; ++n) {
                // Alternates chasing, obtained, chasing and so on, so an answer taken from the
                // thread's previous or next save would show the wrong state.
                const std::string want = n % 2 ? "obtained" : "chasing";
                auto r = apply(ids[t], want, "", false);
                if (r.err) {
                    ADD_FAILURE() << r.err.message();
                    return;
                }
                boost::json::value items = boost::json::parse(r.value->items);
                const std::string key = std::to_string(ids[t]);
                answers[t].push_back({r.value->rev, std::string(items.at(key).at("state").as_string()), want});
            }
        });
    for (auto& th : threads) th.join();

    std::vector<int64_t> revs;
    for (const auto& own : answers) {
        // A thread that stopped at an error comes up short here.
        ASSERT_EQ(own.size(), size_t(rounds));
        for (size_t n = 0; n < own.size(); ++n) {
            EXPECT_EQ(own[n].state, own[n].want) << "rev " << own[n].rev;
            if (n > 0) {
                EXPECT_GT(own[n].rev, own[n - 1].rev);
            }
            revs.push_back(own[n].rev);
        }
    }
    std::sort(revs.begin(), revs.end());
    // Four threads of 15 changes give 60 revs. Sorted, they have to run from before + 1 to before
    // + 60 without a gap or a repeat, even where several changes went to disk in one save.
    for (size_t i = 0; i < revs.size(); ++i) ASSERT_EQ(revs[i], before + 1 + int64_t(i)) << "one rev per save";
    EXPECT_EQ(viewRev(), before + int64_t(revs.size()));
    EXPECT_EQ(boost::json::parse(viewItems()), boost::json::parse(data.read("progress.json")));
}

// Changes posted while a save is being flushed: the first save's flush is held until the
// test has queued the others one by one, so their order is known.
class progressGroupTest : public progressStoreTest {
protected:
    using answer = result<std::shared_ptr<const progressSnapshot>>;

    // The first flush waits for release(); `flushes` counts every flush, and from the
    // second on `later` decides what a flush does.
    void SetUp() override {
        progressStoreTest::SetUp();
        disk.sync = [this](files::handle h) {
            // The count is raised before the wait, so the first flush alone is held. Reading
            // `flushes` again afterwards relies on no second flush starting while the first is
            // still in progress.
            if (++flushes == 1) {
                inFirstFlush.set_value();
                released.wait();
            }
            return flushes == 1 ? files::sync(h) : later(h);
        };
    }
    // Also runs after a test has stopped at an ASSERT. The flush has to be released before the
    // joins, or the thread held in it would never end.
    void TearDown() override {
        release();
        for (auto& t : threads) t.join();
    }
    void release() {
        // Setting a promise twice throws, and a test, finish() and TearDown() may each call this,
        // so the first call alone sets it.
        if (!releasedOnce.exchange(true)) releaser.set_value();
    }

    // Posts c from a thread of its own; the answer lands in `out`.
    void post(change c, answer& out) {
        // `out` is written by the new thread, so it has to live until that thread is joined and
        // may be read only after that. `target` is read when the thread runs and therefore has to
        // be set before posting.
        threads.emplace_back([this, c = std::move(c), &out] { out = target->apply(c); });
    }
    // The first change, held in its flush once this returns.
    void startFirst(change c, answer& out) {
        post(std::move(c), out);
        // A promise gives out its future once, so this can be called once per test.
        inFirstFlush.get_future().wait();
    }
    // Each change joins the queue before the next is posted.
    void queue(const std::vector<change>& changes, std::vector<answer>& out) {
        // Resized before the first post because the threads keep references to the elements; a
        // vector that grew later would move them.
        out.resize(changes.size());
        for (size_t i = 0; i < changes.size(); ++i) {
            const size_t had = target->waiting();
            post(changes[i], out[i]);
            // Waits up to 400 times 5 ms, about two seconds, for the count of waiting changes to
            // move. Without this the threads could reach the store in any order and the expected
            // revs would not hold.
            for (int n = 0; n < 400 && target->waiting() == had; ++n)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ASSERT_EQ(target->waiting(), had + 1) << "change " << i << " never queued";
        }
    }
    // The seeded file loaded, `c` held in its flush and `waiting` queued behind it; the
    // rev before them all.
    int64_t holdFirstAndQueue(change c, const std::vector<change>& waiting, answer& first, std::vector<answer>& group) {
        // Uses `store` directly, not `target`, so a test with a store of its own has to go through
        // these steps by hand. Loading does no flush, which leaves the first one to `c`.
        load(seed);
        const int64_t before = viewRev();
        startFirst(std::move(c), first);
        queue(waiting, group);
        return before;
    }
    void finish() {
        release();
        for (auto& t : threads) t.join();
        // Emptied so that TearDown() does not join the same threads again.
        threads.clear();
    }

    std::atomic<int> flushes{0};
    std::function<error(files::handle)> later = files::sync;
    std::promise<void> inFirstFlush, releaser;
    // Declared after `releaser`, from which it is made. It is shared so that waiting on it does
    // not use it up.
    std::shared_future<void> released = releaser.get_future().share();
    std::atomic<bool> releasedOnce{false};
    std::vector<std::thread> threads;
    progressStore* target = &store; // the store that post() sends to
};

change stateOf(int64_t id, std::string s) { return change{id, std::move(s), "", false}; }
change stepOf(int64_t id, std::string step, bool done) { return change{id, std::nullopt, std::move(step), done}; }

// The queued changes: one item changed twice, an entry made, one removed, and a change
// that leaves the map as it was.
const std::vector<change> queued = {
    stepOf(10, "ember/kill", true), stateOf(42, "chasing"),         stepOf(10, "ember/collect", false),
    stateOf(-3, "obtained"),        stepOf(9, "ember/kill", false), stepOf(10, "ember/kill", false),
};

// Traced for item 10: it gains ember/kill, loses ember/collect and then loses ember/kill, so its
// entry disappears with the last change although the item had one throughout the earlier ones. The
// unchecking for 9 removes a step that was not set, yet it still gets a rev of its own.
TEST_F(progressGroupTest, waitingChangesAreSavedInOneFlushEachAnsweredWithItsOwnRevInOrder) {
    // The same changes saved one at a time give each answer's items and the final file.
    tempDir other;
    // Has its own folder and the default disk steps, so the held flush does not affect it. It
    // reads the same clock, which keeps the obtained dates equal.
    progressStore oneByOne{other.path(), items, {}, nullptr, [this] { return clock.load(); }};
    other.write("progress.json", seed);
    ASSERT_FALSE(oneByOne.load());
    std::vector<std::string> alone;
    // Applied here too, so that both stores stand at the same map before the queued changes. Its
    // items are not recorded, which lets alone[i] line up with queued[i].
    ASSERT_FALSE(oneByOne.apply(stateOf(9, "obtained")).err);
    for (const change& c : queued) {
        answer r = oneByOne.apply(c);
        ASSERT_FALSE(r.err) << r.err.message();
        alone.push_back(r.value->items);
    }

    answer first;
    std::vector<answer> group;
    const int64_t before = holdFirstAndQueue(stateOf(9, "obtained"), queued, first, group);
    // A change the list refuses is answered at once, and joins no save.
    {
        std::promise<answer> refused;
        auto seen = refused.get_future();
        std::thread t([&] { refused.set_value(store.apply(stateOf(1234, "chasing"))); });
        const bool quick = seen.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
        // Released before the join and the ASSERT, so that a refused change that did end up
        // waiting for the save fails the test and does not hang it.
        release();
        t.join();
        ASSERT_TRUE(quick) << "a refused change waited for the save";
        EXPECT_TRUE(seen.get().err.is(errNotInList));
    }
    finish();

    ASSERT_FALSE(first.err) << first.err.message();
    EXPECT_EQ(first.value->rev, before + 1);
    for (size_t i = 0; i < group.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_FALSE(group[i].err) << group[i].err.message();
        // The first change took before + 1, so the six queued ones get before + 2 to before + 7 in
        // the order they were queued, and each answer shows the items as they were right after its
        // own change.
        EXPECT_EQ(group[i].value->rev, before + 2 + int64_t(i));
        EXPECT_EQ(group[i].value->items, alone[i]);
    }
    // Seven changes, two flushes: one for the first and one for the six that were waiting.
    EXPECT_EQ(flushes.load(), 2) << "the waiting changes were not saved together";
    // The published snapshot is the last answer of the group; the earlier ones were handed to
    // their callers but are already superseded.
    EXPECT_EQ(store.snapshot(), group.back().value);
    EXPECT_EQ(data.read("progress.json"), oneByOne.fileBytes());
    EXPECT_EQ(store.fileBytes(), oneByOne.fileBytes());
    // Both stores join kept entries; the whole map encoded afresh must give the same bytes.
    std::string wantFile, wantItems;
    encodeProgress(store.entries(), &wantFile, wantItems);
    EXPECT_EQ(data.read("progress.json"), wantFile);
    EXPECT_EQ(store.snapshot()->items, wantItems);
}

// The parameter chooses how the group's flush fails: false returns an error, true throws.
class progressGroupFailure : public progressGroupTest, public ::testing::WithParamInterface<bool> {};

TEST_P(progressGroupFailure, answersEveryChangeWithItsErrorAndChangesNothing) {
    // The group's flush fails: by its error, or by an exception (memory short) that must
    // neither leave a change unanswered nor keep the next save waiting.
    const error injected = error::make("disk full");
    const bool throwing = GetParam();
    later = [&](files::handle h) -> error {
        if (!throwing) return injected;
        // Closed here because the exception is thrown from inside the step, and the test should
        // leave no open handle of its own behind.
        files::close(h);
        throw std::runtime_error("out of memory");
    };
    answer first;
    std::vector<answer> group;
    const int64_t before = holdFirstAndQueue(stateOf(9, "obtained"), queued, first, group);
    finish();

    ASSERT_FALSE(first.err) << first.err.message();
    const std::string afterFirst = data.read("progress.json");
    const progressMap mapAfterFirst = store.entries();
    for (size_t i = 0; i < group.size(); ++i) {
        SCOPED_TRACE(i);
        if (throwing) {
            // The exception does not escape on the posting thread, where it would end the process;
            // its text arrives as the error of every waiting change.
            EXPECT_EQ(group[i].err.message(), "out of memory");
        } else {
            EXPECT_TRUE(group[i].err.is(injected)) << group[i].err.message();
        }
        EXPECT_FALSE(group[i].value);
    }
    // The failed group is not tried again: one flush for the first change and one for the group.
    EXPECT_EQ(flushes.load(), 2);
    EXPECT_EQ(store.snapshot(), first.value);
    EXPECT_EQ(viewRev(), before + 1);
    EXPECT_EQ(store.fileBytes(), afterFirst);
    EXPECT_EQ(boost::json::parse(afterFirst), boost::json::parse(first.value->items));

    // Memory is as it was: the next save writes the first change and its own only.
    later = files::sync;
    answer next = store.apply(stateOf(-3, "chasing"));
    ASSERT_FALSE(next.err) << next.err.message();
    // The revs meant for the failed group were not used up, so the next save continues right after
    // the first change.
    EXPECT_EQ(next.value->rev, before + 2);
    boost::json::value want = boost::json::parse(first.value->items);
    want.as_object()["-3"] = boost::json::parse(R"({"state":"chasing"})");
    EXPECT_EQ(boost::json::parse(data.read("progress.json")), want);
    EXPECT_EQ(boost::json::parse(next.value->items), want);
    // One entry more than before the group, namely -3. Item 10 still has its entry, which the
    // group would have removed.
    EXPECT_EQ(store.entries().size(), mapAfterFirst.size() + 1);
}
INSTANTIATE_TEST_SUITE_P(byErrorOrException, progressGroupFailure, ::testing::Bool());

TEST_F(progressGroupTest, theAutomaticCopyHoldsTheFileAsItWasBeforeTheGroup) {
    constexpr int64_t hour = 3600000, evening = 1797883200000; // 2026-12-21 20:00 UTC
    // The group's flush is the second: its copy is due, the first save's is not.
    backupFolder backups{data.path(), {.everyMillis = hour, .clock = [this] {
                                           return flushes.load() >= 2 ? evening + hour : evening;
                                       }}};
    backups.afterSave("{}"); // the interval starts at the first copy
    progressStore withCopies{data.path(), items, through(disk), &backups};
    data.write("progress.json", seed);
    ASSERT_FALSE(withCopies.load());
    // Set before anything is posted, because the threads send their change to whatever `target`
    // points to.
    target = &withCopies;
    answer first;
    std::vector<answer> group;
    // The steps of holdFirstAndQueue() written out, since that one loads and reads the fixture's
    // own store.
    startFirst(stateOf(9, "obtained"), first);
    queue(queued, group);
    finish();
    ASSERT_FALSE(first.err);
    std::vector<backupInfo> copies;
    // The copy may appear after the changes have been answered, so the list is polled for up to
    // 200 times 10 ms, about two seconds.
    for (int n = 0; n < 200 && (copies = backups.list()).size() < 2; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_EQ(copies.size(), 2u);
    // The newest copy comes first in the list; the other one is the {} from the start.
    EXPECT_EQ(copies[0].time, evening + hour);
    auto bytes = backups.read(copies[0].name);
    ASSERT_FALSE(bytes.err);
    // The copy holds the first change but none of the queued ones, so what can be restored is the
    // state just before the group was written.
    EXPECT_EQ(boost::json::parse(bytes.value), boost::json::parse(first.value->items));
}

TEST(decodeChange, readsTheFirstValueTheClassicWay) {
    struct row {
        std::string body;
        int64_t id;
        std::optional<std::string> state;
        std::string step;
        bool done;
    };
    // Names match in any letter case, unknown members are skipped, null counts as absent, and text
    // after the first value is ignored. An empty state stays distinct from an absent one, as it
    // means clearing. {} and null decode without an error to id 0 with nothing to change; it is
    // the store that refuses them.
    const row rows[] = {
        {R"({"id":9,"state":"chasing"})", 9, "chasing", "", false},
        {R"({"id":9,"state":""})", 9, "", "", false},
        {R"({"id":9,"state":null})", 9, std::nullopt, "", false},
        {R"({"id":-3,"step":"ember/kill","done":true})", -3, std::nullopt, "ember/kill", true},
        {R"({"ID":9,"State":"obtained","STEP":"a/b","Done":true,"remark":[1]})", 9, "obtained", "a/b", true},
        {R"({})", 0, std::nullopt, "", false},
        {R"(null)", 0, std::nullopt, "", false},
        {R"({"id":9,"done":null,"step":null})", 9, std::nullopt, "", false},
        {R"({"id":9,"state":"chasing"} and then some text)", 9, "chasing", "", false},
        {R"({"id":9}{"id":10})", 9, std::nullopt, "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        result<change> decoded = decodeChange(r.body);
        ASSERT_FALSE(decoded.err) << decoded.err.message();
        const change& c = decoded.value;
        EXPECT_EQ(c.id, r.id);
        EXPECT_EQ(c.state, r.state);
        EXPECT_EQ(c.step, r.step);
        EXPECT_EQ(c.done, r.done);
    }

    // Covers missing or cut off text, wrong types and a top level that is not an object. An id has
    // to be written as a plain integer: 1e2 is refused although its value is whole, and
    // 9223372036854775808 is one more than int64_t can hold.
    const std::string refused[] = {
        "",
        "   ",
        R"({"id":9,"state":"chas)",
        R"({"id":"9"})",
        R"({"id":9.5})",
        R"({"id":1e2})",
        R"({"id":9223372036854775808})",
        R"({"done":"true"})",
        R"({"state":5})",
        R"({"step":["a/b"]})",
        R"([{"id":9}])",
        R"(9)",
    };
    for (const auto& body : refused) EXPECT_TRUE(decodeChange(body).err) << body;
}

// A JSON text of `n` times `piece`, as the page's JSON.stringify writes a note.
std::string noteBody(std::string_view piece, size_t n) {
    // The id has 20 characters, as many as the longest int64_t. `piece` goes in unchanged, so it
    // has to be valid inside a JSON string already, with its escapes written out.
    std::string body = R"({"id":-9223372036854775807,"note":")";
    for (size_t i = 0; i < n; ++i) body += piece;
    return body + "\"}";
}

TEST(decodeChange, aNoteOnItsOwnOfAtMost500Characters) {
    struct row {
        std::string body;
        std::optional<std::string> note; // absent: refused
        // Null means that any error will do, as for a note of the wrong type.
        const error* refusal = nullptr;
    };
    const std::string emoji = "\xf0\x9f\x90\x89"; // U+1F409, 4 bytes of UTF-8
    std::string emojis, controls;
    for (int i = 0; i < 500; ++i) emojis += emoji, controls += '\x01';
    // The limit counts code points of the decoded note, not bytes: 500 emoji pass as 2000 bytes of
    // UTF-8 and also as surrogate pairs of 12 bytes each, while 501 plain letters are refused. A
    // note beside a state or step is refused even when both are empty strings; a stray "done" does
    // no harm.
    const row rows[] = {
        {R"({"id":9,"note":"drops on hard mode #farm"})", "drops on hard mode #farm"},
        {R"({"ID":9,"Note":""})", ""},
        {R"({"id":9,"note":"<b>x</b>","done":true})", "<b>x</b>"},
        // 500 code points of the longest forms: 4 bytes of UTF-8, and 6 bytes of an escape.
        {noteBody(emoji, 500), emojis},
        {noteBody("\\u0001", 500), controls},
        {noteBody("\\ud83d\\udc09", 500), emojis},
        {noteBody(emoji, 501), {}, &errNoteTooLong},
        {noteBody("\\u0001", 501), {}, &errNoteTooLong},
        {noteBody("a", 501), {}, &errNoteTooLong},
        {R"({"id":9,"note":"n","state":"chasing"})", {}, &errNoteMixed},
        {R"({"id":9,"note":"","state":""})", {}, &errNoteMixed},
        {R"({"id":9,"step":"ember/kill","note":"n"})", {}, &errNoteMixed},
        {R"({"id":9,"note":5})", {}},
        {R"({"id":9,"note":["n"]})", {}},
    };
    for (const row& r : rows) {
        // Cut short because some bodies run to thousands of bytes.
        SCOPED_TRACE(r.body.substr(0, 60));
        result<change> decoded = decodeChange(r.body);
        if (!r.note) {
            EXPECT_TRUE(decoded.err);
            if (r.refusal) EXPECT_TRUE(decoded.err.is(*r.refusal)) << decoded.err.message();
            continue;
        }
        ASSERT_FALSE(decoded.err) << decoded.err.message();
        // The bodies made by noteBody() are known by their negative id; the rows written by hand
        // all use 9.
        EXPECT_EQ(decoded.value.id, r.body.starts_with(R"({"id":-)") ? -9223372036854775807 : 9);
        EXPECT_EQ(decoded.value.note, r.note);
        EXPECT_FALSE(decoded.value.state);
    }
    // The longest a page sends (500 escapes of 6 bytes, the longest id) fits a change's
    // body limit, which the server cuts at 4096 bytes.
    EXPECT_LE(noteBody("\\u0001", 500).size(), 4096u);
    EXPECT_EQ(errNoteTooLong.message(), "A note can be at most 500 characters.");
    // Without a note, the change has none.
    EXPECT_FALSE(decodeChange(R"({"id":9,"note":null,"state":"chasing"})").value.note);
}

} // namespace
} // namespace quillmere
