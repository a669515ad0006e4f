/*
 * Checks how past seasons are named, limited in number, stored and asked about. The first three
 * tests call functions on plain values. The fixture tests use real files in a temporary folder:
 * two characters with progress, an archive over their roster, and a rename step that fails on
 * demand. There, replacing the list by one of another season writes an archive and raises a
 * question, which an answer settles for both characters or, when a write fails, for neither. An
 * error converts to true, so EXPECT_FALSE around a call means that it succeeded.
 */
#include "services/seasons.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "item_lists.hpp"
#include "services/items.hpp"
#include "services/progress.hpp"
#include "temp_dir.hpp"

namespace quillmere {
namespace {

// Only whole ids collide: "160" does not block season 16, nor does "16-2" while "16" itself is
// free. Counts start at 2 and gaps are filled, so "16" and "16-3" give "16-2", not "16-4". In
// "-4-2" the first dash is the sign.
TEST(seasonArchiveId, theSeasonThenTheFirstFreeCount) {
    struct row {
        int64_t season;
        std::set<std::string> taken;
        const char* want;
    };
    const std::vector<row> rows = {
        {16, {}, "16"},
        {16, {"16"}, "16-2"},
        {16, {"16", "16-2"}, "16-3"},
        {16, {"16", "16-3"}, "16-2"},
        {16, {"15", "16-2", "160"}, "16"},
        {-4, {"-4"}, "-4-2"},
    };
    for (const row& r : rows) EXPECT_EQ(seasonArchiveId(r.season, r.taken), r.want) << r.season;
}

TEST(seasonsToRemove, theOldestBeyondTheBoundByEndThenId) {
    std::vector<pastSeason> all;
    // The end falls as the number grows, from 22000 for "1" to 1000 for "22", so that choosing by
    // season number would remove the wrong ones.
    for (int i = 1; i <= 22; ++i) all.push_back({.id = std::to_string(i), .season = i, .endedAt = 1000 * (23 - i)});
    // "22" and "21" ended first; with an equal end, the smaller id is the older.
    all.push_back({.id = "0", .season = 0, .endedAt = 1000});
    // 23 seasons against a bound of 20 leave three to remove. They come newest first: "21" ended
    // at 2000, then "22" and "0", both at 1000.
    EXPECT_EQ(seasonsToRemove(all, 20), (std::vector<std::string>{"21", "22", "0"}));
    // Exactly at the bound, nothing is removed.
    all.resize(20);
    EXPECT_EQ(seasonsToRemove(all, 20), std::vector<std::string>{});
}

TEST(pastSeasonFile, readsWhatItWritesAndNoIdThatCouldBeAPath) {
    const pastSeason s{.id = "16-2",
                       .season = 16,
                       .seasonName = "Drowned <Lantern>",
                       .endedAt = 5,
                       .characters = {{"1", ""}, {"3", "Bryn"}}};
    result<pastSeason> back = decodePastSeason(encodePastSeason(s));
    ASSERT_FALSE(back.err) << back.err.message();
    EXPECT_EQ(back.value.id, "16-2");
    EXPECT_EQ(back.value.seasonName, "Drowned <Lantern>");
    ASSERT_EQ(back.value.characters.size(), 2u);
    EXPECT_EQ(back.value.characters[1].name, "Bryn");

    // Puts the ids into the JSON text unescaped, so they must hold no quote or backslash.
    auto with = [](std::string_view id, std::string_view character) {
        return R"({"id":")" + std::string(id) + R"(","season":1,"endedAt":1,"seasonName":"","characters":[{"id":")" +
               std::string(character) + R"(","name":""}]})";
    };
    struct row {
        std::string id, character;
        bool read;
    };
    // An archive id may have a minus sign and one count, so "-3" and "16-2" are read but "16-2-3"
    // and "16-" are not. A character id has no count: "2-1" is refused.
    const std::vector<row> rows = {
        {"16", "1", true},    {"-3", "2", true},      {"16-2", "20", true}, {"../16", "1", false},
        {"16/x", "1", false}, {"16-2-3", "1", false}, {"", "1", false},     {"16-", "1", false},
        {"a", "1", false},    {"16", "../1", false},  {"16", "2-1", false}, {"16", "", false},
    };
    for (const row& r : rows)
        EXPECT_EQ(!decodePastSeason(with(r.id, r.character)).err, r.read) << r.id << " " << r.character;
}

// A list of the same items as smallList in another season.
std::shared_ptr<const dataset> listOfSeason(int64_t season, int64_t dataVersion) {
    std::string doc = smallList(dataVersion)->raw;
    // 10 is the length of the text searched for. The list must contain it: otherwise find returns
    // npos and replace throws.
    doc.replace(doc.find(R"("season":1)"), 10, R"("season":)" + std::to_string(season));
    parsedItems parsed = parseItems(doc);
    EXPECT_FALSE(parsed.err) << parsed.err.message();
    return parsed.value;
}

// Two characters with progress, whose saves and restore points can be made to fail
// apart from each other.
class seasonArchiveTest : public ::testing::Test {
protected:
    // Bryn becomes character "2", the one whose save disk() can refuse. The two entries are on
    // different items, 9 and 42.
    seasonArchiveTest() {
        EXPECT_FALSE(roster.load());
        EXPECT_FALSE(roster.add("Bryn").err);
        EXPECT_FALSE(first.apply(change{9, "obtained", "", false}).err);
        EXPECT_FALSE(roster.find("2").progress().apply(change{42, "chasing", "", false}).err);
    }

    // Members are built in this order and destroyed in reverse, so the folder comes first and
    // outlasts everything that writes into it.
    tempDir data;
    logInto logging{data.path()};
    std::atomic<bool> secondSaveFails{false}, copiesFail{false};
    itemList items{listOfSeason(1, 7)};
    backupFolder firstBackups{data.path()};
    progressStore first{data.path(), items, {}, &firstBackups};
    safeWriteSteps disk() {
        safeWriteSteps s;
        // Reads the flags at each rename, so a test can switch a failure on and off after the
        // roster is built. Character 1 saves to progress.json at the top of the folder, which the
        // first condition does not match.
        s.rename = [this](const std::string& from, const std::string& to) {
            const bool save = to.ends_with("characters/2/progress.json"),
                       copy = to.find("backups") != std::string::npos;
            if ((secondSaveFails && save) || (copiesFail && copy)) return error::make("rename " + to + ": disk full");
            return files::renameReplace(from, to);
        };
        return s;
    }
    characterRoster roster{data.path(), items, first, &firstBackups, {.steps = disk()}};
    seasonArchive archive{data.path(), roster};
};

TEST_F(seasonArchiveTest, onlyAnotherSeasonIsArchivedAndAskedAboutAgainAfterARestart) {
    archive.load();
    // A newer version of the same season, 7 to 8, is no change of season.
    archive.replacing(items.current().get(), *listOfSeason(1, 8));
    EXPECT_EQ(archive.list().size(), 0u);
    EXPECT_FALSE(archive.question());
    archive.replacing(items.current().get(), *listOfSeason(2, 9));
    ASSERT_EQ(archive.list().size(), 1u);
    ASSERT_TRUE(archive.question());
    EXPECT_EQ(archive.question()->id, "1");
    EXPECT_EQ(data.read("seasons/1/items.json"), items.current()->raw);
    // A folder without season.json, as a failed archive could leave, is none.
    ASSERT_FALSE(files::makeDirs(data.file("seasons/5"), 0755));
    data.write("seasons/5/progress-1.json", "{}");

    // A second archive on the same folder stands for the restart: what it knows after load() comes
    // from the files.
    seasonArchive again{data.path(), roster};
    again.load();
    ASSERT_EQ(again.list().size(), 1u);
    EXPECT_EQ(again.list()[0].characters.size(), 2u);
    ASSERT_TRUE(again.question());
    EXPECT_EQ(again.question()->to, 2);
    ASSERT_TRUE(again.nameOf("42"));
    EXPECT_EQ(again.nameOf("42")->name, "Item 42");
    EXPECT_FALSE(again.nameOf("43"));
}

TEST_F(seasonArchiveTest, aFreshStartThatCannotSaveEveryCharacterChangesNoneAndStaysAsked) {
    archive.replacing(items.current().get(), *listOfSeason(2, 8));
    ASSERT_TRUE(archive.question());
    const std::string file1 = data.read("progress.json"), file2 = data.read("characters/2/progress.json");

    // The files alone could not tell an untouched character from one emptied and restored; the
    // revision can.
    const int64_t rev1 = first.snapshot()->rev;
    copiesFail = true;
    EXPECT_TRUE(archive.answer("1", false).is(errNoWayBack));
    // Refused before the first character was touched, not emptied and put back.
    EXPECT_EQ(first.snapshot()->rev, rev1);
    EXPECT_EQ(data.read("progress.json"), file1);
    EXPECT_EQ(data.read("characters/2/progress.json"), file2);
    copiesFail = false;

    // The first character is emptied before the second one's save fails: it is put back.
    secondSaveFails = true;
    // Fails after character 1 was already emptied, so its old progress has to return both on disk
    // and in memory, and the question stays open for another try.
    EXPECT_TRUE(archive.answer("1", false));
    EXPECT_EQ(data.read("progress.json"), file1);
    EXPECT_EQ(first.entries().size(), 1u);
    EXPECT_EQ(data.read("characters/2/progress.json"), file2);
    ASSERT_TRUE(archive.question());

    secondSaveFails = false;
    EXPECT_FALSE(archive.answer("1", false));
    EXPECT_EQ(data.read("progress.json"), "{}");
    EXPECT_EQ(data.read("characters/2/progress.json"), "{}");
    EXPECT_FALSE(archive.question());
    // An answered question cannot be answered again, not even with the other choice.
    EXPECT_TRUE(archive.answer("1", true).is(errSeasonAnswered));
}

} // namespace
} // namespace quillmere
