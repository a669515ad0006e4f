/*
 * Follows an item list from JSON text to what readers are handed. parseItems turns text into a
 * dataset or an error, loadItems picks between the built-in list and a saved file, and itemList
 * holds the current choice together with its compressed bytes. The small builders below make a
 * valid document around one good item, so that a case spells out just what it changes. The
 * expected messages are compared word for word, and the counts of the built-in list are fixed
 * numbers, so changing either the wording or the shipped data means changing this code as well.
 */
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assets/assets.hpp"
#include "gunzip.hpp"
#include "item_lists.hpp"
#include "services/items.hpp"
#include "temp_dir.hpp"

using namespace quillmere;

namespace {

// One item as JSON; each change replaces a member's JSON text, adds a member, or, with
// nullopt, leaves the member out.
using change = std::pair<std::string, std::optional<std::string>>;
// Starts from a complete valid item and applies the changes in turn, so a later change to the same
// member wins. Values are pasted in as raw JSON, which is why text needs its own quotes and why a
// case can pass null or a wrong type.
std::string item(std::initializer_list<change> changes = {}) {
    std::vector<std::pair<std::string, std::optional<std::string>>> fields = {
        {"id", "101"},
        {"name", R"("Ash Crown")"},
        {"type", R"("unique")"},
        {"slot", R"("Helm")"},
        {"classes", R"(["Rogue"])"},
        {"lastVerified", R"("2026-11-20")"},
        {"routes", R"([{"source":"ember-warden","status":"confirmed"}])"},
    };
    for (const auto& [name, value] : changes) {
        // The match is exact in case: a change named "NAME" is added beside "name" and does not
        // replace it. A test that wants another spelling alone must also leave out the usual one.
        auto at = std::find_if(fields.begin(), fields.end(), [&](auto& f) { return f.first == name; });
        if (at == fields.end()) fields.emplace_back(name, value);
        else at->second = value;
    }
    std::string out = "{";
    for (const auto& [name, value] : fields) {
        if (!value) continue;
        // The length tells whether a member has been written yet, as the text starts with the
        // brace alone. Going by position would leave a stray comma when the first member is left
        // out: without "id" the result must begin {"name":.
        if (out.size() > 1) out += ",";
        out += "\"" + name + "\":" + *value;
    }
    return out + "}";
}

// One source as an object member, without outer braces, so it can be joined to others with commas.
// Its two steps, summon and kill, are what the step keys in later tests are built from.
const std::string emberWarden =
    R"("ember-warden":{"name":"Ember Warden","steps":[{"id":"summon","text":"Summon it"},{"id":"kill","text":"Defeat it"}]})";

// Sources and items arrive as comma-joined text without their brackets, and an empty string gives
// an empty object or array. The head must carry no trailing comma, because one is added after it.
std::string list(const std::string& sources, const std::string& items,
                 const std::string& head = R"("schema":1,"dataVersion":3,"season":16)") {
    return "{" + head + R"(,"sources":{)" + sources + R"(},"items":[)" + items + "]}";
}

} // namespace

// The order of the checks is part of what is tested: schema, then the head numbers and items, then
// sources, then each item. Where a document has two faults, the message shows which check ran
// first. An item without a slot and with type "rare" reports the missing field, and a source
// without steps is reported before an item of bad type.
TEST(parseItems, refusesEachFaultWithItsMessageInCheckOrder) {
    const std::pair<std::string, std::string> cases[] = {
        // The schema comes first, whatever else is wrong.
        {"{}", "schema is 0, this program needs 1"},
        {"null", "schema is 0, this program needs 1"},
        {R"({"schema":2,"items":[],"sources":{"x":{}}})", "schema is 2, this program needs 1"},
        {list(emberWarden, item(), R"("schema":-1,"dataVersion":3,"season":16)"), "schema is -1, this program needs 1"},
        {list(emberWarden, item(), R"("schema":1,"dataVersion":0,"season":16)"),
         "dataVersion, season or items is missing"},
        {list(emberWarden, item(), R"("schema":1,"season":16)"), "dataVersion, season or items is missing"},
        {list(emberWarden, item(), R"("schema":1,"dataVersion":3,"season":-4)"),
         "dataVersion, season or items is missing"},
        {list(emberWarden, ""), "dataVersion, season or items is missing"},
        // Sources are checked before any item.
        {list(R"("ember-warden":{"name":"Ember Warden","steps":[]})", item({{"type", R"("rare")"}})),
         R"(source "ember-warden" needs a name and steps)"},
        {list(R"("ember-warden":{"name":"","steps":[{"id":"kill","text":"Defeat it"}]})", item()),
         R"(source "ember-warden" needs a name and steps)"},
        {list(R"("ember-warden":null)", item()), R"(source "ember-warden" needs a name and steps)"},
        {list(R"("a\"b\\c\nd":{"name":"Odd"})", item()), R"(source "a\"b\\c\nd" needs a name and steps)"},
        {list(
             R"("ember-warden":{"name":"E","steps":[{"id":"kill","text":"a"},{"id":"loot","text":"b"},{"id":"kill","text":"c"}]})",
             item()),
         R"(source "ember-warden" has an empty or repeated step "kill")"},
        {list(R"("ember-warden":{"name":"E","steps":[{"text":"a"}]})", item()),
         R"(source "ember-warden" has an empty or repeated step "")"},
        {list(R"("ember-warden":{"name":"E","steps":[{"id":"kill","text":""}]})", item()),
         R"(source "ember-warden" has an empty or repeated step "kill")"},
        {list(R"("ember-warden":{"name":"E","steps":[{"id":"kill","text":"a"},null]})", item()),
         R"(source "ember-warden" has an empty or repeated step "")"},
        // Items, in list order, each check before the next.
        {list(emberWarden, item({{"id", "0"}})), R"(item "Ash Crown" (id 0) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"id", std::nullopt}})),
         R"(item "Ash Crown" (id 0) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"name", R"("")"}})), R"(item "" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"slot", "null"}})),
         R"(item "Ash Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"lastVerified", std::nullopt}})),
         R"(item "Ash Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"classes", "[]"}})),
         R"(item "Ash Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"routes", "[]"}})),
         R"(item "Ash Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"slot", std::nullopt}, {"type", R"("rare")"}})),
         R"(item "Ash Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden, item() + "," + item({{"name", R"("Second Crown")"}})),
         R"(item "Second Crown" (id 101) has a missing field or a repeated id)"},
        {list(emberWarden,
              item({{"id", "-7"}, {"name", R"("First")"}}) + "," + item({{"id", "-7"}, {"name", R"("x\ty\"")"}})),
         R"(item "x\ty\"" (id -7) has a missing field or a repeated id)"},
        {list(emberWarden, item({{"type", R"("Unique")"}})), R"(item "Ash Crown" has unknown type "Unique")"},
        {list(emberWarden, item({{"type", std::nullopt}})), R"(item "Ash Crown" has unknown type "")"},
        {list(emberWarden,
              item({{"routes",
                     R"([{"source":"ember-warden","status":"confirmed"},{"source":"nowhere","status":"maybe"}])"}})),
         R"(item "Ash Crown" uses unknown source "nowhere")"},
        {list(emberWarden, item({{"routes", R"([{"source":"ember-warden","status":"Confirmed"}])"}})),
         R"(item "Ash Crown" has unknown status "Confirmed")"},
        {list(emberWarden,
              item() + "," + item({{"id", "102"}, {"type", R"("iconic")"}, {"routes", R"([{"status":"confirmed"}])"}})),
         R"(item "Ash Crown" uses unknown source "")"},
        // The JSON reader's own refusals: types, whole numbers and trailing bytes.
        {R"({"schema":"1"})", R"(json: cannot read string into the whole-number field "schema")"},
        {R"({"schema":1.0})", R"(json: number does not fit the whole-number field "schema")"},
        {R"({"schema":1e0})", R"(json: number does not fit the whole-number field "schema")"},
        {R"({"schema":9223372036854775808})", R"(json: number does not fit the whole-number field "schema")"},
        {list(emberWarden, item({{"id", "101.5"}})), R"(json: number does not fit the whole-number field "items.id")"},
        {list(emberWarden, item({{"classes", R"(["Rogue",7])"}})),
         R"(json: cannot read number into the text field "items.classes")"},
        {list(emberWarden, item({{"routes", R"({"source":"ember-warden"})"}})),
         R"(json: cannot read object into the list field "items.routes")"},
        {list(R"("ember-warden":{"name":"E","steps":[{"id":1,"text":"a"}]})", item()),
         R"(json: cannot read number into the text field "sources.steps.id")"},
        {R"({"schema":1,"sources":[]})", R"(json: cannot read array into the object field "sources")"},
        {"[]", R"(json: cannot read array into the object field "item list")"},
    };
    for (const auto& [doc, want] : cases) {
        parsedItems got = parseItems(doc);
        // A refusal must carry no list at all, so that a caller cannot go on with a half-read one.
        EXPECT_EQ(got.value, nullptr) << doc;
        EXPECT_EQ(got.err.message(), want) << doc;
    }
}

TEST(parseItems, malformedJsonAndTrailingBytesAreRefusedByTheReader) {
    const std::string good = list(emberWarden, item());
    ASSERT_FALSE(parseItems(good).err);
    // The last document is the 12 bytes of {"schema":1} and a zero byte. Its length is given as 13
    // because a string built from the bare literal would stop at the zero, and the trailing byte
    // would never be tested.
    for (const std::string& doc :
         {std::string(""), std::string("  "), good + " x", good + "{}", good.substr(0, good.size() - 1),
          std::string(R"({"schema":1,})"), std::string("{\"schema\":1}\x00", 13)}) {
        parsedItems got = parseItems(doc);
        EXPECT_EQ(got.value, nullptr) << doc;
        // Just the six-byte prefix is compared: it shows that the reader refused the text, not one
        // of the later checks, and leaves the rest of the wording free.
        EXPECT_EQ(got.err.message().substr(0, 6), "json: ") << doc << " -> " << got.err.message();
    }
    // White space after the value is no trailing byte.
    EXPECT_FALSE(parseItems(good + " \n\t\r\n").err);
}

// Member names match in any case, such as "DataVersion" or "SOURCE", and unknown members are
// skipped whatever they hold. The ids cover a negative number and 9223372036854775807, the largest
// signed 64-bit value; one more is refused in the table above.
TEST(parseItems, keepsTheBytesAndKeysItemsAndSteps) {
    const std::string doc =
        "{\n \"schema\": 1, \"DataVersion\": 7, \"SEASON\": 16, \"seasonName\": \"S\",\n"
        R"( "added": {"deep": [1, 2.5, null]}, "sources": {)"
        R"("ember-warden": {"name": "Ember Warden", "kind": "boss", "steps": [{"id": "summon", "text": "Summon it"}, {"id": "kill", "text": "Defeat it"}]},)"
        R"("forge": {"name": "Forge", "steps": [{"id": "kill", "text": "Slay the smith"}, {"id": "craft", "text": "Craft it"}, {"id": "temper", "text": "Temper it"}], "tips": null},)"
        R"("unused": {"name": "Unused", "steps": [{"id": "look", "text": "Look"}]}},)"
        R"( "items": [)" +
        item(
            {{"id", "-42"},
             {"name", std::nullopt},
             {"NAME", R"("Négative Ring")"},
             {"classes", R"([""])"},
             {"power", "null"},
             {"routes",
              R"([{"source":"ember-warden","status":"unconfirmed","note":"n"},{"source":"ember-warden","status":"confirmed"}])"}}) +
        "," +
        item({{"id", "9223372036854775807"},
              {"type", R"("iconic")"},
              {"routes", std::nullopt},
              {"Routes", R"([{"SOURCE":"forge","Status":"confirmed"}])"}}) +
        "]}  ";
    parsedItems got = parseItems(doc);
    ASSERT_FALSE(got.err) << got.err.message();
    const dataset& d = *got.value;
    // The kept text is the whole input, including the white space at both ends of members and the
    // two spaces after the last brace, not JSON written out again.
    EXPECT_EQ(d.raw, doc);
    EXPECT_EQ(d.schema, 1);
    EXPECT_EQ(d.dataVersion, 7);
    EXPECT_EQ(d.season, 16);
    ASSERT_EQ(d.items.size(), 2u);
    EXPECT_EQ(d.items[0].id, -42);
    EXPECT_EQ(d.items[0].name, "Négative Ring");
    // A list holding one empty class name passes, while an empty list is refused: the check looks
    // at how many classes there are, not at their text.
    EXPECT_EQ(d.items[0].classes, std::vector<std::string>{""});
    ASSERT_EQ(d.items[0].routes.size(), 2u);
    EXPECT_EQ(d.items[0].routes[0].status, "unconfirmed");
    EXPECT_EQ(d.items[1].type, "iconic");
    EXPECT_EQ(d.items[1].routes[0].source, "forge");
    EXPECT_EQ(d.sources.size(), 3u);
    EXPECT_EQ(d.sources.at("forge").steps[2].text, "Temper it");

    // Ids are kept here as decimal text, so a lookup compares spelling and not value.
    EXPECT_EQ(d.ids, (std::unordered_set<std::string>{"-42", "9223372036854775807"}));
    // Two routes to one source give its steps once: 2 + 3.
    EXPECT_EQ(d.steps.size(), 5u);
    // A step key is the item id, the source id and the step id joined by slashes. An item has the
    // steps of those sources its routes name, so both items here have a "kill" step, each under
    // its own source.
    for (const char* key : {"-42/ember-warden/summon", "-42/ember-warden/kill", "9223372036854775807/forge/kill",
                            "9223372036854775807/forge/craft", "9223372036854775807/forge/temper"})
        EXPECT_TRUE(d.steps.contains(key)) << key;
    // Near misses: a lost sign, a leading zero, a source the item has no route to, a missing or
    // empty part, an extra slash, and a step that belongs to another source. The last one differs
    // in case alone, since ids are matched exactly although member names are not.
    for (const char* key : {"42/ember-warden/kill", "-042/ember-warden/kill", "-42/forge/kill", "-42/unused/look",
                            "-42/ember-warden", "-42/ember-warden/", "-42/ember-warden/kill/", "-42//kill", "-42", "",
                            "/ember-warden/kill", "9223372036854775807/forge/summon", "-42/Ember-Warden/kill"})
        EXPECT_FALSE(d.steps.contains(key)) << key;
    EXPECT_EQ(d.steps.count("-42/ember-warden/kill"), 1u);
}

// Ids may hold slashes or be empty, so a key can be cut in more than one place. "101/a/b/c" is
// source "a" with step "b/c", while "101/a/b/d" is source "a/b" with step "d". A lookup that tried
// just one cut would miss one of them.
TEST(parseItems, stepKeysMaySpellSlashesInSourceAndStepIds) {
    const std::string doc = list(
        R"("a":{"name":"A","steps":[{"id":"b/c","text":"x"}]},)"
        R"("a/b":{"name":"AB","steps":[{"id":"d","text":"y"}]},)"
        R"("":{"name":"Nameless id","steps":[{"id":"e","text":"z"}]})",
        item(
            {{"routes",
              R"([{"source":"a","status":"confirmed"},{"source":"a/b","status":"confirmed"},{"source":"","status":"confirmed"}])"}}) +
            "," + item({{"id", "102"}, {"routes", R"([{"source":"a","status":"confirmed"}])"}}));
    parsedItems got = parseItems(doc);
    ASSERT_FALSE(got.err) << got.err.message();
    const stepSet& steps = got.value->steps;
    EXPECT_TRUE(steps.contains("101/a/b/c"));
    EXPECT_TRUE(steps.contains("101/a/b/d")); // found at the second "/" of the step key
    EXPECT_TRUE(steps.contains("101//e"));
    EXPECT_TRUE(steps.contains("102/a/b/c"));
    EXPECT_FALSE(steps.contains("102/a/b/d")); // "a/b" is no route of item 102
    EXPECT_FALSE(steps.contains("101/a/b"));
    EXPECT_FALSE(steps.contains("101/a/d"));
    // Item 101 has one step from each of its three sources and item 102 has one from "a", which
    // makes 4.
    EXPECT_EQ(steps.size(), 4u);
}

// Pins the totals of the built-in list, so an edit to the shipped data that drops or doubles
// something shows up here. Several counts check each other: the types, the slots and the routes
// per item must each add up to 300 items.
TEST(builtinItems, hasTheShippedCounts) {
    parsedItems got = parseItems(assets::builtinItems());
    ASSERT_FALSE(got.err) << got.err.message();
    const dataset& d = *got.value;
    EXPECT_EQ(d.raw, assets::builtinItems());
    EXPECT_EQ(d.schema, 1);
    EXPECT_EQ(d.dataVersion, 1);
    EXPECT_EQ(d.season, 16);
    EXPECT_EQ(d.sources.size(), 36u);
    EXPECT_EQ(d.items.size(), 300u);
    EXPECT_EQ(d.ids.size(), 300u);
    // Counts the steps of each item's sources, added up over the items. A source shared by many
    // items counts once for each of them.
    EXPECT_EQ(d.steps.size(), 4072u);

    std::map<size_t, int> stepsPerSource;
    for (const auto& [id, source] : d.sources) ++stepsPerSource[source.steps.size()];
    // Maps the number of steps to how many sources have that many: 13 with two, 16 with three and
    // 7 with four, which makes the 36 sources above.
    EXPECT_EQ(stepsPerSource, (std::map<size_t, int>{{2, 13}, {3, 16}, {4, 7}}));

    std::map<std::string, int> types, slots, statuses;
    std::map<size_t, int> routesPerItem;
    int allAlone = 0, singleClass = 0, routes = 0, shortIds = 0;
    for (const itemRecord& it : d.items) {
        ++types[it.type];
        ++slots[it.slot];
        ++routesPerItem[it.routes.size()];
        routes += int(it.routes.size());
        for (const itemRoute& r : it.routes) ++statuses[r.status];
        if (it.classes.size() == 1) ++singleClass;
        // These items are also in singleClass, so of its 281 items 33 say "All" and 248 name one
        // class. The other 19 of the 300 list several.
        if (it.classes == std::vector<std::string>{"All"}) ++allAlone;
        // Despite its name this counts ids that are too long as well: anything outside six or
        // seven digits.
        if (it.id < 100000 || it.id > 9999999) ++shortIds;
        EXPECT_FALSE(it.lastVerified.empty());
    }
    EXPECT_EQ(types, (std::map<std::string, int>{{"iconic", 13}, {"unique", 287}}));
    EXPECT_EQ(slots, (std::map<std::string, int>{{"Amulet", 32},
                                                 {"Boots", 22},
                                                 {"Chest", 22},
                                                 {"Gloves", 36},
                                                 {"Helm", 29},
                                                 {"Off-hand", 9},
                                                 {"Pants", 22},
                                                 {"Ring", 50},
                                                 {"Shield", 7},
                                                 {"Weapon", 71}}));
    EXPECT_EQ(routesPerItem, (std::map<size_t, int>{{3, 34}, {4, 9}, {5, 246}, {6, 11}}));
    // Agrees with the map above: 3*34 + 4*9 + 5*246 + 6*11 = 1434. The two statuses add up to the
    // same number, 1323 + 111.
    EXPECT_EQ(routes, 1434);
    EXPECT_EQ(statuses, (std::map<std::string, int>{{"confirmed", 1323}, {"unconfirmed", 111}}));
    EXPECT_EQ(allAlone, 33);
    EXPECT_EQ(singleClass, 281);
    EXPECT_EQ(shortIds, 0);

    // Members that only the phone reads, counted from the bytes.
    const boost::json::value doc = boost::json::parse(assets::builtinItems());
    const auto& top = doc.as_object();
    EXPECT_EQ(top.at("credits").as_array().size(), 4u);
    for (const char* key : {"updated", "seasonName", "patch"}) EXPECT_TRUE(top.at(key).is_string()) << key;
    std::map<std::string, int> kinds;
    int tipsOne = 0, tipsTwo = 0, tipsNone = 0, requiresEmpty = 0;
    for (const auto& member : top.at("sources").as_object()) {
        const auto& s = member.value().as_object();
        ++kinds[std::string(s.at("kind").as_string())];
        // "tips" may be absent, and that counts the same as an empty list. "kind", "requires" and
        // "where" are read with at(), so a source without one of them fails the test.
        const size_t tips = s.contains("tips") ? s.at("tips").as_array().size() : 0;
        tipsOne += tips == 1;
        tipsTwo += tips == 2;
        tipsNone += tips == 0;
        requiresEmpty += s.at("requires").as_string().empty();
        EXPECT_TRUE(s.at("where").is_string());
    }
    EXPECT_EQ(kinds, (std::map<std::string, int>{{"activity", 2}, {"boss", 14}, {"craft", 19}, {"upgrade", 1}}));
    EXPECT_EQ(tipsOne, 21);
    EXPECT_EQ(tipsTwo, 1);
    EXPECT_EQ(tipsNone, 14);
    EXPECT_EQ(requiresEmpty, 9);
    int notes = 0, kindCount = 0, aka = 0, powers = 0, powersWithHash = 0, season16 = 0;
    for (const auto& v : top.at("items").as_array()) {
        const auto& it = v.as_object();
        kindCount += it.contains("kind");
        aka += it.contains("aka");
        if (it.contains("power")) {
            ++powers;
            powersWithHash += it.at("power").as_string().find('#') != boost::json::string::npos;
        }
        // The presence test must come first, because at() throws on a missing member. An item
        // without the member then simply lowers the count.
        season16 += it.contains("verifiedSeason") && it.at("verifiedSeason").as_int64() == 16;
        for (const auto& r : it.at("routes").as_array()) notes += r.as_object().contains("note");
    }
    EXPECT_EQ(notes, 346);
    EXPECT_EQ(kindCount, 80);
    EXPECT_EQ(aka, 2);
    EXPECT_EQ(powers, 300);
    // The exact number is left open; it is enough that some power text holds a "#".
    EXPECT_GT(powersWithHash, 0);
    EXPECT_EQ(season16, 300);
}

namespace {

constexpr size_t tenMiB = 10 * 1024 * 1024;

// Repeats whole pieces until at least the wanted size is reached, so the result can run over by
// less than one piece. Filling 10485760 bytes with the 7-byte "-1e400," takes 1497966 pieces and
// ends two bytes over. The piece must not be empty, or the loop would never end.
std::string repeated(std::string_view piece, size_t bytes) {
    std::string out;
    out.reserve(bytes + piece.size());
    while (out.size() < bytes) out += piece;
    return out;
}

// Adds the quotes but escapes nothing, so the text must hold no quote, backslash or control
// character unless the JSON is meant to be broken.
std::string quoted(const std::string& text) {
    std::string out = "\"";
    out.append(text).append("\"");
    return out;
}

} // namespace

// Documents of the largest size the update site may send, shaped to hurt: each is refused
// or accepted, never a crash or a memory use that grows faster than the document.
TEST(parseItems, survivesHostileTenMebibyteDocuments) {
    // Opens an object and ends in a comma, so each use must add at least one member. Those that
    // add "season" again repeat a name that is already there.
    const std::string head = R"({"schema":1,"dataVersion":3,"season":16,)";

    // Nesting far beyond the reader's depth bound, in an array and in an unknown member.
    EXPECT_TRUE(parseItems(head + R"("items":)" + std::string(tenMiB, '[')).err);
    EXPECT_TRUE(parseItems(head + repeated(R"("x":{)", tenMiB)).err);
    // The brackets balance here, so the refusal cannot be put down to a missing end as it could in
    // the two cases before.
    EXPECT_TRUE(parseItems(repeated("[", tenMiB / 2) + repeated("]", tenMiB / 2)).err);

    // One number of ten million digits, and exponents far out of range.
    EXPECT_TRUE(parseItems(head + R"("season":)" + std::string(tenMiB, '7') + "}").err);
    EXPECT_TRUE(parseItems(head + R"("season":1e999999999})").err);
    // The numbers are beyond the range of a double and sit in a member the list does not use. They
    // are refused all the same, since the reader goes through the whole text.
    EXPECT_TRUE(parseItems(head + R"("x":[)" + repeated("-1e400,", tenMiB) + "0]}").err);

    // Millions of tiny values where the check expects nothing.
    parsedItems zeros = parseItems(head + R"("pad":[)" + repeated("0,", tenMiB) + "0]}");
    // This message comes from the check for missing fields, which shows that the reader got
    // through all the padding without an error. The head has no "items", so the list itself is
    // still refused.
    EXPECT_EQ(zeros.err.message(), "dataVersion, season or items is missing");
    // Over a million members share the one name "k", and repeating a name is no error in a member
    // the list does not use.
    parsedItems members = parseItems(head + R"("pad":{)" + repeated(R"("k":null,)", tenMiB) + R"("k":1}})");
    EXPECT_EQ(members.err.message(), "dataVersion, season or items is missing");

    // A name of ten million bytes is just a long name.
    const std::string longName(tenMiB, 'n');
    parsedItems named = parseItems(list(emberWarden, item({{"name", quoted(longName)}})));
    ASSERT_FALSE(named.err) << named.err.message();
    EXPECT_EQ(named.value->items[0].name, longName);
    // Bytes that are not UTF-8 inside a string.
    EXPECT_TRUE(parseItems(list(emberWarden, item({{"name", quoted(std::string(tenMiB, '\xff'))}}))).err);

    // One source of 150,000 steps and 50,000 items that route to it name 7.5 billion
    // valid steps; they are answered without being spelled out.
    std::string sources = R"("big":{"name":"Big","steps":[)";
    for (int s = 0; s < 150000; ++s) {
        if (s) sources += ",";
        sources.append(R"({"id":"s)").append(std::to_string(s)).append(R"(","text":"t"})");
    }
    sources += "]}";
    std::string items;
    // Ids start at 1 because an id of 0 is taken as missing and would have the list refused.
    for (int i = 1; i <= 50000; ++i) {
        if (i > 1) items += ",";
        items += item({{"id", std::to_string(i)}, {"routes", R"([{"source":"big","status":"confirmed"}])"}});
    }
    const std::string bomb = list(sources, items);
    ASSERT_GT(bomb.size(), size_t(9) * 1024 * 1024);
    parsedItems big = parseItems(bomb);
    ASSERT_FALSE(big.err) << big.err.message();
    // 150000 steps times 50000 items. The product is past the 32-bit range, so the size has to be
    // worked out in 64 bits, and storing a string for each key would need far more memory than the
    // document.
    EXPECT_EQ(big.value->steps.size(), size_t(7'500'000'000));
    // The last step of the last item is found, and the two keys after it go one past the last item
    // and one past the last step.
    EXPECT_TRUE(big.value->steps.contains("50000/big/s149999"));
    EXPECT_FALSE(big.value->steps.contains("50001/big/s0"));
    EXPECT_FALSE(big.value->steps.contains("1/big/s150000"));
}

// Start-up's choice between the built-in list and the one downloaded last time: the newer
// one that passes its checks, with the build's compressed bytes for the built-in one.
TEST(loadItems, choosesTheNewerListThatPassesItsChecks) {
    const std::shared_ptr<const dataset> builtin = parseItems(assets::builtinItems()).value;
    ASSERT_TRUE(builtin);
    // One version above the built-in list is enough to count as newer. The text is copied into a
    // string of its own, as the dataset it comes from is gone after this line.
    const std::string newer = smallList(builtin->dataVersion + 1)->raw;
    // An equal version keeps the built-in list, so the saved file must be strictly newer. The
    // damaged text has the higher version but lacks its last brace, so it fails to parse and must
    // not win.
    const struct {
        const char* what;
        std::optional<std::string> file;
        bool downloaded;
    } cases[] = {
        {"no file", std::nullopt, false},
        {"a newer list", newer, true},
        {"a list no newer", smallList(builtin->dataVersion)->raw, false},
        {"a damaged newer list", newer.substr(0, newer.size() - 1), false},
    };
    for (const auto& c : cases) {
        tempDir data;
        if (c.file) data.write("items.json", *c.file);
        result<std::shared_ptr<const publishedItems>> chosen = loadItems(data.path());
        // A missing or damaged file is no error to the caller: loadItems falls back to the
        // built-in list and still succeeds.
        ASSERT_FALSE(chosen.err) << c.what;
        ASSERT_TRUE(chosen.value && chosen.value->list) << c.what;
        EXPECT_EQ(chosen.value->list->raw, c.downloaded ? newer : std::string(assets::builtinItems())) << c.what;
        // Compressed bytes made at run time are compared by what they unpack to, so the
        // compressor's exact output does not matter. The built-in list must come with the very
        // bytes stored in the build.
        if (c.downloaded) EXPECT_EQ(gunzip(chosen.value->gzip), newer) << c.what;
        else EXPECT_EQ(chosen.value->gzip, assets::builtinItemsGzip()) << c.what;
    }
}

TEST(itemList, alwaysHoldsAListAndReadersKeepTheOneTheyLoaded) {
    itemList items(smallList(7));
    std::shared_ptr<const dataset> seven = items.current();
    std::shared_ptr<const publishedItems> sevenSent = items.published();
    ASSERT_TRUE(seven && sevenSent);
    // Both calls lead to the same dataset object and not to equal copies, so the list and its
    // compressed bytes belong together.
    EXPECT_EQ(seven.get(), sevenSent->list.get());
    // The constructor was given no compressed bytes, so they had to be made from the list's own
    // text.
    EXPECT_EQ(gunzip(sevenSent->gzip), seven->raw);

    items.publish(nullptr);
    EXPECT_EQ(items.current(), seven) << "no list never replaces the one there is";

    // Bytes passed along with a list are kept as they are. These are not even gzip, so whoever
    // passes them must make sure that they match the list.
    items.publish(smallList(8), "given bytes");
    EXPECT_EQ(items.current()->dataVersion, 8);
    EXPECT_EQ(items.published()->gzip, "given bytes");
    // What a reader loaded before stays whole after the swap.
    EXPECT_EQ(seven->dataVersion, 7);
    // The shared pointers taken before the swap keep the old list alive. A reader can finish with
    // one consistent version while new readers get version 8.
    EXPECT_EQ(sevenSent->list->dataVersion, 7);
}
