#include <atomic>

#include "services/items.hpp"

namespace quillmere {

namespace {
// Readers keep the list they loaded alive through their own shared pointer.
std::atomic<std::shared_ptr<const dataset>> current;
} // namespace

std::shared_ptr<const dataset> currentItems() { return current.load(); }

void publishItems(std::shared_ptr<const dataset> list) { current.store(std::move(list)); }

std::string itemKey(int64_t id) { return std::to_string(id); }

} // namespace quillmere
