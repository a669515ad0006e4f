#pragma once
// The item list: one JSON document naming the season, the sources with their ordered
// steps, and the unique items with their routes. parseItems checks it and keeps its
// bytes exactly; the active list is an itemList that start-up builds and hands around.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/error.hpp"
#include "base/shared_slot.hpp"

namespace quillmere {

struct itemStep {
    std::string id;   // "id"
    std::string text; // "text"
};
struct itemSource {
    std::string name;            // "name"
    std::vector<itemStep> steps; // "steps"
};
struct itemRoute {
    std::string source; // "source"
    std::string status; // "status"
};
struct itemRecord {
    int64_t id = 0;                   // "id"
    std::string name;                 // "name"
    std::string type;                 // "type"
    std::string slot;                 // "slot"
    std::vector<std::string> classes; // "classes"
    std::string lastVerified;         // "lastVerified"
    std::vector<itemRoute> routes;    // "routes"
};

struct textHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using textSet = std::unordered_set<std::string, textHash, std::equal_to<>>;

// The valid progress steps, "<item id>/<source id>/<step id>" for every step of every
// route's source. Held as the routes and each source's step ids rather than spelled out,
// since a small hostile list could otherwise name billions of them.
class stepSet {
public:
    bool contains(std::string_view key) const;
    size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }
    // The number of (item, source, step) triples that the routes name.
    size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

private:
    friend struct stepSetBuilder;
    textSet routes_; // "<item id>/<source id>"
    std::unordered_map<std::string, textSet, textHash, std::equal_to<>> sourceSteps_;
    size_t size_ = 0;
};

// A checked item list. Made only by parseItems and never changed afterwards.
struct dataset {
    std::string raw; // the document exactly as received
    int64_t schema = 0;
    int64_t dataVersion = 0;
    int64_t season = 0;
    std::string seasonName; // "seasonName"; empty when the list has none
    std::map<std::string, itemSource> sources;
    std::vector<itemRecord> items;
    stepSet steps;                       // "<item id>/<source id>/<step id>"
    std::unordered_set<std::string> ids; // "<item id>"
};

// The checked list, or no list and the first failed check's message.
using parsedItems = result<std::shared_ptr<const dataset>>;
parsedItems parseItems(std::string_view bytes);

// The active list as GET /api/items sends it: the list, and its bytes gzip-compressed
// once when it was published, so that no answer compresses them again.
struct publishedItems {
    std::shared_ptr<const dataset> list;
    std::string gzip; // empty when they could not be compressed: answers go out plain
};
// `list` with its compressed bytes: `gzip`, or compressed here at level 6 when none are given.
std::shared_ptr<const publishedItems> packItems(std::shared_ptr<const dataset> list, std::string_view gzip = {});

// The active list, built at start-up with the list that loadItems chose and replaced only
// by publish(), so there is always one: current() and published() are never null. A
// reader keeps what it loaded, alive through its own shared pointer.
class itemList {
public:
    // `first` and its list must not be null.
    explicit itemList(std::shared_ptr<const publishedItems> first);
    explicit itemList(std::shared_ptr<const dataset> first) : itemList(packItems(std::move(first))) {}
    itemList(const itemList&) = delete;
    itemList& operator=(const itemList&) = delete;

    std::shared_ptr<const dataset> current() const;
    std::shared_ptr<const publishedItems> published() const;
    // Replaces the list (a null one is ignored) with its compressed bytes, made as
    // packItems makes them before the swap.
    void publish(std::shared_ptr<const dataset> list, std::string_view gzip = {});

private:
    sharedSlot<publishedItems> published_;
};

// "items.json" in the data folder: the last list downloaded from the update site.
std::string itemsPath(const std::string& dataFolder);
// Checks the built-in list, and chooses the downloaded one instead when it passes its
// checks and has a greater dataVersion: the list to start with, never null. An error
// means the built-in list is damaged.
result<std::shared_ptr<const publishedItems>> loadItems(const std::string& dataFolder);

// The built-in or the downloaded list, whichever has that dataVersion; null when neither.
std::shared_ptr<const dataset> storedList(const std::string& dataFolder, int64_t dataVersion);

// An item id as it keys progress: plain decimal, "-" when negative.
std::string itemKey(int64_t id);

} // namespace quillmere
