/*
 * Holds the program-wide port and PIN; the port is read from the environment during static
 * initialisation, the PIN starts empty.
 */
#include "core/program.hpp"

#include "platform/system.hpp"

namespace quillmere {

namespace {
std::string portFromEnvironment() {
    std::string p = sys::getEnv("QUILLMERE_PORT");
    return p.empty() ? "8787" : p;
}
} // namespace

std::string port = portFromEnvironment();
std::string pin;

std::string localPhoneAddress() { return "http://127.0.0.1:" + port + "/#pin=" + pin; }

} // namespace quillmere
