#pragma once
// Keeping the item list current: a check of the update site that downloads, checks,
// saves and adopts a newer item list, and remembers the newest program version that
// the site announces (only announced, never installed).
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "services/data_folder.hpp"

namespace quillmere {

struct dataset;
class itemList;

// $QUILLMERE_UPDATE_URL (as it is) or the built-in address (trimmed); empty when this
// copy has none.
std::string updateBaseFromEnvironment();

struct announcement {
    std::string version;
    std::string url; // the update site's base address and "/"
};

class updater {
public:
    // Called with the active list and a newer one once the newer one is saved, just before
    // it is published.
    using listHook = std::function<void(const dataset* old, const dataset& next)>;

    // Checks the site at `base` (trailing slashes dropped); a newer list is saved as
    // "items.json" in the data folder through `steps` before it is published to `items`.
    updater(std::string base, std::string dataFolder, itemList& items, safeWriteSteps steps = {},
            listHook beforeAdopting = {});
    updater(const updater&) = delete;
    updater& operator=(const updater&) = delete;

    const std::string& base() const { return base_; }

    // One check; the text tells the user what happened (failures are also logged). Checks
    // run one at a time: a second waits for the first to end.
    std::string check();

    // The newer program version that the last successful check saw, if any.
    std::optional<announcement> announced() const;

    // Checks 8 seconds after start, then 6 hours after each check ends. Never returns.
    [[noreturn]] void loop();

private:
    result<std::shared_ptr<const dataset>> adoptNewerList();

    const std::string base_;
    const std::string dataFolder_;
    itemList& items_;
    const safeWriteSteps steps_;
    const listHook beforeAdopting_;
    std::mutex checkMu_;          // held across a whole check, network waits included
    mutable std::mutex latestMu_; // innermost: guards latest_ only
    std::string latest_;
};

// True when version text a is newer than b, compared over their first three fields.
bool versionNewer(std::string_view a, std::string_view b);

} // namespace quillmere
