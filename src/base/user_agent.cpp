#include "base/user_agent.hpp"

#include <array>
#include <utility>

namespace quillmere {

namespace {

using rule = std::pair<std::string_view, std::string_view>; // a token, the name it gives

// The first token found wins, so the more particular come first: an iPad and a phone
// say "like Mac OS X", Android says "Linux", every Chromium says "Safari".
constexpr std::array systems{
    rule{"iPad", "iPad"},       rule{"iPhone", "iPhone"},   rule{"iPod", "iPod"},     rule{"Android", "Android"},
    rule{"CrOS", "Chromebook"}, rule{"Windows", "Windows"}, rule{"Macintosh", "Mac"}, rule{"Linux", "Linux"},
};

constexpr std::array browsers{
    rule{"EdgA/", "Edge"},
    rule{"EdgiOS/", "Edge"},
    rule{"Edg/", "Edge"},
    rule{"SamsungBrowser/", "Samsung Internet"},
    rule{"OPR/", "Opera"},
    rule{"OPT/", "Opera"},
    rule{"OPiOS/", "Opera"},
    rule{"FxiOS/", "Firefox"},
    rule{"Firefox/", "Firefox"},
    rule{"CriOS/", "Chrome"},
    rule{"GSA/", "Google app"},
    // A page opened inside another app (a code scanner's own view, say).
    rule{"; wv)", "in-app browser"},
    rule{"Chrome/", "Chrome"},
    rule{"Chromium/", "Chrome"},
    rule{"Safari/", "Safari"},
};

template <size_t N>
std::string_view firstMatch(std::string_view text, const std::array<rule, N>& rules) {
    for (const auto& [token, name] : rules)
        if (text.find(token) != std::string_view::npos) return name;
    return {};
}

} // namespace

std::string deviceKind(std::string_view userAgent) {
    const std::string_view system = firstMatch(userAgent, systems), browser = firstMatch(userAgent, browsers);
    if (system.empty() && browser.empty()) return "Unknown device";
    if (system.empty() || browser.empty()) return std::string(system.empty() ? browser : system);
    std::string out(system);
    out.append(", ").append(browser);
    return out;
}

} // namespace quillmere
