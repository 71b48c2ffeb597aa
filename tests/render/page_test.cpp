// A whole page drawn through the entry points, band by band, as the host draws it: the job's raster
// shows the drawing with its shoulders, inside the fence, and its cut section holds the outlines.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/control.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/environment.h"
#include "host/memory.h"
#include "host/render.h"
#include "render/dib.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "tests/raster/raster_fixture.h"
#include "tests/support/job_decode.h"
#include "tests/support/test_env.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";

struct Page {
    TempDir dir;
    std::string ini = dir.file("win.ini");
    ScopedEnv wininiEnv{"STAMPQRX_WININI", ini.c_str()};
    SpoolCapture spool;
    std::unique_ptr<PDEVICE> pdev = std::make_unique<PDEVICE>();
    bool enabled = false;

    ~Page() {
        if (enabled) DISABLE(pdev.get());
    }
    int16_t Enable() {
        WriteFileBytes(ini, "[Rubber]\nFenced=1\n");
        ClearEnvironmentStore();
        DEVMODE dm;
        InitSettings(&dm, kDevice);
        dm.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
        dm.dmPaperSize = 0;
        dm.dmPaperWidth = 341;  // 200 x 100 pixels at 150 dpi
        dm.dmPaperLength = 170;
        dm.dmPrintQuality = 149;
        dm.RasterPower = 60;
        dm.StampShoulders = 40;  // 6 pixels, and a widening of 2
        dm.StampBits = 2;
        dm.JobType = 2;
        dm.Compression = 7;
        std::memset(pdev.get(), 0, sizeof(PDEVICE));
        enabled = true;
        return ENABLE(pdev.get(), 0, kDevice, "LPT1:", &dm);
    }
};

// The picture: an 8 x 8 black square at 2:1.
struct Picture {
    uint8_t header[sizeof(BITMAPINFOHEADER) + 2 * sizeof(RGBQUAD)] = {};
    uint8_t bits[8 * 8] = {};  // every pixel index 0: black
    BITMAPINFOHEADER* h = reinterpret_cast<BITMAPINFOHEADER*>(header);
    Picture() {
        h->biSize = sizeof(BITMAPINFOHEADER);
        h->biWidth = 8;
        h->biHeight = 8;
        h->biPlanes = 1;
        h->biBitCount = 8;
        h->biClrUsed = 2;
        auto* table = reinterpret_cast<RGBQUAD*>(header + sizeof(BITMAPINFOHEADER));
        table[0] = {0, 0, 0, 0};
        table[1] = {255, 255, 255, 0};
    }
};

}  // namespace

TEST(Page, DrawingReachesTheRasterAndOutlinesTheCut) {
    Page page;
    ASSERT_EQ(page.Enable(), 1);
    PDEVICE* dev = page.pdev.get();
    ASSERT_EQ(dev->stream.fenced, 1);
    dev->bandHeight = 30;  // bands of 30, 30, 30 and 10 rows
    ASSERT_EQ(CONTROL(dev, STARTDOC, const_cast<char*>("page"), nullptr), 1);

    // Physical objects, realized once as the host does.
    PhysBrush black{};
    LOGBRUSH lb{BS_SOLID, RGB(0, 0, 0), 0};
    ASSERT_GT(REALIZEOBJECT(dev, OBJ_BRUSH, &lb, &black, nullptr), 0);
    PhysPen pen{};
    LOGPEN lp{PS_NULL, {1, 0}, 0};
    ASSERT_GT(REALIZEOBJECT(dev, OBJ_PEN, &lp, &pen, nullptr), 0);
    PhysFont font{};
    LOGFONT lf{};
    lf.lfHeight = 24;
    lf.lfWeight = FW_BOLD;
    ASSERT_GT(REALIZEOBJECT(dev, OBJ_FONT, &lf, &font, nullptr), 0);
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    mode.bkMode = TRANSPARENT;
    mode.TextColor = kPhysBlack;
    mode.bkColor = kPhysWhite;
    Picture picture;
    const RECT pageRect{0, 0, 200, 100};

    PageBits drawn(200, 100);  // what the bands held when they were finished
    RECT band{};
    for (;;) {
        ASSERT_EQ(CONTROL(dev, NEXTBAND, nullptr, &band), 1);
        if (band.bottom <= band.top) break;
        // The fence: the first closed outline, taken out of the cut.
        POINT fence[2] = {{2, 2}, {197, 97}};
        EXPECT_EQ(OUTPUT(dev, OS_RECTANGLE, 2, fence, &pen, nullptr, &mode, &pageRect), 1);
        // A filled box and its outline, cut.
        POINT outline[2] = {{20, 20}, {60, 50}};
        EXPECT_EQ(OUTPUT(dev, OS_RECTANGLE, 2, outline, &pen, nullptr, &mode, &pageRect), 1);
        EXPECT_EQ(BITBLT(dev, 20, 20, nullptr, 0, 0, 40, 30, PATCOPY, &black, &mode), 1);
        // A filled triangle across the bands.
        POINT triangle[3] = {{70, 10}, {110, 80}, {70, 80}};
        EXPECT_EQ(OUTPUT(dev, OS_ALTPOLYGON, 3, triangle, &pen, &black, &mode, &pageRect), 1);
        // Its scan-line form, as the host sends it for a fill: one row inside the second band.
        POINT scan[2] = {{0, 45}, {130, 140}};
        OUTPUT(dev, OS_SCANLINES, 2, scan, &pen, &black, &mode, &pageRect);
        // Text and a picture.
        EXTTEXTOUT(dev, 120, 10, &pageRect, "Hi", 2, &font, &mode, nullptr, nullptr, nullptr, 0);
        STRETCHDIBITS(dev, 0, 150, 60, 16, 16, 0, 0, 8, 8, picture.bits, picture.h, nullptr,
                      SRCCOPY, nullptr, &mode, &pageRect);
        for (int y = band.top; y < band.bottom; ++y)
            std::memcpy(drawn.row(y), BitmapRow(&dev->band, y - band.top), drawn.rowBytes);
    }
    ASSERT_EQ(CONTROL(dev, ENDDOC, nullptr, nullptr), 1);

    // The bands held the drawing.
    for (int y = 20; y < 50; ++y)
        for (int x = 20; x < 60; ++x) ASSERT_TRUE(drawn.black(x, y)) << x << "," << y;
    EXPECT_TRUE(drawn.black(75, 70));    // inside the triangle
    EXPECT_FALSE(drawn.black(105, 20));  // outside it
    for (int x = 130; x < 140; ++x) EXPECT_TRUE(drawn.black(x, 45)) << x;
    EXPECT_FALSE(drawn.black(140, 45));
    int text = 0;
    for (int y = 10; y < 40; ++y)
        for (int x = 120; x < 150; ++x) text += drawn.black(x, y);
    EXPECT_GT(text, 40);
    for (int y = 60; y < 76; ++y)
        for (int x = 150; x < 166; ++x) ASSERT_TRUE(drawn.black(x, y)) << x << "," << y;
    EXPECT_FALSE(drawn.black(180, 90));
    EXPECT_FALSE(drawn.black(10, 10));

    // The job: rows inside the fence, with the stamp processing of what was drawn.
    ASSERT_EQ(page.spool.jobs().size(), 1u);
    ASSERT_TRUE(page.spool.jobs()[0].closed);
    DecodedJob job = DecodeJob(page.spool.jobs()[0].bytes);
    ASSERT_TRUE(job.ok) << job.error;
    auto ref = ReferencePowers(drawn, *dev, {29, 59, 89});
    ASSERT_FALSE(job.rows.empty());
    EXPECT_EQ(job.rows.front().y, 2);
    EXPECT_GE(job.rows.back().y, 96);  // the fence's rows; its bottom edge is the raster's choice
    EXPECT_LE(job.rows.back().y, 97);
    for (const RasterRow& row : job.rows) {
        ASSERT_EQ(row.spans.size(), 1u) << row.y;
        ASSERT_EQ(row.spans[0].x, 2) << row.y;
        ASSERT_EQ(row.spans[0].power.size(), 195u) << row.y;
        for (size_t i = 0; i < row.spans[0].power.size(); ++i)
            ASSERT_EQ(row.spans[0].power[i], ref[size_t(row.y)][2 + i]) << row.y << "," << 2 + i;
    }
    // Shoulders: 0 under the box and its widening, a slope beyond, full power far off.
    const auto& r35 = ref[35];
    EXPECT_EQ(r35[40], 0);
    EXPECT_EQ(r35[18], 0);
    EXPECT_GT(r35[15], 0);
    EXPECT_LT(r35[15], 60);
    EXPECT_LT(r35[14], r35[13]);
    EXPECT_EQ(ref[90][180], 60);

    // The cut: the box outline, not the fence.
    EXPECT_NE(job.hpgl.find("PU20,20;PD60,20,60,50,20,50,20,20"), std::string::npos) << job.hpgl;
    EXPECT_EQ(job.hpgl.find("PU2,2"), std::string::npos) << job.hpgl;
}
