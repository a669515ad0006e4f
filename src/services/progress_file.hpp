#pragma once
// The progress file's form: how "progress.json" is read and written, what it counts, and
// how a file (a restore point, an imported file) matches the active item list. The store
// and the backups share these, so an imported file is read exactly as the saved one is.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace quillmere {

struct dataset;

struct itemProgress {
    std::string state;                 // "state": "chasing", "obtained" or empty; left out when empty
    std::map<std::string, bool> steps; // "steps": "<source id>/<step id>" -> true; left out when empty
};

// Item key (decimal id) to its progress, in byte order of the keys.
using progressMap = std::map<std::string, itemProgress>;

// The whole file as one JSON object. "state" and "steps" are matched without regard to
// case, other members of an entry are ignored. A file holding null decodes without error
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
};
progressCounts countProgress(const progressMap& map);

// What a progress map holds that the item list does not: entries whose id is not in the
// list, and checked steps of listed items that are not in that item's routes.
struct unmatchedStep {
    std::string id;   // the item key
    std::string name; // the item's name in the list
    std::string step; // "<source id>/<step id>"
};
struct progressMatch {
    progressCounts counts;
    std::vector<std::string> unknownItems;
    std::vector<unmatchedStep> unknownSteps;
};
progressMatch matchProgress(const progressMap& map, const dataset& list);

} // namespace quillmere
