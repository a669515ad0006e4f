#pragma once
// The player's progress: per item a state and the set of checked route steps, held in
// memory under one mutex and saved whole to "progress.json" in the data folder after
// every change. The view that the phone reads pairs it with a revision number, `rev`,
// that grows by exactly one per saved change, so that the phone can order answers.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.hpp"
#include "core/json_write.hpp"

namespace quillmere {

struct itemProgress {
    std::string State;                 // "state": "chasing", "obtained" or empty; left out when empty
    std::map<std::string, bool> Steps; // "steps": "<source id>/<step id>" -> true; left out when empty
};

// Item key (decimal id) to its progress. Entries stay as read until a change to their
// id replaces them; those of ids that the active list lacks are kept and saved as they are.
extern std::map<std::string, itemProgress> progressMap;
// Unix milliseconds at load, plus one per saved change.
extern int64_t rev;
// Guards progressMap and rev. Taken before the log's and the update checker's locks.
extern std::mutex progressMu;

// "progress.json" in the data folder, computed anew on each call.
std::string progressPath();

// Reads the file once at start. A missing file is empty progress; a damaged one is set
// aside as "<path>.damaged-YYYYMMDD-HHMMSS" with one log line and the progress starts
// empty. An error means the file could not be read or set aside.
error loadProgress();

// The view {"dataVersion", "items", "rev", "update"}; takes progressMu.
jsonObject progressView();
// The same for a caller that already holds progressMu.
jsonObject progressViewLocked();

// One change posted by the phone: a state change (State present, Step empty) or a step
// change (State absent, Step set, Done to check or uncheck it).
struct change {
    int64_t ID = 0;                   // "id"
    std::optional<std::string> State; // "state": absent when missing or null
    std::string Step;                 // "step"
    bool Done = false;                // "done"
};
// Reads the first JSON value of a request body into a change; bytes after it are
// ignored. Fails on malformed or cut-off JSON and on members of the wrong type.
error decodeChange(std::string_view body, change& out);

// A change that does not fit the active item list. Compare with is(), not by text.
extern const error errNotInList;

struct changeResult {
    jsonObject view; // set when err is null
    error err;       // errNotInList, or why the save failed
};
// Checks the change against the active list, applies it and saves the whole map; on a
// failed save memory is rolled back and rev is unchanged.
changeResult applyChange(int64_t id, const std::optional<std::string>& state,
                         const std::string& step, bool done);

} // namespace quillmere
