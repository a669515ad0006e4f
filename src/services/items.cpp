#include "services/items.hpp"

#include <algorithm>

#include <boost/json/monotonic_resource.hpp>
#include <boost/json/value.hpp>

#include "assets/assets.hpp"
#include "base/format.hpp"
#include "base/json_read.hpp"
#include "services/data_folder.hpp"
#include "services/log.hpp"

namespace quillmere {

namespace json = boost::json;

struct stepSetBuilder {
    static void addSource(stepSet& set, const std::string& id, textSet stepIds) {
        set.sourceSteps_.emplace(id, std::move(stepIds));
    }
    // The step ids of the source, or null when no source has that id.
    static const textSet* sourceSteps(const stepSet& set, const std::string& id) {
        auto found = set.sourceSteps_.find(id);
        return found == set.sourceSteps_.end() ? nullptr : &found->second;
    }
    static void reserve(stepSet& set, size_t sources, size_t routes) {
        set.sourceSteps_.reserve(sources);
        set.routes_.reserve(routes);
    }
    static void addRoute(stepSet& set, const std::string& itemKey, const std::string& source, const textSet& steps) {
        // An item that names a source twice gets its steps once, as in a set of keys.
        if (set.routes_.insert(itemKey + "/" + source).second) set.size_ += steps.size();
    }
};

bool stepSet::contains(std::string_view key) const {
    const size_t itemEnd = key.find('/');
    if (itemEnd == std::string_view::npos) return false;
    // Source and step ids may hold "/" themselves, so every split of the rest is tried.
    for (size_t split = key.find('/', itemEnd + 1); split != std::string_view::npos; split = key.find('/', split + 1)) {
        if (!routes_.contains(key.substr(0, split))) continue;
        auto source = sourceSteps_.find(key.substr(itemEnd + 1, split - itemEnd - 1));
        if (source != sourceSteps_.end() && source->second.contains(key.substr(split + 1))) return true;
    }
    return false;
}

namespace {

// A short list gets one allocation; a long one grows as its elements are read, so that an
// array of millions of bad elements never has room reserved for them all.
template <class T>
void reserveFor(std::vector<T>& v, const json::value& array) {
    v.clear();
    if (array.is_array()) v.reserve(std::min<size_t>(array.get_array().size(), 64));
}

error decodeStep(const json::value& v, itemStep& step) {
    return readObject(v, "sources.steps",
                      {{"id", [&](const json::value& x) { return readString(x, step.id, "sources.steps.id"); }},
                       {"text", [&](const json::value& x) { return readString(x, step.text, "sources.steps.text"); }}});
}

// With `keep` unset the source is only read for its JSON types and its steps not kept.
error decodeSource(const json::value& v, itemSource& source, bool keep) {
    itemStep unread;
    return readObject(v, "sources",
                      {{"name", [&](const json::value& x) { return readString(x, source.name, "sources.name"); }},
                       {"steps", [&](const json::value& x) {
                            if (keep) reserveFor(source.steps, x);
                            return readArray(x, "sources.steps", [&](const json::value& e) {
                                return decodeStep(e, keep ? source.steps.emplace_back() : unread);
                            });
                        }}});
}

error decodeRoute(const json::value& v, itemRoute& route) {
    return readObject(
        v, "items.routes",
        {{"source", [&](const json::value& x) { return readString(x, route.source, "items.routes.source"); }},
         {"status", [&](const json::value& x) { return readString(x, route.status, "items.routes.status"); }}});
}

error decodeItem(const json::value& v, itemRecord& item) {
    return readObject(
        v, "items",
        {{"id", [&](const json::value& x) { return readInt(x, item.id, "items.id"); }},
         {"name", [&](const json::value& x) { return readString(x, item.name, "items.name"); }},
         {"type", [&](const json::value& x) { return readString(x, item.type, "items.type"); }},
         {"slot", [&](const json::value& x) { return readString(x, item.slot, "items.slot"); }},
         {"classes",
          [&](const json::value& x) {
              reserveFor(item.classes, x);
              return readArray(x, "items.classes", [&](const json::value& e) {
                  return readString(e, item.classes.emplace_back(), "items.classes");
              });
          }},
         {"lastVerified", [&](const json::value& x) { return readString(x, item.lastVerified, "items.lastVerified"); }},
         {"routes", [&](const json::value& x) {
              reserveFor(item.routes, x);
              return readArray(x, "items.routes",
                               [&](const json::value& e) { return decodeRoute(e, item.routes.emplace_back()); });
          }}});
}

// The head of the document; the sources and the items are only found here, to be read
// once the head's checks have told whether their records are worth keeping.
error decodeHead(const json::value& doc, dataset& list, const json::value*& sources, const json::value*& items) {
    return readObject(
        doc, "item list",
        {{"schema", [&](const json::value& x) { return readInt(x, list.schema, "schema"); }},
         {"dataVersion", [&](const json::value& x) { return readInt(x, list.dataVersion, "dataVersion"); }},
         {"season", [&](const json::value& x) { return readInt(x, list.season, "season"); }},
         // Only shown, never checked: a list with another kind of value here still loads.
         {"seasonName",
          [&](const json::value& x) { return x.is_string() ? readString(x, list.seasonName, "seasonName") : error{}; }},
         {"sources",
          [&](const json::value& x) {
              sources = &x;
              return error{};
          }},
         {"items", [&](const json::value& x) {
              items = &x;
              return error{};
          }}});
}

// Reads every source; their records are kept only when `keep` is set.
error decodeSources(const json::value& sources, dataset& list, bool keep) {
    itemSource unread;
    return readMembers(sources, "sources", [&](std::string_view id, const json::value& e) {
        if (!keep) return decodeSource(e, unread, false);
        itemSource source;
        if (error err = decodeSource(e, source, true)) return err;
        list.sources.insert_or_assign(std::string(id), std::move(source));
        return error{};
    });
}

bool oneOf(const std::string& s, std::string_view a, std::string_view b) { return s == a || s == b; }

} // namespace

namespace {

error checkHead(const dataset& list, size_t itemCount) {
    if (list.schema != 1) return error::make(formatText("schema is %d, this program needs 1", {list.schema}));
    if (list.dataVersion <= 0 || list.season <= 0 || itemCount == 0)
        return error::make("dataVersion, season or items is missing");
    return {};
}

error checkSources(dataset& list) {
    for (const auto& [id, source] : list.sources) {
        if (source.name.empty() || source.steps.empty())
            return error::make(formatText("source %q needs a name and steps", {id}));
        textSet seen;
        seen.reserve(source.steps.size());
        for (const itemStep& step : source.steps) {
            if (step.id.empty() || step.text.empty() || !seen.insert(step.id).second)
                return error::make(formatText("source %q has an empty or repeated step %q", {id, step.id}));
        }
        stepSetBuilder::addSource(list.steps, id, std::move(seen));
    }
    return {};
}

// The checks of an item that need nothing but the item itself.
bool completeItem(const itemRecord& item) {
    return item.id != 0 && !item.name.empty() && !item.slot.empty() && !item.lastVerified.empty() &&
           !item.classes.empty() && !item.routes.empty();
}

error checkItem(dataset& list, const itemRecord& item) {
    const std::string key = itemKey(item.id);
    if (!completeItem(item) || list.ids.contains(key))
        return error::make(formatText("item %q (id %d) has a missing field or a repeated id", {item.name, item.id}));
    if (!oneOf(item.type, "unique", "iconic"))
        return error::make(formatText("item %q has unknown type %q", {item.name, item.type}));
    list.ids.insert(key);
    for (const itemRoute& route : item.routes) {
        const textSet* steps = stepSetBuilder::sourceSteps(list.steps, route.source);
        if (!steps) return error::make(formatText("item %q uses unknown source %q", {item.name, route.source}));
        if (!oneOf(route.status, "confirmed", "unconfirmed"))
            return error::make(formatText("item %q has unknown status %q", {item.name, route.status}));
        stepSetBuilder::addRoute(list.steps, key, route.source, *steps);
    }
    return {};
}

} // namespace

parsedItems parseItems(std::string_view bytes) {
    auto list = std::make_shared<dataset>();
    list->raw.assign(bytes.data(), bytes.size());
    error failed;
    {
        // One arena for the whole document tree, dropped at once before the items are
        // checked: the many small nodes of a large list are neither allocated nor freed
        // one by one, and the tree is gone before the item keys take their memory.
        json::monotonic_resource arena;
        json::value doc(&arena);
        if (error err = parseJson(list->raw, doc)) return {.err = err};
        static const json::value none;
        const json::value* sources = &none;
        const json::value* items = &none;
        if (error err = decodeHead(doc, *list, sources, items)) return {.err = err};
        const size_t itemCount = items->is_array() ? items->get_array().size() : 0;
        failed = checkHead(*list, itemCount);
        if (error err = decodeSources(*sources, *list, !failed)) return {.err = err};
        if (!failed) failed = checkSources(*list);
        // Records are kept only up to the first item that is sure to fail, so a faulty
        // list costs little more memory than its tree. The rest is still read, since a
        // reading error outranks every check.
        bool keep = !failed;
        if (keep) reserveFor(list->items, *items);
        itemRecord unread;
        error readFailure = readArray(*items, "items", [&](const json::value& e) {
            if (!keep) return decodeItem(e, unread);
            itemRecord& item = list->items.emplace_back();
            if (error err = decodeItem(e, item)) return err;
            keep = completeItem(item) && oneOf(item.type, "unique", "iconic");
            return error{};
        });
        if (readFailure) return {.err = readFailure};
    }
    if (failed) return {.err = failed};

    size_t routes = 0;
    for (const itemRecord& item : list->items) routes += item.routes.size();
    list->ids.reserve(list->items.size());
    stepSetBuilder::reserve(list->steps, list->sources.size(), routes);
    for (const itemRecord& item : list->items)
        if (error err = checkItem(*list, item)) return {.err = err};
    return {std::move(list)};
}

std::string itemsPath(const std::string& dataFolder) { return dataFile(dataFolder, "items.json"); }

result<std::shared_ptr<const publishedItems>> loadItems(const std::string& dataFolder) {
    parsedItems builtin = parseItems(assets::builtinItems());
    if (builtin.err) return {.err = builtin.err};
    std::shared_ptr<const dataset> chosen = builtin.value;

    result<std::string> file = files::readAll(itemsPath(dataFolder));
    if (!file.err) {
        parsedItems downloaded = parseItems(file.value);
        if (downloaded.err) logf("ignoring the downloaded item list: %v", downloaded.err);
        else if (downloaded.value->dataVersion > chosen->dataVersion) chosen = downloaded.value;
    }
    // The built-in list's compressed bytes were made at build time.
    const std::string_view gzip = chosen == builtin.value ? assets::builtinItemsGzip() : std::string_view();
    return {packItems(std::move(chosen), gzip)};
}

std::shared_ptr<const dataset> storedList(const std::string& dataFolder, int64_t dataVersion) {
    parsedItems builtin = parseItems(assets::builtinItems());
    if (!builtin.err && builtin.value->dataVersion == dataVersion) return builtin.value;
    result<std::string> file = files::readAll(itemsPath(dataFolder));
    if (file.err) return nullptr;
    parsedItems downloaded = parseItems(file.value);
    if (downloaded.err || downloaded.value->dataVersion != dataVersion) return nullptr;
    return downloaded.value;
}

} // namespace quillmere
