#pragma once
// The phones that sent the right PIN lately, for the pairing page: by lock-out key, with
// the kind of device their User-Agent names and when each was first and last seen. Its
// own lock, taken once per request that matched the PIN and held for one look-up.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/system.hpp"

namespace quillmere {

struct pairedPhone {
    std::string address;                 // the lock-out key: an IPv4 address, or an IPv6 /64
    std::string kind;                    // "Android, Chrome"
    int64_t firstSeen = 0, lastSeen = 0; // unix milliseconds
};

struct pairedPhoneLimits {
    size_t maxPhones = 32;                 // beyond it the longest unseen is dropped
    int64_t keepMillis = 12 * 3600 * 1000; // a phone not seen for this long is dropped
};

class pairedPhones {
public:
    explicit pairedPhones(std::function<int64_t()> clock = sys::unixMillisNow, pairedPhoneLimits limits = {});

    // A request from `address` matched the PIN. Costs one look-up and no allocation while
    // the phone is known and its User-Agent has not changed.
    void seen(std::string_view address, std::string_view userAgent);
    // The phones seen within keepMillis, the last seen first.
    std::vector<pairedPhone> list();
    // A new PIN: nobody has paired with it yet.
    void clear();
    // The clock the times are on, for saying how long ago.
    int64_t now() const { return clock_(); }

private:
    struct entry {
        std::string userAgent, kind;
        int64_t firstSeen = 0, lastSeen = 0;
    };
    void makeRoomLocked(int64_t now);

    std::function<int64_t()> clock_;
    pairedPhoneLimits limits_;
    std::mutex mu_;
    std::map<std::string, entry, std::less<>> phones_;
};

} // namespace quillmere
