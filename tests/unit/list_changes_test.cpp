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
    EXPECT_FALSE((listChanges{.from = 7, .to = 8}.worthTelling()));
    EXPECT_FALSE((listChanges{.to = 8, .added = 3}.worthTelling()));
}

} // namespace
} // namespace quillmere
