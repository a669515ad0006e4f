#pragma once
// What a new item list did to the player's progress: the items it added, the items with
// progress that it no longer has, and the checked steps of listed items that are no longer
// in their routes. Worked out when one list replaces another (at start, when the list
// chosen differs from the last run's, and when the updater adopts one), for each character
// from its own progress, logged once, kept in "list-changes.json" of the character's folder
// and shown on the phones until the next list.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/shared_slot.hpp"
#include "services/data_folder.hpp"
#include "services/progress_file.hpp"

namespace quillmere {

struct dataset;
class itemList;
class progressStore;

// An item with progress that the new list lacks; `name` from the replaced list, empty
// when that list is not at hand.
struct goneItem {
    std::string id;
    std::string name;
};
// A checked step that the new list no longer has: the item's name in the new list, and
// the step's text in the replaced one (empty when that is not at hand).
struct goneStep {
    std::string id;
    std::string name;
    std::string step; // "<source id>/<step id>"
    std::string text;
};

struct listChanges {
    int64_t from = 0; // the replaced list's dataVersion; 0 when there was none to compare
    int64_t to = 0;
    int64_t added = 0; // items in the new list that the old one lacked
    int64_t gone = 0;  // items with progress that the old list had and the new one lacks
    int64_t steps = 0; // checked steps of items in the new list that it no longer has
    // The first of each by name (at most namesKept); the counts above stay the totals.
    std::vector<int64_t> addedIds = {};
    std::vector<goneItem> goneItems = {};
    std::vector<goneStep> goneSteps = {};
    static constexpr size_t namesKept = 100;
    // Whether the phones have anything to be told.
    bool worthTelling() const { return from != 0 && (added || gone || steps); }
};

// `old` is null when the replaced list is not at hand: then every entry not in the new
// list counts as gone and every checked step not in it as lost, since the player's
// progress is all there is to go by.
listChanges compareLists(const dataset* old, const dataset& next, const progressMap& progress);

// The record and the phones' member alike; a record of an earlier version, without the
// names, still reads.
std::string encodeListChanges(const listChanges& c);
result<listChanges> decodeListChanges(std::string_view bytes);

class listWatch {
public:
    // Watches one character's progress. Keeps its record as "list-changes.json" in
    // `recordFolder` (empty: the data folder, the first character's), through `steps`;
    // `items` is the active list that atStart compares, and the data folder holds the
    // lists it compares with. `logPrefix` tells the log lines of one character from another's.
    listWatch(std::string dataFolder, progressStore& progress, const itemList& items, safeWriteSteps steps = {},
              std::string recordFolder = {}, std::string logPrefix = {});
    listWatch(const listWatch&) = delete;
    listWatch& operator=(const listWatch&) = delete;

    // At start, once the list and the progress are loaded: compares the active list with
    // the last run's, as the record names it; without a record only the record is made.
    void atStart();
    // A list replaces the active one (the updater calls this before it publishes `next`):
    // a restore point first, then the comparison, its log line, the record and the notice.
    // `old` may be null when the replaced list (of `oldVersion`) is no longer at hand.
    void replacing(const dataset* old, int64_t oldVersion, const dataset& next);

    // What the phones are told now; null when nothing.
    std::shared_ptr<const listChanges> notice() const;

private:
    std::string recordPath() const;

    const std::string dataFolder_;
    progressStore& progress_;
    const itemList& items_;
    const safeWriteSteps steps_;
    const std::string recordFolder_;
    const std::string logPrefix_;
    sharedSlot<listChanges> notice_;
};

} // namespace quillmere
