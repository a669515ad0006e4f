#pragma once
// The pairing page that "/connect" shows on this PC: a QR code that opens the phone page
// with the PIN in its fragment, and the same address and PIN as text; below them this
// PC's other addresses, each with its own link and code, and the form that makes a new
// PIN; above them what the PC knows of why a phone may not get through.
//
// What it offers:
//   connectPage(facts, s, pin)  the finished page; the caller looks the addresses up for
//                          each page, since they may change. The QR code is left out
//                          when the link is too long for any QR code.
//   choosePairingAddresses(lanIP, all)  the address for the code (the route's choice,
//                          unless that is a VPN or virtual adapter and a Wi-Fi or
//                          Ethernet address exists) and the other private addresses,
//                          those a phone is likeliest to reach first.
//   connectStatusJson()    what "/connect/phones" answers: the lock-outs, the phones and
//                          the wrong PINs of the last hour while many addresses guess,
//                          which the page's own script draws again every two seconds.
//   qrImageElement(link)   <img alt="..." src="data:image/png;base64,..."> holding a
//                          520 x 520 PNG of the link; "" when the encoder fails.
//   fillConnectTemplate()  one left-to-right pass over a template: {{QR}} and {{VERSION}}
//                          go in as they are, {{ADDR}} and {{PIN}} HTML-escaped; inserted
//                          text is never searched again.
//   base64Encode(bytes)    standard alphabet, "=" padding, no line breaks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/network.hpp"

namespace quillmere {

struct settings;

struct pairingAddresses {
    std::string main; // the address in the code
    // Why the code does not use the route's choice; empty when it does.
    std::string why;
    // The other private IPv4 addresses: Wi-Fi, Ethernet, other networks, then VPNs and
    // virtual adapters, each kind in the system's order.
    std::vector<net::localAddress> others;
};
pairingAddresses choosePairingAddresses(std::string_view lanIP, const std::vector<net::localAddress>& all);

// 10/8, 172.16/12 and 192.168/16: the addresses a home network hands out.
bool isPrivateIPv4(std::string_view address);
// "Wi-Fi", "Ethernet", "VPN or tunnel", "virtual machine adapter", "other network".
std::string_view linkKindName(net::linkKind kind);
// How likely a phone on the home Wi-Fi gets through, lowest first: Wi-Fi 0, Ethernet 1,
// another network 2, a VPN or virtual adapter 3.
int reachRank(net::linkKind kind);

// A client locked out after wrong PINs, and a phone that sent the right one.
struct lockoutShown {
    std::string address;
    int64_t secondsLeft = 0;
};
struct phoneShown {
    std::string address, kind;
    int64_t firstSeen = 0, lastSeen = 0; // unix milliseconds
};

// What the page shows besides the code.
struct connectFacts {
    pairingAddresses addresses;
    // Sentences at the top, as text (escaped here): why a phone may not get through, and
    // what happened to a request made from the page.
    std::vector<std::string> warnings;
    // What Windows says keeps phones out (diagnosisHtml), first at the top; may be empty.
    std::string diagnosis;
    // A new PIN was made by the page's form just before.
    bool pinMade = false;
    std::vector<lockoutShown> lockouts; // the longest left first
    // While many addresses send wrong PINs: how many in the last hour; 0 otherwise.
    int64_t guessesLastHour = 0;
    std::vector<phoneShown> phones; // the last seen first
    int64_t nowMillis = 0;          // for "2 minutes ago"
};

// {"guessing":n,"lockouts":[{"address","secondsLeft"}],"phones":[{"address","firstSeen","kind","lastSeen"}]}
std::string connectStatusJson(const std::vector<lockoutShown>& lockouts, const std::vector<phoneShown>& phones,
                              int64_t guessesLastHour = 0);
// "Wrong PINs are being tried from many addresses: 1234 in the last hour."
std::string guessingText(int64_t guessesLastHour);
// "just now", "1 minute ago", "3 hours ago".
std::string seenAgo(int64_t millis);

std::string connectPage(const connectFacts& facts, const settings& s, std::string_view pin);
// The page for the route's choice alone, as it was before the other addresses.
std::string connectPage(std::string_view lanIP, const settings& s, std::string_view pin);

std::string qrImageElement(std::string_view link, std::string_view alt = "QR code that opens the phone page");

std::string fillConnectTemplate(std::string_view page, std::string_view image, std::string_view address,
                                std::string_view pin);

std::string base64Encode(std::string_view bytes);

} // namespace quillmere
