/*
 * Checks memory blocks reached through 16-bit handles, from allocation through locking and
 * resizing to release, and the seam that makes chosen allocations fail. The count of live blocks
 * is global, so tests compare it with its value at their start.
 */
#include "host/memory.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(GlobalMemory, ZeroFillLockAndCount) {
    uint32_t live = GlobalLiveBlocks();
    uint16_t h = GlobalAlloc(GHND, 100);
    ASSERT_NE(h, 0);
    EXPECT_EQ(GlobalLiveBlocks(), live + 1);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
    EXPECT_EQ(GlobalLock(h), p);  // locked address is stable
    // Two locks are held: the first unlock leaves one and returns nonzero, the second reaches 0.
    EXPECT_NE(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalUnlock(h), 0);
    EXPECT_EQ(GlobalSize(h), 100u);
    EXPECT_EQ(GlobalFree(h), 0);
    EXPECT_EQ(GlobalLiveBlocks(), live);
    EXPECT_EQ(GlobalLock(h), nullptr);
    EXPECT_EQ(GlobalFree(h), h);  // a freed handle is no longer valid
}

TEST(GlobalMemory, ReAllocKeepsContentsAndZeroFillsGrowth) {
    uint16_t h = GlobalAlloc(GMEM_MOVEABLE, 4);
    std::memcpy(GlobalLock(h), "abcd", 4);
    GlobalUnlock(h);
    // The handle survives growth but the address may not, so the block is unlocked first and
    // locked again afterwards.
    ASSERT_EQ(GlobalReAlloc(h, 4096, GMEM_ZEROINIT), h);
    auto* p = static_cast<uint8_t*>(GlobalLock(h));
    EXPECT_EQ(std::memcmp(p, "abcd", 4), 0);
    EXPECT_EQ(p[4095], 0);
    GlobalUnlock(h);
    GlobalFree(h);
}

TEST(GlobalMemory, FaultSeamFailsNthOnceOrFromThenOn) {
    struct Case {
        bool persistent;
        bool expect[4];
    } cases[] = {{false, {true, false, true, true}}, {true, {true, false, false, false}}};
    for (const Case& c : cases) {
        uint32_t live = GlobalLiveBlocks();
        uint16_t handles[4];
        {
            // Failed requests count too: with the second one failing, four calls still give 4
            // allocations. The seam ends with this scope.
            AllocationFaults faults(2, c.persistent);
            for (int i = 0; i < 4; ++i) {
                handles[i] = GlobalAlloc(GPTR, 8);
                EXPECT_EQ(handles[i] != 0, c.expect[i]) << "allocation " << i + 1;
            }
            EXPECT_EQ(faults.allocations(), 4u);
            EXPECT_TRUE(faults.failed());
        }
        for (uint16_t h : handles)
            if (h) GlobalFree(h);
        EXPECT_EQ(GlobalLiveBlocks(), live);
    }
    uint16_t h = GlobalAlloc(GPTR, 8);  // seam gone: allocations work again
    EXPECT_NE(h, 0);
    GlobalFree(h);
}
