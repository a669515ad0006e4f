/*
 * Pairs a checked list with its compressed bytes and keeps the pair in one slot, so a reader that
 * loads it once gets a list and bytes that belong together. Publishing builds the whole new pair
 * first and only then swaps it in.
 */
#include "base/gzip.hpp"
#include "services/items.hpp"

namespace quillmere {

std::shared_ptr<const publishedItems> packItems(std::shared_ptr<const dataset> list, std::string_view gzip) {
    auto packed = std::make_shared<publishedItems>();
    // Must come before the move below, since compressing reads the list's raw bytes.
    packed->gzip = gzip.empty() ? gzipBytes(list->raw) : std::string(gzip);
    packed->list = std::move(list);
    return packed;
}

itemList::itemList(std::shared_ptr<const publishedItems> first) : published_(std::move(first)) {}

std::shared_ptr<const dataset> itemList::current() const {
    std::shared_ptr<const publishedItems> now = published();
    // Shares ownership with the published value, which holds the list.
    return std::shared_ptr<const dataset>(now, now->list.get());
}

std::shared_ptr<const publishedItems> itemList::published() const { return published_.load(); }

void itemList::publish(std::shared_ptr<const dataset> list, std::string_view gzip) {
    if (!list) return;
    published_.store(packItems(std::move(list), gzip));
}

std::string itemKey(int64_t id) { return std::to_string(id); }

} // namespace quillmere
