/*
 * Puts requests through the router in-process: each fixture test builds a request, has findRoute
 * choose the route and router answer it, then compares the status, the body and often the whole
 * header list with what is wanted. Requests within one test share the fixture's live context, so
 * its PIN guard, progress store, item list and phones list carry state from one request to the
 * next, and the order of requests matters: an early wrong PIN changes the count a later answer
 * reports. The plain TESTs need no such state and call findRoute, fromThisPCPage and isThisPC on
 * requests made by hand.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "assets/assets.hpp"
#include "base/ip_address.hpp"
#include "gunzip.hpp"
#include "http/responses.hpp"
#include "item_lists.hpp"
#include "route_fixture.hpp"
#include "services/data_folder.hpp"

using namespace quillmere;

namespace {

class routerTest : public routeFixture {
protected:
    // The empty setup names no list and no backups, so the items are loaded from the empty folder
    // and the context's backups and lists pointers are null.
    routerTest() : routeFixture({}) {}

    // The default host passes the API's host check, so a test that gives none is about something
    // else. The default headers are empty, and under "/api/" a request without X-Pin counts as a
    // wrong PIN.
    httpResponse serve(std::string method, std::string path, peerAddress peer, headerList headers = {},
                       std::string host = "192.168.1.5:49152", std::string body = "") {
        return answer(makeRequest(std::move(method), std::move(path), std::move(peer), std::move(headers),
                                  std::move(host), std::move(body)),
                      live);
    }
};

// The order is part of what is expected: the callers compare whole vectors, so a header that
// moved, was added or changed the case of its name makes a test fail.
headerList fourHeaders(std::string_view contentType) {
    return {{"Content-Type", std::string(contentType)},
            {"Cache-Control", "no-store"},
            {"X-Frame-Options", "DENY"},
            {"X-Content-Type-Options", "nosniff"}};
}

// Equality rather than a search, so this also shows that no Vary, Content-Encoding or Retry-After
// came along.
void expectFourHeaders(const httpResponse& w, std::string_view contentType, const std::string& what) {
    EXPECT_EQ(w.headers, fourHeaders(contentType)) << what;
}

// The four headers and Vary, with Content-Encoding before it when the body is gzip.
void expectNegotiated(const httpResponse& w, std::string_view contentType, bool gzipped, const std::string& what) {
    // Vary is wanted for a plain body too, because the same path could have been answered with
    // gzip had the request asked for it.
    headerList want = fourHeaders(contentType);
    if (gzipped) want.emplace_back("Content-Encoding", "gzip");
    want.emplace_back("Vary", "Accept-Encoding");
    EXPECT_EQ(w.headers, want) << what;
}

// A list of `count` items with ids 1, 2, ... that all drop from "ember".
std::shared_ptr<const dataset> longList(int64_t dataVersion, int count) {
    // The text stops inside the open items array. The loop puts a comma before each item but the
    // first, and the "]}" added at the parse closes the array and the document.
    std::string doc = R"({"schema":1,"dataVersion":)" + std::to_string(dataVersion) +
                      R"(,"season":1,"sources":{"ember":{"name":"Ember","steps":[{"id":"collect","text":"c"}]}},)"
                      R"("items":[)";
    for (int id = 1; id <= count; ++id) {
        if (id > 1) doc += ',';
        doc += itemJson(id, "ember");
    }
    parsedItems parsed = parseItems(doc + "]}");
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which works only in a void
    // function, and this one returns the list.
    EXPECT_FALSE(parsed.err) << parsed.err.message();
    return parsed.value;
}

// The four headers, then `more` (a refusal's X-Pin-Tries-Left or Retry-After).
void expectJson(const httpResponse& w, int status, std::string_view body, const std::string& what,
                const headerList& more = {}) {
    EXPECT_EQ(w.status, status) << what;
    EXPECT_EQ(w.content(), body) << what;
    headerList want = fourHeaders("application/json");
    // The extra headers go last because the comparison below keeps to the order: an answer with
    // Retry-After ahead of the four would fail.
    want.insert(want.end(), more.begin(), more.end());
    EXPECT_EQ(w.headers, want) << what;
}

// The count is what remains after the request it answers: 4 after an address's first wrong PIN, 0
// on the fifth.
headerList triesLeft(int n) { return {{"X-Pin-Tries-Left", std::to_string(n)}}; }

// "WxH depth D colour C" from a PNG's signature and IHDR chunk; "" when it is not a PNG.
std::string pngHeader(std::string_view png) {
    // 26 bytes reach just past the colour type: 8 of signature, 4 of chunk length, 4 of "IHDR",
    // then the width at 16, the height at 20, the depth at 24 and the colour type at 25. The
    // explicit length 16 is needed because the literal holds zero bytes, and a view made from a
    // plain C string would end at the first.
    if (png.size() < 26 || png.substr(0, 16) != std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16)) return "";
    auto be32 = [&](size_t at) {
        uint32_t v = 0;
        // Big-endian, highest byte first: 00 00 00 b4 gives 180. Without the cast, a byte of 0x80
        // or more would be negative where char is signed, and would set all the higher bits of v.
        for (size_t k = 0; k < 4; ++k) v = v << 8 | static_cast<unsigned char>(png[at + k]);
        return v;
    };
    return std::to_string(be32(16)) + "x" + std::to_string(be32(20)) + " depth " + std::to_string(int(png[24])) +
           " colour " + std::to_string(int(png[25]));
}

// Whole bodies, compared byte for byte, so a change of wording or spacing in the router's answers
// has to be made here as well.
const char notFound[] = R"({"error":"Not found"})";
const char wrongPin[] = R"({"error":"Wrong PIN"})";
const char tooMany[] = R"({"error":"Too many wrong PINs. Wait 5 minutes and try again."})";

} // namespace

TEST_F(routerTest, pagesNeedNoPin) {
    struct pageCase {
        std::string path;
        std::string contentType;
        std::string_view body;
    };
    // The bodies are views of the assets themselves, so each answer must match its asset byte for
    // byte. Both icon paths for browsers, "/icon.png" and "/favicon.ico", give the same picture.
    const pageCase cases[] = {
        {"/", "text/html; charset=utf-8", assets::phonePage()},
        {"/ping", "text/plain", "quillmere"},
        {"/icon.png", "image/png", assets::iconPng()},
        {"/favicon.ico", "image/png", assets::iconPng()},
        {"/apple-touch-icon.png", "image/png", assets::touchIconPng()},
    };
    for (const auto& c : cases) {
        // A wrong PIN from a stranger changes nothing for a page.
        httpResponse w = serve("GET", c.path, {"192.0.2.1", 40000}, {{"X-Pin", "000000"}});
        EXPECT_EQ(w.status, 200) << c.path;
        EXPECT_EQ(w.content(), c.body) << c.path;
        // "/ping" has one form only and so no Vary. The others exist plain and compressed; with no
        // Accept-Encoding in the request the plain form is due.
        if (c.path == "/ping") expectFourHeaders(w, c.contentType, c.path);
        else expectNegotiated(w, c.contentType, false, c.path);
    }
    // The loop compares answers with the assets and would pass even if an asset were empty or the
    // wrong file. These checks look at the content itself.
    EXPECT_EQ(assets::phonePage().substr(0, 15), "<!doctype html>");
    // 64 x 64 with transparency (colour type 6), 180 x 180 plain RGB (colour type 2).
    EXPECT_EQ(pngHeader(assets::iconPng()), "64x64 depth 8 colour 6");
    EXPECT_EQ(pngHeader(assets::touchIconPng()), "180x180 depth 8 colour 2");
}

TEST_F(routerTest, everythingElseIsNotFound) {
    // Method and path must match exactly: another case, a trailing slash or a doubled one makes a
    // different path, and HEAD is not taken as GET. "/api" and "/apiary" do not begin with
    // "/api/", so they get 404 without a PIN where a path under it would get 401.
    const std::pair<std::string, std::string> cases[] = {
        {"POST", "/"},     {"HEAD", "/"},      {"get", "/ping"},       {"POST", "/ping"}, {"GET", "/Ping"},
        {"GET", "/ping/"}, {"GET", "//ping"},  {"GET", "/index.html"}, {"GET", ""},       {"GET", "/api"},
        {"POST", "/api"},  {"GET", "/apiary"}, {"GET", "/API/items"},
    };
    for (const auto& [method, path] : cases)
        expectJson(serve(method, path, {"192.0.2.2", 1}), 404, notFound, method + " " + path);
}

TEST_F(routerTest, apiAsksForThePin) {
    const peerAddress peer{"198.51.100.1", 7};
    // Each wrong PIN from the peer says how many more it may send before its lock.
    const std::tuple<std::string, std::string, headerList, int, std::string, headerList> cases[] = {
        {"GET", "/api/", {{"X-Pin", "000000"}}, 401, wrongPin, triesLeft(4)},
        {"GET", "/api/progress", {}, 401, wrongPin, triesLeft(3)},
        {"GET", "/api/items", {{"X-Pin", "42424"}}, 401, wrongPin, triesLeft(2)},
        {"GET", "/api/items", {{"X-Pin", "4242420"}}, 401, wrongPin, triesLeft(1)},
        {"GET", "/api/", {{"X-Pin", "424242"}}, 404, notFound, {}},
        {"GET", "/api/nothing", {{"x-pin", "424242"}}, 404, notFound, {}},
        {"PUT", "/api/progress", {{"X-PIN", "424242"}}, 404, notFound, {}},
        {"DELETE", "/api/items", {{"Accept", "*/*"}, {"X-Pin", "424242"}}, 404, notFound, {}},
        // The right PIN removed the count.
        {"GET", "/api/progress", {{"X-Pin", "1"}}, 401, wrongPin, triesLeft(4)},
    };
    for (const auto& [method, path, headers, status, body, more] : cases)
        expectJson(serve(method, path, peer, headers), status, body, method + " " + path, more);
}

TEST_F(routerTest, wrongPinsLockTheAddressOut) {
    const headerList wrong{{"X-Pin", "000000"}}, right{{"X-Pin", "424242"}};
    const std::string locked = "198.51.100.1", other = "198.51.100.2";
    // A PUT counts like any other request under "/api/"; the peer's port does not matter.
    // The fifth began the lock: no try is left.
    for (int i = 0; i < 5; ++i)
        expectJson(serve("PUT", "/api/progress", {locked, static_cast<unsigned short>(1000 + i)}, wrong), 401, wrongPin,
                   "wrong PIN " + std::to_string(i + 1), triesLeft(4 - i));
    // The lock is five minutes of the real clock, which has hardly moved.
    const headerList fiveMinutes{{"Retry-After", "300"}};
    // While the lock lasts, the right PIN and no PIN get the same answer, so the answer does not
    // tell whether a PIN was right.
    expectJson(serve("GET", "/api/progress", {locked, 2000}, right), 429, tooMany, "locked, right PIN", fiveMinutes);
    expectJson(serve("POST", "/api/progress", {locked, 2001}), 429, tooMany, "locked, no PIN", fiveMinutes);

    // Pages, and paths outside "/api/", are answered without a PIN check.
    expectJson(serve("GET", "/api", {locked, 2002}, right), 404, notFound, "/api while locked");
    EXPECT_EQ(serve("GET", "/ping", {locked, 2003}).status, 200);

    // Another address is not affected.
    expectJson(serve("GET", "/api/", {other, 1}, right), 404, notFound, "other address");
}

TEST_F(routerTest, onlyApiPathsCountTowardTheLockOut) {
    const headerList wrong{{"X-Pin", "000000"}}, right{{"X-Pin", "424242"}};
    const peerAddress peer{"2001:db8::1", 1};
    // Twenty wrong PINs, four times what locks an address, go to an unknown path and to a page.
    // The 404 for the right PIN afterwards, instead of 429, shows that none was counted.
    for (int i = 0; i < 10; ++i) {
        serve("GET", "/api", peer, wrong);
        serve("GET", "/", peer, wrong);
    }
    expectJson(serve("GET", "/api/", peer, right), 404, notFound, "never counted");
}

TEST_F(routerTest, ipv6PeersAreKeyedByTheirSlash64) {
    const headerList wrong{{"X-Pin", "1"}}, right{{"X-Pin", "424242"}};
    // Two hosts in one /64 count as one; another /64 is apart.
    const std::string locked = "2001:db8::1", same = "2001:db8::2", other = "2001:db8:0:1::1";
    // The first two addresses share their first 64 bits, 2001:db8:0:0. The third has 1 as its
    // fourth group, the last one within those 64 bits, and so is counted apart.
    for (int i = 0; i < 5; ++i) serve("GET", "/api/items", {locked, static_cast<unsigned short>(i)}, wrong);
    const headerList fiveMinutes{{"Retry-After", "300"}};
    expectJson(serve("GET", "/api/", {locked, 9}, right), 429, tooMany, "same host, other port", fiveMinutes);
    expectJson(serve("GET", "/api/", {same, 9}, right), 429, tooMany, "same /64", fiveMinutes);
    expectJson(serve("GET", "/api/", {other, 9}, right), 404, notFound, "other /64");
}

TEST_F(routerTest, theApiAnswersOnlyThisPcsNames) {
    items.publish(smallList(7));
    const headerList right{{"X-Pin", "424242"}}, wrong{{"X-Pin", "000000"}};
    // The rows that pass are IP addresses, single names, and names ending in .local, .lan, .home,
    // .home.arpa or .internal, in either case. A port is optional but needs digits after its
    // colon; its value is not compared, since 8787 passes while this PC serves on 49152. The
    // ending must be the last thing in the name and follow labels that are not empty, so
    // "mypc.local.", ".lan", "mypc..lan" and a bare "home.arpa" are refused.
    const struct {
        std::string host;
        int status;
    } cases[] = {
        {"192.168.1.5:8787", 200},
        {"192.168.1.5", 200},
        {"localhost", 200},
        {"LocalHost:8787", 200},
        {"mypc", 200},
        {"mypc:8787", 200},
        {"mypc.local:8787", 200},
        {"MyPC.LOCAL", 200},
        {"mypc.lan", 200},
        {"mypc.lan:8787", 200},
        {"mypc.home", 200},
        {"MyPC.Home.Arpa:8787", 200},
        {"mypc.internal", 200},
        {"nas.office.lan", 200},
        {"[::1]:8787", 200},
        {"[fe80::1]", 200},
        {"", 200}, // HTTP/1.0 without Host
        {"evil.example", 421},
        {"evil.example:8787", 421},
        {"localhost.evil.example", 421},
        {"mypc.local.evil.example", 421},
        {".local", 421},
        {"mypc.local.", 421},
        {".lan", 421},
        {"mypc..lan", 421},
        {"home.arpa", 421},
        {".home.arpa", 421},
        {"mypc.arpa", 421},
        {"mypc.lan.evil.example", 421},
        {"evil-home.com", 421},
        {"mypc.homes", 421},
        {"mypc.co.uk", 421},
        {"mypc.internal.evil.example", 421},
        {"1.2.3.4.evil", 421},
        {"[evil.example]:80", 421},
        {"mypc:80x", 421},
        {"mypc:", 421},
        {"[::1]x", 421},
        {":8787", 421},
    };
    for (const auto& c : cases)
        EXPECT_EQ(serve("GET", "/api/items", {"192.168.1.20", 5000}, right, c.host).status, c.status) << c.host;
    // A refused name is not a guess: many of them never lock the address out.
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(serve("GET", "/api/items", {"192.168.1.30", 5000}, wrong, "evil.example").status, 421);
    // 200 and not 429 after twenty wrong PINs sent under a refused name: the host has to be
    // checked before the PIN is, or those requests would have locked this address out.
    EXPECT_EQ(serve("GET", "/api/items", {"192.168.1.30", 5000}, right).status, 200);
    // Outside the API the page keeps its own rules.
    EXPECT_EQ(serve("GET", "/ping", {"192.168.1.30", 5000}, {}, "evil.example").status, 200);
}

TEST_F(routerTest, connectIsForThisPcOnly) {
    // The first two rows have a peer that is not loopback, the others a host that does not fit:
    // the wrong case, the home network address, the wrong port. The host rule is stricter than the
    // API's, which accepts "LocalHost" and any port.
    const std::pair<std::string, std::string> strangers[] = {
        {"192.168.1.20", "127.0.0.1:49152"}, {"fe80::1", "localhost:49152"},  {"127.0.0.1", "LOCALHOST:49152"},
        {"127.0.0.1", "192.168.1.5:49152"},  {"127.0.0.1", "127.0.0.1:8787"},
    };
    for (const auto& [peer, host] : strangers) {
        httpResponse w = serve("GET", "/connect", {peer, 5000}, {}, host);
        EXPECT_EQ(w.status, 403) << peer << " " << host;
        EXPECT_EQ(w.content(), "Open this page on the PC that is running Quillmere.") << peer << " " << host;
        expectFourHeaders(w, "text/plain", peer + " " + host);
    }
    // With another method this is no route at all, so even this PC gets 404 and not the page or
    // the 403.
    expectJson(serve("POST", "/connect", {"127.0.0.1", 5000}, {}, "127.0.0.1:49152"), 404, notFound, "POST");
}

TEST_F(routerTest, connectFromThisPcShowsTheHomeNetworkAddress) {
    for (const char* host : {"127.0.0.1:49152", "localhost:49152"}) {
        httpResponse w = serve("GET", "/connect", {"127.0.0.1", 5000}, {}, host);
        EXPECT_EQ(w.status, 200) << host;
        // No Vary: unlike the phone page, this one is not offered in a compressed form. Whichever
        // loopback name the request used, the page has to show the network address, because a
        // phone could not reach the PC by a loopback one.
        expectFourHeaders(w, "text/html; charset=utf-8", host);
        // The address comes from the lookup the router was given, with the run's port and PIN.
        EXPECT_NE(w.content().find("<code>http://192.168.1.5:49152</code>"), std::string::npos) << w.content();
        EXPECT_NE(w.content().find("<code>424242</code>"), std::string::npos);
    }
}

TEST_F(routerTest, aNewPinFromThePairingPageIsTheOnlyOneFromThenOn) {
    const std::string page = "http://127.0.0.1:49152";
    auto progressWith = [&](const std::string& pin) {
        return serve("GET", "/api/progress", {"192.168.1.20", 5000}, {{"X-Pin", pin}}).status;
    };
    // Not this PC, or not the page itself: refused, and the PIN stays.
    const struct {
        const char* what;
        std::string peer, host; // a peer on port 5000
        headerList headers;
    } refused[] = {
        {"a phone", "192.168.1.20", "192.168.1.5:49152", {{"Origin", "http://192.168.1.5:49152"}}},
        {"no origin", "127.0.0.1", "127.0.0.1:49152", {}},
        {"another site", "127.0.0.1", "127.0.0.1:49152", {{"Origin", "http://evil.example"}}},
        {"the other loopback name", "127.0.0.1", "127.0.0.1:49152", {{"Origin", "http://localhost:49152"}}},
    };
    for (const auto& r : refused) {
        EXPECT_EQ(serve("POST", "/connect/pin", {r.peer, 5000}, r.headers, r.host).status, 403) << r.what;
        // The fixture gives the guard its PIN without writing pin.txt, so any text found there
        // would have come from a request that should have been refused.
        EXPECT_EQ(data.read("pin.txt"), "") << r.what;
    }
    EXPECT_EQ(progressWith("424242"), 200);

    httpResponse made = serve("POST", "/connect/pin", {"127.0.0.1", 5000}, {{"Origin", page}}, "127.0.0.1:49152");
    // A 303 has the browser fetch the next page with GET, so reloading that page does not post the
    // form again and make yet another PIN.
    EXPECT_EQ(made.status, 303);
    EXPECT_EQ(made.header("Location"), "/connect?made=1");
    // The test cannot know the new PIN beforehand, so it takes it from the file and then checks
    // that the guard in memory has the same one. If the two differed, the phones would have a PIN
    // that the saved file does not hold.
    const std::string pin = data.read("pin.txt");
    ASSERT_EQ(pin.size(), 6u);
    EXPECT_EQ(pins.pin(), pin);
    EXPECT_EQ(progressWith("424242"), 401);
    EXPECT_EQ(progressWith(pin), 200);
    // The page the form leads to says it was done; the page by itself does not.
    const std::string done = "A new PIN was made. Every phone must scan the new code or type the new PIN.";
    // serve() takes no query, so this request is made by hand. The query is a field of its own:
    // put into the path, it would keep the path from matching "/connect".
    httpRequest after = makeRequest("GET", "/connect", {"127.0.0.1", 5000}, {}, "127.0.0.1:49152", "");
    after.query = "made=1";
    const httpResponse shown = answer(after, live);
    EXPECT_NE(shown.content().find("<code>" + pin + "</code>"), std::string::npos);
    EXPECT_NE(shown.content().find(done), std::string::npos);
    EXPECT_EQ(serve("GET", "/connect", {"127.0.0.1", 5000}, {}, "127.0.0.1:49152").content().find(done),
              std::string::npos);

    // A PIN that cannot be saved changes nothing, and the page says so.
    config.dataFolder = data.file("pin.txt/not-a-folder");
    // pin.txt is a plain file by now, so no folder can exist below it and the save has to fail.
    // The guard must then keep the PIN made above, which the page still shows and a phone's
    // request confirms.
    httpResponse failed = serve("POST", "/connect/pin", {"127.0.0.1", 5000}, {{"Origin", page}}, "127.0.0.1:49152");
    EXPECT_EQ(failed.status, 500);
    EXPECT_NE(failed.content().find("Quillmere could not save a new PIN, so the old one still works."),
              std::string::npos);
    EXPECT_NE(failed.content().find("<code>" + pin + "</code>"), std::string::npos);
    EXPECT_EQ(progressWith(pin), 200);
}

TEST_F(routerTest, thePairingPageListsThePhonesThatSentThePinAndTheLockOuts) {
    const std::string android = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                                "Chrome/126.0.0.0 Mobile Safari/537.36";
    const headerList right{{"X-Pin", "424242"}, {"User-Agent", android}}, wrong{{"X-Pin", "000000"}};
    serve("GET", "/api/progress", {"192.168.1.23", 5000}, right);
    // The second request comes 61 seconds later and from another port. It must move lastSeen on
    // and leave firstSeen alone, and must not add a second phone for the same address.
    wallNow += 61000;
    serve("GET", "/api/items", {"192.168.1.23", 5001}, right);
    // Not phones: a wrong PIN, and the PC's own browser.
    serve("GET", "/api/progress", {"192.168.1.24", 5000}, {{"X-Pin", "1"}, {"User-Agent", android}});
    serve("GET", "/api/progress", {"127.0.0.1", 5000}, right, "127.0.0.1:49152");
    serve("GET", "/api/progress", {"::1", 5000}, right, "localhost:49152");
    for (int i = 0; i < 5; ++i) serve("GET", "/api/progress", {"192.168.1.50", 5000}, wrong);
    // Two minutes pass for the phones list alone, which gives "last seen 2 minutes ago" below. The
    // lock runs on the real clock, so it still has its full 300 seconds.
    wallNow += 120000;

    const std::string thisPC = "127.0.0.1:49152";
    // The body is compared as text, so the order of keys counts; in each object it is
    // alphabetical. lastSeen is 1700000000000 + 61000.
    expectJson(serve("GET", "/connect/phones", {"127.0.0.1", 5000}, {}, thisPC), 200,
               R"({"guessing":0,"lockouts":[{"address":"192.168.1.50","secondsLeft":300}],)"
               R"("phones":[{"address":"192.168.1.23",)"
               R"("firstSeen":1700000000000,"kind":"Android, Chrome","lastSeen":1700000061000}]})",
               "this PC");
    // The host is the one this PC uses, but the peer is a phone. Even a phone that is on the list
    // may not read it.
    const httpResponse stranger = serve("GET", "/connect/phones", {"192.168.1.23", 5000}, {}, thisPC);
    EXPECT_EQ(stranger.status, 403);
    EXPECT_EQ(stranger.content(), "Open this page on the PC that is running Quillmere.");

    const std::string page(serve("GET", "/connect", {"127.0.0.1", 5000}, {}, thisPC).content());
    EXPECT_NE(page.find("<b>Android, Chrome</b> at <code>192.168.1.23</code>, last seen 2 minutes ago"),
              std::string::npos)
        << page;
    EXPECT_NE(page.find("<code>192.168.1.50</code>: 5 minutes left"), std::string::npos);

    // A new PIN: nobody has it yet, and every lock is lifted.
    EXPECT_EQ(serve("POST", "/connect/pin", {"127.0.0.1", 5000}, {{"Origin", "http://" + thisPC}}, thisPC).status, 303);
    expectJson(serve("GET", "/connect/phones", {"127.0.0.1", 5000}, {}, thisPC), 200,
               R"({"guessing":0,"lockouts":[],"phones":[]})", "after a new PIN");
}

TEST_F(routerTest, progressViewJoinsTheStoreTheListAndTheUpdate) {
    const headerList right{{"X-Pin", "424242"}};
    items.publish(smallList(7));
    ASSERT_FALSE(progress.load());
    // The store's starting rev is read after load() and not assumed; the later views are expected
    // relative to it.
    const int64_t rev = progress.snapshot()->rev;
    const std::string r = std::to_string(rev);
    // The requests in this test send no Accept-Encoding, so the views come plain, yet still with
    // Vary.
    auto expectView = [](const httpResponse& w, std::string_view body, const std::string& what) {
        EXPECT_EQ(w.status, 200) << what;
        EXPECT_EQ(w.content(), body) << what;
        expectNegotiated(w, "application/json", false, what);
    };
    expectView(serve("GET", "/api/progress", {"192.0.2.3", 1}, right),
               R"({"dataVersion":7,"items":{},"rev":)" + r + R"(,"update":null})", "empty");
    // Each view loads the active list anew.
    items.publish(smallList(8));
    expectView(serve("GET", "/api/progress", {"192.0.2.3", 1}, right),
               R"({"dataVersion":8,"items":{},"rev":)" + r + R"(,"update":null})", "new list");

    // A change is answered with the view of exactly that save, and a poll then shows it.
    const std::string saved =
        R"({"dataVersion":8,"items":{"9":{"state":"chasing"}},"rev":)" + std::to_string(rev + 1) + R"(,"update":null})";
    expectView(
        serve("POST", "/api/progress", {"192.0.2.3", 1}, right, "192.168.1.5:49152", R"({"id":9,"state":"chasing"})"),
        saved, "POST");
    expectView(serve("GET", "/api/progress", {"192.0.2.3", 1}, right), saved, "poll after the POST");
    // The file holds the items alone, indented by one space: rev, dataVersion and the update
    // belong to the view and are not saved here.
    EXPECT_EQ(data.read("progress.json"), "{\n \"9\": {\n  \"state\": \"chasing\"\n }\n}");
}

TEST_F(routerTest, changesThatCannotBeSavedOrDoNotFit) {
    const headerList right{{"X-Pin", "424242"}};
    items.publish(smallList(7));
    ASSERT_FALSE(progress.load());
    // Two kinds of refusal, both 400. A body that is cut off, or has its id as a string, is a bad
    // request. A well-formed change naming an item or a step that the active list does not have
    // gets the advice to reload.
    const std::tuple<std::string, int, std::string> refused[] = {
        {R"({"id":9,"state":"chas)", 400, R"({"error":"Bad request"})"},
        {R"({"id":"9"})", 400, R"({"error":"Bad request"})"},
        {R"({"id":1234,"state":"chasing"})", 400, R"({"error":"That item changed in an update. Reload the page."})"},
        {R"({"id":9,"step":"tide/gather","done":true})", 400,
         R"({"error":"That item changed in an update. Reload the page."})"},
    };
    // Inside this loop `answer` is the expected body and hides the helper function of that name.
    for (const auto& [body, status, answer] : refused)
        expectJson(serve("POST", "/api/progress", {"192.0.2.3", 1}, right, "192.168.1.5:49152", body), status, answer,
                   body);
    EXPECT_FALSE(data.exists("progress.json"));

    // A store whose disk fails: 500, the failure logged, and nothing published.
    logInto logging(data.path());
    // Only the write step is replaced, so the save fails there with the error a full disk would
    // give.
    safeWriteSteps full;
    full.write = [](files::handle, std::string_view) { return error::make("write: no space left on device"); };
    progressStore failing(data.path(), items, full);
    ASSERT_FALSE(failing.load());
    // The same PIN guard serves this context, so the right PIN still passes, but the store is the
    // failing one. The members not named here keep their defaults.
    const routeContext broken{.config = config,
                              .pins = pins,
                              .progress = failing,
                              .updates = updates,
                              .items = items,
                              .lanIP = live.lanIP};
    // The empty host is accepted by the API, as for an HTTP/1.0 request, so the request gets
    // through to the store.
    httpResponse w = answer(
        makeRequest("POST", "/api/progress", {"192.0.2.3", 1}, right, "", R"({"id":9,"state":"chasing"})"), broken);
    expectJson(w, 500, R"({"error":"The PC could not save that. Check that its disk is not full."})", "full disk");
    EXPECT_NE(data.read("log.txt").find("could not save progress: write: no space left on device\n"), std::string::npos)
        << data.read("log.txt");
    // The store must not show a change before it is on disk: a phone would see an item as saved
    // that is gone after the next start.
    EXPECT_EQ(failing.snapshot()->items, "{}");
}

// Each path is asked for with each Accept-Encoding below. The last check compares addresses and
// not bytes: the answer must point at the asset itself, without a copy.
TEST_F(routerTest, filesAndTheListAreGzippedExactlyWhenAsked) {
    items.publish(smallList(7));
    const std::string list = items.current()->raw;
    struct route {
        std::string path;
        std::string contentType;
        std::string plain;
    };
    const route routes[] = {
        {"/", "text/html; charset=utf-8", std::string(assets::phonePage())},
        {"/icon.png", "image/png", std::string(assets::iconPng())},
        {"/favicon.ico", "image/png", std::string(assets::iconPng())},
        {"/apple-touch-icon.png", "image/png", std::string(assets::touchIconPng())},
        {"/api/items", "application/json", list},
    };
    // A coding's own entry wins over the star, so "gzip;q=0, *" refuses gzip while "*" alone
    // allows it. "x-gzip" is another name for gzip, and the case of names does not matter.
    const std::pair<headerList, bool> asks[] = {
        {{}, false},
        {{{"Accept-Encoding", ""}}, false},
        {{{"Accept-Encoding", "identity"}}, false},
        {{{"Accept-Encoding", "gzip;q=0, *"}}, false},
        {{{"Accept-Encoding", "br"}}, false},
        {{{"Accept-Encoding", "gzip, deflate, br"}}, true},
        {{{"accept-encoding", "X-GZIP"}}, true},
        {{{"Accept-Encoding", "*"}}, true},
        // Two lines are one list: gzip on the second, and a refusal on the second.
        {{{"Accept-Encoding", "identity"}, {"Accept-Encoding", "gzip"}}, true},
        {{{"Accept-Encoding", "gzip"}, {"ACCEPT-ENCODING", "gzip;q=0"}}, false},
    };
    for (const auto& r : routes) {
        for (const auto& [ask, gzipped] : asks) {
            headerList headers = ask;
            // Only "/api/items" needs the PIN; sending it everywhere keeps one loop for all the
            // routes.
            headers.emplace_back("X-Pin", "424242");
            const std::string what = r.path + " with " + (ask.empty() ? "nothing" : ask.back().second);
            httpResponse w = serve("GET", r.path, {"192.0.2.4", 1}, headers);
            EXPECT_EQ(w.status, 200) << what;
            expectNegotiated(w, r.contentType, gzipped, what);
            // The unpacked text is compared, so the check does not depend on the exact bytes a
            // compressor chooses.
            if (gzipped) EXPECT_EQ(gunzip(w.content()), r.plain) << what;
            else EXPECT_EQ(w.content(), r.plain) << what;
        }
    }
    // The files are sent as the build compressed them, never compressed per answer.
    EXPECT_EQ(serve("GET", "/", {"192.0.2.4", 1}, {{"Accept-Encoding", "gzip"}}).content().data(),
              assets::phonePageGzip().data());
}

TEST_F(routerTest, theCompressedListFollowsEachPublishAndOutlivesIt) {
    const headerList gzip{{"X-Pin", "424242"}, {"Accept-Encoding", "gzip"}};
    // At start the built-in list is sent as the build compressed it.
    EXPECT_EQ(serve("GET", "/api/items", {"192.0.2.5", 1}, gzip).content(), assets::builtinItemsGzip());

    items.publish(smallList(7));
    // A weak pointer sees the published list without keeping it alive, so expired() tells when the
    // last owner has let go.
    std::weak_ptr<const publishedItems> seven = items.published();
    httpResponse answer = serve("GET", "/api/items", {"192.0.2.5", 1}, gzip);
    EXPECT_EQ(gunzip(answer.content()), smallList(7)->raw);

    // A list published while that answer is still being written: the next answer has the
    // new list, and the one in flight keeps its own bytes until it is done.
    items.publish(smallList(8));
    EXPECT_EQ(gunzip(serve("GET", "/api/items", {"192.0.2.5", 1}, gzip).content()), smallList(8)->raw);
    // The item list has moved on to version 8, so the answer still held above is what keeps
    // version 7 alive. Without that share, its body would point at freed memory.
    ASSERT_FALSE(seven.expired());
    EXPECT_EQ(gunzip(answer.content()), smallList(7)->raw);
    // Dropping the answer must free version 7. If anything else still held it, each new list would
    // leave the old one in memory.
    answer = {};
    EXPECT_TRUE(seven.expired());
}

TEST_F(routerTest, largeProgressViewsAreGzippedSmallOnesAndErrorsAreNot) {
    const headerList plain{{"X-Pin", "424242"}}, gzip{{"X-Pin", "424242"}, {"Accept-Encoding", "gzip"}};
    items.publish(longList(3, 40));
    ASSERT_FALSE(progress.load());
    const std::string rev = std::to_string(progress.snapshot()->rev);

    // The empty view is a few dozen bytes: plain even when gzip is welcome.
    httpResponse small = serve("GET", "/api/progress", {"192.0.2.6", 1}, gzip);
    EXPECT_EQ(small.content(), R"({"dataVersion":3,"items":{},"rev":)" + rev + R"(,"update":null})");
    expectNegotiated(small, "application/json", false, "empty view");

    // Each POST is answered with the whole view, so the last answer alone holds all forty items.
    // Each one also raises rev by one, hence the rev + 40 below.
    httpResponse posted;
    for (int id = 1; id <= 40; ++id)
        posted = serve("POST", "/api/progress", {"192.0.2.6", 1}, gzip, "192.168.1.5:49152",
                       R"({"id":)" + std::to_string(id) + R"(,"state":"chasing"})");
    // Keys in byte order, as the store writes them.
    std::set<std::string> keys;
    // As strings the ids sort 1, 10, 11, ... 19, 2, 20 and so on; in number order the expected
    // body would not match.
    for (int id = 1; id <= 40; ++id) keys.insert(std::to_string(id));
    std::string items;
    for (const std::string& key : keys) {
        if (!items.empty()) items += ',';
        items += '"' + key + R"(":{"state":"chasing"})";
    }
    const std::string view = R"({"dataVersion":3,"items":{)" + items + R"(},"rev":)" +
                             std::to_string(std::stoll(rev) + 40) + R"(,"update":null})";
    // The items alone make 990 bytes: 9 entries of 23, 31 of 24, and 39 commas. Should the view
    // ever become much shorter, this stops the test before the gzip checks are made on a small
    // answer.
    ASSERT_GT(view.size(), 900u);

    // The answer to the last change and a poll: compressed, and the same view as plain.
    expectNegotiated(posted, "application/json", true, "POST");
    EXPECT_EQ(gunzip(posted.content()), view);
    httpResponse polled = serve("GET", "/api/progress", {"192.0.2.6", 1}, gzip);
    expectNegotiated(polled, "application/json", true, "poll");
    EXPECT_EQ(gunzip(polled.content()), view);
    // A quarter is a loose bound: forty nearly equal entries pack far better than that.
    EXPECT_LT(polled.content().size(), view.size() / 4);
    httpResponse asPlain = serve("GET", "/api/progress", {"192.0.2.6", 1}, plain);
    expectNegotiated(asPlain, "application/json", false, "plain poll");
    EXPECT_EQ(asPlain.content(), view);

    // Errors stay plain and carry only the four headers (and a refusal's count).
    const std::tuple<std::string, std::string, headerList, std::string, int, std::string, headerList> errors[] = {
        {"GET", "/api/progress", {{"Accept-Encoding", "gzip"}}, "", 401, wrongPin, triesLeft(4)},
        {"GET", "/nothing", {{"Accept-Encoding", "gzip"}}, "", 404, notFound, {}},
        {"GET", "/api/nothing", gzip, "", 404, notFound, {}},
        {"POST",
         "/api/progress",
         gzip,
         R"({"id":999,"state":"chasing"})",
         400,
         R"({"error":"That item changed in an update. Reload the page."})",
         {}},
    };
    // This peer has sent nothing before, so its first request, the one without a PIN, leaves it 4
    // tries.
    for (const auto& [method, path, headers, body, status, answer, more] : errors)
        expectJson(serve(method, path, {"192.0.2.7", 1}, headers, "192.168.1.5:49152", body), status, answer,
                   method + " " + path, more);
}

TEST(findRoute, onlyASaveLeavesTheIoThread) {
    const std::tuple<std::string, std::string, bool> cases[] = {
        {"POST", "/api/progress", true},
        {"GET", "/api/progress", false},
        {"GET", "/api/items", false},
        {"GET", "/ping", false},
        {"GET", "/", false},
        // Beside the save: what touches the disk or asks the system about its networks.
        {"GET", "/connect", true},
        {"POST", "/connect/pin", true},
        {"GET", "/connect/phones", false}, // from memory
        {"GET", "/backups/list", true},
        {"POST", "/backups/import", true},
        {"GET", "/backups", false},
        // Not a route: answered 404 at once.
        {"GET", "/connect/pin", false},
        {"GET", "/backupsx", false},
        {"POST", "/api/items", false},
    };
    for (const auto& [method, path, want] : cases) {
        // Only the method and the path are filled in: findRoute needs neither peer, host nor PIN,
        // so the choice of thread can be made before any of them is checked.
        httpRequest r;
        r.method = method;
        r.path = path;
        EXPECT_EQ(findRoute(r).mayBlock, want) << method << " " << path;
    }
}

TEST_F(routerTest, writeBytesReplacesEarlierHeaders) {
    httpResponse w;
    // The names are in lower case on purpose: the writers must replace them whatever their case,
    // or the answer would carry two content types. After two writes there are four headers in all,
    // with the status and body of the second.
    w.setHeader("content-type", "text/css");
    w.setHeader("cache-control", "max-age=60");
    writeBytes(w, 201, "text/plain", "one");
    writeJson(w, 400, jsonObject{{"error", "Bad request"}});
    EXPECT_EQ(w.status, 400);
    EXPECT_EQ(w.content(), R"({"error":"Bad request"})");
    EXPECT_EQ(w.header("Content-Type"), "application/json");
    EXPECT_EQ(w.header("Cache-Control"), "no-store");
    EXPECT_EQ(w.headers.size(), 4u);
}

TEST(fromThisPCPage, exactlyOneOriginThatIsTheRequestsOwn) {
    const struct {
        const char* what;
        headerList headers;
        bool want;
    } cases[] = {
        {"its own origin", {{"Origin", "http://127.0.0.1:49152"}}, true},
        {"its own, the name in another case", {{"origin", "http://127.0.0.1:49152"}}, true},
        {"none", {}, false},
        {"another site's", {{"Origin", "http://evil.example"}}, false},
        {"its own, then another", {{"Origin", "http://127.0.0.1:49152"}, {"Origin", "http://evil.example"}}, false},
        {"another, then its own", {{"Origin", "http://evil.example"}, {"Origin", "http://127.0.0.1:49152"}}, false},
        {"its own twice", {{"Origin", "http://127.0.0.1:49152"}, {"Origin", "http://127.0.0.1:49152"}}, false},
    };
    for (const auto& c : cases) {
        const httpRequest r =
            makeRequest("POST", "/backups/import", {"127.0.0.1", 5}, c.headers, "127.0.0.1:49152", "");
        EXPECT_EQ(fromThisPCPage(r), c.want) << c.what;
    }
}

TEST(isThisPC, peerAndHostMustBothBeThisPc) {
    struct pcCase {
        std::string address, host; // of a peer on port 5
        bool want;
    };
    const pcCase cases[] = {
        {"127.0.0.1", "127.0.0.1:49152", true},
        {"127.8.9.10", "localhost:49152", true},
        {"::1", "127.0.0.1:49152", true},
        {"::ffff:127.0.0.1", "localhost:49152", true},
        {"192.168.1.20", "127.0.0.1:49152", false},
        {"fe80::1", "127.0.0.1:49152", false},
        {"::ffff:10.0.0.1", "127.0.0.1:49152", false},
        {"128.0.0.1", "127.0.0.1:49152", false},
        {"garbage", "127.0.0.1:49152", false},
        {"", "127.0.0.1:49152", false},
        {"localhost", "127.0.0.1:49152", false},
        {"127.0.0.1", "LOCALHOST:49152", false},
        {"127.0.0.1", "Localhost:49152", false},
        {"127.0.0.1", "[::1]:49152", false},
        {"127.0.0.1", "127.0.0.1", false},
        {"127.0.0.1", "localhost", false},
        {"127.0.0.1", "127.0.0.1:8787", false},
        {"127.0.0.1", "127.0.0.1:49152 ", false},
        {"127.0.0.1", "127.0.0.1:491520", false},
        {"127.0.0.1", "127.0.0.2:49152", false},
        {"127.0.0.1", "", false},
    };
    for (const auto& c : cases) {
        httpRequest r;
        r.peer = {c.address, 5};
        r.host = c.host;
        EXPECT_EQ(isThisPC(r, "49152"), c.want) << "peer " << c.address << ", host " << c.host;
    }
}
