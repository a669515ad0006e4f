#include <atomic>

#include "base/gzip.hpp"
#include "services/items.hpp"

namespace quillmere {

namespace {
// Readers keep the list they loaded alive through their own shared pointer.
std::atomic<std::shared_ptr<const publishedItems>> current;
} // namespace

std::shared_ptr<const dataset> currentItems() {
    std::shared_ptr<const publishedItems> now = current.load();
    if (!now) return nullptr;
    // Shares ownership with the published value, which holds the list.
    return std::shared_ptr<const dataset>(now, now->list.get());
}

std::shared_ptr<const publishedItems> currentPublished() { return current.load(); }

void publishItems(std::shared_ptr<const dataset> list, std::string_view gzip) {
    if (!list) {
        current.store(nullptr);
        return;
    }
    auto next = std::make_shared<publishedItems>();
    next->gzip = gzip.empty() ? gzipBytes(list->raw) : std::string(gzip);
    next->list = std::move(list);
    current.store(std::move(next));
}

std::string itemKey(int64_t id) { return std::to_string(id); }

} // namespace quillmere
