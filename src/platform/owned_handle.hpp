#pragma once
// One owner for every kind of operating-system handle (a file descriptor, a Windows
// HANDLE, an HTTP session): closed exactly once, on every path out, moved but never
// copied. A kind is a small traits type:
//   struct fdTraits { using type = int; static int invalid() { return -1; } static void close(int f) { ::close(f); } };
#include <utility>

namespace quillmere {

template <class Traits>
class ownedHandle {
public:
    using type = typename Traits::type;

    ownedHandle() = default;
    explicit ownedHandle(type h) : h_(h) {}
    ownedHandle(ownedHandle&& other) noexcept : h_(other.release()) {}
    ownedHandle& operator=(ownedHandle&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ownedHandle(const ownedHandle&) = delete;
    ownedHandle& operator=(const ownedHandle&) = delete;
    ~ownedHandle() { reset(); }

    type get() const { return h_; }
    explicit operator bool() const { return h_ != Traits::invalid(); }
    // Gives the handle up without closing it, for a caller that closes it and checks.
    type release() { return std::exchange(h_, Traits::invalid()); }
    void reset(type h = Traits::invalid()) {
        if (*this) Traits::close(h_);
        h_ = h;
    }

private:
    type h_ = Traits::invalid();
};

// The kind for the many handles whose "none" is a null pointer and that one function frees:
//   using ownedMenu = ownedHandle<nullHandle<HMENU, DestroyMenu>>;
template <class T, auto Free>
struct nullHandle {
    using type = T;
    static T invalid() { return nullptr; }
    static void close(T h) { Free(h); }
};

} // namespace quillmere
