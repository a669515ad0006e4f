#include "services/pin.hpp"

#include <cstdio>

#include "services/data_folder.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"

namespace quillmere {

namespace {
result<std::string> sixDigits() {
    uint32_t n = 0;
    if (error err = sys::randomBelow(1000000, n)) return {.err = err};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", unsigned(n));
    return {digits};
}
} // namespace

result<std::string> loadPin(const std::string& dataFolder) {
    const std::string path = dataFile(dataFolder, "pin.txt");
    result<std::string> read = files::readAll(path);
    if (!read.err) {
        std::string trimmed = trimSpace(read.value);
        if (!trimmed.empty()) return {trimmed, {}};
    }
    result<std::string> made = sixDigits();
    if (made.err) return made;
    return {made.value, files::writeWhole(path, made.value, 0600)};
}

result<std::string> renewPin(const std::string& dataFolder, const safeWriteSteps& steps) {
    result<std::string> made = sixDigits();
    if (made.err) return made;
    // The safe write: a PIN cut off half-way would lock every phone out after a restart.
    if (error err = writeFileSafe(dataFile(dataFolder, "pin.txt"), made.value, steps)) return {.err = err};
    return made;
}

bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

pinGuard::pinGuard(clock now) : now_(std::move(now)) {}

namespace {
// How long a lock lasts, and how long a wrong PIN is remembered outside a lock.
constexpr auto lockTime = std::chrono::minutes(5);
constexpr auto pruneEvery = std::chrono::minutes(1);
} // namespace

bool pinGuard::expired(const failRec& rec, time now) {
    return now >= rec.until && now >= rec.last + lockTime;
}

void pinGuard::pruneLocked(time now) {
    if (now - lastPrune_ < pruneEvery) return;
    lastPrune_ = now;
    std::erase_if(failures, [&](const auto& entry) { return expired(entry.second, now); });
}

size_t pinGuard::records() {
    std::lock_guard lock(failMu);
    return failures.size();
}

void pinGuard::setPin(std::string pin) {
    std::lock_guard lock(failMu);
    pin_ = std::move(pin);
    failures.clear();
}

std::string pinGuard::pin() const {
    std::lock_guard lock(failMu);
    return pin_;
}

pinCheck pinGuard::check(std::string_view client, std::string_view sent) {
    std::lock_guard lock(failMu);
    return checkLocked(client, sent, pin_);
}

pinCheck pinGuard::check(std::string_view client, std::string_view sent, std::string_view expected) {
    std::lock_guard lock(failMu);
    return checkLocked(client, sent, expected);
}

pinCheck pinGuard::checkLocked(std::string_view client, std::string_view sent, std::string_view expected) {
    const auto now = now_();
    pruneLocked(now);
    auto it = failures.find(client);
    if (it != failures.end() && expired(it->second, now)) {
        failures.erase(it);
        it = failures.end();
    }
    if (it != failures.end() && now < it->second.until) return {false, true};
    if (sameSecret(sent, expected)) {
        if (it != failures.end()) failures.erase(it);
        return {true, false};
    }
    if (it == failures.end()) it = failures.emplace(std::string(client), failRec{}).first;
    failRec& rec = it->second;
    rec.last = now;
    if (++rec.n >= 5) {
        rec.until = now + lockTime;
        rec.n = 0;
    }
    return {false, false};
}

} // namespace quillmere
