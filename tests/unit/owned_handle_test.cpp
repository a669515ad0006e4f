/*
 * Checks that ownedHandle closes what it owns once and only once through moves, assignment,
 * release and reset, using plain ints as handles and a close function that records them in a
 * shared list.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/owned_handle.hpp"

using namespace quillmere;

namespace {
std::vector<int> closed;
struct countedTraits {
    using type = int;
    static int invalid() { return -1; }
    static void close(int h) { closed.push_back(h); }
};
using counted = ownedHandle<countedTraits>;
} // namespace

TEST(ownedHandle, closesEachHandleExactlyOnce) {
    closed.clear();
    {
        counted a(3);
        counted b(std::move(a));
        EXPECT_FALSE(a) << "a moved-from owner holds nothing";
        counted c(4);
        c = std::move(b); // 4 is closed, 3 moves on
        EXPECT_EQ(closed, std::vector<int>{4});
        counted d(5);
        EXPECT_EQ(d.release(), 5);
        counted e;
        e.reset(6);
        e.reset(7);
    }
    // reset(7) closes 6 at once. At the end of the block the locals go in reverse order: e closes
    // 7, d holds nothing, c closes 3, and b and a are empty.
    EXPECT_EQ(closed, (std::vector<int>{4, 6, 7, 3})) << "5 was released, the rest closed once";
}
