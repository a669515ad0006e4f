/*
 * Builds the run's settings from the environment, keeping the default port and interval where
 * their variables give none, and forms two local URLs.
 */
#include "services/settings.hpp"

#include "platform/system.hpp"
#include "services/data_folder.hpp"

namespace quillmere {

settings settingsFromEnvironment() {
    settings s;
    if (std::string p = sys::getEnv("QUILLMERE_PORT"); !p.empty()) s.port = std::move(p);
    s.dataFolder = dataFolderFromEnvironment();
    const std::string every = sys::getEnv("QUILLMERE_SNAPSHOT_SECONDS");
    int64_t seconds = 0;
    for (char c : every) {
        // A non-digit or too large a number brings back 0, which keeps the default: 90 gives 90,
        // 90s gives 3600. The bound is tested before multiplying, so `seconds` cannot overflow.
        if (c < '0' || c > '9' || seconds > 100000000) {
            seconds = 0;
            break;
        }
        seconds = seconds * 10 + (c - '0');
    }
    if (seconds > 0) s.snapshotSeconds = seconds;
    return s;
}

std::string localPhoneAddress(const settings& s, std::string_view pin) {
    return "http://127.0.0.1:" + s.port + "/#pin=" + std::string(pin);
}

std::string localPairingAddress(const settings& s) { return "http://127.0.0.1:" + s.port + "/connect"; }

} // namespace quillmere
