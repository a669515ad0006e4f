#pragma once
// One immutable value that many threads read and one replaces now and then: a reader
// copies the pointer and keeps what it loaded, however long it takes. The lock is held
// only to copy or swap the pointer, and a replaced value is freed outside it. A plain
// lock rather than std::atomic<std::shared_ptr>, whose libstdc++ 12 form releases with
// relaxed ordering (ThreadSanitizer reports it) and is no faster for a pointer copy.
#include <memory>
#include <mutex>

namespace quillmere {

template <typename T>
class sharedSlot {
public:
    sharedSlot() = default;
    explicit sharedSlot(std::shared_ptr<const T> first) : value_(std::move(first)) {}
    sharedSlot(const sharedSlot&) = delete;
    sharedSlot& operator=(const sharedSlot&) = delete;

    std::shared_ptr<const T> load() const {
        std::lock_guard lock(mu_);
        return value_;
    }
    void store(std::shared_ptr<const T> next) {
        {
            std::lock_guard lock(mu_);
            value_.swap(next);
        }
        // `next` now holds the replaced value, freed here
    }

private:
    mutable std::mutex mu_;
    std::shared_ptr<const T> value_;
};

} // namespace quillmere
