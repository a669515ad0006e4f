#include "services/list_changes.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "item_lists.hpp"
#include "services/items.hpp"
#include "services/progress_file.hpp"

namespace quillmere {
namespace {

TEST(compareLists, countsWhatTheNewListDidToTheProgress) {
    // 9 and 10 drop from ember (collect, kill), 42 from tide (gather), -3 from ember.
    std::shared_ptr<const dataset> old = smallList(7);
    std::string doc = R"({"schema":1,"dataVersion":8,"season":1,"sources":{)"
                      R"("ember":{"name":"Ember","steps":[{"id":"collect","text":"c"}]},)"
                      R"("tide":{"name":"Tide","steps":[{"id":"gather","text":"g"}]}},"items":[)" +
                      itemJson(9, "ember") + "," + itemJson(10, "ember") + "," + itemJson(11, "tide") + "," +
                      itemJson(12, "tide") + "]}";
    parsedItems next = parseItems(doc);
    ASSERT_FALSE(next.err) << next.err.message();
    const progressMap progress{
        {"9", {"", {{"ember/kill", true}, {"ember/collect", true}}}}, // kill is gone
        {"10", {"chasing", {{"ember/kill", false}}}},                 // an unchecked step is nothing lost
        {"42", {"obtained", {}}},                                     // gone with the list
        {"-3", {"", {}}},                                             // gone, but had no progress
        {"77", {"chasing", {}}},                                      // was never in either list
    };
    listChanges known = compareLists(old.get(), *next.value, progress);
    EXPECT_EQ(known.from, 7);
    EXPECT_EQ(known.to, 8);
    EXPECT_EQ(known.added, 2);
    EXPECT_EQ(known.gone, 1);
    EXPECT_EQ(known.steps, 1);
    EXPECT_TRUE(known.worthTelling());
    // Without the old list, everything the progress holds that the new list lacks counts.
    listChanges unknown = compareLists(nullptr, *next.value, progress);
    EXPECT_EQ(unknown.added, 0);
    EXPECT_EQ(unknown.gone, 2);
    EXPECT_EQ(unknown.steps, 1);
    EXPECT_EQ(decodeListChanges(encodeListChanges(known)).value.steps, 1);
    // Named: each gone item by the old list's name, each lost step by the new list's item
    // name and the old list's text; without the old list those are unknown and left out.
    EXPECT_EQ(encodeListChanges(known),
              R"({"added":2,"addedIds":[11,12],"from":7,"gone":1,"goneItems":[{"id":"42","name":"Item 42"}],)"
              R"("goneSteps":[{"id":"9","name":"Item 9","step":"ember/kill","text":"k"}],"steps":1,"to":8})");
    EXPECT_EQ(encodeListChanges(unknown),
              R"({"added":0,"from":0,"gone":2,"goneItems":[{"id":"42"},{"id":"77"}],)"
              R"("goneSteps":[{"id":"9","name":"Item 9","step":"ember/kill"}],"steps":1,"to":8})");
    EXPECT_FALSE((listChanges{.from = 7, .to = 8}.worthTelling()));
    EXPECT_FALSE((listChanges{.to = 8, .added = 3}.worthTelling()));
}

TEST(compareLists, anItemWithOnlyANoteHasProgress) {
    std::shared_ptr<const dataset> old = smallList(7);
    parsedItems next = parseItems(R"({"schema":1,"dataVersion":8,"season":1,"sources":{)"
                                  R"("ember":{"name":"Ember","steps":[{"id":"kill","text":"k"}]}},"items":[)" +
                                  itemJson(9, "ember") + "]}");
    ASSERT_FALSE(next.err) << next.err.message();
    // -3 and 42 leave the list: the one with a note is gone with progress, the empty one is not.
    const listChanges c = compareLists(old.get(), *next.value, {{"-3", {"", {}, "drops on hard mode"}}, {"42", {}}});
    EXPECT_EQ(c.gone, 1);
    ASSERT_EQ(c.goneItems.size(), 1u);
    EXPECT_EQ(c.goneItems[0].id, "-3");
}

TEST(listChanges, theRecordReadsBackWithItsNamesAndAnOldRecordWithout) {
    const listChanges c{.from = 7,
                        .to = 8,
                        .added = 1,
                        .gone = 1,
                        .steps = 2,
                        .addedIds = {-4},
                        .goneItems = {{"42", "Crown of \xC3\x89lan"}},
                        .goneSteps = {{"9", "Item 9", "ember/kill", "Kill <it>"}, {"9", "Item 9", "a/b", ""}}};
    const result<listChanges> back = decodeListChanges(encodeListChanges(c));
    ASSERT_FALSE(back.err) << back.err.message();
    EXPECT_EQ(encodeListChanges(back.value), encodeListChanges(c));
    EXPECT_EQ(back.value.addedIds, std::vector<int64_t>{-4});
    ASSERT_EQ(back.value.goneSteps.size(), 2u);
    EXPECT_EQ(back.value.goneSteps[0].text, "Kill <it>");
    EXPECT_EQ(back.value.goneSteps[1].step, "a/b");

    const result<listChanges> old = decodeListChanges(R"({"added":1,"from":7,"gone":0,"steps":3,"to":8})");
    ASSERT_FALSE(old.err) << old.err.message();
    EXPECT_EQ(old.value.steps, 3);
    EXPECT_TRUE(old.value.addedIds.empty() && old.value.goneItems.empty() && old.value.goneSteps.empty());
    EXPECT_EQ(encodeListChanges(old.value), R"({"added":1,"from":7,"gone":0,"steps":3,"to":8})");
    EXPECT_TRUE(decodeListChanges(R"({"to":8,"goneItems":[{"id":42}]})").err);
}

TEST(compareLists, namesAtMostAHundredOfEachAndCountsThemAll) {
    std::shared_ptr<const dataset> old = smallList(7);
    std::string doc = R"({"schema":1,"dataVersion":8,"season":1,"sources":{)"
                      R"("ember":{"name":"Ember","steps":[{"id":"collect","text":"c"}]}},"items":[)" +
                      itemJson(9, "ember");
    for (int id = 1000; id < 1150; ++id) doc += "," + itemJson(id, "ember");
    parsedItems next = parseItems(doc + "]}");
    ASSERT_FALSE(next.err) << next.err.message();
    progressMap progress;
    for (int id = 2000; id < 2120; ++id) progress[std::to_string(id)] = {"chasing", {}};
    const listChanges known = compareLists(old.get(), *next.value, progress);
    EXPECT_EQ(known.added, 150);
    ASSERT_EQ(known.addedIds.size(), 100u);
    EXPECT_EQ(known.addedIds.front(), 1000);
    EXPECT_EQ(known.addedIds.back(), 1099);
    // Never in the old list: not gone. Without it, all 120 are, and 100 are named.
    EXPECT_EQ(known.gone, 0);
    const listChanges unknown = compareLists(nullptr, *next.value, progress);
    EXPECT_EQ(unknown.gone, 120);
    EXPECT_EQ(unknown.goneItems.size(), 100u);
}

} // namespace
} // namespace quillmere
