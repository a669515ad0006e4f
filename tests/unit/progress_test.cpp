#include "core/progress.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "core/data_folder.hpp"
#include "core/items.hpp"
#include "temp_dir.hpp"

namespace quillmere {
namespace {

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const fs::path& p, std::string_view bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string itemJson(int64_t id, std::string_view source) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"Item )" + std::to_string(id) +
           R"(","type":"unique","slot":"Ring","classes":["Any"],"lastVerified":"2026-01-01",)"
           R"("routes":[{"source":")" + std::string(source) + R"(","status":"confirmed"}]})";
}

// Items 9, 10 and -3 drop from "ember" (steps collect, kill), 42 from "tide" (gather).
std::shared_ptr<const dataset> smallList(int64_t dataVersion) {
    std::string doc = R"({"schema":1,"dataVersion":)" + std::to_string(dataVersion) +
                      R"(,"season":1,"sources":{)"
                      R"("ember":{"name":"Ember","steps":[{"id":"collect","text":"c"},{"id":"kill","text":"k"}]},)"
                      R"("tide":{"name":"Tide","steps":[{"id":"gather","text":"g"}]}},"items":[)" +
                      itemJson(9, "ember") + "," + itemJson(10, "ember") + "," + itemJson(42, "tide") + "," +
                      itemJson(-3, "ember") + "]}";
    parsedItems parsed = parseItems(doc);
    EXPECT_FALSE(parsed.err) << parsed.err.message();
    return parsed.list;
}

// Each test gets its own data folder and the small list as the active one.
class progressStore : public ::testing::Test {
protected:
    void SetUp() override { publishItems(smallList(7)); }
    void TearDown() override { safeWriteStepsInUse() = safeWriteSteps{}; }

    fs::path file() const { return dir / "progress.json"; }
    std::string log() const { return readFile(dir / "log.txt"); }

    void load(std::string_view bytes) {
        writeFile(file(), bytes);
        ASSERT_FALSE(loadProgress());
    }

    // The view as the route sends it, and its "rev" and "items" on their own.
    std::string viewText() const { return jsonCompact(progressView()); }
    int64_t viewRev() const { return boost::json::parse(viewText()).at("rev").as_int64(); }
    std::string viewItems() const {
        std::string v = viewText();
        auto start = v.find(",\"items\":") + 9, end = v.rfind(",\"rev\":");
        return v.substr(start, end - start);
    }

    std::vector<std::string> damagedFiles() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            std::string name = e.path().filename().string();
            if (name.starts_with("progress.json.damaged-")) names.push_back(name);
        }
        return names;
    }

    tempDir data;
    const fs::path dir{data.path()};
};

TEST_F(progressStore, withoutAFileTheViewIsEmptyAndRevIsTheStartTime) {
    int64_t before = nowMillis();
    ASSERT_FALSE(loadProgress());
    int64_t after = nowMillis();
    int64_t r = viewRev();
    EXPECT_GE(r, before);
    EXPECT_LE(r, after);
    EXPECT_EQ(viewText(), "{\"dataVersion\":7,\"items\":{},\"rev\":" + std::to_string(r) + ",\"update\":null}");
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(log(), "");

    // Each view loads the active list anew.
    publishItems(smallList(8));
    EXPECT_EQ(boost::json::parse(viewText()).at("dataVersion").as_int64(), 8);
}

TEST_F(progressStore, fileIsWrittenInItsExactIndentedForm) {
    // Any letter case is read, unknown members are dropped, entries for ids the list
    // lacks and entries with nothing in them are kept, "10" sorts before "9".
    load(R"({"9": {"STATE": "chasing", "note": "dropped"},
             "77": {"Steps": {"a<b>&c/x": true, "z/z": false}, "state": "obtained"},
             "5": {}, "6": {"state": "a<b>&"}})");
    ASSERT_FALSE(applyChange(10, std::nullopt, "ember/collect", true).err);
    EXPECT_EQ(readFile(file()),
              "{\n"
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

TEST_F(progressStore, anEmptyMapIsWrittenAsBraces) {
    load(R"({"9": {"state": "chasing"}})");
    ASSERT_FALSE(applyChange(9, "", "", false).err);
    EXPECT_EQ(readFile(file()), "{}");
    EXPECT_EQ(viewItems(), "{}");
}

TEST_F(progressStore, damagedFilesAreSetAsideAndProgressStartsEmpty) {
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
        for (const auto& name : damagedFiles()) fs::remove(dir / name);
        fs::remove(dir / "log.txt");
        writeFile(file(), content);

        ASSERT_FALSE(loadProgress());
        EXPECT_EQ(viewItems(), "{}");
        EXPECT_FALSE(fs::exists(file()));
        auto names = damagedFiles();
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(std::regex_match(names[0], std::regex(R"(progress\.json\.damaged-20\d{6}-\d{6})")));
        EXPECT_EQ(readFile(dir / names[0]), content);
        std::regex line("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  progress file could not be read \\(" +
                        shown + "\\), kept as " + (dir / names[0]).string() + "\n");
        EXPECT_TRUE(std::regex_match(log(), line)) << log();
    }
}

TEST_F(progressStore, goodFilesLoadAsWritten) {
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
        EXPECT_EQ(readFile(file()), content);
    }
    EXPECT_TRUE(damagedFiles().empty());
    EXPECT_EQ(log(), "");
}

TEST_F(progressStore, aFileThatCannotBeReadEndsTheLoad) {
    fs::create_directory(file());
    error err = loadProgress();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("progress.json"), std::string::npos) << err.message();
    EXPECT_TRUE(fs::is_directory(file()));
    EXPECT_TRUE(damagedFiles().empty());
}

TEST_F(progressStore, aDamagedFileThatCannotBeSetAsideEndsTheLoadAfterLogging) {
    writeFile(file(), "[]");
    // Folders under every name the next few seconds can give make the rename fail.
    auto now = std::chrono::system_clock::now();
    for (int s = 0; s < 5; ++s) {
        std::time_t t = std::chrono::system_clock::to_time_t(now + std::chrono::seconds(s));
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
        fs::create_directories(dir / ("progress.json.damaged-" + std::string(stamp)) / "full");
    }
    error err = loadProgress();
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find("rename"), std::string::npos) << err.message();
    EXPECT_EQ(readFile(file()), "[]");
    EXPECT_NE(log().find("progress file could not be read (json: "), std::string::npos) << log();
}

TEST_F(progressStore, twoDamagedLoadsInOneSecondKeepTheSecondFile) {
    // Retried when a second boundary falls between the two loads.
    for (int attempt = 0; attempt < 5; ++attempt) {
        for (const auto& name : damagedFiles()) fs::remove(dir / name);
        writeFile(file(), "first");
        ASSERT_FALSE(loadProgress());
        writeFile(file(), "second");
        ASSERT_FALSE(loadProgress());
        auto names = damagedFiles();
        if (names.size() == 2) continue;
        ASSERT_EQ(names.size(), 1u);
        EXPECT_EQ(readFile(dir / names[0]), "second");
        return;
    }
    FAIL() << "never two loads within one second";
}

// Seed for the change rules: 9 chased with a step, 10 with a step only, 42 with a
// hand-edited false step, 77 no longer in the list. Written compactly with an unknown
// member, so that any save shows in the file's form.
constexpr std::string_view seed =
    R"({"9":{"state":"chasing","steps":{"ember/collect":true}},"10":{"steps":{"ember/collect":true}},)"
    R"("42":{"steps":{"tide/gather":false},"note":"x"},"77":{"state":"obtained"}})";
constexpr std::string_view seedItems =
    R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
    R"("77":{"state":"obtained"},"9":{"state":"chasing","steps":{"ember/collect":true}}})";

struct changeCase {
    const char* what;
    int64_t id;
    std::optional<std::string> state;
    std::string step;
    bool done;
    std::string items; // empty: refused with errNotInList
};

TEST_F(progressStore, changeRules) {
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
        {"obtained replaces chasing and keeps the steps", 9, "obtained", "", false,
         R"({"10":{"steps":{"ember/collect":true}},"42":{"steps":{"tide/gather":false}},)"
         R"("77":{"state":"obtained"},"9":{"state":"obtained","steps":{"ember/collect":true}}})"},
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
        load(seed);
        const int64_t before = viewRev();
        changeResult r = applyChange(c.id, c.state, c.step, c.done);
        if (c.items.empty()) {
            EXPECT_TRUE(r.err.is(errNotInList)) << r.err.message();
            EXPECT_EQ(viewRev(), before);
            EXPECT_EQ(viewItems(), seedItems);
            EXPECT_EQ(readFile(file()), seed);
            continue;
        }
        ASSERT_FALSE(r.err) << r.err.message();
        EXPECT_EQ(viewRev(), before + 1);
        EXPECT_EQ(viewItems(), c.items);
        EXPECT_EQ(jsonCompact(r.view), viewText());
        // The file holds the same map, in the indented form.
        boost::json::value onDisk = boost::json::parse(readFile(file()));
        EXPECT_EQ(onDisk, boost::json::parse(c.items));
        EXPECT_NE(readFile(file()).find("\n \""), std::string::npos);
    }
}

TEST_F(progressStore, errNotInListIsKnownByIdentityNotText) {
    EXPECT_EQ(errNotInList.message(), "that item or step is not in the list");
    EXPECT_FALSE(error::make("that item or step is not in the list").is(errNotInList));
}

TEST_F(progressStore, aFailedSaveChangesNothingAndTheNextSaveWritesAll) {
    const error injected = error::make("disk full");
    struct failure {
        const char* step;
        std::function<void(safeWriteSteps&)> arm;
    };
    const failure failures[] = {
        {"open", [&](safeWriteSteps& s) { s.open = [&](const std::string&, int, files::handle&) { return injected; }; }},
        {"write", [&](safeWriteSteps& s) { s.write = [&](files::handle, std::string_view) { return injected; }; }},
        {"sync", [&](safeWriteSteps& s) { s.sync = [&](files::handle) { return injected; }; }},
        {"close", [&](safeWriteSteps& s) {
             s.close = [&](files::handle h) { files::close(h); return injected; };
         }},
        {"rename", [&](safeWriteSteps& s) { s.rename = [&](const std::string&, const std::string&) { return injected; }; }},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.step);
        load(seed);
        const std::string items = viewItems();
        const int64_t before = viewRev();
        f.arm(safeWriteStepsInUse());
        // An item with an entry (42, whose false step must survive) and one without.
        for (int64_t id : {42, 10}) {
            changeResult r = applyChange(id, id == 42 ? std::optional<std::string>("obtained") : std::nullopt,
                                         id == 42 ? "" : "ember/kill", true);
            EXPECT_TRUE(r.err.is(injected)) << r.err.message();
            EXPECT_EQ(viewItems(), items);
            EXPECT_EQ(viewRev(), before);
            EXPECT_EQ(readFile(file()), seed);
        }
        safeWriteStepsInUse() = safeWriteSteps{};
        ASSERT_FALSE(applyChange(-3, "chasing", "", false).err);
        EXPECT_EQ(viewRev(), before + 1);
        EXPECT_EQ(boost::json::parse(readFile(file())),
                  boost::json::parse(R"({"-3":{"state":"chasing"},"10":{"steps":{"ember/collect":true}},)"
                                     R"("42":{"steps":{"tide/gather":false}},"77":{"state":"obtained"},)"
                                     R"("9":{"state":"chasing","steps":{"ember/collect":true}}})"));
    }
}

TEST(decodeChange, readsTheFirstValueTheClassicWay) {
    struct row {
        std::string body;
        int64_t id;
        std::optional<std::string> state;
        std::string step;
        bool done;
    };
    const row rows[] = {
        {R"({"id":9,"state":"chasing"})", 9, "chasing", "", false},
        {R"({"id":9,"state":""})", 9, "", "", false},
        {R"({"id":9,"state":null})", 9, std::nullopt, "", false},
        {R"({"id":-3,"step":"ember/kill","done":true})", -3, std::nullopt, "ember/kill", true},
        {R"({"ID":9,"State":"obtained","STEP":"a/b","Done":true,"note":[1]})", 9, "obtained", "a/b", true},
        {R"({})", 0, std::nullopt, "", false},
        {R"(null)", 0, std::nullopt, "", false},
        {R"({"id":9,"done":null,"step":null})", 9, std::nullopt, "", false},
        {R"({"id":9,"state":"chasing"} and then some text)", 9, "chasing", "", false},
        {R"({"id":9}{"id":10})", 9, std::nullopt, "", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.body);
        change c;
        error err = decodeChange(r.body, c);
        ASSERT_FALSE(err) << err.message();
        EXPECT_EQ(c.ID, r.id);
        EXPECT_EQ(c.State, r.state);
        EXPECT_EQ(c.Step, r.step);
        EXPECT_EQ(c.Done, r.done);
    }

    const std::string refused[] = {
        "", "   ", R"({"id":9,"state":"chas)", R"({"id":"9"})", R"({"id":9.5})", R"({"id":1e2})",
        R"({"id":9223372036854775808})", R"({"done":"true"})", R"({"state":5})", R"({"step":["a/b"]})",
        R"([{"id":9}])", R"(9)",
    };
    for (const auto& body : refused) {
        change c;
        EXPECT_TRUE(decodeChange(body, c)) << body;
    }
}

} // namespace
} // namespace quillmere
