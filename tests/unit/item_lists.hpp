#pragma once
// A small item list for the tests that need an active list of their own.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "services/items.hpp"

namespace quillmere {

inline std::string itemJson(int64_t id, std::string_view source) {
    return R"({"id":)" + std::to_string(id) + R"(,"name":"Item )" + std::to_string(id) +
           R"(","type":"unique","slot":"Ring","classes":["Any"],"lastVerified":"2026-01-01",)"
           R"("routes":[{"source":")" +
           std::string(source) + R"(","status":"confirmed"}]})";
}

// Items 9, 10 and -3 drop from "ember" (steps collect, kill), 42 from "tide" (gather).
inline std::shared_ptr<const dataset> smallList(int64_t dataVersion) {
    std::string doc = R"({"schema":1,"dataVersion":)" + std::to_string(dataVersion) +
                      R"(,"season":1,"sources":{)"
                      R"("ember":{"name":"Ember","steps":[{"id":"collect","text":"c"},{"id":"kill","text":"k"}]},)"
                      R"("tide":{"name":"Tide","steps":[{"id":"gather","text":"g"}]}},"items":[)" +
                      itemJson(9, "ember") + "," + itemJson(10, "ember") + "," + itemJson(42, "tide") + "," +
                      itemJson(-3, "ember") + "]}";
    parsedItems parsed = parseItems(doc);
    EXPECT_FALSE(parsed.err) << parsed.err.message();
    return parsed.value;
}

} // namespace quillmere
