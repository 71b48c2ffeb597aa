/*
 * Exercises ENABLE and DISABLE along with the arithmetic behind them: resolutions, page size, band
 * layout, stamp radius and pen count. Tests build settings with Record, then pass them to Inquire,
 * where ENABLE fills a GDIINFO and returns 110, or to EnableDevice, where it sets up a PDEVICE and
 * returns 1; a refusal is 0 in both. The tests share process-wide state, namely the settings
 * store, two environment variables and the count of live global blocks. The fixture resets the
 * store for each test, and the leak tests compare the block count before and after.
 */
#include "driver/enable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/band.h"
#include "driver/entry_points.h"
#include "driver/gdiinfo.h"
#include "driver/pdevice.h"
#include "host/environment.h"
#include "host/memory.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "tests/support/test_env.h"
#include "vector/store.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";

class Enable : public testing::Test {
  protected:
    void SetUp() override { ClearEnvironmentStore(); }

    // A record of this driver with the piece and resolution given, the rest at defaults.
    static DEVMODE Record(int16_t width, int16_t height, int16_t quality) {
        DEVMODE dm;
        // InitSettings goes first because the lines below replace some of its defaults. A paper
        // size of 0 lets width and length decide the page; they are in tenths of a millimetre, so
        // 6096 x 3810 is 24 x 15 inches.
        InitSettings(&dm, kDevice);
        dm.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
        dm.dmPaperSize = 0;
        dm.dmPaperWidth = width;
        dm.dmPaperLength = height;
        dm.dmPrintQuality = quality;
        return dm;
    }

    // The destructor body runs before pdev is destroyed, so DISABLE still has the record's memory.
    // It runs whatever result holds, which means DISABLE must accept a record that ENABLE refused
    // or that a test already disabled.
    struct Device {
        std::unique_ptr<PDEVICE> pdev = std::make_unique<PDEVICE>();
        int16_t result = 0;
        ~Device() { DISABLE(pdev.get()); }
    };
    std::unique_ptr<Device> EnableDevice(const DEVMODE& dm,
                                         const char* port = "LPT1:", const char* device = kDevice) {
        auto d = std::make_unique<Device>();
        d->result = ENABLE(d->pdev.get(), 0, device, port, &dm);
        return d;
    }
    static int16_t Inquire(const DEVMODE& dm, GDIINFO* gi) {
        return ENABLE(gi, kInquireInfo, kDevice, "LPT1:", &dm);
    }

    // Declaration order matters: ini_ is built from dir_, and wininiEnv_ takes its text from ini_.
    // Destruction runs in reverse, so the guard goes before the directory.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv wininiEnv_{"STAMPQRX_WININI", ini_.c_str()};
    ScopedEnv versionEnv_{"STAMPQRX_WINVER", nullptr};
};

}  // namespace

TEST_F(Enable, InquireFillsTheWholeGdiInfo) {
    GDIINFO gi;
    // With this fill a word that ENABLE leaves unwritten shows up, even where the expected value
    // is 0.
    std::memset(&gi, 0xAA, sizeof gi);
    ASSERT_EQ(Inquire(Record(6096, 3810, 1194), &gi), 110);
    // At 1194 x 1203 dpi the page has 24 * 1194 = 28656 by 15 * 1203 = 18045 pixels. Whole
    // millimetres drop the fraction, so 609.6 becomes 609. The size word uses sizeof(PDEVICE) and
    // follows changes to the record.
    const int16_t expected[55] = {
        0x030A, 0,     609,  381,   28656, 18045,  1,
        1,      17,    600,  0,     0,     2,      int16_t(sizeof(PDEVICE)),
        0x79,   0x72,  0x7B, 0,     1,     0x221F, 119,
        120,    169,   338,  254,   254,   1194,   -1203,
        2540,   2540,  1194, -1203, 100,   100,    1194,
        -1203,  1000,  1000, 1194,  -1203, 1440,   1440,
        1194,   -1203, 1194, 1203,  1,     2,      0,
        0,      0,     0,    0,     0,     0,
    };
    uint8_t bytes[110];
    for (int i = 0; i < 55; ++i) {
        bytes[2 * i] = uint8_t(expected[i] & 0xFF);
        bytes[2 * i + 1] = uint8_t(uint16_t(expected[i]) >> 8);
    }
    for (int i = 0; i < 110; ++i)
        EXPECT_EQ(reinterpret_cast<uint8_t*>(&gi)[i], bytes[i]) << "byte " << i;
}

TEST_F(Enable, ResolutionsAspectsAndPixelSizes) {
    // The diagonal aspectXY is rounded from the other two: for 298 and 301 the root of 179405 is
    // 423.6, so 424. At 1194 the aspects are a tenth of the resolution, 119 and 120, with diagonal
    // 169. Codes -1 and -2 select the same resolution.
    struct Case {
        int16_t quality;
        int16_t x, y, nominal;
        int16_t aspectX, aspectY, aspectXY;
    } cases[] = {
        {149, 149, 150, 150, 149, 150, 211},
        {-1, 149, 150, 150, 149, 150, 211},
        {-2, 149, 150, 150, 149, 150, 211},
        {298, 298, 301, 300, 298, 301, 424},
        {398, 398, 401, 400, 398, 401, 565},
        {-3, 398, 401, 400, 398, 401, 565},
        {597, 597, 602, 600, 597, 602, 848},
        {1194, 1194, 1203, 1200, 119, 120, 169},
        {-4, 1194, 1203, 1200, 119, 120, 169},
        // A nominal value is no code: taken as it is, with the 300-dpi aspect.
        {1200, 1200, 1200, 1200, 298, 301, 424},
        {300, 300, 300, 300, 298, 301, 424},
    };
    for (const Case& c : cases) {
        int16_t x = 0, y = 0;
        ResolutionPair(c.quality, &x, &y);
        EXPECT_EQ(x, c.x) << c.quality;
        EXPECT_EQ(y, c.y) << c.quality;
        ResolutionPair(c.quality, nullptr, nullptr);
        EXPECT_EQ(NominalResolution(c.quality), c.nominal) << c.quality;
        GDIINFO gi{};
        ASSERT_EQ(Inquire(Record(2540, 1270, c.quality), &gi), 110) << c.quality;
        EXPECT_EQ(gi.dpHorzRes, 10 * c.x) << c.quality;
        EXPECT_EQ(gi.dpVertRes, 5 * c.y) << c.quality;
        EXPECT_EQ(gi.dpLogPixelsX, c.x);
        EXPECT_EQ(gi.dpLogPixelsY, c.y);
        EXPECT_EQ(gi.dpMLoVpt.x, c.x);
        // The extent is negative because twips mapping counts y upwards while device rows run
        // downwards.
        EXPECT_EQ(gi.dpTwpVpt.y, -c.y);
        EXPECT_EQ(gi.dpAspectX, c.aspectX) << c.quality;
        EXPECT_EQ(gi.dpAspectY, c.aspectY) << c.quality;
        EXPECT_EQ(gi.dpAspectXY, c.aspectXY) << c.quality;
        EXPECT_EQ(gi.dpStyleLen, 2 * c.aspectXY);
    }
}

TEST_F(Enable, JobTypeSelectsTechnologyAndCapabilities) {
    struct Case {
        int16_t jobType;
        int16_t technology;
        uint16_t lines, polygonals;
    } cases[] = {{0, 2, 0, 0x09}, {1, 0, 0x72, 0x72}, {2, 0, 0x72, 0x7B}, {7, 0, 0x72, 0x7B}};
    for (const Case& c : cases) {
        DEVMODE dm = Record(6096, 3810, 597);
        dm.JobType = c.jobType;  // an application's record is not range-checked
        GDIINFO gi{};
        ASSERT_EQ(Inquire(dm, &gi), 110);
        EXPECT_EQ(gi.dpTechnology, c.technology) << c.jobType;
        EXPECT_EQ(gi.dpLines, c.lines) << c.jobType;
        EXPECT_EQ(gi.dpPolygonals, c.polygonals) << c.jobType;
    }
}

// Hosts before 3.10 are told 10 pens. From 3.10 on the figure is ten times the widest pen at the
// vertical resolution: quality 298 means 301 dpi, MaxPenWidth gives 15, and 150 is reported.
TEST_F(Enable, PenCountDependsOnTheHostVersion) {
    struct Case {
        const char* version;
        int16_t quality;
        int16_t pens;
    } cases[] = {
        {"3.0", 1194, 10},   {"3.00", 149, 10},  {"3.01", 1194, 10}, {"3.10", 149, 80},
        {"3.10", 298, 150},  {"3.10", 398, 200}, {"3.10", 597, 300}, {"3.10", 1194, 600},
        {"3.95", 1194, 600}, {"4.0", 1194, 600},
    };
    for (const Case& c : cases) {
        ScopedEnv env("STAMPQRX_WINVER", c.version);
        GDIINFO gi{};
        ASSERT_EQ(Inquire(Record(6096, 3810, c.quality), &gi), 110);
        EXPECT_EQ(gi.dpNumPens, c.pens) << c.version << " at " << c.quality;
    }
    // The widths agree with a twentieth of the resolution, rounded: 150 / 20 = 7.5 gives 8, and
    // 1203 / 20 = 60.15 gives 60.
    const int32_t widths[][2] = {{150, 8}, {301, 15}, {401, 20}, {602, 30}, {1203, 60}};
    for (const auto& w : widths) EXPECT_EQ(MaxPenWidth(w[0]), w[1]);
}

TEST_F(Enable, RoundHalfUpTruncatesTowardZero) {
    EXPECT_EQ(RoundHalfUp(14.925), 15);
    EXPECT_EQ(RoundHalfUp(14.4999), 14);
    EXPECT_EQ(RoundHalfUp(2.5), 3);
    EXPECT_EQ(RoundHalfUp(-0.7), 0);  // -0.2 truncates to 0
    EXPECT_EQ(RoundHalfUp(-2.5), -2);
    // Results beyond 32 bits are held at the nearest limit and NaN gives 0, because converting
    // such values straight to an integer is undefined in C++.
    EXPECT_EQ(RoundHalfUp(1e300), 2147483647);
    EXPECT_EQ(RoundHalfUp(-1e300), -2147483647 - 1);
    EXPECT_EQ(RoundHalfUp(std::nan("")), 0);
}

TEST_F(Enable, InitialisesTheDeviceRecord) {
    DEVMODE dm = Record(6096, 3810, 1194);
    dm.RasterPower = 61;
    dm.RasterSpeed = 62;
    dm.VectorPower = 63;
    dm.VectorSpeed = 64;
    dm.JobType = 1;
    dm.Compression = 3;
    dm.VectorRate = 65;
    dm.AutoRate = 1;
    dm.AutoFocus = 0;
    auto d = EnableDevice(dm);
    ASSERT_EQ(d->result, 1);
    const PDEVICE& p = *d->pdev;
    EXPECT_TRUE(IsDevice(&p));
    EXPECT_EQ(p.paperWidth, 6096);
    EXPECT_EQ(p.paperHeight, 3810);
    EXPECT_EQ(p.pixelWidth, 28656);
    EXPECT_EQ(p.pixelHeight, 18045);
    EXPECT_EQ(p.xDpi, 1194);
    EXPECT_EQ(p.yDpi, 1203);
    EXPECT_EQ(p.bandWidth, 28656);
    EXPECT_EQ(p.rowBytes, 3582u);
    EXPECT_EQ(p.bandHeight, 292);
    EXPECT_EQ(p.bandBytes, 1077232u);
    // A row takes 28656 / 8 = 3582 bytes and must not straddle a 64K segment. So 18 rows fill
    // 64476 bytes of each segment and 1060 are left over as fill. Row 291, checked below, lies in
    // the seventeenth segment.
    EXPECT_EQ(p.band.bmScanSegment, 18);
    EXPECT_EQ(p.band.bmFillBytes, 1060);
    EXPECT_EQ(p.band.bmlpPDevice, &p);
    EXPECT_EQ(p.rasterPower, 61);
    EXPECT_EQ(p.rasterSpeed, 62);
    EXPECT_EQ(p.vectorPower, 63);
    EXPECT_EQ(p.vectorSpeed, 64);
    EXPECT_EQ(p.jobType, 1);
    EXPECT_EQ(p.stream.compression, 3);
    EXPECT_EQ(p.vectorRate, 65);
    EXPECT_EQ(p.autoRate, 1);
    EXPECT_EQ(p.autoFocus, 0);
    EXPECT_EQ(p.stamp.stampShoulders, 25);
    EXPECT_EQ(p.stamp.stampBits, 1);
    EXPECT_EQ(p.stamp.shoulderRadius, 30);  // 25 mils at 1194 dpi: 29.85
    // Twice the sum of radius and stamp bits: 2 * (30 + 1).
    EXPECT_EQ(p.stamp.ringCount, 62u);
    EXPECT_EQ(p.stream.fenced, 1);
    EXPECT_STREQ(p.portName, "LPT1:");
    EXPECT_STREQ(p.deviceName, kDevice);

    // Band position at the page's top, no job, and no block but the band bitmap, which is white.
    EXPECT_EQ(p.bandCount, 0);
    EXPECT_EQ(p.nextBandTop, 0);
    EXPECT_EQ(p.job, 0);
    EXPECT_EQ(p.hdc, 0);
    EXPECT_NE(p.bandHandle, 0);
    ASSERT_NE(p.band.bmBits, nullptr);
    EXPECT_EQ(GlobalSize(p.bandHandle), 1077232u);
    EXPECT_EQ(BitmapRow(&p.band, 291)[3581], 0xFF);
    EXPECT_EQ(p.vectors.scratchHandle, 0);
    EXPECT_EQ(p.stamp.prevRowHandle, 0);
    EXPECT_EQ(p.vectors.fenceHandle, 0);
    EXPECT_EQ(p.vectors.fenceBuilt, 0);
    for (uint16_t h : p.stamp.ringHandles) EXPECT_EQ(h, 0);
    EXPECT_TRUE(ListIsEmpty(&p.vectors.store.blocks));
    EXPECT_TRUE(ListIsEmpty(&p.vectors.store.root.children));
    EXPECT_TRUE(ListIsEmpty(&p.vectors.store.verticals));
    EXPECT_EQ(p.vectors.store.root.parent, nullptr);
    EXPECT_EQ(p.vectors.store.lastX, -1);
    EXPECT_EQ(p.vectors.store.lastY, -1);
}

TEST_F(Enable, ShoulderRadiusAndRingFitTheTables) {
    // The radius is shoulders * dpi / 1000 and the ring is 2 * (radius + bits): 50 at 1194 dpi is
    // 59.7, so 60, and 2 * (60 + 6) = 132. Where the sum would pass 72, the bits are served first
    // and the radius gets the rest, so 1 bit leaves 71 and 100 bits take all 72. Negative fields
    // count as 0.
    struct Case {
        int16_t quality, shoulders, bits;
        int16_t radius, stampBits;
        uint32_t ring;
    } cases[] = {
        {597, 25, 1, 15, 1, 32},  // 14.925 rounds to 15
        {149, 0, 0, 0, 0, 0},
        {1194, 50, 6, 60, 6, 132},
        // Neither field is range-checked: the sum is held to the 72 rows of the shoulder tables.
        {1194, 100, 1, 71, 1, 144},
        {1194, 30000, 100, 0, 72, 144},
        {597, -25, -3, 0, 0, 0},
    };
    for (const Case& c : cases) {
        DEVMODE dm = Record(2540, 2540, c.quality);
        dm.StampShoulders = c.shoulders;
        dm.StampBits = c.bits;
        auto d = EnableDevice(dm);
        ASSERT_EQ(d->result, 1);
        EXPECT_EQ(d->pdev->stamp.shoulderRadius, c.radius) << c.shoulders << "/" << c.bits;
        EXPECT_EQ(d->pdev->stamp.stampBits, c.stampBits) << c.shoulders << "/" << c.bits;
        EXPECT_EQ(d->pdev->stamp.ringCount, c.ring) << c.shoulders << "/" << c.bits;
    }
}

TEST_F(Enable, NamesAreCutAndAnAbsentPortLeftEmpty) {
    DEVMODE dm = Record(2540, 2540, 149);
    auto d = EnableDevice(dm, nullptr);
    ASSERT_EQ(d->result, 1);
    EXPECT_STREQ(d->pdev->portName, "");
    std::string longName(40, 'D'), longPort(40, 'P');
    auto e = EnableDevice(dm, longPort.c_str(), longName.c_str());
    ASSERT_EQ(e->result, 1);
    EXPECT_EQ(std::string(e->pdev->deviceName), std::string(31, 'D'));
    EXPECT_EQ(std::string(e->pdev->portName), std::string(31, 'P'));
}

TEST_F(Enable, FencedComesFromTheProfile) {
    WriteFileBytes(ini_, "[Rubber]\nFenced=0\n");
    auto d = EnableDevice(Record(2540, 2540, 149));
    ASSERT_EQ(d->result, 1);
    EXPECT_EQ(d->pdev->stream.fenced, 0);
}

TEST_F(Enable, PageFromPaperNumberPieceOrDefault) {
    // One unusable side discards the whole piece: 0 x 1000 gives 6096 x 3810, not a mix of the
    // two. Number -3 falls through to its piece, while 42, which has no piece, ends at the
    // default.
    struct Case {
        int16_t paperSize, width, height;
        int16_t pageWidth, pageHeight;
    } cases[] = {
        {9, 0, 0, 2970, 2100},       // A4 from the paper table
        {24, 100, 100, 5588, 4318},  // the table wins over the piece
        {0, 2000, 1000, 2000, 1000},
        {0, 0, 1000, 6096, 3810},  // no usable piece: the default
                                   // piece
        {0, -6096, 3810, 6096, 3810},
        {42, 0, 0, 6096, 3810},
        {-3, 2000, 1000, 2000, 1000},
    };
    for (const Case& c : cases) {
        DEVMODE dm = Record(c.width, c.height, 149);
        dm.dmPaperSize = c.paperSize;
        PageGeometry page{};
        // BuildPageGeometry writes the page and resolutions back into its record, so it gets a
        // copy and dm reaches the inquiry below unchanged.
        DEVMODE local = dm;
        ASSERT_TRUE(BuildPageGeometry(&local, &page)) << c.paperSize;
        EXPECT_EQ(page.paperWidth, c.pageWidth) << c.paperSize << " " << c.width;
        EXPECT_EQ(page.paperHeight, c.pageHeight) << c.paperSize << " " << c.width;
        EXPECT_EQ(local.dmPaperWidth, c.pageWidth);
        EXPECT_EQ(local.dmPaperLength, c.pageHeight);
        EXPECT_EQ(local.dmPrintQuality, 149);
        EXPECT_EQ(local.dmYResolution, 150);
        // ENABLE sees the same page when the record reaches it (paper numbers through
        // DM_PAPERSIZE).
        if (c.paperSize != 0) continue;
        GDIINFO gi{};
        ASSERT_EQ(Inquire(dm, &gi), 110);
        EXPECT_EQ(gi.dpHorzSize, c.pageWidth / 10);
        EXPECT_EQ(gi.dpVertSize, c.pageHeight / 10);
    }
}

TEST_F(Enable, AbsurdPagesFailCleanlyOrGiveAUsableRecord) {
    // GDIINFO holds pixel counts in 16-bit words. A side of 32767 at 250 dpi still fits, as 32767
    // * 250 / 254 cuts to 32250, while 30000 high at 1203 dpi would be 142086. A 1 x 1 piece at
    // 149 dpi is 149 / 254 of a pixel and cuts to 0.
    struct Case {
        int16_t width, height, quality;
        bool usable;
    } cases[] = {
        {30000, 3810, 1194, false},  // 141 023 pixels wide
        {6096, 30000, 1194, false}, {6096, 3810, 32767, false}, {6096, 3810, 0, false},
        {6096, 3810, -7, false},    {1, 1, 149, false},  // no pixel at all
        {6096, 3810, 1, true},                           // 24 x 15 pixels: a very narrow page
        {32767, 32767, 250, true},  {11176, 8636, 597, true},
    };
    uint32_t live = GlobalLiveBlocks();
    for (const Case& c : cases) {
        DEVMODE dm = Record(c.width, c.height, c.quality);
        GDIINFO gi{};
        EXPECT_EQ(Inquire(dm, &gi), c.usable ? 110 : 0)
            << c.width << "x" << c.height << "@" << c.quality;
        auto d = EnableDevice(dm);
        EXPECT_EQ(d->result, c.usable ? 1 : 0) << c.width << "x" << c.height << "@" << c.quality;
        if (!c.usable) continue;
        const PDEVICE& p = *d->pdev;
        EXPECT_GT(p.pixelWidth, 0);
        EXPECT_GT(p.pixelHeight, 0);
        EXPECT_GT(p.bandHeight, 0);
        // A very narrow page has rows of a few bytes, so a band sized by memory alone could exceed
        // a 16-bit row count.
        EXPECT_LE(p.bandHeight, 32767);
        ASSERT_NE(p.band.bmBits, nullptr);
        uint8_t* last = BitmapRow(&p.band, p.bandHeight - 1);
        EXPECT_LE(last + p.rowBytes, p.band.bmBits + GlobalSize(p.bandHandle));
    }
    EXPECT_EQ(GlobalLiveBlocks(), live);
}

TEST_F(Enable, DisableFreesEverythingTheRecordHolds) {
    uint32_t live = GlobalLiveBlocks();
    {
        auto d = EnableDevice(Record(2540, 2540, 597));
        ASSERT_EQ(d->result, 1);
        PDEVICE* p = d->pdev.get();
        // What a document leaves behind when it is aborted half-way.
        for (uint32_t i = 0; i < p->stamp.ringCount; ++i) {
            p->stamp.ringHandles[i] = GlobalAlloc(GMEM_FIXED, uint32_t(p->bandWidth));
            p->stamp.ringRows[i] = static_cast<uint8_t*>(GlobalLock(p->stamp.ringHandles[i]));
        }
        p->stamp.prevRowHandle = GlobalAlloc(GMEM_FIXED, p->rowBytes);
        p->stamp.prevRow = static_cast<uint8_t*>(GlobalLock(p->stamp.prevRowHandle));
        p->vectors.scratchHandle = GlobalAlloc(GMEM_FIXED, 64 * sizeof(POINT));
        p->vectors.scratchPoints = static_cast<POINT*>(GlobalLock(p->vectors.scratchHandle));
        p->vectors.scratchCapacity = 64;
        POINT pts[3] = {{10, 10}, {20, 10}, {10, 10}};
        VectorPath* outer = NewVectorPath(p, pts, 3);
        // The last argument is true for the first point only. It relies on pt being a reference
        // into pts; a copy would never have that address.
        for (const POINT& pt : pts) AddPathPoint(p, pt, &pt == pts);
        TreeAppendChild(&p->vectors.store.root, &outer->node);
        TreeAppendChild(&outer->node, &NewVectorPath(p, pts, 3)->node);
        QueueVertical(p, NewVectorPath(p, pts, 2));
        // Ring rows, band, previous row and scratch make 32 + 3 = 35 blocks, so passing 32 + 6
        // needs at least four more from the three paths queued above.
        EXPECT_GT(GlobalLiveBlocks(), live + p->stamp.ringCount + 6);
        DISABLE(p);
        EXPECT_EQ(GlobalLiveBlocks(), live);
        EXPECT_EQ(p->bandHandle, 0);
        EXPECT_EQ(p->vectors.scratchHandle, 0);
        DISABLE(p);  // again: nothing left to free
        BITMAP bm{};
        // A PDEVICE contains a BITMAP and is larger, so DISABLE must stop at the first word, which
        // lacks the device signature here.
        DISABLE(reinterpret_cast<PDEVICE*>(&bm));  // a memory bitmap is no device
        DISABLE(nullptr);
    }
    EXPECT_EQ(GlobalLiveBlocks(), live);
}

TEST_F(Enable, EveryAllocationFailureIsSurvivedWithoutLeaks) {
    DEVMODE dm = Record(6096, 3810, 1194);
    for (bool persistent : {false, true}) {
        // Each pass moves the failing allocation one further, first failing alone and then with
        // all later ones. The loop ends on the pass where the fault is never reached, because nth
        // has outrun the allocations made.
        for (uint32_t nth = 1;; ++nth) {
            uint32_t live = GlobalLiveBlocks();
            bool failed;
            {
                // The injector spans both styles, so nth counts on from the inquiry into the
                // enabling. Its scope closes before the live blocks are compared.
                AllocationFaults faults(nth, persistent);
                for (uint16_t style : {kInquireInfo, uint16_t(0)}) {
                    auto pdev = std::make_unique<PDEVICE>();
                    int16_t r = ENABLE(pdev.get(), style, kDevice, "LPT1:", &dm);
                    EXPECT_TRUE(r == 0 || r == (style ? 110 : 1)) << nth;
                    if (r == 1 && pdev->bandHandle) {
                        EXPECT_NE(pdev->band.bmBits, nullptr);
                    }
                    // A failed ENABLE gets no DISABLE, so it must have released its own blocks.
                    if (r == 1) DISABLE(pdev.get());
                }
                failed = faults.failed();
            }
            EXPECT_EQ(GlobalLiveBlocks(), live)
                << "allocation " << nth << (persistent ? " on" : "");
            if (!failed) break;
        }
    }
    // Without band memory the record still works; the next caller allocates it.
    auto pdev = std::make_unique<PDEVICE>();
    {
        AllocationFaults faults(1, true);
        ClearEnvironmentStore();
        EXPECT_EQ(ENABLE(pdev.get(), 0, kDevice, "LPT1:", &dm),
                  0);  // no working storage for the settings
    }
    uint32_t allocs;
    {
        // Allocations are numbered from 1, so 0 fails none and the injector only counts. The
        // figure is read before DISABLE and then aims the next fault at the band.
        AllocationFaults count(0, false);
        ASSERT_EQ(ENABLE(pdev.get(), 0, kDevice, "LPT1:", &dm), 1);
        allocs = count.allocations();
        DISABLE(pdev.get());
    }
    {
        AllocationFaults faults(allocs, false);  // the band bitmap is the last allocation
        ASSERT_EQ(ENABLE(pdev.get(), 0, kDevice, "LPT1:", &dm), 1);
    }
    EXPECT_EQ(pdev->bandHandle, 0);
    EXPECT_EQ(AllocBand(pdev.get()), 0);
    EXPECT_NE(pdev->bandHandle, 0);
    DISABLE(pdev.get());
}

TEST_F(Enable, EntryPointsAreExported) {
    // Lookup is by number, so each number must stay paired with its function; renumbering would
    // hand callers a different routine.
    EXPECT_EQ(FindExport(5)->address, reinterpret_cast<void*>(&ENABLE));
    EXPECT_EQ(FindExport(4)->address, reinterpret_cast<void*>(&DISABLE));
    EXPECT_EQ(FindExport(19)->address, reinterpret_cast<void*>(&WEP));
    EXPECT_STREQ(FindExport(5)->name, "ENABLE");
    EXPECT_EQ(WEP(0), 1);
}
