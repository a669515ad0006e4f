// The change body: any bytes decode or fail without harm, a decoded note stands alone and
// within its length, and a decoded change written back as JSON decodes to the same change.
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
    return a.id == b.id && a.state == b.state && a.step == b.step && a.done == b.done && a.note == b.note;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);
    change first;
    if (!decode(body, first)) return 0;

    if (first.note) {
        FUZZ_CHECK(!first.state && first.step.empty(), "a note comes without a state or a step");
        // Counted apart from the reader: the code points of valid UTF-8 are its non-continuation bytes.
        size_t points = 0;
        for (char c : *first.note) points += (static_cast<unsigned char>(c) >> 6) != 2;
        FUZZ_CHECK(points <= noteMaxChars, "a note holds at most its number of characters");
    }
    jsonObject written{{"id", first.id}, {"step", first.step}, {"done", first.done}};
    if (first.state) written["state"] = *first.state;
    if (first.note) written["note"] = *first.note;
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
