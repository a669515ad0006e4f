// The item list check: any bytes give a list or an error, never both or neither, and an
// accepted list keeps its bytes and can answer for every step it names.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "services/items.hpp"

using namespace quillmere;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const parsedItems parsed = parseItems(bytes);
    FUZZ_CHECK(!parsed.value != !parsed.err, "exactly one of a list and an error");
    if (!parsed.value) return 0;
    const dataset& list = *parsed.value;
    FUZZ_CHECK(list.raw == bytes, "the list keeps the document byte for byte");
    for (const itemRecord& item : list.items) {
        const std::string key = itemKey(item.id);
        FUZZ_CHECK(list.ids.count(key) == 1, "every item's id is known");
        for (const itemRoute& route : item.routes) {
            auto source = list.sources.find(route.source);
            FUZZ_CHECK(source != list.sources.end(), "every route names a known source");
            for (const itemStep& step : source->second.steps)
                FUZZ_CHECK(list.steps.contains(key + "/" + route.source + "/" + step.id),
                           "every step of every route is a valid progress step");
            FUZZ_CHECK(!list.steps.contains(key + "/" + route.source + "/"), "an empty step id is never valid");
        }
    }
    FUZZ_CHECK(list.items.empty() || !list.steps.contains(itemKey(list.items[0].id)), "an item id alone is no step");
    return 0;
}
