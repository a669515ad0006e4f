/*
 * Turns the progress map into JSON and back, and measures it against the item list or another map.
 * Reading builds a whole map or returns an error. Writing goes through encodedProgress, which
 * keeps each entry's text in an indented form for the file and a tight one for snapshots, so a
 * save re-encodes just the changed entries and joins the stored pieces. The counting, matching and
 * comparing functions keep no state and treat an unchecked step as if it were absent.
 */
#include "services/progress_file.hpp"

#include <boost/json/value.hpp>

#include <optional>
#include <set>
#include <unordered_map>

#include "base/json_read.hpp"
#include "base/json_write.hpp"
#include "services/items.hpp"

namespace quillmere {

namespace json = boost::json;

namespace {

error readEntry(const json::value& v, itemProgress& out) {
    return readObject(v, "progress entry",
                      {{"note", [&](const json::value& s) { return readString(s, out.note, "note"); }},
                       {"obtainedAt",
                        [&](const json::value& s) {
                            // A null date is read as no date, so the entry loads with obtainedAt
                            // unset and the member is left out at the next encoding of that entry.
                            if (s.is_null()) return error{};
                            int64_t at = 0;
                            if (error err = readInt(s, at, "obtainedAt")) return err;
                            out.obtainedAt = at;
                            return error{};
                        }},
                       {"state", [&](const json::value& s) { return readString(s, out.state, "state"); }},
                       {"steps", [&](const json::value& s) {
                            return readMembers(s, "steps", [&](std::string_view key, const json::value& b) {
                                bool done = false;
                                if (error err = readBool(b, done, "steps")) return err;
                                // An explicit false is kept rather than dropped, so an entry that
                                // no change touches is written back with the same steps.
                                out.steps[std::string(key)] = done;
                                return error{};
                            });
                        }}});
}

} // namespace

// One bad entry fails the whole read: the error is returned without the entries already gathered,
// and progressStore::load then sets the file aside instead of starting from part of it.
result<progressFile> readProgressFile(std::string_view bytes) {
    json::value v;
    if (error err = parseJson(bytes, v)) return {.err = err};
    progressFile out;
    // Noted apart from the map, because a top-level null would otherwise look like empty progress.
    // The store's load treats it like damage, and readProgressBytes refuses it.
    out.heldNull = v.is_null();
    error err = readMembers(v, "progress", [&](std::string_view key, const json::value& entry) {
        itemProgress p;
        if (error err = readEntry(entry, p)) return err;
        out.map[std::string(key)] = std::move(p);
        return error{};
    });
    if (err) return {.err = err};
    return {std::move(out)};
}

result<progressMap> readProgressBytes(std::string_view bytes) {
    result<progressFile> read = readProgressFile(bytes);
    if (read.err) return {.err = read.err};
    if (read.value.heldNull) return {.err = error::make("it holds null")};
    return {std::move(read.value.map)};
}

namespace {

// One entry, "key": value, appended in both forms. Written straight from the entry
// because a save holds the store's lock while it runs.
void encodeEntry(const std::string& key, const itemProgress& entry, std::string& file, std::string& compact,
                 std::string& name) {
    // Both forms grow in step through this one helper, so they cannot differ in content, just in
    // white space. For key "12" with state "chasing", the tight form is "12":{"state":"chasing"},
    // while the indented one puts the state on its own line, two spaces in.
    auto both = [&](std::string_view indented, std::string_view tight) {
        file.append(indented);
        compact.append(tight);
    };
    // The buffer is reused for each string, and appendJsonString adds to what is there, so it must
    // be cleared before every use.
    name.clear();
    appendJsonString(name, key);
    both(name, name);
    both(": ", ":");
    // An entry with nothing in it still gets a form, as short as possible; without this return the
    // indented one would have a line break between its braces.
    if (entry.note.empty() && !entry.obtainedAt && entry.state.empty() && entry.steps.empty()) {
        both("{}", "{}");
        return;
    }
    both("{", "{");
    bool first = true;
    // Each member's name in both forms, after a comma unless it is the first.
    auto member = [&](std::string_view quoted) {
        both(first ? "\n  " : ",\n  ", first ? "" : ",");
        first = false;
        both(quoted, quoted);
        both(": ", ":");
    };
    // Members go out in byte order of their names (note, obtainedAt, state, steps), which the
    // snapshot's format promises. A new member has to be placed accordingly, and added to the
    // emptiness test above.
    if (!entry.note.empty()) {
        member("\"note\"");
        name.clear();
        appendJsonString(name, entry.note);
        both(name, name);
    }
    if (entry.obtainedAt) {
        member("\"obtainedAt\"");
        const std::string at = std::to_string(*entry.obtainedAt);
        both(at, at);
    }
    if (!entry.state.empty()) {
        member("\"state\"");
        name.clear();
        appendJsonString(name, entry.state);
        both(name, name);
    }
    if (!entry.steps.empty()) {
        member("\"steps\"");
        both("{", "{");
        bool firstStep = true;
        for (const auto& [step, done] : entry.steps) {
            both(firstStep ? "\n   " : ",\n   ", firstStep ? "" : ",");
            firstStep = false;
            name.clear();
            appendJsonString(name, step);
            both(name, name);
            both(done ? ": true" : ": false", done ? ":true" : ":false");
        }
        both("\n  }", "}");
    }
    both("\n }", "}");
}

// The entries' forms between the braces; `fragments` gives each entry's form in key order.
template <typename each>
void joinEntries(std::string& out, size_t bytes, size_t count, bool indented, each&& fragments) {
    out.clear();
    if (count == 0) {
        out = "{}";
        return;
    }
    // Room for the longest case, the indented one: an opening brace, two bytes before the first
    // entry, three before each later one, and two at the end. Two entries need 1 + 2 + 3 + 2 = 8
    // bytes beside their text, and 9 are reserved.
    out.reserve(bytes + count * 3 + 3);
    out += '{';
    bool first = true;
    fragments([&](const std::string& fragment) {
        if (indented) out.append(first ? "\n " : ",\n ");
        else if (!first) out += ',';
        first = false;
        out += fragment;
    });
    out.append(indented ? "\n}" : "}");
}

} // namespace

// A one-off encoding that builds every entry's text anew; a null `file` skips the indented form.
void encodeProgress(const progressMap& map, std::string* file, std::string& compact) {
    encodedProgress encoded;
    encoded.assign(map);
    if (file) encoded.file(*file);
    encoded.compact(compact);
}

void encodedProgress::assign(const progressMap& map) {
    entries_.clear();
    fileBytes_ = compactBytes_ = 0;
    for (const auto& [key, entry] : map) set(key, &entry);
}

// Null removes the key's text, and removing an absent key does nothing. The entry is encoded at
// once and its pointer not kept, so the caller may change or free it afterwards, but must then
// call this again to keep the text in step with the map.
void encodedProgress::set(const std::string& key, const itemProgress* entry) {
    auto found = entries_.find(key);
    if (found != entries_.end()) {
        // The old sizes leave the totals before the text is erased or cleared, since they can't be
        // known after; the totals are what joinEntries reserves by.
        fileBytes_ -= found->second.file.size();
        compactBytes_ -= found->second.compact.size();
        if (!entry) {
            entries_.erase(found);
            return;
        }
    } else {
        if (!entry) return;
        found = entries_.emplace(key, forms{}).first;
    }
    forms& f = found->second;
    f.file.clear();
    f.compact.clear();
    std::string name;
    encodeEntry(key, *entry, f.file, f.compact, name);
    fileBytes_ += f.file.size();
    compactBytes_ += f.compact.size();
}

void encodedProgress::file(std::string& out) const {
    joinEntries(out, fileBytes_, entries_.size(), true, [&](auto&& add) {
        for (const auto& [key, f] : entries_) add(f.file);
    });
}

void encodedProgress::compact(std::string& out) const {
    joinEntries(out, compactBytes_, entries_.size(), false, [&](auto&& add) {
        for (const auto& [key, f] : entries_) add(f.compact);
    });
}

progressCounts countProgress(const progressMap& map) {
    progressCounts c;
    for (const auto& [key, entry] : map) {
        ++c.entries;
        if (entry.state == "chasing") ++c.chasing;
        else if (entry.state == "obtained") ++c.obtained;
        if (!entry.note.empty()) ++c.notes;
        if (entry.obtainedAt) ++c.obtainedDates;
        for (const auto& [step, done] : entry.steps) c.steps += done ? 1 : 0;
    }
    return c;
}

progressCounts countProgress(const progressMap& map, const dataset& list) {
    progressCounts c;
    for (const auto& [key, entry] : map) {
        ++c.entries;
        // An entry outside the list counts in `entries` and `notInList` alone; its state, note,
        // date and steps are left out of the other totals.
        if (!list.ids.contains(key)) {
            ++c.notInList;
            continue;
        }
        if (entry.state == "chasing") ++c.chasing;
        else if (entry.state == "obtained") ++c.obtained;
        if (!entry.note.empty()) ++c.notes;
        if (entry.obtainedAt) ++c.obtainedDates;
        for (const auto& [step, done] : entry.steps) {
            if (!done) continue;
            // Steps are listed under "key/step". With a and c checked, b unchecked and just a in
            // the list, `steps` grows by one and `stepsNotInRoutes` by one.
            if (list.steps.contains(key + "/" + step)) ++c.steps;
            else ++c.stepsNotInRoutes;
        }
    }
    return c;
}

progressMatch matchProgress(const progressMap& map, const dataset& list) {
    progressMatch out;
    out.counts = countProgress(map, list);
    std::unordered_map<std::string, const std::string*> names;
    names.reserve(list.items.size());
    // The map points at the names inside `list` instead of copying them. If an id occurred twice,
    // the first name would stay, as emplace does not overwrite.
    for (const itemRecord& item : list.items) names.emplace(itemKey(item.id), &item.name);
    for (const auto& [key, entry] : map) {
        auto named = names.find(key);
        // An unknown item is reported once by its key and its steps are skipped, so they don't
        // appear again as unknown steps. The check also guards the use of the name below.
        if (named == names.end() || !list.ids.contains(key)) {
            out.unknownItems.push_back(key);
            continue;
        }
        for (const auto& [step, done] : entry.steps) {
            if (done && !list.steps.contains(key + "/" + step)) out.unknownSteps.push_back({key, *named->second, step});
        }
    }
    return out;
}

namespace {

const itemProgress* entryOf(const progressMap& map, const std::string& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Without a list, every checked step counts in `steps` and none as outside; a missing entry gives
// an empty side.
progressSide sideOf(const itemProgress* entry, const std::string& key, const dataset* list) {
    progressSide side;
    if (!entry) return side;
    side.state = entry->state;
    for (const auto& [step, done] : entry->steps) {
        if (!done) continue;
        if (!list || list->steps.contains(key + "/" + step)) ++side.steps;
        else ++side.stepsOutside;
    }
    return side;
}

// A step stored as false equals one that is missing: a checked with b false matches a checked
// alone. The views point into the entries' own keys, and the lists are compared position by
// position.
bool sameCheckedSteps(const itemProgress* a, const itemProgress* b) {
    auto checked = [](const itemProgress* e) {
        std::vector<std::string_view> out;
        if (e)
            for (const auto& [step, done] : e->steps)
                if (done) out.push_back(step);
        return out;
    };
    return checked(a) == checked(b);
}

// Both sides of one key, when they differ.
std::optional<progressDifference> differenceOf(const std::string& key, const progressMap& now, const progressMap& other,
                                               const dataset* list) {
    const itemProgress* a = entryOf(now, key);
    const itemProgress* b = entryOf(other, key);
    const bool sameSteps = sameCheckedSteps(a, b);
    // A missing entry compares as an empty one, so a key present in one map with nothing but
    // unchecked steps is no difference.
    const bool sameNote = (a ? a->note : std::string()) == (b ? b->note : std::string());
    const bool sameObtainedAt = (a ? a->obtainedAt : std::nullopt) == (b ? b->obtainedAt : std::nullopt);
    if (sameSteps && sameNote && sameObtainedAt && (a ? a->state : std::string()) == (b ? b->state : std::string()))
        return std::nullopt;
    progressDifference d;
    d.id = key;
    d.now = sideOf(a, key, list);
    d.other = sideOf(b, key, list);
    d.sameSteps = sameSteps;
    d.sameNote = sameNote;
    d.sameObtainedAt = sameObtainedAt;
    return d;
}

} // namespace

// Listed items come first, in the list's order, then the ids it lacks. Each result for a listed
// item points into `list`, so the list must outlive the results.
std::vector<progressDifference> compareProgress(const progressMap& now, const progressMap& other, const dataset& list) {
    std::vector<progressDifference> out;
    for (const itemRecord& item : list.items) {
        const std::string key = itemKey(item.id);
        if (!now.contains(key) && !other.contains(key)) continue;
        std::optional<progressDifference> d = differenceOf(key, now, other, &list);
        if (!d) continue;
        d->item = &item;
        // A route's source counted once, however many routes name it.
        std::set<std::string_view> sources;
        for (const itemRoute& route : item.routes) {
            auto source = list.sources.find(route.source);
            // A source that the list doesn't define adds nothing. Two routes through one source of
            // 4 steps and a third through another of 3 give a total of 7, not 11.
            if (source != list.sources.end() && sources.insert(route.source).second)
                d->total += int64_t(source->second.steps.size());
        }
        out.push_back(std::move(*d));
    }
    // The ids the list lacks, from both maps, in key order.
    std::set<std::string_view> unlisted;
    for (const progressMap* map : {&now, &other})
        for (const auto& [key, entry] : *map)
            if (!list.ids.contains(key)) unlisted.insert(key);
    for (std::string_view key : unlisted)
        if (std::optional<progressDifference> d = differenceOf(std::string(key), now, other, nullptr))
            out.push_back(std::move(*d));
    return out;
}

} // namespace quillmere
