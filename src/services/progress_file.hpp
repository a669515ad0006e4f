#pragma once
// The progress file's form: how "progress.json" is read and written, what it counts, and
// how a file (a restore point, an imported file) matches the active item list. The store
// and the backups share these, so an imported file is read exactly as the saved one is.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillmere {

struct dataset;
struct itemRecord;

struct itemProgress {
    std::string state;                 // "state": "chasing", "obtained" or empty; left out when empty
    std::map<std::string, bool> steps; // "steps": "<source id>/<step id>" -> true; left out when empty
    // Written before "state" in the file, in byte order of the names like the others.
    std::string note = {};                  // "note": the player's plain text; left out when empty
    std::optional<int64_t> obtainedAt = {}; // "obtainedAt": Unix milliseconds when marked obtained; left out when unset
};

// Item key (decimal id) to its progress, in byte order of the keys.
using progressMap = std::map<std::string, itemProgress>;

// The whole file as one JSON object. "note", "obtainedAt", "state" and "steps" are matched
// without regard to case, other members of an entry are ignored. A file holding null decodes without error
// but leaves no map, which `heldNull` reports: such a file is damaged too.
struct progressFile {
    progressMap map;
    bool heldNull = false;
};
result<progressFile> readProgressFile(std::string_view bytes);
// The same with null refused, for files the player hands in.
result<progressMap> readProgressBytes(std::string_view bytes);

// The map in the program's JSON form: the file's form (one space of indent per level)
// when `file` is given, and the compact form for the view.
void encodeProgress(const progressMap& map, std::string* file, std::string& compact);

// The same two forms kept entry by entry, so that a change encodes only the entries it
// touched and a save joins the others as they are.
class encodedProgress {
public:
    void assign(const progressMap& map);
    // The entry under `key` is now `entry`, or is gone (null).
    void set(const std::string& key, const itemProgress* entry);
    void file(std::string& out) const;
    void compact(std::string& out) const;

private:
    struct forms {
        std::string file, compact; // "key": value, in each form
    };
    std::map<std::string, forms> entries_;
    size_t fileBytes_ = 0, compactBytes_ = 0; // of all the entries' forms, to size a join
};

struct progressCounts {
    int64_t entries = 0;
    int64_t chasing = 0;
    int64_t obtained = 0;
    int64_t steps = 0; // checked steps: those with the value true
    int64_t notes = 0;
    int64_t obtainedDates = 0;
    // Counted against a list only: entries whose id it lacks, and checked steps of its
    // items that are not in their routes. Neither is in the three counts above.
    int64_t notInList = 0;
    int64_t stepsNotInRoutes = 0;
};
// Everything the map holds.
progressCounts countProgress(const progressMap& map);
// As the phones count: only the items of `list`, and only the steps of their routes.
progressCounts countProgress(const progressMap& map, const dataset& list);

// What a progress map holds that the item list does not: entries whose id is not in the
// list, and checked steps of listed items that are not in that item's routes.
struct unmatchedStep {
    std::string id;   // the item key
    std::string name; // the item's name in the list
    std::string step; // "<source id>/<step id>"
};
struct progressMatch {
    progressCounts counts; // as the phones count
    std::vector<std::string> unknownItems;
    std::vector<unmatchedStep> unknownSteps;
};
progressMatch matchProgress(const progressMap& map, const dataset& list);

// One item's progress on one side of a comparison, as the phones see it.
struct progressSide {
    std::string state;        // empty: neither chasing nor obtained (or no entry)
    int64_t steps = 0;        // checked steps: of its routes for a listed item, all of them otherwise
    int64_t stepsOutside = 0; // checked steps of a listed item that are not in its routes
};
// An item whose state or checked steps differ between two maps.
struct progressDifference {
    std::string id;
    const itemRecord* item = nullptr; // null: the list does not hold it
    int64_t total = 0;                // the steps of its routes (0 when not listed)
    progressSide now, other;
    bool sameSteps = false; // the same set of checked steps on both sides
    bool sameNote = true;   // the same note on both sides
    bool sameObtainedAt = true;
};
// Every item whose state, set of checked steps, note or obtained date differs between `now` and `other`: the
// list's items in list order, then the ids it lacks in key order. An absent entry and an
// empty one are the same; a step with the value false is not checked.
std::vector<progressDifference> compareProgress(const progressMap& now, const progressMap& other, const dataset& list);

} // namespace quillmere
