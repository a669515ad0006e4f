#pragma once
// Keeping the item list current: a check of the update site that downloads, checks,
// saves and adopts a newer item list, and remembers the newest program version that
// the site announces (only announced, never installed).
#include <optional>
#include <string>
#include <string_view>

namespace quillmere {

// $QUILLMERE_UPDATE_URL (as it is) or the built-in address (trimmed), without
// trailing slashes; empty when this copy has none.
std::string updateBase();

// One check; the text tells the user what happened (failures are also logged).
std::string checkForUpdates();

struct announcement {
    std::string version;
    std::string url; // the update site's base address and "/"
};
// The newer program version that the last successful check saw, if any.
std::optional<announcement> appUpdate();

// True when version text a is newer than b, compared over their first three fields.
bool versionNewer(std::string_view a, std::string_view b);

// Checks 8 seconds after start, then 6 hours after each check ends. Never returns.
[[noreturn]] void updateLoop();

} // namespace quillmere
