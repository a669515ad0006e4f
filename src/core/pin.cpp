/*
 * Keeps the PIN in pin.txt, making a random six-digit one when the file yields none, and judges
 * the PIN that a request carries. checkPin hands the peer's address and the X-Pin header to one
 * process-wide guard, which counts wrong PINs per client and shuts a client out for five minutes
 * at the fifth. The guard's table is read and changed only under its mutex.
 */
#include "core/pin.hpp"

#include <cstdio>

#include "core/data_folder.hpp"
#include "core/ip_address.hpp"
#include "core/program.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace quillmere {

namespace {

// Length of the white-space character that starts s (UTF-8), or 0.
size_t spaceAt(std::string_view s) {
    auto b = static_cast<unsigned char>(s[0]);
    if (b == ' ' || (b >= '\t' && b <= '\r')) return 1;
    if (b == 0xC2 && s.size() >= 2) {
        auto c = static_cast<unsigned char>(s[1]);
        if (c == 0x85 || c == 0xA0) return 2; // NEL, no-break space
    }
    if (b == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3; // U+1680
    if (b == 0xE2 && s.size() >= 3) {
        auto c = static_cast<unsigned char>(s[1]), d = static_cast<unsigned char>(s[2]);
        if (c == 0x80 && ((d >= 0x80 && d <= 0x8A) || d == 0xA8 || d == 0xA9 || d == 0xAF)) return 3;
        if (c == 0x81 && d == 0x9F) return 3; // U+205F
    }
    if (b == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
        static_cast<unsigned char>(s[2]) == 0x80)
        return 3; // U+3000
    return 0;
}

// Length of the white-space character that ends s, or 0.
size_t spaceBefore(std::string_view s) {
    // Tries tails of one to three bytes. A tail that starts inside a character begins with a
    // continuation byte, which spaceAt does not match: E3 80 80 gives 0 for its last byte, 0 for
    // its last two and 3 for the whole.
    for (size_t len = 1; len <= 3 && len <= s.size(); ++len) {
        std::string_view tail = s.substr(s.size() - len);
        if (spaceAt(tail) == len) return len;
    }
    return 0;
}

} // namespace

std::string trimSpace(std::string_view s) {
    while (!s.empty()) {
        size_t n = spaceAt(s);
        if (n == 0) break;
        s.remove_prefix(n);
    }
    while (!s.empty()) {
        size_t n = spaceBefore(s);
        if (n == 0) break;
        s.remove_suffix(n);
    }
    return std::string(s);
}

pinLoad loadPin() {
    const std::string path = files::join(dataDir(), "pin.txt");
    files::readResult read = files::readAll(path);
    if (!read.err) {
        std::string trimmed = trimSpace(read.bytes);
        if (!trimmed.empty()) return {trimmed, {}};
    }
    uint32_t n = 0;
    if (error err = sys::randomBelow(1000000, n)) return {"", err};
    char digits[8];
    // Padding keeps leading zeros, so 42 becomes "000042".
    std::snprintf(digits, sizeof digits, "%06u", unsigned(n));
    // The new PIN is returned even when saving fails, with the error beside it.
    return {digits, files::writeWhole(path, digits, 0600)};
}

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    // No early exit, so the time taken does not tell how many leading bytes matched; volatile
    // keeps the compiler from shortening the loop.
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

pinGuard::pinGuard(clock now) : now_(std::move(now)) {}

pinCheck pinGuard::check(std::string_view client, std::string_view sent, std::string_view expected) {
    std::lock_guard lock(failMu);
    const auto now = now_();
    auto it = failures.find(client);
    // During a block even the right PIN is refused, and the attempt is not counted, so it does not
    // lengthen the block.
    if (it != failures.end() && now < it->second.until) return {false, true};
    if (sameSecret(sent, expected)) {
        if (it != failures.end()) failures.erase(it);
        return {true, false};
    }
    if (it == failures.end()) it = failures.emplace(std::string(client), failRec{}).first;
    failRec& rec = it->second;
    if (++rec.n >= 5) {
        rec.until = now + std::chrono::minutes(5);
        // Once the block ends, the client has five tries again.
        rec.n = 0;
    }
    return {false, false};
}

pinGuard& requestPinGuard() {
    static pinGuard guard;
    return guard;
}

pinCheck checkPin(const httpRequest& request) {
    std::string client = splitHost(request.peer).value_or("");
    return requestPinGuard().check(client, request.header("X-Pin"), pin);
}

} // namespace quillmere
