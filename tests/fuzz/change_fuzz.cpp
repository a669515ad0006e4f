// The change body: any bytes decode or fail without harm, and a decoded change written
// back as JSON decodes to the same change.
#include <cstdint>
#include <string_view>

#include "base/json_write.hpp"
#include "fuzz_check.hpp"
#include "services/progress.hpp"

using namespace quillmere;

namespace {

// The one call into the progress module: true when the body decodes.
bool decode(std::string_view body, change& out) {
    result<change> decoded = decodeChange(body);
    if (decoded.err) return false;
    out = std::move(decoded.value);
    return true;
}

bool same(const change& a, const change& b) {
    return a.id == b.id && a.state == b.state && a.step == b.step && a.done == b.done;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    change first;
    if (!decode(body, first)) return 0;

    jsonObject written{{"id", first.id}, {"step", first.step}, {"done", first.done}};
    if (first.state) written["state"] = *first.state;
    const std::string again = jsonCompact(written);
    change second;
    FUZZ_CHECK(decode(again, second), "a written change decodes");
    // The reader takes only valid UTF-8, so the texts come back as they went.
    FUZZ_CHECK(same(first, second), "a written change decodes to itself");
    // Bytes after the first value are ignored.
    change third;
    FUZZ_CHECK(decode(again + "}{ trailing", third) && same(second, third), "trailing bytes are ignored");
    return 0;
}
