/*
 * Makes and stores the pairing PIN and decides for each PIN sent whether it is compared, matched
 * or refused. The public checks take failMu_ and hand over to checkLocked, which looks at the
 * client's own lock first, then at the budget shared by all clients, and only then at the PIN.
 * Wrong PINs feed the client's record, the budget and the network's history together, so those
 * must change under the same lock. Renewal saves the file before the new PIN takes effect in
 * memory.
 */
#include "services/pin.hpp"

#include <algorithm>
#include <cstdio>

#include "base/text.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "services/data_folder.hpp"

namespace quillmere {

namespace {
// Leading zeros are kept, so 42 becomes "000042" and all PINs made here have six characters; the
// buffer has room for them and the terminator.
result<std::string> sixDigits() {
    result<uint32_t> n = sys::randomBelow(1000000);
    if (n.err) return {.err = n.err};
    char digits[8];
    std::snprintf(digits, sizeof digits, "%06u", unsigned(n.value));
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

// A differing byte leaves a bit set in diff for good, so the loop has no early exit, and volatile
// keeps the compiler from adding one. Only a difference in length returns at once.
bool sameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    volatile unsigned char diff = 0;
    for (size_t i = 0; i < a.size(); ++i)
        diff = diff | (static_cast<unsigned char>(a[i]) ^ static_cast<unsigned char>(b[i]));
    return diff == 0;
}

// The clock has been moved out of the parameter by the time budgetAt_ is set, so the member is
// called; this relies on now_ being declared before budgetAt_.
pinGuard::pinGuard(clock now, pinLimits limits)
    : now_(std::move(now)), limits_(limits), budget_(limits.wrongBudget), budgetAt_(now_()) {}

namespace {
// How long a lock lasts, and how long a wrong PIN is remembered outside a lock.
constexpr auto lockTime = std::chrono::minutes(5);
// The count runs on while wrong PINs come less than five minutes apart: five of them spaced four
// minutes apart still lock at the fifth.
constexpr int64_t wrongBeforeLock = 5;
constexpr auto pruneEvery = std::chrono::minutes(1);
} // namespace

// A record that never locked has `until` at the clock's zero, so its last wrong PIN decides alone.
bool pinGuard::expired(const failRec& rec, time now) { return now >= rec.until && now >= rec.last + lockTime; }

void pinGuard::pruneLocked(time now) {
    // The sweep walks the whole table, so it runs at most once a minute; checkLocked tests the
    // client's own record itself and doesn't depend on it.
    if (now - lastPrune_ < pruneEvery) return;
    lastPrune_ = now;
    std::erase_if(failures_, [&](const auto& entry) { return expired(entry.second, now); });
}

// Credits whole refill intervals only and keeps the remainder: with 10 left and 12 seconds gone at
// 5 seconds each, the budget becomes 12 and budgetAt_ moves by 10 seconds, leaving 2 towards the
// next. While the budget is full, budgetAt_ follows the clock, so idle time is not saved up. A
// refill of zero gives nothing back and must not reach the division.
bool pinGuard::budgetLeft(time now) {
    if (budget_ >= limits_.wrongBudget) {
        budgetAt_ = now;
    } else if (now > budgetAt_ && limits_.refill.count() > 0) {
        const int64_t back = (now - budgetAt_) / limits_.refill;
        budget_ = std::min(limits_.wrongBudget, budget_ + back);
        budgetAt_ = budget_ >= limits_.wrongBudget ? now : budgetAt_ + back * limits_.refill;
    }
    return budget_ > 0;
}

// trusted_ and trustOrder_ hold the same keys and must change together. The order is that of the
// first match; matching again doesn't move a key back.
void pinGuard::trust(std::string_view client) {
    if (trusted_.contains(client)) return;
    if (trusted_.size() >= limits_.maxTrusted && !trustOrder_.empty()) {
        trusted_.erase(trustOrder_.front());
        trustOrder_.erase(trustOrder_.begin());
    }
    trusted_.emplace(client);
    trustOrder_.emplace_back(client);
}

size_t pinGuard::records() {
    std::lock_guard lock(failMu_);
    return failures_.size();
}

std::vector<pinLockout> pinGuard::lockedOut() {
    std::vector<pinLockout> out;
    {
        std::lock_guard lock(failMu_);
        const auto now = now_();
        for (const auto& [client, rec] : failures_)
            if (now < rec.until) out.push_back({client, rec.until - now});
    }
    std::stable_sort(out.begin(), out.end(), [](const pinLockout& a, const pinLockout& b) { return a.left > b.left; });
    return out;
}

void pinGuard::setPin(std::string pin) {
    std::lock_guard lock(failMu_);
    pin_ = std::move(pin);
    // groups_ is left as it is, so a network that just sent a wrong PIN is not quiet under the new
    // one either.
    failures_.clear();
    // Nobody has sent the new PIN yet.
    trusted_.clear();
    trustOrder_.clear();
}

result<std::string> pinGuard::renew(const std::string& dataFolder, const safeWriteSteps& steps) {
    // Two renewals at once would share the temporary file, and the PIN set last need not
    // be the one saved last.
    std::lock_guard lock(renewMu_);
    // failMu_ is not held during the file write, so checks go on against the old PIN meanwhile.
    // Where both locks are needed, renewMu_ comes first.
    result<std::string> made = renewPin(dataFolder, steps);
    if (!made.err) setPin(made.value);
    return made;
}

// A network without an entry counts as quiet, whether it never sent a wrong PIN or was dropped
// from the full table.
bool pinGuard::quiet(std::string_view group, time now) const {
    auto it = groups_.find(group);
    return it == groups_.end() || now >= it->second + lockTime;
}

void pinGuard::noteWrong(std::string_view group, time now) {
    auto it = groups_.find(group);
    if (it == groups_.end()) {
        if (groups_.size() >= limits_.maxGroups) {
            auto oldest = groups_.begin();
            for (auto g = groups_.begin(); g != groups_.end(); ++g)
                if (g->second < oldest->second) oldest = g;
            groups_.erase(oldest);
        }
        it = groups_.emplace(std::string(group), now).first;
    }
    it->second = now;
    const int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
    const size_t slot = size_t(minute % 60);
    // A slot is shared by minutes an hour apart: minute 125 falls in slot 5, and if that still
    // holds minute 65, its count is cleared before this one is added.
    if (minuteOf_[slot] != minute) {
        minuteOf_[slot] = minute;
        perMinute_[slot] = 0;
    }
    ++perMinute_[slot];
}

pinAttack pinGuard::attack() {
    std::lock_guard lock(failMu_);
    const auto now = now_();
    pinAttack out;
    out.underWay = everSpent_ && now < spentAt_ + lockTime;
    const int64_t minute = std::chrono::duration_cast<std::chrono::minutes>(now.time_since_epoch()).count();
    // Slots are cleared only when written again, so the stamp decides: at minute 125, those
    // stamped 66 to 125 count.
    for (size_t i = 0; i < 60; ++i)
        if (minuteOf_[i] > minute - 60 && minuteOf_[i] <= minute) out.lastHour += perMinute_[i];
    return out;
}

std::string pinGuard::pin() const {
    std::lock_guard lock(failMu_);
    return pin_;
}

pinCheck pinGuard::check(std::string_view client, std::string_view sent) {
    std::lock_guard lock(failMu_);
    return checkLocked(client, client, sent, pin_);
}

pinCheck pinGuard::check(std::string_view client, std::string_view sent, std::string_view expected) {
    std::lock_guard lock(failMu_);
    return checkLocked(client, client, sent, expected);
}

pinCheck pinGuard::checkFrom(std::string_view client, std::string_view group, std::string_view sent) {
    std::lock_guard lock(failMu_);
    return checkLocked(client, group, sent, pin_);
}

pinCheck pinGuard::checkFrom(std::string_view client, std::string_view group, std::string_view sent,
                             std::string_view expected) {
    std::lock_guard lock(failMu_);
    return checkLocked(client, group, sent, expected);
}

pinCheck pinGuard::checkLocked(std::string_view client, std::string_view group, std::string_view sent,
                               std::string_view expected) {
    // Needs failMu_ held. The clock is read once, so all decisions below are about the same
    // moment.
    const auto now = now_();
    pruneLocked(now);
    auto it = failures_.find(client);
    if (it != failures_.end() && expired(it->second, now)) {
        failures_.erase(it);
        it = failures_.end();
    }
    // Returns before anything is counted: tries during a lock neither lengthen it nor use up the
    // budget.
    if (it != failures_.end() && now < it->second.until) return {.locked = true, .wait = it->second.until - now};
    const bool known = trusted_.contains(client);
    // Called for known keys too, because the refill has to be credited before the budget is
    // lowered further down.
    const bool spent = !budgetLeft(now);
    if (spent) {
        spentAt_ = now;
        everSpent_ = true;
    }
    // A new key while the budget is spent: compared only if its network has been quiet and
    // the debt allows one more. budgetLeft has moved budgetAt_ to where the next wrong PIN
    // is counted back from; the budget is above nothing once the debt is paid back.
    if (spent && !known) {
        // A quiet network waits only for the debt to allow one more; the others, until the
        // budget is above nothing again.
        const int64_t above = quiet(group, now) ? 1 - limits_.wrongDebt : 1;
        // With a debt of 6, a quiet network needs at least -5, so its wrong PIN can take the
        // budget to -6 and no lower. Another network needs 1: at -3 it waits four refills, counted
        // from budgetAt_.
        if (budget_ < above) {
            noteWrong(group, now);
            return {.locked = true, .wait = budgetAt_ + (above - budget_) * limits_.refill - now};
        }
    }
    // A match wipes the client's earlier wrong PINs but gives nothing back to the shared budget.
    if (sameSecret(sent, expected)) {
        if (it != failures_.end()) failures_.erase(it);
        trust(client);
        return {true, false};
    }
    noteWrong(group, now);
    // A known key's wrong PINs are bounded by its own lock; only new keys go into debt.
    if (budget_ > 0 || !known) --budget_;
    if (it == failures_.end()) {
        if (failures_.size() >= limits_.maxRecords && !failures_.empty()) {
            auto oldest = failures_.begin();
            for (auto f = failures_.begin(); f != failures_.end(); ++f)
                if (f->second.last < oldest->second.last) oldest = f;
            failures_.erase(oldest);
        }
        it = failures_.emplace(std::string(client), failRec{}).first;
    }
    failRec& rec = it->second;
    rec.last = now;
    // The first wrong PIN leaves four tries. The fifth starts the lock and is answered with
    // lockBegan rather than locked, since its PIN was compared; the next try gets locked.
    if (++rec.n >= wrongBeforeLock) {
        rec.until = now + lockTime;
        rec.n = 0;
        return {.lockBegan = true};
    }
    return {.triesLeft = int(wrongBeforeLock - rec.n)};
}

} // namespace quillmere
