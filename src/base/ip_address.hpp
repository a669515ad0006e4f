#pragma once
// Just enough address handling to tell this PC's own connections from the others.
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// "1.2.3.4:80" -> "1.2.3.4", "[::1]:80" -> "::1"; nothing when it does not split.
std::optional<std::string> splitHost(std::string_view hostPort);
// 127.0.0.0/8, the same in its IPv4-mapped IPv6 form, or ::1; false for anything that
// is not an IP address.
bool isLoopbackAddress(std::string_view ip);
// The key under which wrong PINs are counted: an IPv6 address stands for its /64
// ("2001:db8:0:0::/64"), since a device may take any address in its own /64; ::1, IPv4
// addresses (also in their IPv4-mapped form) and anything else stay as they are.
std::string lockoutKey(std::string_view ip);
// The network a client's wrong PINs are remembered under once the shared budget is spent:
// an IPv6 address stands for its /48 ("2001:db8:0::/48"), the most a home's line is
// given; the rest as in lockoutKey.
std::string guessingGroup(std::string_view ip);
// A Host header that names this PC as only it can be named on a home network: an IP
// literal, "localhost", a name without dots or one ending in ".local", ".lan", ".home",
// ".home.arpa" or ".internal" (names home routers hand out), each with or without a
// port. Any other name may be a web site made to resolve to the PC.
bool isOwnHostName(std::string_view hostHeader);

} // namespace quillmere
