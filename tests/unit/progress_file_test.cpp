#include "services/progress_file.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "base/format.hpp"
#include "item_lists.hpp"
#include "services/items.hpp"

namespace quillmere {
namespace {

// A map as "key=state[step+ step-] ...", so that a failure shows the entries.
std::string shown(const progressMap& map) {
    std::string out;
    for (const auto& [key, entry] : map) {
        out += key + "=" + entry.state + "[";
        for (const auto& [step, done] : entry.steps) out += step + (done ? "+ " : "- ");
        out += "]";
        if (!entry.note.empty()) out += " note:" + entry.note;
        if (entry.obtainedAt) out += " at:" + std::to_string(*entry.obtainedAt);
        out += " ";
    }
    return out;
}

TEST(readProgressFile, readsEntriesTheClassicWay) {
    const std::pair<std::string, progressMap> cases[] = {
        {"{}", {}},
        {" {\n} \n", {}},
        // Either letter case of the two names; other members are dropped.
        {R"({"9": {"STATE": "chasing", "remark": [1], "Steps": {"ember/kill": true}}})",
         {{"9", {"chasing", {{"ember/kill", true}}}}}},
        // Null leaves a field empty; an entry with nothing in it is kept.
        {R"({"9": null, "10": {"state": null, "steps": null}, "42": {}})", {{"10", {}}, {"42", {}}, {"9", {}}}},
        // A false step is kept as it is, and so is a state the list would refuse.
        {R"({"9": {"state": "Lost", "steps": {"ember/kill": false, "ember/collect": null}}})",
         {{"9", {"Lost", {{"ember/collect", false}, {"ember/kill", false}}}}}},
        // A repeated key: the later entry replaces the earlier one whole.
        {R"({"9": {"state": "a"}, "9": {"steps": {"x/y": true}}})", {{"9", {"", {{"x/y", true}}}}}},
        {R"({"a<b>": {"state": "\u003c"}})", {{"a<b>", {"<", {}}}}},
    };
    for (const auto& [bytes, want] : cases) {
        SCOPED_TRACE(bytes);
        const result<progressFile> file = readProgressFile(bytes);
        ASSERT_FALSE(file.err) << file.err.message();
        EXPECT_FALSE(file.value.heldNull);
        EXPECT_EQ(shown(file.value.map), shown(want));
        // A file the player hands in is read exactly as the saved one is.
        const result<progressMap> handedIn = readProgressBytes(bytes);
        ASSERT_FALSE(handedIn.err) << handedIn.err.message();
        EXPECT_EQ(shown(handedIn.value), shown(want));
    }
}

TEST(readProgressFile, nullIsReadButHoldsNoMap) {
    for (const char* bytes : {"null", " null\n"}) {
        SCOPED_TRACE(bytes);
        const result<progressFile> file = readProgressFile(bytes);
        ASSERT_FALSE(file.err) << file.err.message();
        EXPECT_TRUE(file.value.heldNull);
        EXPECT_TRUE(file.value.map.empty());
        const result<progressMap> handedIn = readProgressBytes(bytes);
        EXPECT_EQ(handedIn.err.message(), "it holds null");
        EXPECT_TRUE(handedIn.value.empty());
    }
}

TEST(readProgressFile, refusesAnythingElseWhole) {
    const char* const refused[] = {
        "",
        "   ",
        "[]",
        "\"chasing\"",
        "5",
        "{\"9\": {}",                                        // cut off
        "{\"9\": {}} x",                                     // something after the object
        "\xef\xbb\xbf{}",                                    // a byte-order mark
        "{\"9\": []}",                                       // an entry that is no object
        "{\"9\": {\"state\": 5}}",                           // a state that is no text
        "{\"9\": {\"steps\": []}}",                          // steps that are no object
        "{\"9\": {\"steps\": {\"ember/kill\": \"yes\"}}}",   // a step that is no boolean
        "{\"9\": {\"state\": \"chasing\"}, \"10\": [true]}", // a good entry before a bad one
    };
    for (const char* bytes : refused) {
        SCOPED_TRACE(quoteText(bytes));
        const result<progressFile> file = readProgressFile(bytes);
        EXPECT_TRUE(file.err);
        EXPECT_TRUE(file.value.map.empty()) << "nothing of a refused file is kept";
        EXPECT_TRUE(readProgressBytes(bytes).err);
    }
}

// Entries of every shape: state and steps, steps only, nothing, a state with the
// characters the JSON form escapes; "10" sorts before "9".
const progressMap shapes = {
    {"9", {"chasing", {{"ember/collect", true}, {"ember/kill", false}}}},
    {"10", {"", {{"ember/collect", true}}}},
    {"5", {}},
    {"6", {"a<b>&", {}}},
};

TEST(encodeProgress, theFileFormAndTheCompactForm) {
    std::string file, compact;
    encodeProgress(shapes, &file, compact);
    EXPECT_EQ(file, "{\n"
                    " \"10\": {\n"
                    "  \"steps\": {\n"
                    "   \"ember/collect\": true\n"
                    "  }\n"
                    " },\n"
                    " \"5\": {},\n"
                    " \"6\": {\n"
                    "  \"state\": \"a\\u003cb\\u003e\\u0026\"\n"
                    " },\n"
                    " \"9\": {\n"
                    "  \"state\": \"chasing\",\n"
                    "  \"steps\": {\n"
                    "   \"ember/collect\": true,\n"
                    "   \"ember/kill\": false\n"
                    "  }\n"
                    " }\n"
                    "}");
    EXPECT_EQ(compact, R"({"10":{"steps":{"ember/collect":true}},"5":{},"6":{"state":"a\u003cb\u003e\u0026"},)"
                       R"("9":{"state":"chasing","steps":{"ember/collect":true,"ember/kill":false}}})");
    // Both forms read back to the same map.
    for (const std::string& form : {file, compact}) {
        const result<progressMap> back = readProgressBytes(form);
        ASSERT_FALSE(back.err) << back.err.message();
        EXPECT_EQ(shown(back.value), shown(shapes));
    }

    std::string noFile = "untouched", emptyCompact;
    encodeProgress({}, &noFile, emptyCompact);
    EXPECT_EQ(noFile, "{}");
    EXPECT_EQ(emptyCompact, "{}");
    std::string onlyCompact;
    encodeProgress(shapes, nullptr, onlyCompact);
    EXPECT_EQ(onlyCompact, compact);
}

// The forms kept entry by entry equal the whole map encoded afresh after every change.
TEST(encodedProgress, eachChangeGivesTheFormsOfTheWholeMap) {
    encodedProgress kept;
    progressMap map = shapes;
    kept.assign(map);
    const itemProgress obtained{"obtained", {{"tide/gather", true}}};
    const std::vector<std::pair<std::string, const itemProgress*>> changes = {
        {"9", &obtained},       // replaced
        {"-3", &obtained},      // added
        {"10", nullptr},        // removed
        {"1234", nullptr},      // removing what is not there
        {"5", &obtained},       // an empty entry filled
        {"9", &shapes.at("5")}, // emptied
    };
    for (const auto& [key, entry] : changes) {
        SCOPED_TRACE(key);
        kept.set(key, entry);
        if (entry) map[key] = *entry;
        else map.erase(key);
        std::string wantFile, wantCompact;
        encodeProgress(map, &wantFile, wantCompact);
        // The output replaces what the string held.
        std::string file = "stale", compact = "stale";
        kept.file(file);
        kept.compact(compact);
        EXPECT_EQ(file, wantFile);
        EXPECT_EQ(compact, wantCompact);
    }
    // A new map replaces every entry kept before.
    kept.assign({{"42", obtained}});
    std::string compact;
    kept.compact(compact);
    EXPECT_EQ(compact, R"({"42":{"state":"obtained","steps":{"tide/gather":true}}})");
    kept.assign({});
    kept.compact(compact);
    EXPECT_EQ(compact, "{}");
}

TEST(countProgress, entriesStatesAndCheckedSteps) {
    const progressCounts c = countProgress({
        {"1", {"chasing", {{"a/b", true}, {"a/c", false}}, "n"}},
        {"2", {"obtained", {{"a/b", true}, {"x/y", true}}, "", 7}},
        {"3", {"Obtained", {}}}, // counted as an entry, in neither state
        {"4", {}},
        {"5", {"", {}, "only a note", 0}},
    });
    EXPECT_EQ(c.entries, 5);
    EXPECT_EQ(c.chasing, 1);
    EXPECT_EQ(c.obtained, 1);
    EXPECT_EQ(c.steps, 3);
    EXPECT_EQ(c.notes, 2);
    EXPECT_EQ(c.obtainedDates, 2);
}

// The entry's own members beside state and steps: each written only when set, in byte order
// of the names, and read back as written.
TEST(progressEntry, noteAndObtainedAtAreWrittenInOrderOnlyWhenSet) {
    struct row {
        const char* what;
        itemProgress entry;
        std::string file, compact; // of the map {"9": entry}
    };
    const row rows[] = {
        {"only a note",
         {"", {}, "drops on hard mode #farm"},
         "{\n \"9\": {\n  \"note\": \"drops on hard mode #farm\"\n }\n}",
         R"({"9":{"note":"drops on hard mode #farm"}})"},
        {"a date and a state",
         {"obtained", {}, "", 1767225600123},
         "{\n \"9\": {\n  \"obtainedAt\": 1767225600123,\n  \"state\": \"obtained\"\n }\n}",
         R"({"9":{"obtainedAt":1767225600123,"state":"obtained"}})"},
        {"every member",
         {"obtained", {{"a/b", true}}, "a \"<b>\" é\n", 0},
         "{\n \"9\": {\n  \"note\": \"a \\\"\\u003cb\\u003e\\\" é\\n\",\n  \"obtainedAt\": 0,\n"
         "  \"state\": \"obtained\",\n  \"steps\": {\n   \"a/b\": true\n  }\n }\n}",
         R"({"9":{"note":"a \"\u003cb\u003e\" é\n","obtainedAt":0,"state":"obtained","steps":{"a/b":true}}})"},
        {"a note and steps",
         {"", {{"a/b", true}}, "n"},
         "{\n \"9\": {\n  \"note\": \"n\",\n  \"steps\": {\n   \"a/b\": true\n  }\n }\n}",
         R"({"9":{"note":"n","steps":{"a/b":true}}})"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        const progressMap map = {{"9", r.entry}};
        std::string file, compact;
        encodeProgress(map, &file, compact);
        EXPECT_EQ(file, r.file);
        EXPECT_EQ(compact, r.compact);
        for (const std::string& form : {file, compact}) {
            const result<progressMap> back = readProgressBytes(form);
            ASSERT_FALSE(back.err) << back.err.message();
            EXPECT_EQ(shown(back.value), shown(map));
        }
    }
}

TEST(progressEntry, noteAndObtainedAtAreReadInAnyCaseAndRefusedOfTheWrongType) {
    const result<progressMap> read =
        readProgressBytes(R"({"9": {"NOTE": "n", "ObtainedAt": 12, "state": "obtained"}, "10": {"note": "",)"
                          R"( "obtainedAt": null}, "11": {"note": null, "obtainedat": -1}})");
    ASSERT_FALSE(read.err) << read.err.message();
    EXPECT_EQ(shown(read.value), "10=[] 11=[] at:-1 9=obtained[] note:n at:12 ");
    // An empty note and a null date read as absent, so they are not written back.
    std::string compact;
    encodeProgress(read.value, nullptr, compact);
    EXPECT_EQ(compact, R"({"10":{},"11":{"obtainedAt":-1},"9":{"note":"n","obtainedAt":12,"state":"obtained"}})");

    for (const char* bytes : {R"({"9": {"note": 5}})", R"({"9": {"note": ["n"]}})", R"({"9": {"obtainedAt": "12"}})",
                              R"({"9": {"obtainedAt": 1.5}})", R"({"9": {"obtainedAt": true}})",
                              R"({"9": {"obtainedAt": 18446744073709551615}})"}) {
        SCOPED_TRACE(bytes);
        EXPECT_TRUE(readProgressFile(bytes).err);
    }
}

TEST(matchProgress, whatTheListDoesNotHold) {
    // Items 9, 10 and -3 drop from "ember" (collect, kill), 42 from "tide" (gather).
    const std::shared_ptr<const dataset> list = smallList(7);
    const progressMap map = {
        {"9", {"chasing", {{"ember/collect", true}, {"tide/gather", true}, {"ember/nope", false}}}},
        {"-3", {"", {{"ember/kill", true}}}},
        {"42", {"obtained", {{"tide/gather", true}}}},
        {"77", {"obtained", {{"ember/kill", true}}}}, // no longer in the list
        {"042", {"chasing", {}}},                     // not the decimal form of 42
    };
    const progressMatch m = matchProgress(map, *list);
    // Counted as the phones count: 77 and 042 in neither state, 9's tide/gather in no step.
    EXPECT_EQ(m.counts.entries, 5);
    EXPECT_EQ(m.counts.chasing, 1);
    EXPECT_EQ(m.counts.obtained, 1);
    EXPECT_EQ(m.counts.steps, 3);
    EXPECT_EQ(m.counts.notInList, 2);
    EXPECT_EQ(m.counts.stepsNotInRoutes, 1);
    // Without a list, everything counts.
    const progressCounts all = countProgress(map);
    EXPECT_EQ(all.chasing, 2);
    EXPECT_EQ(all.obtained, 2);
    EXPECT_EQ(all.steps, 5);
    EXPECT_EQ(all.notInList, 0);
    EXPECT_EQ(m.unknownItems, (std::vector<std::string>{"042", "77"}));
    // Only a checked step outside the item's routes, with the item's name from the list.
    ASSERT_EQ(m.unknownSteps.size(), 1u);
    EXPECT_EQ(m.unknownSteps[0].id, "9");
    EXPECT_EQ(m.unknownSteps[0].name, "Item 9");
    EXPECT_EQ(m.unknownSteps[0].step, "tide/gather");

    const progressMatch none = matchProgress({}, *list);
    EXPECT_EQ(none.counts.entries, 0);
    EXPECT_TRUE(none.unknownItems.empty());
    EXPECT_TRUE(none.unknownSteps.empty());
}

// A difference as "id name? total now-state/steps/outside point-state/steps/outside same|other".
std::string shown(const progressDifference& d) {
    auto side = [](const progressSide& s) {
        return (s.state.empty() ? "-" : s.state) + "/" + std::to_string(s.steps) + "/" + std::to_string(s.stepsOutside);
    };
    return d.id + " " + (d.item ? d.item->name : "?") + " " + std::to_string(d.total) + " " + side(d.now) + " " +
           side(d.other) + " " + (d.sameSteps ? "same" : "other");
}

TEST(compareProgress, theItemsWhoseStateOrStepsDifferInListOrderThenTheUnlisted) {
    // The list's order is 9, 10, 42, -3; ember has two steps, tide one.
    const std::shared_ptr<const dataset> list = smallList(7);
    const progressMap now = {
        {"9", {"obtained", {{"ember/kill", true}, {"ember/collect", true}}}},
        {"10", {"chasing", {{"ember/kill", true}}}},
        {"42", {"chasing", {{"tide/gather", true}, {"ember/kill", true}}}},
        {"-3", {"", {{"ember/kill", false}}}},
        {"77", {"chasing", {}}},
        {"8", {"", {{"x/y", true}}}},
    };
    const progressMap point = {
        {"9", {"chasing", {{"ember/kill", true}}}},     // state and a step
        {"10", {"chasing", {{"ember/collect", true}}}}, // as many steps, other ones
        {"42", {"chasing", {{"tide/gather", true}}}},   // a step outside its routes
        {"5", {"obtained", {}}},                        // not in the list, only here
        {"77", {"chasing", {{"ember/kill", false}}}},   // a false step is no step: the same
    };
    std::vector<std::string> got;
    for (const progressDifference& d : compareProgress(now, point, *list)) got.push_back(shown(d));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "9 Item 9 2 obtained/2/0 chasing/1/0 other",
                       "10 Item 10 2 chasing/1/0 chasing/1/0 other",
                       "42 Item 42 1 chasing/1/1 chasing/1/0 other",
                       "5 ? 0 -/0/0 obtained/0/0 same",
                       "8 ? 0 -/1/0 -/0/0 other",
                   }));
    // -3's unchecked step and an absent entry are alike: nothing to tell.
    EXPECT_TRUE(compareProgress(now, now, *list).empty());
    EXPECT_TRUE(compareProgress({{"-3", {"", {{"ember/kill", false}}}}}, {}, *list).empty());
}

TEST(compareProgress, anItemWhoseNoteOrObtainedDateAloneDiffersIsNamed) {
    const std::shared_ptr<const dataset> list = smallList(7);
    const progressMap now = {
        {"9", {"obtained", {}, "farm it #hard", 1767400000000}},
        {"10", {"obtained", {}, "", 1767400000000}},
        {"42", {"chasing", {}, "same", std::nullopt}},
        {"77", {"", {}, "only here", std::nullopt}},
    };
    const progressMap point = {
        {"9", {"obtained", {}, "farm it", 1767400000000}}, // the note only
        {"10", {"obtained", {}, "", std::nullopt}},        // the date only: obtained before dates were kept
        {"42", {"chasing", {}, "same", std::nullopt}},     // nothing
    };
    std::vector<std::string> got;
    for (const progressDifference& d : compareProgress(now, point, *list))
        got.push_back(d.id + (d.sameNote ? " note" : " NOTE") + (d.sameObtainedAt ? " date" : " DATE") +
                      (d.sameSteps ? " same" : " other") + " " + d.now.state + "/" + d.other.state);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "9 NOTE date same obtained/obtained", "10 note DATE same obtained/obtained",
                       "77 NOTE date same /", // the list lacks it: an entry with only a note still counts
                   }));
    // A state change alone leaves both flags as they were.
    const std::vector<progressDifference> chased =
        compareProgress({{"42", {"obtained", {}, "same", std::nullopt}}}, {{"42", point.at("42")}}, *list);
    ASSERT_EQ(chased.size(), 1u);
    EXPECT_TRUE(chased[0].sameNote);
    EXPECT_TRUE(chased[0].sameObtainedAt);
}

} // namespace
} // namespace quillmere
