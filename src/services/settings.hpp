#pragma once
// What this run was started with: the port, the data folder and the restore points'
// interval. Built once by start-up (tests build their own) and only read afterwards, so
// it needs no lock.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/version.hpp"

namespace quillmere {

struct settings {
    // Kept as given: the server's listen refuses a text that is no port, and every local
    // URL holds the same text.
    std::string port = "8787";
    std::string dataFolder;
    // The least time between two automatic restore points: $QUILLMERE_SNAPSHOT_SECONDS
    // (whole seconds above 0) or an hour.
    int64_t snapshotSeconds = 3600;
};

// The port from $QUILLMERE_PORT (when set and not empty), the data folder from
// $QUILLMERE_DATA or the user's folders, and the restore points' interval. The PIN is
// not a setting: the PIN guard holds it, since it can be replaced while the program runs.
settings settingsFromEnvironment();

// "http://127.0.0.1:PORT/#pin=PIN", the phone page on this PC.
std::string localPhoneAddress(const settings& s, std::string_view pin);
// "http://127.0.0.1:PORT/connect", the pairing page on this PC.
std::string localPairingAddress(const settings& s);

} // namespace quillmere
