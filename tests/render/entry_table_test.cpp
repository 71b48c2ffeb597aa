/*
 * Checks the driver's entry points in two ways: the export table must find them by ordinal, and
 * drawing calls must cope with a band bitmap that has no memory. The first test compares the name
 * and address of each looked-up entry with a fixed list. The second takes a working device,
 * releases its band and then makes drawing calls on it one after another, checking the values they
 * return.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "driver/entry_points.h"
#include "driver/export.h"
#include "render/dib.h"
#include "tests/render/device_fixture.h"

TEST(EntryTable, DrawingEntryPointsUnderTheirOrdinals) {
    struct Case {
        uint16_t ordinal;
        const char* name;
        void* address;
    };
    const Case cases[] = {
        {1, "BITBLT", reinterpret_cast<void*>(&BITBLT)},
        {2, "COLORINFO", reinterpret_cast<void*>(&COLORINFO)},
        {6, "ENUMDFONTS", reinterpret_cast<void*>(&ENUMDFONTS)},
        {7, "ENUMOBJ", reinterpret_cast<void*>(&ENUMOBJ)},
        {8, "OUTPUT", reinterpret_cast<void*>(&OUTPUT)},
        {9, "PIXEL", reinterpret_cast<void*>(&PIXEL)},
        {10, "REALIZEOBJECT", reinterpret_cast<void*>(&REALIZEOBJECT)},
        {11, "STRBLT", reinterpret_cast<void*>(&STRBLT)},
        {12, "SCANLR", reinterpret_cast<void*>(&SCANLR)},
        {14, "EXTTEXTOUT", reinterpret_cast<void*>(&EXTTEXTOUT)},
        {15, "GETCHARWIDTH", reinterpret_cast<void*>(&GETCHARWIDTH)},
        {16, "DEVICEBITMAP", reinterpret_cast<void*>(&DEVICEBITMAP)},
        {17, "FASTBORDER", reinterpret_cast<void*>(&FASTBORDER)},
        {18, "SETATTRIBUTE", reinterpret_cast<void*>(&SETATTRIBUTE)},
        {21, "SETDIBITSTODEVICE", reinterpret_cast<void*>(&SETDIBITSTODEVICE)},
        {28, "STRETCHDIBITS", reinterpret_cast<void*>(&STRETCHDIBITS)},
    };
    for (const Case& c : cases) {
        const ExportEntry* e = FindExport(c.ordinal);
        // A missing ordinal ends the test here because the next lines dereference the entry; a
        // wrong name or address is reported and the loop goes on.
        ASSERT_NE(e, nullptr) << c.name;
        EXPECT_STREQ(e->name, c.name);
        EXPECT_EQ(e->address, c.address) << c.name;
    }
}

// While the band memory could not be had, the drawing entry points draw nothing and do not fail
// hard.
TEST(EntryTable, NoBandMemoryDrawsNothing) {
    TestDevice dev(64, 64, 64);
    GlobalUnlock(dev.pdev->bandHandle);
    GlobalFree(dev.pdev->bandHandle);
    // Handle and pixel pointer are both cleared, so neither still refers to the freed block.
    dev.pdev->bandHandle = 0;
    dev.pdev->band.bmBits = nullptr;
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    POINT tri[3] = {{1, 1}, {30, 1}, {1, 30}};
    EXPECT_EQ(OUTPUT(dev.pdev, OS_ALTPOLYGON, 3, tri, nullptr, nullptr, &mode, nullptr), 0);
    POINT scan[2] = {{0, 3}, {1, 9}};
    OUTPUT(dev.pdev, OS_SCANLINES, 2, scan, nullptr, nullptr, &mode, nullptr);
    EXPECT_EQ(BITBLT(dev.pdev, 0, 0, nullptr, 0, 0, 8, 8, BLACKNESS, nullptr, &mode), 0);
    EXPECT_EQ(PIXEL(dev.pdev, 1, 1, kPhysBlack, &mode), 0x80000000u);
    EXPECT_EQ(
        EXTTEXTOUT(dev.pdev, 0, 0, nullptr, "a", 1, nullptr, &mode, nullptr, nullptr, nullptr, 0),
        0x80000000u);
    // The 8 extra bytes are room for the two colour entries of a 1-bit image; the 4 bytes of bits
    // below are one row padded to 32 bits.
    uint8_t header[sizeof(BITMAPINFOHEADER) + 8] = {};
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(header);
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = h->biHeight = 1;
    h->biBitCount = 1;
    uint8_t bits[4] = {};
    RECT clip{0, 0, 64, 64};
    // Expects 1, the number of source rows, although no pixel can be stored.
    EXPECT_EQ(STRETCHDIBITS(dev.pdev, 0, 0, 0, 4, 4, 0, 0, 1, 1, bits, h, nullptr, SRCCOPY, nullptr,
                            &mode, &clip),
              1);
}
