#pragma once
// The pairing PIN: made once and kept in "pin.txt", and the check of every API request
// against it with a five-minute lock-out after five wrong PINs from one address, and a
// budget of wrong PINs shared by all addresses.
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
};

// Wrong-PIN records per client key; the lock runs on a monotonic clock so that changing
// the PC's clock cannot shorten it. A record is dropped once its lock has ended and its
// last wrong PIN is five minutes old, so the table holds only recent failures. Once the
// shared budget is spent, a key that has never sent the right PIN is answered as locked
// without its PIN being looked at, while a key that has (a paired phone, the PC) is still
// checked, so that guessing from many addresses cannot lock the player's phones out.
class pinGuard {
public:
    using clock = std::function<std::chrono::steady_clock::time_point()>;
    explicit pinGuard(
        clock now = [] { return std::chrono::steady_clock::now(); }, pinLimits limits = {});

    // The PIN that every request is checked against. Replacing it drops every wrong-PIN
    // record, so that a phone locked out under the old PIN can pair with the new one.
    void setPin(std::string pin);
    std::string pin() const;

    // Against the PIN held now, read under the same lock as the records.
    pinCheck check(std::string_view client, std::string_view sent);
    pinCheck check(std::string_view client, std::string_view sent, std::string_view expected);
    // The records held now.
    size_t records();
    // The clients whose own lock runs now, the longest left first.
    std::vector<pinLockout> lockedOut();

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
    pinCheck checkLocked(std::string_view client, std::string_view sent, std::string_view expected);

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
};

// Equal texts compared over all their bytes, so that timing tells nothing of the PIN.
bool sameSecret(std::string_view a, std::string_view b);

} // namespace quillmere
