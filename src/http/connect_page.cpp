#include "http/connect_page.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

#include "assets/assets.hpp"
#include "base/qr.hpp"
#include "base/text.hpp"
#include "services/settings.hpp"

namespace quillmere {

std::string base64Encode(std::string_view bytes) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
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

std::string qrImageElement(std::string_view link, std::string_view alt) {
    const result<std::string> png = qrPng(link, 520);
    if (png.err) return "";
    return "<img alt=\"" + htmlEscape(alt) + "\" src=\"data:image/png;base64," + base64Encode(png.value) + "\">";
}

std::string fillConnectTemplate(std::string_view page, std::string_view image, std::string_view address,
                                std::string_view pin) {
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

bool isPrivateIPv4(std::string_view address) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    char end = 0;
    const std::string text(address);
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
    for (const net::localAddress& a : all)
        if (a.address != out.main && isPrivateIPv4(a.address) &&
            std::none_of(out.others.begin(), out.others.end(),
                         [&](const net::localAddress& o) { return o.address == a.address; }))
            out.others.push_back(a);
    return out;
}

namespace {

// Style for what the page adds to the template, in the template's own colours.
constexpr std::string_view addedStyle =
    ".warn,.diagnosis{background:#4a1f1f;border-radius:12px;padding:12px 16px;margin:0 0 20px}"
    ".diagnosis p{margin:0 0 8px}.diagnosis p:last-child{margin:0}"
    "button{font:inherit;color:#141010;background:#f4ecea;border:0;border-radius:8px;padding:8px 16px;cursor:pointer}"
    "a{color:#f4ecea}details{margin:4px 0 12px}summary{cursor:pointer}\n";

std::string otherAddressesSection(const pairingAddresses& addresses, const settings& s, std::string_view pin) {
    if (addresses.others.empty()) return "";
    std::string out = "<h2>Other addresses of this PC</h2>\n<p>If the code above does not work, the phone may reach "
                      "this PC at one of these.</p>\n<ul>\n";
    for (const net::localAddress& a : addresses.others) {
        const std::string address = "http://" + a.address + ":" + s.port;
        const std::string link = address + "/#pin=" + std::string(pin);
        out += "<li><b>" + htmlEscape(linkKindName(a.kind)) + "</b> (" + htmlEscape(a.interfaceName) + "): <a href=\"" +
               htmlEscape(link) + "\"><code>" + htmlEscape(address) + "</code></a>";
        const std::string image = qrImageElement(link, "QR code that opens the phone page at " + address);
        if (!image.empty()) out += "\n<details><summary>Show its code</summary>" + image + "</details>";
        out += "</li>\n";
    }
    return out + "</ul>\n";
}

constexpr std::string_view newPinSection =
    "<h2>A new PIN</h2>\n<p>Make a new PIN when a phone should no longer have access. Every phone must pair again "
    "with the new code.</p>\n<form method=\"post\" action=\"/connect/pin\"><button type=\"submit\">Make a new "
    "PIN</button></form>\n";

// Puts `text` before the first `marker` of the page; the page is left as it is without one.
void insertBefore(std::string& page, std::string_view marker, std::string_view text) {
    const size_t at = page.find(marker);
    if (at != std::string::npos) page.insert(at, text);
}

} // namespace

std::string connectPage(const connectFacts& facts, const settings& s, std::string_view pin) {
    const std::string address = "http://" + facts.addresses.main + ":" + s.port;
    std::string page = fillConnectTemplate(assets::connectTemplate(),
                                           qrImageElement(address + "/#pin=" + std::string(pin)), address, pin);
    std::string top = facts.diagnosis;
    for (const std::string& warning : facts.warnings)
        top += "<p class=\"warn\" role=\"alert\">" + htmlEscape(warning) + "</p>\n";
    if (!facts.addresses.why.empty()) top += "<p class=\"warn\">" + htmlEscape(facts.addresses.why) + "</p>\n";
    // Added around the template's content, which stays as it is.
    insertBefore(page, "</style>", addedStyle);
    insertBefore(page, "<h1>", top);
    insertBefore(page, "</main>", otherAddressesSection(facts.addresses, s, pin) + std::string(newPinSection));
    return page;
}

std::string connectPage(std::string_view lanIP, const settings& s, std::string_view pin) {
    connectFacts facts;
    facts.addresses.main = std::string(lanIP);
    return connectPage(facts, s, pin);
}

} // namespace quillmere
