#include "base/ip_address.hpp"

#include <array>
#include <cstdint>

namespace quillmere {

std::optional<std::string> splitHost(std::string_view hostPort) {
    // The last colon is the one before the port, since an IPv6 host has colons of its own. The
    // port is not examined, and ":80" yields an empty host rather than nothing.
    auto colon = hostPort.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    std::string_view host = hostPort.substr(0, colon);
    if (!host.empty() && host.front() == '[') {
        if (host.size() < 2 || host.back() != ']') return std::nullopt;
        host = host.substr(1, host.size() - 2);
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    } else if (host.find_first_of(":[]") != std::string_view::npos) {
        return std::nullopt; // an IPv6 address must be in brackets
    }
    return std::string(host);
}

namespace {

std::optional<std::array<uint8_t, 4>> parseIPv4(std::string_view s) {
    std::array<uint8_t, 4> out{};
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (s.empty() || s.front() != '.') return std::nullopt;
            s.remove_prefix(1);
        }
        // Up to four digits are consumed, so that a four-digit number fails the length test and
        // value cannot overflow.
        size_t n = 0;
        unsigned value = 0;
        while (n < s.size() && s[n] >= '0' && s[n] <= '9' && n < 4) value = value * 10 + unsigned(s[n++] - '0');
        // Leading zeros are refused: some systems read them as octal.
        if (n == 0 || n > 3 || value > 255 || (n > 1 && s[0] == '0')) return std::nullopt;
        out[size_t(i)] = uint8_t(value);
        s.remove_prefix(n);
    }
    if (!s.empty()) return std::nullopt;
    return out;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Fills out from the left, notes where "::" stood, and afterwards moves the bytes that followed it
// to the end. Without "::" the groups must fill all 16 bytes.
std::optional<std::array<uint8_t, 16>> parseIPv6(std::string_view s) {
    std::array<uint8_t, 16> out{};
    int filled = 0; // bytes written
    int gap = -1;   // where "::" stands
    if (s.size() >= 2 && s.substr(0, 2) == "::") {
        gap = 0;
        s.remove_prefix(2);
    }
    while (!s.empty() && filled < 16) {
        // An embedded IPv4 address takes the last four bytes.
        auto dot = s.find('.');
        auto colon = s.find(':');
        if (dot != std::string_view::npos && (colon == std::string_view::npos || dot < colon)) {
            if (filled > 12) return std::nullopt;
            auto v4 = parseIPv4(s);
            if (!v4) return std::nullopt;
            for (auto b : *v4) out[size_t(filled++)] = b;
            s = {};
            break;
        }
        size_t n = 0;
        unsigned value = 0;
        while (n < s.size() && n < 5 && hexValue(s[n]) >= 0) value = value * 16 + unsigned(hexValue(s[n++]));
        if (n == 0 || n > 4) return std::nullopt;
        out[size_t(filled++)] = uint8_t(value >> 8);
        out[size_t(filled++)] = uint8_t(value);
        s.remove_prefix(n);
        if (s.empty()) break;
        if (s.front() != ':') return std::nullopt;
        s.remove_prefix(1);
        // A second "::" would make the number of zeros at each place ambiguous, and a lone colon
        // at the end has no group after it.
        if (!s.empty() && s.front() == ':') {
            if (gap >= 0) return std::nullopt;
            gap = filled;
            s.remove_prefix(1);
        } else if (s.empty()) {
            return std::nullopt;
        }
    }
    if (!s.empty()) return std::nullopt;
    if (gap >= 0) {
        if (filled == 16) return std::nullopt;
        int tail = filled - gap;
        // "::1" has gap 0 and two bytes written, so tail is 2: bytes 1 and 0 move to 15 and 14,
        // then 0 to 13 are cleared. Copying from the last byte down keeps overlapping ranges
        // intact.
        for (int k = 1; k <= tail; ++k) {
            out[size_t(16 - k)] = out[size_t(gap + tail - k)];
        }
        for (int k = gap; k < 16 - tail; ++k) out[size_t(k)] = 0;
    } else if (filled != 16) {
        return std::nullopt;
    }
    return out;
}

bool isV4Mapped(const std::array<uint8_t, 16>& b) {
    for (int i = 0; i < 10; ++i)
        if (b[size_t(i)] != 0) return false;
    return b[10] == 0xff && b[11] == 0xff;
}

} // namespace

namespace {
// The first `groups` 16-bit groups of an IPv6 address, as "2001:db8:0::/48"; the address
// itself when it is no IPv6 of its own (IPv4, IPv4-mapped, loopback, not an address).
std::string ipv6Prefix(std::string_view ip, size_t groups) {
    // A link-local address carries its interface ("fe80::1%eth0"), which names no device.
    auto v6 = parseIPv6(ip.substr(0, ip.find('%')));
    if (!v6 || isV4Mapped(*v6) || isLoopbackAddress(ip)) return std::string(ip);
    static const char hex[] = "0123456789abcdef";
    std::string key;
    for (size_t group = 0; group < groups; ++group) {
        unsigned value = unsigned((*v6)[2 * group]) << 8 | (*v6)[2 * group + 1];
        std::string digits;
        do {
            digits.insert(digits.begin(), hex[value & 15]);
            value >>= 4;
        } while (value);
        key += digits + ":";
    }
    return key + ":/" + std::to_string(groups * 16);
}
} // namespace

std::string lockoutKey(std::string_view ip) { return ipv6Prefix(ip, 4); }

std::string guessingGroup(std::string_view ip) { return ipv6Prefix(ip, 3); }

bool isLoopbackAddress(std::string_view ip) {
    if (auto v4 = parseIPv4(ip)) return (*v4)[0] == 127;
    auto v6 = parseIPv6(ip);
    if (!v6) return false;
    const auto& b = *v6;
    if (isV4Mapped(b)) return b[12] == 127;
    bool loopback = b[15] == 1;
    for (int i = 0; i < 15; ++i) loopback = loopback && b[size_t(i)] == 0;
    return loopback;
}

} // namespace quillmere

namespace quillmere {

bool isOwnHostName(std::string_view hostHeader) {
    std::string_view name = hostHeader;
    if (!name.empty() && name.front() == '[') {
        const size_t close = name.find(']');
        if (close == std::string_view::npos) return false;
        std::string_view rest = name.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || rest.size() == 1 ||
                              rest.substr(1).find_first_not_of("0123456789") != std::string_view::npos))
            return false;
        return parseIPv6(name.substr(1, close - 1)).has_value();
    }
    if (const size_t colon = name.find(':'); colon != std::string_view::npos) {
        std::string_view port = name.substr(colon + 1);
        if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) return false;
        name = name.substr(0, colon);
    }
    if (name.empty()) return false;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    auto endsWith = [&](std::string_view tail) {
        if (name.size() < tail.size()) return false;
        for (size_t i = 0; i < tail.size(); ++i)
            if (lower(name[name.size() - tail.size() + i]) != tail[i]) return false;
        return true;
    };
    if (parseIPv4(name)) return true;
    if (name.size() == 9 && endsWith("localhost")) return true;
    if (name.find('.') == std::string_view::npos) return true;
    // Something before a suffix that no web site can have: mDNS's, and those home
    // routers hand out (none is delegated in the public DNS).
    for (std::string_view suffix : {".local", ".lan", ".home", ".home.arpa", ".internal"})
        if (name.size() > suffix.size() && name[name.size() - suffix.size() - 1] != '.' && endsWith(suffix))
            return true;
    return false;
}

} // namespace quillmere
