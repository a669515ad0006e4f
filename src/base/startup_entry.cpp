/*
 * Pure checks on borrowed text; the program returned points into the caller's string.
 */
#include "base/startup_entry.hpp"

namespace quillmere {

bool startupEntryDisabled(std::string_view data) { return !data.empty() && (uint8_t(data[0]) & 1) != 0; }

std::string_view runCommandProgram(std::string_view command) {
    if (command.starts_with('"')) {
        command.remove_prefix(1);
        // With no closing quote, npos makes substr keep everything left.
        return command.substr(0, command.find('"'));
    }
    return command.substr(0, command.find(' '));
}

} // namespace quillmere
