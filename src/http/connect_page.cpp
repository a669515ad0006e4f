/*
 * Builds the page that pairs a phone with this PC: a QR code and a link that carry the address and
 * the PIN, and around them warnings, phones seen, lockouts and other addresses.
 * choosePairingAddresses first decides which address the code uses; connectPage then fills the
 * template's placeholders and inserts the extra sections at fixed markers in its HTML.
 * connectStatusJson gives the phones and lockouts as data instead of markup. The functions keep no
 * state between calls, so the facts, the settings and the PIN are passed in each time.
 */
#include "http/connect_page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "assets/assets.hpp"
#include "base/json_write.hpp"
#include "base/qr.hpp"
#include "base/text.hpp"
#include "services/settings.hpp"

namespace quillmere {

// Standard Base64 with padding: each 3 bytes become 4 characters, and a rest of 1 or 2 bytes is
// filled up with '='. For example "M" (77) gives the indexes 19 and 16, so "TQ==".
std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // The exact final length: 4 bytes give (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to unsigned char matter: where char is signed, a byte of 128 or more would
        // spread its sign into the higher bits, and n >> 18 could index past the alphabet.
        const unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16 |
                           unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8 |
                           unsigned(static_cast<unsigned char>(bytes[i + 2]));
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const size_t rest = bytes.size() - i;
    if (rest > 0) {
        unsigned n = unsigned(static_cast<unsigned char>(bytes[i])) << 16;
        if (rest == 2) n |= unsigned(static_cast<unsigned char>(bytes[i + 1])) << 8;
        out += alphabet[n >> 18];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Gives an empty string when the code cannot be made, so a caller can test for that and leave the
// picture out. The Base64 text needs no escaping, since its alphabet has no character that is
// special in HTML.
std::string qrImageElement(std::string_view link, std::string_view alt) {
    const result<std::string> png = qrPng(link, 520);
    if (png.err) return "";
    return "<img alt=\"" + htmlEscape(alt) + "\" src=\"data:image/png;base64," + base64Encode(png.value) + "\">";
}

// Fills the placeholders in one pass from left to right. An inserted value is not searched again,
// so a value that itself contains "{{PIN}}" stays as it is. `image` goes in unescaped because it
// is markup already; the address and the PIN are escaped here.
std::string fillConnectTemplate(std::string_view page, std::string_view image, std::string_view address,
                                std::string_view pin) {
    // These strings must live as long as `fills`, which only holds views of them.
    const std::string escapedAddress = htmlEscape(address), escapedPin = htmlEscape(pin);
    const std::array<std::pair<std::string_view, std::string_view>, 4> fills{{
        {"{{QR}}", image},
        {"{{ADDR}}", escapedAddress},
        {"{{PIN}}", escapedPin},
        {"{{VERSION}}", version},
    }};
    std::string out;
    out.reserve(page.size() + image.size() + escapedAddress.size() + escapedPin.size());
    size_t at = 0;
    while (at < page.size()) {
        const size_t open = page.find("{{", at);
        if (open == std::string_view::npos) {
            out.append(page.substr(at));
            break;
        }
        out.append(page.substr(at, open - at));
        at = open;
        bool filled = false;
        for (const auto& [name, value] : fills) {
            if (page.substr(at, name.size()) == name) {
                out.append(value);
                at += name.size();
                filled = true;
                break;
            }
        }
        // Not a placeholder: keep one brace and look again, so "{{{QR}}" still finds its {{QR}}.
        if (!filled) out += page[at++];
    }
    return out;
}

// True for the private IPv4 ranges: 10.x, 172.16 to 172.31, and 192.168. So 172.32 is not private,
// and neither is a name or an IPv6 address.
bool isPrivateIPv4(std::string_view address) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char end = 0;
    // sscanf needs a terminating zero, which a string_view does not promise, hence the copy.
    const std::string text(address);
    // The last %c catches text after the fourth number: it would make the count 5, and the address
    // is refused. %3u still lets 999 through, so each part is checked against 255.
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &a, &b, &c, &d, &end) != 4 || a > 255 || b > 255 || c > 255 ||
        d > 255)
        return false;
    return a == 10 || (a == 172 && b >= 16 && b <= 31) || (a == 192 && b == 168);
}

std::string_view linkKindName(net::linkKind kind) {
    switch (kind) {
    case net::linkKind::wifi: return "Wi-Fi";
    case net::linkKind::ethernet: return "Ethernet";
    case net::linkKind::tunnel: return "VPN or tunnel";
    case net::linkKind::virtualAdapter: return "virtual machine adapter";
    case net::linkKind::other: break;
    }
    return "other network";
}

// Keeps `lanIP` as the main address unless it belongs to a tunnel or a virtual adapter and a
// private Wi-Fi or Ethernet address exists to take its place. `why` is set only when such a swap
// happens. An address missing from `all` counts as "other" and is kept.
pairingAddresses choosePairingAddresses(std::string_view lanIP, const std::vector<net::localAddress>& all) {
    pairingAddresses out;
    out.main = std::string(lanIP);
    auto kindOf = [&](std::string_view address) {
        for (const net::localAddress& a : all)
            if (a.address == address) return a.kind;
        return net::linkKind::other;
    };
    const net::linkKind routed = kindOf(lanIP);
    if (routed == net::linkKind::tunnel || routed == net::linkKind::virtualAdapter) {
        // Wi-Fi before Ethernet: the phone is on the Wi-Fi, and a PC on both is usually
        // reached the same way over either.
        for (net::linkKind want : {net::linkKind::wifi, net::linkKind::ethernet}) {
            auto real = std::find_if(all.begin(), all.end(), [&](const net::localAddress& a) {
                return a.kind == want && isPrivateIPv4(a.address);
            });
            if (real == all.end()) continue;
            out.main = real->address;
            out.why = "The code uses this PC's " + std::string(linkKindName(want)) + " address. The address " +
                      std::string(lanIP) + " belongs to a " + std::string(linkKindName(routed)) +
                      ", which a phone on the home Wi-Fi usually cannot reach.";
            break;
        }
    }
    // Runs after the main address is settled, so a replaced `lanIP` can appear here too if it is
    // private. The main address and repeated ones are left out.
    for (const net::localAddress& a : all)
        if (a.address != out.main && isPrivateIPv4(a.address) &&
            std::none_of(out.others.begin(), out.others.end(),
                         [&](const net::localAddress& o) { return o.address == a.address; }))
            out.others.push_back(a);
    // The stable sort keeps the order of `all` among addresses of the same rank.
    std::stable_sort(out.others.begin(), out.others.end(), [](const net::localAddress& a, const net::localAddress& b) {
        return reachRank(a.kind) < reachRank(b.kind);
    });
    return out;
}

// Lower means easier to reach from a phone. The order of the other addresses depends on it, and
// otherAddressesSection adds its "rarely reaches" note from 3 up, so a changed rank affects both.
int reachRank(net::linkKind kind) {
    switch (kind) {
    case net::linkKind::wifi: return 0;
    case net::linkKind::ethernet: return 1;
    case net::linkKind::other: return 2;
    case net::linkKind::tunnel:
    case net::linkKind::virtualAdapter: break;
    }
    return 3;
}

namespace {

// Style for what the page adds to the template, in the template's own colours.
constexpr std::string_view addedStyle =
    ".warn,.diagnosis{background:#4a1f1f;border-radius:12px;padding:12px 16px;margin:0 0 20px}"
    ".diagnosis p{margin:0 0 8px}.diagnosis p:last-child{margin:0}"
    ".done{background:#1d3526;border-left:6px solid #6fd39b;border-radius:12px;padding:12px 16px;margin:0 0 20px}"
    "#connected:empty{display:none}"
    "button{font:inherit;color:#141010;background:#f4ecea;border:0;border-radius:8px;padding:8px 16px;cursor:pointer}"
    "a{color:#f4ecea}details{margin:4px 0 12px}summary{cursor:pointer}"
    ".confirm summary{display:inline-block;border:1px solid #b9a9a5;border-radius:8px;padding:8px 16px}"
    ".confirm[open] summary{margin-bottom:8px}"
    ".confirm button{background:#f2c14e}"
    ".hard{color:#b9a9a5}\n";

std::string otherAddressesSection(const pairingAddresses& addresses, const settings& s, std::string_view pin) {
    if (addresses.others.empty()) return "";
    std::string out = "<h2>Other addresses of this PC</h2>\n<p>If the code above does not work, the phone may reach "
                      "this PC at one of these.</p>\n<ul>\n";
    for (const net::localAddress& a : addresses.others) {
        const std::string address = "http://" + a.address + ":" + s.port;
        // The PIN stands after '#', a part of the link that browsers do not send to the server in
        // the request.
        const std::string link = address + "/#pin=" + std::string(pin);
        out += "<li><b>" + htmlEscape(linkKindName(a.kind)) + "</b> (" + htmlEscape(a.interfaceName) + "): <a href=\"" +
               htmlEscape(link) + "\"><code>" + htmlEscape(address) + "</code></a>";
        if (reachRank(a.kind) >= 3)
            out += " <span class=\"hard\">(a phone on the Wi-Fi rarely reaches this one)</span>";
        const std::string image = qrImageElement(link, "QR code that opens the phone page at " + address);
        // Without an image the link alone is shown, not an empty box to open.
        if (!image.empty()) out += "\n<details><summary>Show its code</summary>" + image + "</details>";
        out += "</li>\n";
    }
    return out + "</ul>\n";
}

constexpr std::string_view androidSection =
    "<h2>On Android</h2>\n<ol>\n<li>Put the phone on the <b>same Wi-Fi</b> as this PC.</li>\n<li>Open the "
    "<b>Camera</b> (or <b>Google Lens</b>), point it at the code and tap the link.</li>\n<li>In <b>Chrome</b> tap "
    "the menu <b>\xe2\x8b\xae</b>, then <b>Add to Home screen</b>.</li>\n</ol>\n";

// A summary to open first, so that one click never signs every phone out; it works
// without the page's script.
constexpr std::string_view newPinSection =
    "<h2>A new PIN</h2>\n<p>Make a new PIN when a phone should no longer have access. Every phone must pair again "
    "with the new code.</p>\n<details class=\"confirm\"><summary>Make a new PIN</summary>\n<p>Every phone must pair "
    "again: each must scan the new code or type the new PIN.</p>\n<form method=\"post\" action=\"/connect/pin\">"
    "<button type=\"submit\">Yes, make a new PIN</button></form>\n</details>\n";

constexpr std::string_view pinMadeText = "A new PIN was made. Every phone must scan the new code or type the new PIN.";

std::string plural(int64_t n, std::string_view one) {
    return std::to_string(n) + " " + std::string(one) + (n == 1 ? "" : "s");
}

// Drawn the same way by the page's script, which replaces both lists every two seconds.
std::string phonesSection(const std::vector<phoneShown>& phones, int64_t now) {
    // The "phones" element is written even when the list is empty, so the page's script still has
    // a place to draw in.
    std::string out = "<h2>Phones that connected</h2>\n<div id=\"phones\">";
    if (phones.empty()) return out + "<p>No phone has connected yet.</p></div>\n";
    out += "<ul>";
    for (const phoneShown& p : phones)
        out += "<li data-address=\"" + htmlEscape(p.address) + "\"><b>" + htmlEscape(p.kind) + "</b> at <code>" +
               htmlEscape(p.address) + "</code>, last seen " + seenAgo(now - p.lastSeen) + "</li>";
    return out + "</ul></div>\n";
}

std::string lockoutsSection(const std::vector<lockoutShown>& lockouts, int64_t guessesLastHour) {
    std::string out = "<div id=\"lockouts\">";
    if (guessesLastHour > 0)
        out += "<p class=\"warn\" role=\"alert\">" + htmlEscape(guessingText(guessesLastHour)) + "</p>";
    if (!lockouts.empty()) {
        out += "<h2>Locked out now</h2><p>These addresses sent 5 wrong PINs and must wait before they try "
               "again.</p><ul>";
        // Seconds are rounded up to minutes, so a wait is not shown too short: 61 seconds give (61
        // + 59) / 60 = 2 minutes, and 1 second gives 1 minute.
        for (const lockoutShown& l : lockouts)
            out += "<li><code>" + htmlEscape(l.address) + "</code>: " + plural((l.secondsLeft + 59) / 60, "minute") +
                   " left</li>";
        out += "</ul>";
    }
    return out + "</div>\n";
}

// Puts `text` before the first `marker` of the page; the page is left as it is without one.
void insertBefore(std::string& page, std::string_view marker, std::string_view text) {
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.insert(at, text);
}

// Like insertBefore, but the text goes behind the first marker.
void insertAfter(std::string& page, std::string_view marker, std::string_view text) {
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.insert(at + marker.size(), text);
}

} // namespace

// A negative age, as when the clock was set back, counts as zero and reads "just now". Whole units
// are rounded down and hours are the largest: 90 minutes give "1 hour ago", two days "48 hours
// ago".
std::string seenAgo(int64_t millis) {
    const int64_t minutes = std::max<int64_t>(millis, 0) / 60000;
    if (minutes < 1) return "just now";
    if (minutes < 60) return plural(minutes, "minute") + " ago";
    return plural(minutes / 60, "hour") + " ago";
}

std::string guessingText(int64_t guessesLastHour) {
    return "Wrong PINs are being tried from many addresses: " + std::to_string(guessesLastHour) + " in the last hour.";
}

// Times go out as plain numbers, seconds left and moments seen, not as the finished words that the
// HTML sections use. The strings are not HTML-escaped here.
std::string connectStatusJson(const std::vector<lockoutShown>& lockouts, const std::vector<phoneShown>& phones,
                              int64_t guessesLastHour) {
    jsonArray locked, seen;
    for (const lockoutShown& l : lockouts)
        locked.push_back(jsonObject{{"address", l.address}, {"secondsLeft", l.secondsLeft}});
    for (const phoneShown& p : phones)
        seen.push_back(
            jsonObject{{"address", p.address}, {"firstSeen", p.firstSeen}, {"kind", p.kind}, {"lastSeen", p.lastSeen}});
    return jsonCompact(
        jsonObject{{"guessing", guessesLastHour}, {"lockouts", std::move(locked)}, {"phones", std::move(seen)}});
}

std::string connectPage(const connectFacts& facts, const settings& s, std::string_view pin) {
    const std::string address = "http://" + facts.addresses.main + ":" + s.port;
    // The template is filled before anything is inserted, so the sections added below are not
    // searched for placeholders.
    std::string page = fillConnectTemplate(assets::connectTemplate(),
                                           qrImageElement(address + "/#pin=" + std::string(pin)), address, pin);
    // The diagnosis is inserted as it is and so must be finished HTML, while the warnings and
    // `why` are plain text and are escaped.
    std::string top = facts.diagnosis;
    if (facts.pinMade) top += "<p class=\"done\" role=\"status\">" + std::string(pinMadeText) + "</p>\n";
    for (const std::string& warning : facts.warnings)
        top += "<p class=\"warn\" role=\"alert\">" + htmlEscape(warning) + "</p>\n";
    if (!facts.addresses.why.empty()) top += "<p class=\"warn\">" + htmlEscape(facts.addresses.why) + "</p>\n";
    // Where the script says that a phone just connected, in sight of the code.
    top += "<div id=\"connected\" class=\"done\" role=\"status\"></div>\n";
    // Added around the template's content, which stays as it is.
    insertBefore(page, "</style>", addedStyle);
    // Each insertion looks for the first match in the page as it is by then, and a marker that is
    // not found drops its section without an error. Changes to the template must therefore keep
    // these markers.
    insertBefore(page, "<h1>", top);
    insertAfter(page, "</ol>\n", androidSection);
    insertBefore(page, "</main>",
                 phonesSection(facts.phones, facts.nowMillis) + lockoutsSection(facts.lockouts, facts.guessesLastHour) +
                     otherAddressesSection(facts.addresses, s, pin) + std::string(newPinSection));
    // Inserted last, so no search for a marker runs through the script's own text.
    insertBefore(page, "</body>", "<script>\n" + std::string(assets::connectScript()) + "</script>\n");
    return page;
}

// For a caller that knows only the address: the other facts keep their defaults, and no choice
// between addresses is made.
std::string connectPage(std::string_view lanIP, const settings& s, std::string_view pin) {
    connectFacts facts;
    facts.addresses.main = std::string(lanIP);
    return connectPage(facts, s, pin);
}

} // namespace quillmere
