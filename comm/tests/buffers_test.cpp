// The receive buffers of small packages: handed out from one block while it has free ones, the
// caller's own allocation past that, and each given back to where it came from.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "pcie/pcie.hpp"

TEST(small_buffers, every_buffer_is_distinct_reused_and_told_from_a_heap_buffer) {
    small_buffers cache;
    char on_stack = 0;
    EXPECT_FALSE(cache.owns(&on_stack));  // nothing handed out yet
    std::vector<void*> taken;
    for (uint32_t i = 0; i < small_buffers::count; ++i) {
        void* p = cache.take();
        ASSERT_NE(p, nullptr) << i;
        ASSERT_TRUE(cache.owns(p));
        std::memset(p, static_cast<int>(i), small_buffers::size);  // the whole buffer is usable
        taken.push_back(p);
    }
    // no two overlap: each still holds its own pattern
    for (uint32_t i = 0; i < taken.size(); ++i)
        for (uint32_t k : {0u, small_buffers::size - 1})
            ASSERT_EQ(static_cast<uint8_t*>(taken[i])[k], static_cast<uint8_t>(i)) << i;
    EXPECT_EQ(cache.take(), nullptr);  // all out: the caller allocates
    void* heap = std::malloc(small_buffers::size);
    EXPECT_FALSE(cache.owns(heap));
    std::free(heap);

    // given back in another order, every one comes out again, and only those
    std::reverse(taken.begin(), taken.end());
    for (void* p : taken)
        cache.give(p);
    std::set<void*> again;
    for (uint32_t i = 0; i < small_buffers::count; ++i)
        again.insert(cache.take());
    EXPECT_EQ(again, std::set<void*>(taken.begin(), taken.end()));
    EXPECT_EQ(cache.take(), nullptr);
}
