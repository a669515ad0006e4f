/*
 * Checks the name rule, the stored character list and the roster that keeps both on disk. Names
 * and list bytes are tested as plain functions. The roster runs in a temporary folder, with a
 * rename step that can be told to fail, and each test compares what the roster says in memory with
 * what lies in the folder. The flags are read at the moment of a rename, so a test first builds
 * its characters, then turns a failure on, and turns it off again to show that work can go on.
 */
#include "services/characters.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "item_lists.hpp"
#include "services/items.hpp"
#include "services/list_changes.hpp"
#include "temp_dir.hpp"

namespace quillmere {
namespace {

TEST(characterName, keptTrimmedAsTextOfOneToFortyCodePoints) {
    struct row {
        std::string sent;
        std::string kept; // empty: refused with `refusal`
        // Null means the name is accepted. The loop chooses its branch by this pointer, not by an
        // empty `kept`.
        const error* refusal;
        const char* why;
    };
    // 40 code points in 80 bytes, so a limit counted in bytes would refuse it.
    const std::string e40 = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "\xC3\xA9"; // é, two bytes
        return s;
    }();
    // The split literals keep the `b` out of the hex escape before it, since b is a hex digit. The
    // NUL row gives its length, as a plain literal would end at the NUL.
    const std::vector<row> rows = {
        {"Rogue", "Rogue", nullptr, "plain"},
        {" \t Rogue \xE3\x80\x80", "Rogue", nullptr, "ASCII and Unicode space trimmed at both ends"},
        {"Night  Blade", "Night  Blade", nullptr, "inner space kept"},
        {"../x", "../x", nullptr, "path characters are text"},
        {"<b>&</b>", "<b>&</b>", nullptr, "markup is text"},
        {std::string(40, 'x'), std::string(40, 'x'), nullptr, "40 ASCII"},
        {e40, e40, nullptr, "40 code points of 2 bytes: counted as code points, not bytes"},
        {std::string(41, 'x'), "", &errNameTooLong, "41"},
        {e40 + "x", "", &errNameTooLong, "41 code points"},
        {"", "", &errNameEmpty, "empty"},
        {" \xC2\xA0 ", "", &errNameEmpty, "only space"},
        {"a\nb", "", &errNameControl, "a line break inside"},
        {std::string("a\0b", 3), "", &errNameControl, "NUL"},
        {"a\x7F", "", &errNameControl, "DEL"},
        {"a\xC2\x85"
         "b",
         "", &errNameControl, "C1 control inside (NEL is space only at the ends)"},
        {"a\xE2\x80\xA8"
         "b",
         "", &errNameControl, "line separator inside"},
        {"a\xFF", "", &errNameControl, "not UTF-8"},
    };
    for (const row& r : rows) {
        result<std::string> got = characterName(r.sent);
        if (r.refusal) {
            EXPECT_TRUE(got.err.is(*r.refusal)) << r.why << ": " << got.err.message();
        } else {
            EXPECT_FALSE(got.err) << r.why << ": " << got.err.message();
            EXPECT_EQ(got.value, r.kept) << r.why;
        }
    }
}

TEST(characterList, readsWhatItWritesAndRefusesEveryOtherFile) {
    // The first character has no entry among the others: only its name is stored. Ids 3 and 4 are
    // missing on purpose, for gaps are allowed as long as `next` lies above the ids in use.
    const characterList list{.others = {{"2", "Rogue"}, {"5", "<b>../x</b>"}}, .firstName = "Main", .next = 6};
    const std::string bytes = encodeCharacterList(list);
    EXPECT_EQ(bytes, "{\n \"characters\": [\n  {\n   \"id\": \"2\",\n   \"name\": \"Rogue\"\n  },\n  {\n   \"id\": "
                     "\"5\",\n   \"name\": \"\\u003cb\\u003e../x\\u003c/b\\u003e\"\n  }\n ],\n \"first\": \"Main\",\n "
                     "\"next\": 6\n}");
    result<characterList> back = decodeCharacterList(bytes);
    ASSERT_FALSE(back.err) << back.err.message();
    ASSERT_EQ(back.value.others.size(), 2u);
    EXPECT_EQ(back.value.others[1].id, "5");
    EXPECT_EQ(back.value.others[1].name, "<b>../x</b>");
    EXPECT_EQ(back.value.firstName, "Main");
    EXPECT_EQ(back.value.next, 6);

    // Ids 2 to 21 make 20 entries. With `next` at 30 and the ids distinct, the count is what is
    // left to refuse.
    std::string twenty = R"({"next":30,"characters":[)";
    for (int i = 2; i <= 21; ++i)
        twenty += std::string(i > 2 ? "," : "") + R"({"id":")" + std::to_string(i) + R"(","name":"c)" +
                  std::to_string(i) + R"("})";
    twenty += "]}";
    // An id must be below `next`: id 3 with `next` 3 is refused, while id 2 with `next` 3 would
    // pass that rule. Names have to be in the form the name rule would keep, so a leading space
    // counts as damage.
    const std::vector<std::pair<std::string, const char*>> damaged = {
        {"", "empty"},
        {"[]", "not an object"},
        {"null", "null"},
        {R"({"characters":[{"id":"../x","name":"a"}],"next":3})", "an id that is a path"},
        {R"({"characters":[{"id":"02","name":"a"}],"next":3})", "an id in another spelling"},
        {R"({"characters":[{"id":"1","name":"a"}],"next":3})", "the first one's id"},
        {R"({"characters":[{"id":"2","name":"a"},{"id":"2","name":"b"}],"next":3})", "an id twice"},
        {R"({"characters":[{"id":"3","name":"a"}],"next":3})", "an id not yet given"},
        {R"({"characters":[{"id":2,"name":"a"}],"next":3})", "an id of the wrong type"},
        {R"({"characters":[{"id":"2","name":" a"}],"next":3})", "a name it would have trimmed"},
        {R"({"characters":[{"id":"2","name":""}],"next":3})", "an empty name"},
        {R"({"characters":[],"first":"a\nb","next":3})", "a first name it would refuse"},
        {R"({"characters":[]} x)", "bytes after the object"},
        {twenty, "20 besides the first"},
    };
    for (const auto& [file, why] : damaged) EXPECT_TRUE(decodeCharacterList(file).err) << why;
    // 19 besides the first is the most.
    std::string nineteen = twenty;
    // Cuts from the entry of id 21 to the end and closes the array and object again, leaving ids 2
    // to 20. That this decodes also shows that a file without "first" is accepted, so its absence
    // is not what refuses the damaged ones.
    nineteen.replace(nineteen.rfind(R"(,{"id":"21")"), std::string::npos, "]}");
    EXPECT_FALSE(decodeCharacterList(nineteen).err) << decodeCharacterList(nineteen).err.message();
}

// A roster on its own folder whose saves of the list can be made to fail, and whose
// restore points can be made to fail apart from them.
class characterRosterTest : public ::testing::Test {
protected:
    // The members are built before this body runs, so the roster is ready to load. EXPECT is used
    // because ASSERT returns from the function, which a constructor does not allow.
    characterRosterTest() { EXPECT_FALSE(roster.load()); }

    std::string log() const { return data.read("log.txt"); }

    // Gives "id:name" in the roster's order. A first character without a name shows as "1:".
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const characterInfo& c : roster.list()) out.push_back(c.id + ":" + c.name);
        return out;
    }

    // Declaration order matters here: the roster's initializer uses the folder, the items and the
    // first store, and its rename step reads the flags, so they must be declared above it. They
    // are also destroyed after it.
    tempDir data;
    logInto logging{data.path()};
    std::atomic<bool> listFails{false}, copiesFail{false};
    itemList items{smallList(7)};
    progressStore first{data.path(), items};
    // Renames fail while asked to: those of the list, or those of the restore points.
    safeWriteSteps disk() {
        safeWriteSteps s;
        s.rename = [this](const std::string& from, const std::string& to) {
            // The list is known by the end of its path, a restore point by "backups" anywhere in
            // it. A temporary folder with that word in its own path would make other renames fail
            // too.
            const bool list = to.ends_with("characters.json"), copy = to.find("backups") != std::string::npos;
            // Returns before the real rename, so the target keeps its former content.
            if ((listFails && list) || (copiesFail && copy)) return error::make("rename " + to + ": disk full");
            return files::renameReplace(from, to);
        };
        return s;
    }
    characterRoster roster{data.path(), items, first, nullptr, {.steps = disk()}};
};

TEST_F(characterRosterTest, aListThatCannotBeSavedChangesNothing) {
    ASSERT_FALSE(roster.add("Rogue").err);
    ASSERT_FALSE(roster.add("Mage").err);
    const std::string saved = data.read("characters.json");
    const std::vector<std::string> before = names();
    listFails = true;
    EXPECT_TRUE(roster.add("Thief").err);
    EXPECT_TRUE(roster.rename("2", "Shadow").err);
    // Renaming the first character goes through the list file as well, since its name is stored
    // there.
    EXPECT_TRUE(roster.rename("1", "Main").err);
    EXPECT_TRUE(roster.remove("3"));
    EXPECT_EQ(names(), before);
    EXPECT_EQ(data.read("characters.json"), saved);
    ASSERT_TRUE(roster.find("3"));
    // Once the disk takes it again, the refused add did not use up its id.
    listFails = false;
    result<characterInfo> thief = roster.add("Thief");
    ASSERT_FALSE(thief.err);
    // Rogue and Mage took 2 and 3. The failed add must give 4 back, or this one would get 5.
    EXPECT_EQ(thief.value.id, "4");
}

TEST_F(characterRosterTest, noRemovalWithoutItsRestorePoint) {
    ASSERT_FALSE(roster.add("Rogue").err);
    // Gives the character a progress file, so that there is something a removal could lose.
    ASSERT_FALSE(roster.find("2").progress().apply(change{9, "chasing", "", false}).err);
    const std::string file = data.read("characters/2/progress.json");
    copiesFail = true;
    // The list itself could be saved here. The removal must still stop, with its own error,
    // because the copy failed.
    EXPECT_TRUE(roster.remove("2").is(errNoWayBack));
    EXPECT_EQ(names(), (std::vector<std::string>{"1:", "2:Rogue"}));
    EXPECT_EQ(data.read("characters/2/progress.json"), file);
    copiesFail = false;
    EXPECT_FALSE(roster.remove("2"));
    EXPECT_FALSE(roster.find("2"));
    EXPECT_FALSE(data.exists("characters/2/progress.json"));
}

TEST_F(characterRosterTest, aNewListIsCountedForEachOtherCharacterAloneInItsOwnFolder) {
    ASSERT_FALSE(roster.add("Rogue").err);
    ASSERT_FALSE(roster.add("Mage").err);
    ASSERT_FALSE(roster.find("2").progress().apply(change{9, "chasing", "", false}).err);
    ASSERT_FALSE(roster.find("3").progress().apply(change{42, "chasing", "", false}).err);
    // Removed before the new list arrives, so its folder must stay untouched from here on.
    ASSERT_FALSE(roster.remove("3"));
    const std::string removedRecord = data.read("characters/3/list-changes.json");
    // Version 8 lacks item 9.
    parsedItems next = parseItems(
        R"({"schema":1,"dataVersion":8,"season":1,"sources":{"ember":{"name":"Ember",)"
        R"("steps":[{"id":"collect","text":"c"}]},"tide":{"name":"Tide","steps":[{"id":"gather","text":"g"}]}},)"
        R"("items":[)" +
        itemJson(10, "ember") + "," + itemJson(42, "tide") + "]}");
    ASSERT_FALSE(next.err) << next.err.message();
    // `items` still holds the old list at this point. The old list, its version and the new list
    // are all handed over.
    roster.replacingList(items.current().get(), 7, *next.value);

    ASSERT_TRUE(roster.find("2").lists()->notice());
    const listChanges& told = *roster.find("2").lists()->notice();
    // Character 2 tracks item 9, which the new list lacks, so one item is gone. Item 42 was
    // character 3's and must not be counted here.
    EXPECT_EQ(told.gone, 1);
    ASSERT_EQ(told.goneItems.size(), 1u);
    EXPECT_EQ(told.goneItems[0].id, "9");
    EXPECT_EQ(told.goneItems[0].name, "Item 9");
    // The notice in memory and the record on disk have to agree byte for byte.
    EXPECT_EQ(data.read("characters/2/list-changes.json"), encodeListChanges(told));
    EXPECT_NE(log().find("character 2: item list 7 replaced by 8: "), std::string::npos) << log();
    // The first character's watch is the start-up's; a removed one is left as it was.
    EXPECT_FALSE(roster.find("1").lists());
    EXPECT_FALSE(data.exists("list-changes.json"));
    EXPECT_EQ(data.read("characters/3/list-changes.json"), removedRecord);
    EXPECT_EQ(log().find("character 3: item list"), std::string::npos) << log();
}

} // namespace
} // namespace quillmere
