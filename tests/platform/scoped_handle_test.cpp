#include <gtest/gtest.h>

#include <vector>

#include "platform/scoped_handle.h"

namespace kcm {
namespace {

// Records every close, so a handle closed twice or never shows.
std::vector<int> closed;

struct CountedTraits {
    using Handle = int;
    static int none() { return 0; }
    static bool valid(int handle) { return handle > 0; }
    static void close(int handle) { closed.push_back(handle); }
};
using Counted = ScopedHandle<CountedTraits>;

TEST(ScopedHandle, ClosesEachHandleExactlyOnceAcrossMovesAndResets) {
    closed.clear();
    {
        Counted first(1);
        Counted second(std::move(first));
        EXPECT_FALSE(first.valid());
        Counted third(3);
        third = std::move(second);  // closes 3, takes over 1
        EXPECT_EQ(closed, std::vector<int>{3});
        EXPECT_EQ(third.get(), 1);
        third.reset(4);  // closes 1
        Counted kept(5);
        EXPECT_EQ(kept.release(), 5);  // the caller owns it now
        Counted none;
        none.reset();
    }
    EXPECT_EQ(closed, (std::vector<int>{3, 1, 4}));
}

}  // namespace
}  // namespace kcm
