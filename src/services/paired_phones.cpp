/*
 * Keeps one entry per address with its browser text, device kind and first and last sighting, all
 * behind one mutex. A request refreshes its entry through a quick look-up, and only a new address
 * makes room by dropping old entries. Listing filters by age without erasing, so an expired entry
 * can stay in the map after it has left the list.
 */
#include "services/paired_phones.hpp"

#include <algorithm>

#include "base/user_agent.hpp"

namespace quillmere {

pairedPhones::pairedPhones(std::function<int64_t()> clock, pairedPhoneLimits limits)
    : clock_(std::move(clock)), limits_(limits) {}

void pairedPhones::seen(std::string_view address, std::string_view userAgent) {
    const int64_t now = clock_();
    {
        std::lock_guard lock(mu_);
        auto it = phones_.find(address);
        if (it != phones_.end() && it->second.userAgent == userAgent) {
            it->second.lastSeen = std::max(it->second.lastSeen, now);
            return;
        }
    }
    // New, or another browser on the same address: worth the words, made outside the lock.
    std::string kind = deviceKind(userAgent);
    // The lock was let go in between, so another thread may have added, dropped or cleared this
    // address; the earlier iterator can't be reused.
    std::lock_guard lock(mu_);
    auto it = phones_.find(address);
    if (it == phones_.end()) {
        makeRoomLocked(now);
        it = phones_.emplace(std::string(address), entry{}).first;
        it->second.firstSeen = now;
    }
    it->second.userAgent.assign(userAgent);
    it->second.kind = std::move(kind);
    // Two threads may arrive here out of order, or the wall clock may be set back; the maximum
    // keeps lastSeen from moving backwards.
    it->second.lastSeen = std::max(it->second.lastSeen, now);
}

void pairedPhones::makeRoomLocked(int64_t now) {
    std::erase_if(phones_, [&](const auto& p) { return now - p.second.lastSeen > limits_.keepMillis; });
    // Stops one below the cap, since the caller adds an entry next: 32 entries become 31, then 32
    // again. The empty test ends the loop when the cap is 0.
    while (!phones_.empty() && phones_.size() >= limits_.maxPhones)
        phones_.erase(std::min_element(phones_.begin(), phones_.end(), [](const auto& a, const auto& b) {
            return a.second.lastSeen < b.second.lastSeen;
        }));
}

std::vector<pairedPhone> pairedPhones::list() {
    const int64_t now = clock_();
    std::vector<pairedPhone> out;
    {
        std::lock_guard lock(mu_);
        for (const auto& [address, e] : phones_)
            if (now - e.lastSeen <= limits_.keepMillis) out.push_back({address, e.kind, e.firstSeen, e.lastSeen});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const pairedPhone& a, const pairedPhone& b) { return a.lastSeen > b.lastSeen; });
    return out;
}

void pairedPhones::clear() {
    std::lock_guard lock(mu_);
    phones_.clear();
}

} // namespace quillmere
