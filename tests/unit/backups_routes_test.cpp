/*
 * Sends hand-made requests through the program's routing and checks the status, the body and what
 * became of the progress file, mainly for the backups page. Requests go to answer() together with
 * live, the fixture's context, so a test that changes live, the progress or the restore points
 * changes what its later requests see. Refusals are tested by peer address, Host and Origin; the
 * replacements by import and restore are followed through the progress revision, which tells
 * whether anything was written. The last test asks findRoute directly and needs no fixture.
 */
#include "http/backups_routes.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>

#include "item_lists.hpp"
#include "platform/system.hpp"
#include "route_fixture.hpp"
#include "services/characters.hpp"

using namespace quillmere;

namespace {

// The Host that serve() sends unless told otherwise. The origin below is this same name and port
// with the scheme in front, because a POST is taken only when its Origin agrees with its Host.
const std::string thisPC = "127.0.0.1:49152";
const std::string pageOrigin = "http://127.0.0.1:49152";

// Each test starts from item list version 7, a folder for restore points and a progress in which
// item 9 alone is being chased. Expected counts and "from":7 further down rest on this start.
class backupsRoutesTest : public routeFixture {
protected:
    // The base is built before the file is written, so the progress has to be loaded again to take
    // it in. EXPECT is used because the ASSERT macros return from the function, which a
    // constructor does not allow.
    backupsRoutesTest() : routeFixture({.list = smallList(7), .backups = true}) {
        data.write("progress.json", R"({"9": {"state": "chasing"}})");
        EXPECT_FALSE(progress.load());
    }

    // The defaults describe a browser on this PC: a loopback peer and the Host of this PC. No
    // Origin is added, so a POST sent through here without headers is one that the page itself did
    // not send.
    httpResponse serve(std::string method, std::string path, std::string body = "", headerList headers = {},
                       peerAddress peer = {"127.0.0.1", 5000}, std::string host = thisPC) {
        return answer(makeRequest(std::move(method), std::move(path), std::move(peer), std::move(headers),
                                  std::move(host), std::move(body)),
                      live);
    }
    // What the page itself sends: a POST from this PC with the matching Origin. Tests of refusals
    // call serve() instead, to leave out or change one of these.
    httpResponse post(std::string path, std::string body) {
        return serve("POST", std::move(path), std::move(body), {{"Origin", pageOrigin}});
    }
    // Parsing throws on a body that is not JSON, which fails the test. The refusal for strangers
    // is plain text, so it is compared through content() and not through this.
    static boost::json::value json(const httpResponse& w) { return boost::json::parse(w.content()); }
    // Takes a new snapshot at each call. Tests keep the value from before a request: the same
    // value afterwards means nothing was replaced, one more means exactly one change.
    int64_t rev() const { return progress.snapshot()->rev; }
};

TEST_F(backupsRoutesTest, onlyThisPcAndOnlyThePageItselfMayUseThem) {
    const std::string refused = "Open this page on the PC that is running Quillmere.";
    struct row {
        const char* what;
        std::string peer, host;
    };
    // Peer and Host must both be right. The second row is this very machine, but its peer address
    // is not loopback; the last two have a loopback peer and fail on the Host's name or only on
    // its port.
    const row strangers[] = {
        {"a phone on the home network", "192.168.1.20", "192.168.1.5:49152"},
        {"this PC by its network address", "192.168.1.5", "192.168.1.5:49152"},
        {"a rebound name", "127.0.0.1", "evil.example:49152"},
        {"another port", "127.0.0.1", "127.0.0.1:1"},
    };
    for (const row& r : strangers) {
        for (const char* path : {"/backups", "/backups/list", "/backups/download", "/backups/restore"}) {
            // The std::string makes this a comparison of characters, not of pointers. The POST
            // carries no Origin either, yet the expected text is the one about the PC, so the
            // check of peer and Host must come before the check of Origin.
            httpResponse w =
                serve(path == std::string("/backups/restore") ? "POST" : "GET", path, "", {}, {r.peer, 5000}, r.host);
            EXPECT_EQ(w.status, 403) << r.what << " " << path;
            EXPECT_EQ(w.content(), refused) << r.what << " " << path;
        }
    }
    const int64_t before = rev();
    // A real restore point, so that the body below is valid and only the Origin can be the reason
    // for a refusal. The same body succeeds once the Origin is right.
    ASSERT_FALSE(backups.take("{}", backupReason::list));
    const std::string body = R"({"name":")" + backups.list()[0].name + "\"}";
    for (const headerList& origin :
         {headerList{}, headerList{{"Origin", "null"}}, headerList{{"Origin", "http://evil.example"}},
          headerList{{"Origin", "http://localhost:49152"}}}) {
        httpResponse w = serve("POST", "/backups/restore", body, origin);
        EXPECT_EQ(w.status, 403) << (origin.empty() ? "no origin" : origin[0].second);
        EXPECT_EQ(json(w).at("error"), "Only the backups page on this PC can do that.");
    }
    EXPECT_EQ(rev(), before);
    EXPECT_EQ(serve("GET", "/backups").status, 200);
    EXPECT_EQ(serve("POST", "/backups/restore", body, {{"Origin", "http://localhost:49152"}}, {"::1", 5000},
                    "localhost:49152")
                  .status,
              200);
    // Four refused restores and one accepted: the revision has moved by one only.
    EXPECT_EQ(rev(), before + 1);
}

// A request that no backups route takes meets the same checks first, and only then its 404.
TEST_F(backupsRoutesTest, whatNoRouteTakesIsRefusedAsTheRoutesAreThenNotFound) {
    const std::string refused = "Open this page on the PC that is running Quillmere.";
    const std::string notFound = R"({"error":"Not found"})";
    const std::string badOrigin = R"({"error":"Only the backups page on this PC can do that."})";
    struct row {
        std::string method, path, peer, host;
        headerList headers;
        int status;
        std::string body;
    };
    // The rows show the order of the checks: peer and Host first, then the Origin of a POST, then
    // the route. So POST /backups/list without an Origin gives 403, while POST /backups with the
    // right one gets as far as 404. A GET needs no Origin, and HEAD is not served as a GET.
    const row rows[] = {
        {"GET", "/backups/nothing", "192.168.1.20", "192.168.1.5:49152", {}, 403, refused},
        {"PUT", "/backups", "192.168.1.20", "192.168.1.5:49152", {}, 403, refused},
        {"DELETE", "/backups/list", "127.0.0.1", "evil.example:49152", {}, 403, refused},
        {"GET", "/backups/nothing", "127.0.0.1", thisPC, {}, 404, notFound},
        {"GET", "/backups/", "127.0.0.1", thisPC, {}, 404, notFound},
        {"HEAD", "/backups", "127.0.0.1", thisPC, {}, 404, notFound},
        {"GET", "/backups/restore", "127.0.0.1", thisPC, {}, 404, notFound},
        {"POST", "/backups/list", "127.0.0.1", thisPC, {}, 403, badOrigin},
        {"POST", "/backups", "127.0.0.1", thisPC, {{"Origin", pageOrigin}}, 404, notFound},
        // Only "/backups" and the paths under "/backups/" are the page's.
        {"GET", "/backupsx", "192.168.1.20", "192.168.1.5:49152", {}, 404, notFound},
    };
    for (const row& r : rows) {
        httpResponse w = serve(r.method, r.path, "", r.headers, {r.peer, 5000}, r.host);
        EXPECT_EQ(w.status, r.status) << r.method << " " << r.path << " from " << r.peer;
        EXPECT_EQ(w.content(), r.body) << r.method << " " << r.path << " from " << r.peer;
    }

    // Without a folder of restore points every request is refused, as to another PC.
    routeContext without = live;
    // This changes a copy of the context; the fixture's own keeps its restore points.
    without.backups = nullptr;
    // Only the first element names std::pair: the list's type is deduced from it, and the bare
    // braces after it are converted to that type.
    for (const auto& [method, path] : {std::pair{"GET", "/backups"},
                                       {"GET", "/backups/list"},
                                       {"POST", "/backups/restore"},
                                       {"GET", "/backups/nothing"}}) {
        // Peer, Host and Origin are all right here, which leaves the missing restore points as the
        // only reason for the 403.
        httpResponse w =
            answer(makeRequest(method, path, {"127.0.0.1", 5000}, {{"Origin", pageOrigin}}, thisPC, ""), without);
        EXPECT_EQ(w.status, 403) << method << " " << path;
        EXPECT_EQ(w.content(), refused) << method << " " << path;
    }
}

TEST_F(backupsRoutesTest, theCheckReportsWhatDoesNotMatchAndTheImportKeepsIt) {
    // The two steps counted are ember/kill of item 9 and tide/gather of item 42. Item 9's
    // tide/gather is ticked but outside its route, so it is reported as unknown; ember/x is false,
    // so it is neither counted nor reported.
    const std::string file = R"({"9": {"note": "n", "obtainedAt": 5, "state": "obtained", )"
                             R"("steps": {"ember/kill": true, "tide/gather": true, "ember/x": false}},)"
                             R"( "77": {"state": "chasing", "note": "n"}, "42": {"steps": {"tide/gather": true}}})";
    const int64_t before = rev();
    httpResponse report = post("/backups/check", file);
    ASSERT_EQ(report.status, 200) << report.content();
    // Counted as the phones count: 77 is in neither state and its note is not counted,
    // tide/gather of 9 in no step.
    EXPECT_EQ(json(report), boost::json::parse(R"({"chasing":0,"items":3,"notInList":1,"notes":1,"obtained":1,)"
                                               R"("obtainedDates":1,"steps":2,)"
                                               R"("stepsNotInRoutes":1,"unknownItems":[{"id":"77"}],)"
                                               R"("unknownSteps":[{"id":"9","name":"Item 9","step":"tide/gather"}]})"));
    // A check only reports; the import of the same file right after it is what raises the
    // revision.
    EXPECT_EQ(rev(), before);

    httpResponse imported = post("/backups/import", file);
    ASSERT_EQ(imported.status, 200) << imported.content();
    EXPECT_EQ(json(imported).at("rev"), before + 1);
    // The import keeps what the check complained about: item 77, the step outside the route and
    // even the false ember/x. Both sides are parsed because JSON objects compare equal whatever
    // the order of their members.
    EXPECT_EQ(boost::json::parse(data.read("progress.json")),
              boost::json::parse(R"({"42":{"steps":{"tide/gather":true}},"77":{"note":"n","state":"chasing"},)"
                                 R"("9":{"note":"n","obtainedAt":5,"state":"obtained",)"
                                 R"("steps":{"ember/kill":true,"ember/x":false,"tide/gather":true}}})"));
    // The import first kept the old progress as a restore point. Its one chased item is the
    // fixture's item 9, which the imported file has as obtained, so the point was taken before the
    // replacement.
    ASSERT_EQ(backups.list().size(), 1u);
    EXPECT_EQ(backups.list()[0].reason, backupReason::import);
    EXPECT_EQ(backups.list()[0].counts.chasing, 1);

    // A wrong file in the player's words, the parser's message apart.
    const std::string itemList = "That is Quillmere's item list, not a progress file. Choose the file that \"Download "
                                 "progress\" saved (its name starts with quillmere-progress).";
    const std::string notProgress = "That file is not a Quillmere progress file. Choose the file that \"Download "
                                    "progress\" saved (its name starts with quillmere-progress).";
    // A member "items" that is an array, or a "dataVersion", marks a file as the item list;
    // "items": 5 does not. Text after the object, a byte order mark and a state that is not a
    // string make the file no progress file.
    const std::pair<std::string, std::string> wrong[] = {
        {"", notProgress},
        {"[]", notProgress},
        {"null", notProgress},
        {R"({"9": {}} x)", notProgress},
        {R"({"9": {"state": 3}})", notProgress},
        {"\xEF\xBB\xBF{}", notProgress},
        {items.current()->raw, itemList},
        {R"({"items": [], "other": 1})", itemList},
        {R"({"dataVersion": 3})", itemList},
        {R"({"items": 5})", notProgress},
    };
    for (const auto& [body, said] : wrong) {
        for (const char* path : {"/backups/check", "/backups/import"}) {
            httpResponse w = post(path, body);
            EXPECT_EQ(w.status, 400) << path << " " << body;
            boost::json::value answer = json(w);
            EXPECT_EQ(answer.at("error"), said.c_str()) << path << " " << body;
            EXPECT_FALSE(answer.at("detail").as_string().empty()) << w.content();
            EXPECT_EQ(answer.as_object().size(), 2u) << w.content();
        }
    }
    // Ten wrong bodies on two paths have left the revision where the one good import put it.
    EXPECT_EQ(rev(), before + 1);
    // One byte over the limit is refused for its length, with 413 and not the 400 of a wrong file.
    // The next body is "{}" and importLimit - 2 spaces, exactly the limit, and passes: the limit
    // is inclusive, and white space after the object is valid JSON.
    EXPECT_EQ(post("/backups/import", std::string(importLimit + 1, ' ')).status, 413);
    EXPECT_EQ(post("/backups/check", "{}" + std::string(importLimit - 2, ' ')).status, 200);
}

TEST_F(backupsRoutesTest, restoreNamesOnlyItsOwnPointsAndTheDownloadIsTheFile) {
    const int64_t before = rev();
    // A path that leaves the folder, a file that is not there and the folder's own name all get
    // the same 404. A body that cannot be parsed is told apart from these with 400.
    for (const char* name : {"../progress.json", "progress-20261221-200000-250-hourly.json", "backups"}) {
        httpResponse w = post("/backups/restore", std::string(R"({"name":")") + name + "\"}");
        EXPECT_EQ(w.status, 404) << name;
    }
    EXPECT_EQ(post("/backups/restore", "not json").status, 400);
    EXPECT_EQ(rev(), before);

    httpResponse file = serve("GET", "/backups/download");
    EXPECT_EQ(file.status, 200);
    // Byte for byte what the constructor wrote, spaces included: the download is not written anew
    // from the parsed progress.
    EXPECT_EQ(file.content(), R"({"9": {"state": "chasing"}})");
    const std::string disposition(file.header("Content-Disposition"));
    // The start of the name is the one that the messages for a wrong file tell the player to look
    // for.
    EXPECT_TRUE(disposition.starts_with("attachment; filename=\"quillmere-progress-")) << disposition;

    httpResponse listed = serve("GET", "/backups/list");
    // The list of points is still empty, so the refused restores above did not take one either.
    EXPECT_EQ(json(listed), boost::json::parse(R"({"current":{"chasing":1,"notInList":0,"obtained":0,"steps":0,)"
                                               R"("stepsNotInRoutes":0},"snapshots":[]})"));
}

TEST_F(backupsRoutesTest, theViewTellsOfANewListOnlyWhileThereIsSomethingToTell) {
    // Asks as a phone does, from a network address and with the PIN: the progress view is open to
    // the phones, unlike the backups paths.
    auto view = [&] {
        return json(
            serve("GET", "/api/progress", "", {{"X-Pin", "424242"}}, {"192.168.1.20", 5000}, "192.168.1.5:49152"));
    };
    // With nothing to tell, the member is left out altogether, not sent as null or with zeros.
    EXPECT_FALSE(view().as_object().contains("listChanges"));
    data.write("progress.json", R"({"9": {"steps": {"ember/kill": true}}, "42": {"state": "chasing"}})");
    ASSERT_FALSE(progress.load());
    // Version 8 of the list has lost item 42 and the step ember/kill, both of which the progress
    // just loaded uses. That gives "gone":1 and "steps":1 below.
    std::string doc = R"({"schema":1,"dataVersion":8,"season":1,"sources":{)"
                      R"("ember":{"name":"Ember","steps":[{"id":"collect","text":"c"}]}},"items":[)" +
                      itemJson(9, "ember") + "]}";
    parsedItems next = parseItems(doc);
    // Must stop the test on an error, since next.value is dereferenced on the next line.
    ASSERT_FALSE(next.err);
    // The old list is handed over along with its version because the names and texts of what is
    // gone, such as "Item 42" and the step's "k", are no longer in the new one.
    lists.replacing(items.current().get(), 7, *next.value);
    EXPECT_EQ(view().at("listChanges"),
              boost::json::parse(R"({"added":0,"from":7,"gone":1,"goneItems":[{"id":"42","name":"Item 42"}],)"
                                 R"("goneSteps":[{"id":"9","name":"Item 9","step":"ember/kill","text":"k"}],)"
                                 R"("steps":1,"to":8})"));
}

TEST_F(backupsRoutesTest, theViewTellsOfTheLastRestoreOrImportWithItsRev) {
    // Returns the text and not a parsed value, because the order of the members is tested here and
    // a comparison of parsed objects ignores it.
    auto viewText = [&] {
        return std::string(
            serve("GET", "/api/progress", "", {{"X-Pin", "424242"}}, {"192.168.1.20", 5000}, "192.168.1.5:49152")
                .content());
    };
    EXPECT_EQ(viewText().find("replaced"), std::string::npos);
    const int64_t pointTime = 1766347200250; // 2025-12-21 20:00:00.250 UTC
    const std::string name = formatBackupName(pointTime, backupReason::hourly);
    // No point has been taken yet in this test, so it makes the folder itself and puts a point
    // there by hand, with a time of its choice in the name.
    std::filesystem::create_directory(data.file("backups"));
    data.write("backups/" + name, R"({"42": {"state": "obtained"}})");
    // The clock is read on both sides of the restore, since the exact "at" cannot be known: it
    // must lie between the two readings, and is then erased so that the rest can be compared
    // whole.
    const int64_t before = sys::unixMillisNow();
    ASSERT_EQ(post("/backups/restore", R"({"name":")" + name + "\"}").status, 200);
    const int64_t after = sys::unixMillisNow();
    std::string text = viewText();
    // Between "listChanges" (none here) and "rev", members in byte order.
    const size_t at = text.find(R"(,"replaced":{"at":)");
    // Stops the test here, because the position is used as an offset below.
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_LT(text.find(R"("items":)"), at);
    // The find gives the brace that closes "replaced", and one further is the comma that must
    // begin the view's own "rev". "replaced" holds a "rev" too, hence rfind, which takes the last
    // one.
    EXPECT_EQ(text.rfind(R"(,"rev":)"), text.find("},", at) + 1) << text;
    boost::json::value restored = boost::json::parse(text).at("replaced");
    EXPECT_GE(restored.at("at").as_int64(), before);
    EXPECT_LE(restored.at("at").as_int64(), after);
    restored.as_object().erase("at");
    EXPECT_EQ(restored,
              boost::json::parse(R"({"how":"restore","point":1766347200250,"rev":)" + std::to_string(rev()) + "}"));
    EXPECT_NE(text.find(R"("how":"restore","point":1766347200250,"rev":)"), std::string::npos) << text;

    // The next replacement takes its place; an import has no point.
    ASSERT_EQ(post("/backups/import", R"({"9": {}})").status, 200);
    boost::json::value imported = boost::json::parse(viewText()).at("replaced");
    imported.as_object().erase("at");
    EXPECT_EQ(imported, boost::json::parse(R"({"how":"import","rev":)" + std::to_string(rev()) + "}"));
    // A change of the phone's own keeps it: the phones are told until they dismiss it.
    ASSERT_EQ(serve("POST", "/api/progress", R"({"id":9,"state":"chasing"})", {{"X-Pin", "424242"}},
                    {"192.168.1.20", 5000}, "192.168.1.5:49152")
                  .status,
              200);
    // The phone's change raised the revision by one, while "replaced" still carries the revision
    // of the import: hence one less than the current.
    EXPECT_EQ(boost::json::parse(viewText()).at("replaced").at("rev").as_int64(), rev() - 1);
}

TEST_F(backupsRoutesTest, aComparisonNamesWhatARestoreWouldChange) {
    data.write("progress.json",
               R"({"9": {"state": "obtained", "steps": {"ember/kill": true}}, "77": {"state": "chasing"},)"
               R"( "42": {"state": "chasing"}})");
    ASSERT_FALSE(progress.load());
    const std::string name = formatBackupName(1766347200250, backupReason::hourly);
    // A second point with the very bytes of the current progress, for the comparison that finds no
    // change.
    const std::string same = formatBackupName(1766347300250, backupReason::hourly);
    std::filesystem::create_directory(data.file("backups"));
    data.write("backups/" + name, R"({"9": {"state": "chasing", "steps": {"ember/kill": true, "ember/collect": true}},)"
                                  R"( "42": {"state": "chasing"}, "555": {"state": "obtained"}})");
    data.write("backups/" + same, data.read("progress.json"));
    const int64_t before = rev();
    httpResponse w = post("/backups/compare", R"({"name":")" + name + "\"}");
    ASSERT_EQ(w.status, 200) << w.content();
    // Item 42 is alike on both sides and so is not named. Item 9 has one step now and two in the
    // point, so "sameSteps" is false. Items 555 and 77 exist on one side only, the other side
    // showing an empty state; as they are not in the item list, they have neither "name" nor
    // "total", and they come after item 9.
    EXPECT_EQ(json(w), boost::json::parse(
                           R"({"changes":[)"
                           R"({"id":"9","name":"Item 9","now":{"state":"obtained","steps":1,"stepsOutside":0},)"
                           R"("point":{"state":"chasing","steps":2,"stepsOutside":0},"sameSteps":false,"total":2},)"
                           R"({"id":"555","now":{"state":"","steps":0,"stepsOutside":0},)"
                           R"("point":{"state":"obtained","steps":0,"stepsOutside":0},"sameSteps":true},)"
                           R"({"id":"77","now":{"state":"chasing","steps":0,"stepsOutside":0},)"
                           R"("point":{"state":"","steps":0,"stepsOutside":0},"sameSteps":true}],)"
                           R"("more":0,"name":")" +
                           name + R"("})"));
    httpResponse nothing = post("/backups/compare", R"({"name":")" + same + "\"}");
    // No difference gives an empty array, not a missing member.
    EXPECT_EQ(json(nothing).at("changes"), boost::json::array{});
    EXPECT_EQ(post("/backups/compare", R"({"name":"../progress.json"})").status, 404);
    EXPECT_EQ(post("/backups/compare", "{").status, 400);
    // Only the page itself asks, and asking changes nothing.
    EXPECT_EQ(serve("POST", "/backups/compare", R"({"name":")" + name + "\"}").status, 403);
    // The right Origin does not help a phone: its peer address and Host are refused all the same.
    EXPECT_EQ(serve("POST", "/backups/compare", R"({"name":")" + name + "\"}", {{"Origin", pageOrigin}},
                    {"192.168.1.20", 5000}, "192.168.1.5:49152")
                  .status,
              403);
    EXPECT_EQ(rev(), before);
}

TEST_F(backupsRoutesTest, whatWouldBeRefusedIsRefusedOnTheHeadersAlone) {
    struct row {
        const char* what;
        const char* method;
        const char* path;
        std::string peer, host;
        headerList headers;
        int status; // 0: left to the route, which reads the body
    };
    const headerList page{{"Origin", pageOrigin}}, pin{{"X-Pin", "424242"}};
    // A foreign Host gets 403 on the backups paths but 421 on the phones' API, even with the right
    // PIN. An unknown path is not refused at this stage, so its row has 0 as well.
    const row rows[] = {
        {"an import from the page", "POST", "/backups/import", "127.0.0.1", thisPC, page, 0},
        {"an import without the page's origin", "POST", "/backups/import", "127.0.0.1", thisPC, {}, 403},
        {"a check from another site",
         "POST",
         "/backups/check",
         "127.0.0.1",
         thisPC,
         {{"Origin", "http://evil.example"}},
         403},
        {"a check from a phone", "POST", "/backups/check", "192.168.1.20", "192.168.1.5:49152", page, 403},
        {"a check by a rebound name", "POST", "/backups/check", "127.0.0.1", "evil.example:49152", page, 403},
        {"a new PIN from a phone", "POST", "/connect/pin", "192.168.1.20", "192.168.1.5:49152", {}, 403},
        {"a change by another site's name", "POST", "/api/progress", "192.168.1.20", "evil.example", pin, 421},
        // The PIN is counted only once the request is read.
        {"a change with a wrong PIN",
         "POST",
         "/api/progress",
         "192.168.1.20",
         "192.168.1.5:49152",
         {{"X-Pin", "1"}},
         0},
        {"no route", "POST", "/nowhere", "192.168.1.20", "192.168.1.5:49152", {}, 0},
    };
    for (const row& r : rows) {
        // The body is left empty, so each verdict can rest only on the method, path, peer and
        // headers.
        const httpRequest q = makeRequest(r.method, r.path, {r.peer, 5000}, r.headers, r.host, "");
        httpResponse w;
        EXPECT_EQ(refuseBeforeBody(w, q, findRoute(q), live), r.status != 0) << r.what;
        // The status is compared only after a refusal; otherwise the response is still to be
        // filled in by the route.
        if (r.status != 0) EXPECT_EQ(w.status, r.status) << r.what;
    }
}

// The page's choice of character: the roster's list, first one first, for this PC only.
TEST_F(backupsRoutesTest, theCharactersAreListedForThisPcOnly) {
    // Before the roster below is put in place, the answer is one character with id 1 and an empty
    // name, so the page has something to show.
    EXPECT_EQ(serve("GET", "/backups/characters").content(), R"({"characters":[{"id":"1","name":""}]})");

    characterRoster roster(data.path(), items, progress, &backups);
    ASSERT_FALSE(roster.load());
    // A name with markup in it must come back character for character. The new character gets id
    // 2, as id 1 is already there to be renamed.
    ASSERT_FALSE(roster.add("<b>Rogue</b>").err);
    ASSERT_FALSE(roster.rename("1", "Mage").err);
    live.characters = &roster;
    httpResponse w = serve("GET", "/backups/characters");
    EXPECT_EQ(w.status, 200);
    EXPECT_EQ(json(w),
              boost::json::parse(R"({"characters":[{"id":"1","name":"Mage"},{"id":"2","name":"<b>Rogue</b>"}]})"));

    const std::string refused = "Open this page on the PC that is running Quillmere.";
    const std::pair<std::string, std::string> strangers[] = {
        {"192.168.1.20", "192.168.1.5:49152"}, // a phone
        {"192.168.1.5", "192.168.1.5:49152"},  // this PC by its network address
        {"127.0.0.1", "evil.example:49152"},   // a rebound name
    };
    for (const auto& [peer, host] : strangers) {
        httpResponse s = serve("GET", "/backups/characters", "", {}, {peer, 5000}, host);
        EXPECT_EQ(s.status, 403) << peer << " as " << host;
        EXPECT_EQ(s.content(), refused) << peer << " as " << host;
    }
    // The copy still points to the roster, so the 403 comes from the missing restore points alone.
    routeContext without = live;
    without.backups = nullptr;
    httpResponse none = answer(makeRequest("GET", "/backups/characters", {"127.0.0.1", 5000}, {}, thisPC, ""), without);
    EXPECT_EQ(none.status, 403);
    EXPECT_EQ(none.content(), refused);
    // The roster is local to this test and is destroyed before the fixture, whose context must not
    // keep a pointer to it.
    live.characters = nullptr;
}

TEST(findRoute, onlyAFileSentFromThisPcMayBeLarge) {
    struct row {
        const char* method;
        const char* path;
        const char* peer;
        size_t want;
    };
    // The large limit needs all three at once: POST, the import or check path, and a loopback
    // peer, in IPv4 or IPv6 form. Change any one of them and the limit is 0, as it is for a
    // restore, whose body is just a name.
    const row rows[] = {
        {"POST", "/backups/import", "127.0.0.1", importReadLimit},
        {"POST", "/backups/check", "::1", importReadLimit},
        {"POST", "/backups/import", "192.168.1.20", 0},
        {"POST", "/backups/restore", "127.0.0.1", 0},
        {"POST", "/api/progress", "127.0.0.1", 0},
        {"GET", "/backups/import", "127.0.0.1", 0},
    };
    for (const row& r : rows) {
        // Host and headers stay unset: the limit is settled by method, path and peer.
        httpRequest q;
        q.method = r.method;
        q.path = r.path;
        q.peer = {r.peer, 5000};
        EXPECT_EQ(findRoute(q).bodyLimit, r.want) << r.method << " " << r.path << " from " << r.peer;
    }
}

} // namespace
