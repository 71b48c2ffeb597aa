#include "driver/pdevice.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>

#include "driver/entry_points.h"
#include "driver/gdiinfo.h"
#include "host/bitmap.h"
#include "tests/support/test_env.h"

// Entry points tell a device record from a memory bitmap by the first word alone.
TEST(DeviceRecord, FirstWordTellsADeviceFromAMemoryBitmap) {
    static_assert(offsetof(PDEVICE, signature) == 0);
    static_assert(offsetof(BITMAP, bmType) == 0);
    BITMAP bm{};
    EXPECT_FALSE(IsDevice(&bm));
    EXPECT_FALSE(IsDevice(nullptr));
    auto pdev = std::make_unique<PDEVICE>();
    EXPECT_FALSE(IsDevice(pdev.get()));  // not yet enabled
    pdev->signature = kDeviceSignature;
    EXPECT_TRUE(IsDevice(pdev.get()));
    uint16_t first;
    std::memcpy(&first, pdev.get(), sizeof first);
    EXPECT_EQ(first, 0x103F);
    // The record's own band bitmap header is a memory bitmap, never a device.
    EXPECT_FALSE(IsDevice(&pdev->band));
}

TEST(DeviceRecord, HostAllocatesTheSizeEnableReports) {
    TempDir dir;
    ScopedEnv ini("STAMPQRX_WININI", dir.file("win.ini").c_str());
    GDIINFO gi{};
    ASSERT_EQ(ENABLE(&gi, kInquireInfo, "Quarrix Stamp", "LPT1:", nullptr), 110);
    EXPECT_EQ(gi.dpDEVICEsize, sizeof(PDEVICE));
    // The host allocates exactly that many bytes; ENABLE must stay inside them.
    auto bytes = std::make_unique<uint8_t[]>(gi.dpDEVICEsize);
    auto* pdev = reinterpret_cast<PDEVICE*>(bytes.get());
    ASSERT_EQ(ENABLE(pdev, 0, "Quarrix Stamp", "LPT1:", nullptr), 1);
    EXPECT_TRUE(IsDevice(pdev));
    DISABLE(pdev);
}
