// The change body: any bytes decode or fail without harm, and a decoded change written
// back as JSON decodes to the same change.
#include <cstdint>
#include <string_view>

#include "core/json_write.hpp"
#include "core/progress.hpp"
#include "fuzz_check.hpp"

using namespace quillmere;

namespace {

bool same(const change& a, const change& b) {
    return a.ID == b.ID && a.State == b.State && a.Step == b.Step && a.Done == b.Done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    change first;
    if (decodeChange(body, first)) return 0;

    jsonObject written{{"id", first.ID}, {"step", first.Step}, {"done", first.Done}};
    if (first.State) written["state"] = *first.State;
    const std::string again = jsonCompact(written);
    change second;
    FUZZ_CHECK(!decodeChange(again, second), "a written change decodes");
    // Invalid UTF-8 is written as U+FFFD, so only valid texts come back unchanged.
    const std::string plain = jsonCompact(jsonObject{{"a", first.Step}, {"b", first.State.value_or("")}});
    const bool validText = plain.find("\\ufffd") == std::string::npos;
    if (validText) FUZZ_CHECK(same(first, second), "a written change decodes to itself");
    // Bytes after the first value are ignored.
    change third;
    FUZZ_CHECK(!decodeChange(again + "}{ trailing", third) && same(second, third), "trailing bytes are ignored");
    return 0;
}
