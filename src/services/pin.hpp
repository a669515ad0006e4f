#pragma once
// The pairing PIN: made once and kept in "pin.txt", and the check of every API request
// against it with a five-minute lock-out after five wrong PINs from one address, and a
// budget of wrong PINs shared by all addresses.
#include <array>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "services/data_folder.hpp"

namespace quillmere {

// Reads "pin.txt" in the data folder (trimmed); when it is missing, unreadable or blank,
// makes six random digits and writes them over it with 0600. The value is also set when
// the PIN was made but could not be stored.
result<std::string> loadPin(const std::string& dataFolder);

// Makes a new six-digit PIN and saves it over "pin.txt" with the safe write; on any
// failure the file is as it was and the error says why.
result<std::string> renewPin(const std::string& dataFolder, const safeWriteSteps& steps = {});

struct pinCheck {
    bool matched = false;
    bool locked = false; // the client is locked out; the PIN was not looked at
    // After a wrong PIN: how many more this client may send before its lock (0: this one
    // began it, and lockBegan says so once).
    int triesLeft = 0;
    bool lockBegan = false;
    // While locked: how long until this client may try again (the end of its own lock, or
    // when the shared budget gives a wrong PIN back).
    std::chrono::steady_clock::duration wait{};
};

// Guessing from many addresses: shown while the shared budget ran out in the last five
// minutes, with the wrong PINs and the tries refused unchecked in the last hour.
struct pinAttack {
    bool underWay = false;
    int64_t lastHour = 0;
};

// A client locked out now, and for how much longer.
struct pinLockout {
    std::string client;
    std::chrono::steady_clock::duration left{};
};

// How many wrong PINs all addresses together may send, and how much the guard remembers.
// The budget is a bucket refilled by one wrong PIN every refill: sixty per five minutes
// keeps guessing under a thousand an hour however many addresses a device takes.
struct pinLimits {
    int64_t wrongBudget = 60;
    std::chrono::steady_clock::duration refill = std::chrono::seconds(5);
    size_t maxRecords = 1024; // wrong-PIN records; the oldest is dropped first
    size_t maxTrusted = 256;  // keys that have sent the right PIN
    // Once the budget is spent, a network that sent no wrong PIN for five minutes may still
    // have one PIN compared, taking the budget this far below nothing; the refill pays it
    // back first, so an hour still allows about 60 + 720 + wrongDebt.
    int64_t wrongDebt = 6;
    size_t maxGroups = 1024; // networks remembered for their last wrong PIN
};

// Wrong-PIN records per client key; the lock runs on a monotonic clock so that changing
// the PC's clock cannot shorten it. A record is dropped once its lock has ended and its
// last wrong PIN is five minutes old, so the table holds only recent failures. Once the
// shared budget is spent, a key that has sent the right PIN (a paired phone, the PC) is
// still checked, and so is a new key from a network (its group: an IPv6 /48, an IPv4
// address) that sent no wrong PIN for five minutes, within the budget's small debt; every
// other key is answered as locked without its PIN being looked at. So guessing from one
// network keeps its own tries bounded without shutting out a phone that never paired.
class pinGuard {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit pinGuard(
        clock now = [] { return std::chrono::steady_clock::now(); }, pinLimits limits = {});

    // The PIN that every request is checked against. Replacing it drops every wrong-PIN
    // record, so that a phone locked out under the old PIN can pair with the new one, and
    // every key that proved the old PIN; the budget stays as spent as it was, or a new
    // PIN would hand a guesser sixty fresh tries.
    void setPin(std::string pin);
    std::string pin() const;
    // Makes, saves and sets a new PIN, one renewal at a time, so that pin.txt always holds
    // the PIN in use; on an error nothing changed.
    result<std::string> renew(const std::string& dataFolder, const safeWriteSteps& steps = {});

    // Against the PIN held now, read under the same lock as the records.
    pinCheck check(std::string_view client, std::string_view sent);
    pinCheck check(std::string_view client, std::string_view sent, std::string_view expected);
    // As check, with the network the client belongs to; check counts each key as its own.
    pinCheck checkFrom(std::string_view client, std::string_view group, std::string_view sent);
    pinCheck checkFrom(std::string_view client, std::string_view group, std::string_view sent,
                       std::string_view expected);
    // The records held now.
    size_t records();
    // The clients whose own lock runs now, the longest left first.
    std::vector<pinLockout> lockedOut();
    pinAttack attack();

private:
    using time = std::chrono::steady_clock::time_point;
    struct failRec {
        int64_t n = 0;
        time until{};
        time last{}; // the last wrong PIN
    };
    static bool expired(const failRec& rec, time now);
    void pruneLocked(time now);
    bool budgetLeft(time now);
    void trust(std::string_view client);
    bool quiet(std::string_view group, time now) const;
    void noteWrong(std::string_view group, time now);
    pinCheck checkLocked(std::string_view client, std::string_view group, std::string_view sent,
                         std::string_view expected);

    clock now_;
    mutable std::mutex failMu_;
    std::string pin_;
    std::map<std::string, failRec, std::less<>> failures_;
    time lastPrune_{};
    pinLimits limits_;
    int64_t budget_ = 0;
    time budgetAt_{};
    // Keys that sent the right PIN, oldest first for dropping beyond the cap.
    std::set<std::string, std::less<>> trusted_;
    std::vector<std::string> trustOrder_;
    // Each network's last wrong or refused PIN.
    std::map<std::string, time, std::less<>> groups_;
    // When the budget was last found spent, and the wrong or refused PINs per minute of
    // the last hour (a ring indexed by the minute).
    time spentAt_{};
    bool everSpent_ = false;
    std::array<int64_t, 60> perMinute_{};
    std::array<int64_t, 60> minuteOf_{};
    std::mutex renewMu_;
};

// Equal texts compared over all their bytes, so that timing tells nothing of the PIN.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace quillmere
