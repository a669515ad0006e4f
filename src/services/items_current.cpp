#include <mutex>

#include "base/gzip.hpp"
#include "services/items.hpp"

namespace quillmere {

namespace {
// Readers keep the list they loaded alive through their own shared pointer. The lock is
// held only to copy or swap the pointer (ordered as ThreadSanitizer can see, which the
// libstdc++ 12 atomic shared pointer is not).
std::mutex currentMu;
std::shared_ptr<const publishedItems> current;

std::shared_ptr<const publishedItems> loadCurrent() {
    std::lock_guard lock(currentMu);
    return current;
}

// The replaced value is returned so that it is freed outside the lock.
std::shared_ptr<const publishedItems> swapCurrent(std::shared_ptr<const publishedItems> next) {
    std::lock_guard lock(currentMu);
    current.swap(next);
    return next;
}
} // namespace

std::shared_ptr<const dataset> currentItems() {
    std::shared_ptr<const publishedItems> now = loadCurrent();
    if (!now) return nullptr;
    // Shares ownership with the published value, which holds the list.
    return std::shared_ptr<const dataset>(now, now->list.get());
}

std::shared_ptr<const publishedItems> currentPublished() { return loadCurrent(); }

void publishItems(std::shared_ptr<const dataset> list, std::string_view gzip) {
    if (!list) {
        swapCurrent(nullptr);
        return;
    }
    auto next = std::make_shared<publishedItems>();
    next->gzip = gzip.empty() ? gzipBytes(list->raw) : std::string(gzip);
    next->list = std::move(list);
    swapCurrent(std::move(next));
}

std::string itemKey(int64_t id) { return std::to_string(id); }

} // namespace quillmere
