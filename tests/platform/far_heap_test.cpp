/*
 * Checks the far heap's bookkeeping and its injected failure; counts are compared with a snapshot
 * taken first, so blocks already live do not disturb the result.
 */
#include <gtest/gtest.h>

#include "platform/far_heap.h"

namespace {

TEST(FarHeap, CountsLiveBlocksAndPeak) {
    platform::farHeapResetCounts();
    auto before = platform::farHeapStats();
    void* a = farmalloc(100);
    void* b = farmalloc(50);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(platform::farHeapStats().liveBlocks, before.liveBlocks + 2);
    farfree(a);
    farfree(b);
    auto after = platform::farHeapStats();
    EXPECT_EQ(after.liveBlocks, before.liveBlocks);
    EXPECT_EQ(after.bytesInUse, before.bytesInUse);
    // Both blocks are live together, so the peak stands at least 100 + 50 bytes above the starting
    // use.
    EXPECT_GE(after.peakBytes, before.bytesInUse + 150);
}

TEST(FarHeap, FailsTheNthAllocationOnce) {
    platform::farHeapFailAt(2);
    void* first = farmalloc(8);
    void* second = farmalloc(8);
    void* third = farmalloc(8);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    farfree(first);
    farfree(third);
    farfree(nullptr);
    platform::farHeapFailAt(0);
}

}  // namespace
