#include "services/settings.hpp"

#include "services/data_folder.hpp"
#include "platform/system.hpp"

namespace quillmere {

settings settingsFromEnvironment() {
    settings s;
    if (std::string p = sys::getEnv("QUILLMERE_PORT"); !p.empty()) s.port = std::move(p);
    s.dataFolder = dataFolderFromEnvironment();
    return s;
}

std::string localPhoneAddress(const settings& s) { return "http://127.0.0.1:" + s.port + "/#pin=" + s.pin; }

std::string localPairingAddress(const settings& s) { return "http://127.0.0.1:" + s.port + "/connect"; }

} // namespace quillmere
