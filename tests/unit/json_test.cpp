/*
 * Pins the exact text that the JSON writers produce and the rules that the readers keep. Writer
 * tests build a jsonNode, jsonObject, jsonArray or jsonRaw and compare the text from jsonCompact
 * and jsonIndented, or append one string with appendJsonString. Reader tests work in two stages:
 * parseJson or parseFirstJson turns text into a json::value, then the read functions move that
 * value into plain C++ fields. An error converts to true when something failed, so EXPECT_FALSE on
 * a call, or !err, means success.
 */
#include <gtest/gtest.h>

#include <boost/json/value.hpp>

#include <limits>
#include <optional>
#include <vector>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "base/text.hpp"

using namespace quillmere;
namespace json = boost::json;

namespace {

// Starts from an empty buffer because appendJsonString adds to what it is given; the result is
// then the one literal, with its quotes.
std::string jsonString(std::string_view s) {
    std::string out;
    appendJsonString(out, s);
    return out;
}

} // namespace

TEST(jsonWrite, membersInByteOrder) {
    // The members are listed out of order, so a writer that kept insertion order would fail. "10"
    // comes before "9" because byte 0x31 is below 0x39; the names are not compared as numbers.
    // "<&>" is sorted by its own first byte, 0x3c, which puts it between the digits and "B".
    // Sorted by its escaped form, which starts with a backslash (0x5c), it would land after "B".
    jsonObject o{{"a", 1}, {"B", 2}, {"9", 3}, {"10", 4}, {"z", 5}, {"\xc3\xa9", 6}, {"", 7}, {"<&>", 8}};
    // UTF-8 names sort after every ASCII name: bytes compare unsigned.
    EXPECT_EQ(jsonCompact(o), R"({"":7,"10":4,"9":3,"\u003c\u0026\u003e":8,"B":2,"a":1,"z":5,"é":6})");
}

TEST(jsonWrite, stringEscapes) {
    // Each pair holds the input bytes and the literal wanted. The NUL case passes its length,
    // since a plain C string would end at the first byte. The 0xff case is split in two because a
    // following b would be read as one more hex digit. In "\xe2\x82x" the first two bytes begin a
    // three-byte sequence that x breaks off, so each of the two is replaced on its own and x
    // survives.
    const std::pair<std::string, std::string> cases[] = {
        {"", R"("")"},
        {"plain text", R"("plain text")"},
        {"<b>&</b>", R"("\u003cb\u003e\u0026\u003c/b\u003e")"},
        {"say \"hi\" \\ there", R"("say \"hi\" \\ there")"},
        {"a\nb\rc\td", R"("a\nb\rc\td")"},
        {std::string("\0\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
        {"\x7f", "\"\x7f\""},
        {"/", R"("/")"},
        {"line\xe2\x80\xa8sep\xe2\x80\xa9para", R"("line\u2028sep\u2029para")"},
        {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},
        // Invalid UTF-8: every byte that starts no valid sequence becomes one U+FFFD.
        {"a\xff"
         "b",
         R"("a\ufffdb")"},
        {"\xc3", R"("\ufffd")"},                               // cut off at the end
        {"\xe2\x82x", R"("\ufffd\ufffdx")"},                   // cut off inside
        {"\xc0\xaf", R"("\ufffd\ufffd")"},                     // overlong "/"
        {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},           // a surrogate
        {"\xf4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"}, // beyond U+10FFFF
        {"\x80<", R"("\ufffd\u003c")"},
    };
    for (const auto& [in, want] : cases) EXPECT_EQ(jsonString(in), want) << in;
}

TEST(jsonWrite, appendJsonStringKeepsWhatIsThere) {
    // A function that assigned or cleared its buffer would lose the bracket. No closing bracket is
    // expected, since only the one literal is added.
    std::string out = "[";
    appendJsonString(out, "x");
    EXPECT_EQ(out, R"(["x")");
}

TEST(jsonWrite, scalarsAndEmptyContainers) {
    // The largest int64_t has no exact double, so a writer that went through floating point would
    // end it in 808 instead of 807. The raw text keeps its inner space, which shows that it is
    // copied and not parsed and written again.
    const std::pair<jsonNode, std::string> cases[] = {
        {jsonNode{}, "null"},
        {nullptr, "null"},
        {true, "true"},
        {false, "false"},
        {0, "0"},
        {-5, "-5"},
        {std::numeric_limits<int64_t>::min(), "-9223372036854775808"},
        {std::numeric_limits<int64_t>::max(), "9223372036854775807"},
        {"x", R"("x")"},
        {jsonObject{}, "{}"},
        {jsonArray{}, "[]"},
        {jsonRaw{"[1, 2]"}, "[1, 2]"},
    };
    // Both forms must agree here, because a scalar or an empty container has nothing to put on a
    // line of its own.
    for (const auto& [value, want] : cases) {
        EXPECT_EQ(jsonCompact(value), want);
        EXPECT_EQ(jsonIndented(value), want);
    }
}

TEST(jsonWrite, compactAndIndentedForms) {
    // Given as b, a, raw, s, the members come out sorted at each level, while the array keeps its
    // order. The raw member is sorted by name like the others, but its content is left alone.
    jsonObject o{
        {"b", jsonArray{1, "x", jsonObject{}, jsonArray{}}},
        {"a", jsonObject{{"c", true}, {"d", jsonObject{{"e", nullptr}}}}},
        {"raw", jsonRaw{"{\"kept\": [1,2]}"}},
        {"s", "<>"},
    };
    EXPECT_EQ(jsonCompact(o),
              R"({"a":{"c":true,"d":{"e":null}},"b":[1,"x",{},[]],"raw":{"kept": [1,2]},"s":"\u003c\u003e"})");
    // Each level adds one space: "e" lies three objects deep and gets three. Empty containers stay
    // on one line, raw text is not broken up, and no newline follows the last brace.
    EXPECT_EQ(jsonIndented(o), "{\n"
                               " \"a\": {\n"
                               "  \"c\": true,\n"
                               "  \"d\": {\n"
                               "   \"e\": null\n"
                               "  }\n"
                               " },\n"
                               " \"b\": [\n"
                               "  1,\n"
                               "  \"x\",\n"
                               "  {},\n"
                               "  []\n"
                               " ],\n"
                               " \"raw\": {\"kept\": [1,2]},\n"
                               " \"s\": \"\\u003c\\u003e\"\n"
                               "}");
    // An array as the root follows the same rule: the inner bracket has one space and the number
    // two.
    EXPECT_EQ(jsonIndented(jsonArray{jsonArray{1}}), "[\n [\n  1\n ]\n]");
}

// Both parsers agree on what is a document; they differ only on what may follow it.
TEST(jsonRead, parseWholeAndFirst) {
    // A row with wholeOk false and firstOk true has a complete first value with something other
    // than white space after it.
    struct parseCase {
        std::string text;
        bool wholeOk;
        bool firstOk;
    };
    // The balanced run of 100000 brackets is well formed, so its refusal comes from a limit on
    // depth and not from a missing end; 100 levels must still pass. Blank text holds no value, so
    // both parsers refuse it.
    const parseCase cases[] = {
        {R"({"id":1})", true, true},
        {" {\"id\":1} \n\t", true, true},
        {R"({"id":1}xyz)", false, true},
        {R"({"id":1} {"id":2})", false, true},
        {R"({"id":1}})", false, true},
        {R"({"id":)", false, false},
        {R"({"id":1)", false, false},
        {R"({"id":1,})", false, false},
        {"", false, false},
        {"   ", false, false},
        {"nul", false, false},
        {"'x'", false, false},
        {std::string(100000, '['), false, false},
        {std::string(100000, '[') + std::string(100000, ']'), false, false},
        {std::string(100, '[') + std::string(100, ']'), true, true},
    };
    for (const auto& c : cases) {
        json::value whole, first;
        // Cut to 40 characters so that a failure in a 100000-bracket row does not flood the
        // output.
        std::string shown = c.text.substr(0, 40);
        EXPECT_EQ(!parseJson(c.text, whole), c.wholeOk) << shown;
        EXPECT_EQ(!parseFirstJson(c.text, first), c.firstOk) << shown;
    }
}

TEST(jsonRead, parseFirstTakesTheFirstValue) {
    json::value v;
    // One json::value is used for all four parses, so each must replace what the last one left.
    // What follows the first value need not be JSON at all, as the unbalanced "garbage{" shows.
    ASSERT_FALSE(parseFirstJson(R"({"id":1} {"id":2})", v));
    EXPECT_EQ(v.as_object().at("id").as_int64(), 1);
    ASSERT_FALSE(parseFirstJson(R"({"id":7,"step":"a/b"}garbage{)", v));
    EXPECT_EQ(v.as_object().at("id").as_int64(), 7);
    ASSERT_FALSE(parseFirstJson("42 43", v));
    EXPECT_EQ(v.as_int64(), 42);
    ASSERT_FALSE(parseJson("[1,\"x\"]", v));
    EXPECT_EQ(v.as_array().size(), 2u);
}

TEST(jsonRead, readIntTakesOnlyWholeNumbersInRange) {
    struct intCase {
        std::string text;
        std::optional<int64_t> want; // nothing: rejected
    };
    // The written form decides, not the mathematical value: 1.0 and 1e2 are whole, yet both are
    // rejected. 9223372036854775808 is one above the int64_t maximum; it must be refused and not
    // wrap to a negative number, although it fits an unsigned 64-bit integer.
    const intCase cases[] = {
        {"5", 5},
        {"-5", -5},
        {"0", 0},
        {"9223372036854775807", std::numeric_limits<int64_t>::max()},
        {"-9223372036854775808", std::numeric_limits<int64_t>::min()},
        {"1.0", std::nullopt},
        {"1e2", std::nullopt},
        {"1.5", std::nullopt},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"\"5\"", std::nullopt},
        {"true", std::nullopt},
        {"[5]", std::nullopt},
        {"{}", std::nullopt},
    };
    for (const auto& c : cases) {
        json::value v;
        // Each text is valid JSON, so a rejection below can come only from readInt.
        ASSERT_FALSE(parseJson(c.text, v)) << c.text;
        // No row wants 99, so finding it afterwards proves that a failed read did not write to the
        // field.
        int64_t out = 99;
        error err = readInt(v, out, "id");
        if (c.want) {
            EXPECT_FALSE(err) << c.text << ": " << err.message();
            EXPECT_EQ(out, *c.want) << c.text;
        } else {
            EXPECT_TRUE(err) << c.text;
            // The message must carry the field name handed in, in quotes.
            EXPECT_NE(err.message().find("\"id\""), std::string::npos) << err.message();
            EXPECT_EQ(out, 99) << c.text;
        }
    }
}

TEST(jsonRead, readersCheckTheKindAndLeaveTheFieldForNull) {
    // A default-constructed json::value is null. The readers count null as success without a
    // value, which lets the fields keep what they held before the call.
    json::value null;
    int64_t n = 3;
    std::string s = "keep";
    bool b = true;
    EXPECT_FALSE(readInt(null, n, "n"));
    EXPECT_FALSE(readString(null, s, "s"));
    EXPECT_FALSE(readBool(null, b, "b"));
    EXPECT_EQ(n, 3);
    EXPECT_EQ(s, "keep");
    EXPECT_EQ(b, true);

    json::value v;
    ASSERT_FALSE(parseJson(R"(["text", false, 1, "1", "true"])", v));
    const auto& a = v.as_array();
    EXPECT_FALSE(readString(a[0], s, "s"));
    EXPECT_EQ(s, "text");
    EXPECT_FALSE(readBool(a[1], b, "b"));
    EXPECT_EQ(b, false);
    // No reader converts between kinds: a number is neither a string nor a bool, "true" is no bool
    // and "1" is no integer. The checks after these calls find the values of the last successful
    // reads, so a wrong kind leaves the field alone.
    EXPECT_TRUE(readString(a[2], s, "s"));
    EXPECT_TRUE(readBool(a[2], b, "b"));
    EXPECT_TRUE(readBool(a[4], b, "b"));
    EXPECT_TRUE(readInt(a[3], n, "n"));
    EXPECT_EQ(s, "text");
    EXPECT_EQ(b, false);
    EXPECT_EQ(n, 3);
}

namespace {

// The rows below never send -1, "untouched" or false, so these defaults show which fields a
// document left alone.
struct record {
    int64_t id = -1;
    std::string state = "untouched";
    bool done = false;
};

// A parse error returns before r is touched. Otherwise readObject passes a member's value to the
// handler registered under its name, and the handler writes through the captured reference into r.
error readRecord(std::string_view text, record& r) {
    json::value v;
    if (error err = parseJson(text, v)) return err;
    return readObject(v, "record",
                      {{"id", [&](const json::value& x) { return readInt(x, r.id, "id"); }},
                       {"state", [&](const json::value& x) { return readString(x, r.state, "state"); }},
                       {"done", [&](const json::value& x) { return readBool(x, r.done, "done"); }}});
}

} // namespace

TEST(jsonRead, readObjectMatchesNames) {
    // The last three fields are the wanted record, compared for failing rows too.
    struct objectCase {
        std::string text;
        bool ok;
        int64_t id;
        std::string state;
        bool done;
    };
    // Letter case is ignored but the whole name must match: "ids" does not reach "id", nor "stat"
    // "state". Unknown members are skipped whatever they contain. A null document acts like an
    // empty object, while an array or a string is an error.
    const objectCase cases[] = {
        {R"({"id":4,"state":"chasing","done":true})", true, 4, "chasing", true},
        {R"({"ID":4,"State":"obtained","DONE":true})", true, 4, "obtained", true},
        {R"({"extra":{"deep":[1,{"x":2}]},"id":4,"unknown":"x"})", true, 4, "untouched", false},
        {R"({"id":null,"state":null,"done":null})", true, -1, "untouched", false},
        {R"({})", true, -1, "untouched", false},
        {R"(null)", true, -1, "untouched", false},
        {R"({"ids":4,"stat":"x"})", true, -1, "untouched", false},
        {R"({"id":"4"})", false, -1, "untouched", false},
        {R"({"state":5})", false, -1, "untouched", false},
        {R"({"done":1})", false, -1, "untouched", false},
        {R"([{"id":4}])", false, -1, "untouched", false},
        {R"("id")", false, -1, "untouched", false},
    };
    for (const auto& c : cases) {
        record r;
        error err = readRecord(c.text, r);
        EXPECT_EQ(!err, c.ok) << c.text << ": " << err.message();
        EXPECT_EQ(r.id, c.id) << c.text;
        EXPECT_EQ(r.state, c.state) << c.text;
        EXPECT_EQ(r.done, c.done) << c.text;
    }
}

TEST(jsonRead, exactNameWinsOverLetterCase) {
    json::value v;
    ASSERT_FALSE(parseJson(R"({"name":"exact"})", v));
    // Both orders are needed: a search that took the first match without regard to case would pass
    // with "name" listed first and fail with "Name" first. The other handler must not run as well,
    // so capital stays "-".
    for (bool exactFirst : {true, false}) {
        std::string lower = "-", capital = "-";
        auto toLower = [&](const json::value& x) { return readString(x, lower, "name"); };
        auto toCapital = [&](const json::value& x) { return readString(x, capital, "Name"); };
        error err = exactFirst ? readObject(v, "r", {{"name", toLower}, {"Name", toCapital}})
                               : readObject(v, "r", {{"Name", toCapital}, {"name", toLower}});
        ASSERT_FALSE(err);
        EXPECT_EQ(lower, "exact") << exactFirst;
        EXPECT_EQ(capital, "-") << exactFirst;
    }
}

TEST(jsonRead, readArrayAndMembersVisitInDocumentOrder) {
    json::value v;
    // The numbers and the names are both unsorted, so a reader that sorted them would be noticed.
    ASSERT_FALSE(parseJson(R"({"list":[3,1,2],"map":{"b":1,"a":2,"c":3}})", v));
    const auto& o = v.as_object();

    std::vector<int64_t> seen;
    EXPECT_FALSE(readArray(o.at("list"), "list", [&](const json::value& e) {
        int64_t n = 0;
        error err = readInt(e, n, "n");
        seen.push_back(n);
        return err;
    }));
    EXPECT_EQ(seen, (std::vector<int64_t>{3, 1, 2}));

    std::vector<std::string> names;
    EXPECT_FALSE(readMembers(o.at("map"), "map", [&](std::string_view name, const json::value&) {
        // The name arrives as a view; emplace_back copies it into a string that the list owns.
        names.emplace_back(name);
        return error{};
    }));
    EXPECT_EQ(names, (std::vector<std::string>{"b", "a", "c"}));

    // The first error stops the walk and comes back as it is.
    error stop = error::make("stop");
    int calls = 0;
    EXPECT_TRUE(readArray(o.at("list"), "list", [&](const json::value&) {
                    ++calls;
                    return stop;
                }).is(stop));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(readMembers(o.at("map"), "map", [&](std::string_view, const json::value&) { return stop; }).is(stop));

    // Wrong kinds are errors; null visits nothing.
    auto never = [](const json::value&) { return error::make("called"); };
    auto neverMember = [](std::string_view, const json::value&) { return error::make("called"); };
    EXPECT_TRUE(readArray(o.at("map"), "list", never));
    EXPECT_TRUE(readMembers(o.at("list"), "map", neverMember));
    // The callbacks return an error whenever they run, so success here proves that neither was
    // called.
    EXPECT_FALSE(readArray(json::value{}, "list", never));
    EXPECT_FALSE(readMembers(json::value{}, "map", neverMember));
}
