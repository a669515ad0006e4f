/*
 * Turns a request target or a port setting into a checked value, with an empty optional for input
 * it refuses, and a time into header text; the functions share no state.
 */
#include "http/http_text.hpp"

#include <boost/url/pct_string_view.hpp>

#include <cstdio>

#include "base/text.hpp"

namespace quillmere {

std::optional<std::string> decodePath(std::string_view target) {
    if (target.size() > 7 && (target.substr(0, 7) == "http://" || target.substr(0, 8) == "https://")) {
        auto start = target.find('/', target.find("//") + 2);
        target = start == std::string_view::npos ? std::string_view("/") : target.substr(start);
    }
    // Cut before decoding, so that a %3F in the path becomes a '?' there instead of starting a
    // query.
    target = target.substr(0, target.find('?'));
    if (target.empty() || target.front() != '/') {
        if (target != "*") return std::nullopt;
    }
    // Only the escapes are checked: the HTTP parser has already taken the target's
    // characters, some of which a URL's grammar would refuse.
    auto escaped = boost::urls::make_pct_string_view(boost::urls::string_view(target.data(), target.size()));
    if (!escaped) return std::nullopt;
    return escaped->decode();
}

std::string httpDate(std::chrono::sys_seconds time) {
    using namespace std::chrono;
    static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // floor rounds down before 1970 too, so the clock part is never negative: one second before
    // the epoch gives Wed, 31 Dec 1969 23:59:59.
    auto day = floor<std::chrono::days>(time);
    year_month_day ymd{day};
    hh_mm_ss clock{time - day};
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02u %s %04d %02d:%02d:%02d GMT", days[weekday{day}.c_encoding()],
                  unsigned(ymd.day()), months[unsigned(ymd.month()) - 1], int(ymd.year()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()));
    return buf;
}

std::optional<unsigned short> parsePort(std::string_view port) {
    const std::optional<int64_t> value = readDecimal(port, {.maxDigits = 5, .max = 65535});
    if (!value) return std::nullopt;
    return static_cast<unsigned short>(*value);
}

} // namespace quillmere
