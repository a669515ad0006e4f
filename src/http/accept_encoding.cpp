#include "http/accept_encoding.hpp"

#include <cstring>

#include "base/text.hpp"

namespace quillmere {

namespace {

bool isSpaceOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimSpaceOrTab(std::string_view s) {
    while (!s.empty() && isSpaceOrTab(s.front())) s.remove_prefix(1);
    while (!s.empty() && isSpaceOrTab(s.back())) s.remove_suffix(1);
    return s;
}

bool isToken(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        // The NUL test comes first because strchr also finds the terminator of its string and
        // would take '\0' for a token character.
        if (!alnum && (c == '\0' || !std::strchr("!#$%&'*+-.^_`|~", c))) return false;
    }
    return true;
}

// "0" ["." 0*3DIGIT] or "1" ["." 0*3"0"], in thousandths; -1 when it is neither.
int weightOf(std::string_view q) {
    if (q.empty() || q.size() > 5 || (q[0] != '0' && q[0] != '1')) return -1;
    int thousandths = (q[0] - '0') * 1000;
    if (q.size() == 1) return thousandths;
    if (q[1] != '.') return -1;
    // The digits after the point, filled out to three: ".5" is 500 thousandths.
    char digits[3] = {'0', '0', '0'};
    q.substr(2).copy(digits, sizeof digits);
    const std::optional<int64_t> fraction = readDecimal(std::string_view(digits, sizeof digits));
    if (!fraction) return -1;
    thousandths += int(*fraction);
    return thousandths > 1000 ? -1 : thousandths;
}

// One member, `coding [OWS ";" OWS "q=" qvalue]`; false when it is malformed.
bool readMember(std::string_view member, std::string_view& coding, int& weight) {
    const size_t semicolon = member.find(';');
    // Without a semicolon the position is npos, and substr then takes the whole member.
    coding = trimSpaceOrTab(member.substr(0, semicolon));
    if (!isToken(coding)) return false;
    weight = 1000;
    if (semicolon == std::string_view::npos) return true;
    std::string_view param = trimSpaceOrTab(member.substr(semicolon + 1));
    if (param.size() < 2 || (param[0] != 'q' && param[0] != 'Q') || param[1] != '=') return false;
    weight = weightOf(param.substr(2));
    return weight >= 0;
}

} // namespace

bool acceptsGzip(std::string_view field) {
    bool gzipTaken = false, gzipRefused = false, anyTaken = false, anyRefused = false;
    for (;;) {
        const size_t comma = field.find(',');
        std::string_view coding;
        int weight = 0;
        if (readMember(trimSpaceOrTab(field.substr(0, comma)), coding, weight)) {
            // A refusal wins over a repeated or aliased acceptance: a client that says
            // it cannot take gzip is never sent gzip.
            if (equalFold(coding, "gzip") || equalFold(coding, "x-gzip")) (weight > 0 ? gzipTaken : gzipRefused) = true;
            else if (coding == "*") (weight > 0 ? anyTaken : anyRefused) = true;
        }
        if (comma == std::string_view::npos) break;
        field.remove_prefix(comma + 1);
    }
    if (gzipRefused) return false;
    // For "gzip;q=0, *" the refusal above has already decided; "*" counts only when gzip is not
    // named.
    return gzipTaken || (anyTaken && !anyRefused);
}

} // namespace quillmere
