/*
 * Builds the run's settings from the environment and, from its port, the two addresses this PC
 * uses to open the program's own pages.
 */
#include "services/settings.hpp"

#include "base/text.hpp"
#include "platform/system.hpp"
#include "services/data_folder.hpp"

namespace quillmere {

settings settingsFromEnvironment() {
    settings s;
    if (std::string p = sys::getEnv("QUILLMERE_PORT"); !p.empty()) s.port = std::move(p);
    s.dataFolder = dataFolderFromEnvironment();
    // Over 1000000009 seconds (some 31 years) is no interval anyone meant: the default stays.
    const std::optional<int64_t> seconds = readDecimal(sys::getEnv("QUILLMERE_SNAPSHOT_SECONDS"), {.max = 1000000009});
    // A value of 0 is read without trouble but refused here, so the default of 3600 stays.
    if (seconds && *seconds > 0) s.snapshotSeconds = *seconds;
    return s;
}

std::string localPhoneAddress(const settings& s, std::string_view pin) {
    // Browsers do not send the part after "#" to the server, so the PIN stays out of the request
    // line.
    return "http://127.0.0.1:" + s.port + "/#pin=" + std::string(pin);
}

std::string localPairingAddress(const settings& s) { return "http://127.0.0.1:" + s.port + "/connect"; }

} // namespace quillmere
