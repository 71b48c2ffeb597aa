/*
 * Drives the driver's CONTROL entry point through whole print jobs and checks the answers, the
 * bytes that reach the spooler and the memory left behind. A test enables a device, opens a job
 * with STARTDOC, asks for bands with NEXTBAND, draws into them and closes with ENDDOC. A NEXTBAND
 * call first processes the band handed out before it and then answers with the next rectangle, so
 * output runs one call behind the drawing. SpoolCapture records the job, and DecodeJob turns its
 * bytes back into raster rows, vector commands and job lines to compare.
 */
#include "driver/control.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "driver/entry_points.h"
#include "driver/export.h"
#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/environment.h"
#include "host/memory.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "tests/raster/raster_fixture.h"
#include "tests/support/job_decode.h"
#include "tests/support/test_env.h"
#include "vector/order.h"
#include "vector/store.h"

namespace {

constexpr const char* kDevice = "Quarrix Stamp";

// Settings that Enable copies into the DEVMODE, apart from fenced, which goes through the ini
// file. The defaults give a small page without shoulders or widening, so the stamp radius is 0
// unless a test raises it.
struct Settings {
    int16_t width = 341, height = 170;  // tenths of a millimetre: 200 x 100 pixels at code 149
    int16_t quality = 149;
    int16_t power = 50, speed = 50;
    int16_t shoulders = 0;  // mils
    int16_t bits = 0;
    int16_t jobType = 2;
    int16_t compression = 7;
    int16_t autoFocus = 1;
    bool fenced = false;
};

// Stores a closed outline as the capture in OUTPUT would and places it in the path tree.
VectorPath* AddOutline(PDEVICE* pdev, std::vector<POINT> points) {
    // The path is created for a known number of points, filled and only then inserted. If it
    // cannot be created, nothing enters the tree and the caller gets nullptr.
    VectorPath* path = NewVectorPath(pdev, points.data(), uint16_t(points.size()));
    if (!path) return nullptr;
    StorePathPoints(pdev, path, points.data(), uint16_t(points.size()));
    InsertPath(&pdev->vectors.store.root, path);
    return path;
}

// The first corner is repeated as the fifth point, which is what makes the outline closed.
std::vector<POINT> Box(int16_t x1, int16_t y1, int16_t x2, int16_t y2) {
    return {{x1, y1}, {x2, y1}, {x2, y2}, {x1, y2}, {x1, y1}};
}

// Holds one device at a time and checks after each test that DISABLE has returned the global
// blocks to their count at the start. The spool capture lives as long as the fixture, so a test
// that enables several devices finds their jobs in one list.
class Control : public testing::Test {
  protected:
    void SetUp() override {
        ClearEnvironmentStore();
        baseline_ = GlobalLiveBlocks();
    }
    void TearDown() override {
        // The device has to be disabled before the count, or its own blocks would be reported as
        // left behind.
        Disable();
        EXPECT_EQ(GlobalLiveBlocks(), baseline_) << "blocks left after DISABLE";
    }

    int16_t Enable(const Settings& s) {
        // The previous device must go before pdev_ is replaced, since DISABLE needs its PDEVICE to
        // find the blocks to free.
        Disable();
        // The file must be in place before ENABLE runs, because the fenced flag reaches the device
        // from there and not from the DEVMODE.
        WriteFileBytes(ini_, s.fenced ? "[Rubber]\nFenced=1\n" : "[Rubber]\nFenced=0\n");
        DEVMODE dm;
        InitSettings(&dm, kDevice);
        dm.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
        // With paper size 0 the page comes from the width and length below, in tenths of a
        // millimetre: 341 by 170 gives 200 by 100 pixels.
        dm.dmPaperSize = 0;
        dm.dmPaperWidth = s.width;
        dm.dmPaperLength = s.height;
        dm.dmPrintQuality = s.quality;
        dm.RasterPower = s.power;
        dm.RasterSpeed = s.speed;
        dm.StampShoulders = s.shoulders;
        dm.StampBits = s.bits;
        dm.JobType = s.jobType;
        dm.Compression = s.compression;
        dm.AutoFocus = s.autoFocus;
        pdev_ = std::make_unique<PDEVICE>();
        std::memset(pdev_.get(), 0, sizeof(PDEVICE));
        // Set before the result of ENABLE is known, so that DISABLE also runs after an ENABLE that
        // failed half way.
        enabled_ = true;
        return ENABLE(pdev_.get(), 0, kDevice, "LPT1:", &dm);
    }
    void Disable() {
        if (enabled_) DISABLE(pdev_.get());
        enabled_ = false;
    }
    PDEVICE* dev() { return pdev_.get(); }

    int16_t Escape(int16_t function, void* in = nullptr, void* out = nullptr) {
        return CONTROL(dev(), function, in, out);
    }
    // Asks for the next band and returns its rectangle. The outputs start at values the driver
    // would not give, -1 and 7, so a field left unwritten fails a check. Calling this has a side
    // effect: the band handed out before is processed and, with a document open, written.
    RECT NextBand() {
        RECT r{-1, -1, -1, -1};
        POINT scale{7, 7};
        EXPECT_EQ(Escape(NEXTBAND, &scale, &r), 1);
        EXPECT_EQ(scale.x, 0);
        EXPECT_EQ(scale.y, 0);
        return r;
    }

    // Runs the whole page: each band gets the page's rows copied in and `during` is called with the
    // band's index and rectangle before it is drawn.
    void RunPage(PageBits* page, std::function<void(int, const RECT&)> during = {}) {
        // The loop stops at the first rectangle without rows, which is the one at the page's end.
        // The call that returns it has already processed the last band, so nothing remains but the
        // rows that ENDDOC flushes. A null page leaves the bands blank.
        for (int band = 0;; ++band) {
            RECT r = NextBand();
            if (r.bottom <= r.top) break;
            if (during) during(band, r);
            // The band may have no memory, for instance after a failed allocation, and then there
            // is nothing to draw into. Page rows are numbered from the page's top and band rows
            // from the band's top, hence y - r.top.
            if (page && dev()->band.bmBits)
                for (int y = r.top; y < r.bottom; ++y)
                    std::memcpy(BitmapRow(&dev()->band, y - r.top), page->row(y), page->rowBytes);
        }
    }
    uint16_t job() const { return pdev_->job; }
    const SpoolCapture::Job& LastJob() { return spool_.jobs().back(); }

    // The order of these members matters: ini_ is built from dir_, and wininiEnv_ takes its
    // pointer from ini_. They are constructed from top to bottom and destroyed in reverse.
    TempDir dir_;
    std::string ini_ = dir_.file("win.ini");
    ScopedEnv wininiEnv_{"STAMPQRX_WININI", ini_.c_str()};
    ScopedEnv versionEnv_{"STAMPQRX_WINVER", nullptr};
    SpoolCapture spool_;
    std::unique_ptr<PDEVICE> pdev_;
    bool enabled_ = false;
    uint32_t baseline_ = 0;
};

std::vector<int32_t> RowNumbers(const DecodedJob& job) {
    std::vector<int32_t> out;
    for (const RasterRow& r : job.rows) out.push_back(r.y);
    return out;
}
std::vector<int32_t> Range(int32_t from, int32_t to) {  // from .. to - 1
    std::vector<int32_t> out;
    for (int32_t i = from; i < to; ++i) out.push_back(i);
    return out;
}

TEST_F(Control, ExportedUnderOrdinalThree) {
    const ExportEntry* e = FindExport(3);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e->name, "CONTROL");
    EXPECT_EQ(e->address, reinterpret_cast<void*>(&CONTROL));
}

// Sweeps the numbers from -2 to 5000, so a stray yes outside the list is caught as well as a
// missing one. A query without an input pointer answers 0.
TEST_F(Control, QueryEscSupportList) {
    const std::set<int> supported{1,  2,  3,  8,  9,  10, 11,   12,  13,
                                  14, 21, 22, 24, 26, 27, 4099, 4103};
    ASSERT_EQ(Enable(Settings{}), 1);
    for (int e = -2; e <= 5000; ++e) {
        int16_t n = int16_t(e);
        ASSERT_EQ(Escape(QUERYESCSUPPORT, &n), supported.count(e) ? 1 : 0) << e;
    }
    EXPECT_EQ(Escape(QUERYESCSUPPORT), 0);
    EXPECT_EQ(Escape(SETCOLORTABLE), 0);
    EXPECT_EQ(Escape(GETVECTORBRUSHSIZE), 0);  // supported, yet it answers 0
}

TEST_F(Control, EscapeAnswers) {
    ASSERT_EQ(Enable(Settings{}), 1);
    // The point is reset to -1 before the calls below, so the zeros expected from the offset and
    // the scaling factor must have been written by the driver.
    POINT p{-1, -1};
    EXPECT_EQ(Escape(GETPHYSPAGESIZE, nullptr, &p), 4);
    EXPECT_EQ(p.x, 200);
    EXPECT_EQ(p.y, 100);
    EXPECT_EQ(Escape(GETPHYSPAGESIZE), 0);
    for (int16_t e : {GETPRINTINGOFFSET, GETSCALINGFACTOR}) {
        p = {-1, -1};
        EXPECT_EQ(Escape(e, nullptr, &p), 4);
        EXPECT_EQ(p.x, 0);
        EXPECT_EQ(p.y, 0);
        EXPECT_EQ(Escape(e), 0);
    }
    p = {-1, -1};
    EXPECT_EQ(Escape(GETVECTORPENSIZE, nullptr, &p), 1);
    EXPECT_EQ(p.x, 1);
    EXPECT_EQ(p.y, 1);
    EXPECT_EQ(Escape(GETVECTORPENSIZE), 0);

    struct {
        uint16_t flags[2];
        RECT rect;
    } info{{7, 7}, {1, 2, 3, 4}};
    EXPECT_EQ(Escape(BANDINFO, nullptr, &info), 1);
    EXPECT_EQ(info.flags[0], 1);
    EXPECT_EQ(info.flags[1], 1);
    // BANDINFO sets both flags but leaves the rectangle as the caller passed it, here with a right
    // edge of 3. Without an output pointer it still answers 1.
    EXPECT_EQ(info.rect.right, 3);
    EXPECT_EQ(Escape(BANDINFO), 1);

    for (int16_t e : {SETLINECAP, SETLINEJOIN, EXT_DEVICE_CAPS, SET_BACKGROUND_COLOR, NEWFRAME})
        EXPECT_EQ(Escape(e), 1) << e;
    // With no document open there is nothing to abort. The answer is 0 for an open one too.
    EXPECT_EQ(Escape(ABORTDOC), 0);
    EXPECT_EQ(Escape(999), 0);

    uint16_t hdc = 0x4321;
    EXPECT_EQ(Escape(SETABORTPROC, &hdc), 1);
    EXPECT_EQ(dev()->hdc, 0x4321);
}

TEST_F(Control, VectorBrushSizeOnlyOnTheLaterHost) {
    ASSERT_EQ(Enable(Settings{}), 1);
    uint16_t in[4] = {0, 0, 0, 0};
    POINT p{-1, -1};
    EXPECT_EQ(Escape(GETVECTORBRUSHSIZE, in, &p), 0);
    EXPECT_EQ(p.x, -1);  // the 3.10 host gets nothing
    // The version is looked up at the time of the call: the device was enabled before this change
    // and still follows it. Even when the size is written the answer stays 0, so only the point
    // shows the difference. A second input word of 1 leaves the point alone.
    ScopedEnv later("STAMPQRX_WINVER", "3.95");
    EXPECT_EQ(Escape(GETVECTORBRUSHSIZE, in, &p), 0);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 1);
    p = {-1, -1};
    in[1] = 1;
    EXPECT_EQ(Escape(GETVECTORBRUSHSIZE, in, &p), 0);
    EXPECT_EQ(p.x, -1);
}

TEST_F(Control, MemoryBitmapIsNoDevice) {
    BITMAP bm{};
    // CONTROL may be handed a memory bitmap in place of a device and must notice this before using
    // it as a PDEVICE. NEXTBAND then answers 1 without touching the rectangle, as it does for a
    // null device, and the document calls answer 0.
    auto* dest = reinterpret_cast<PDEVICE*>(&bm);
    RECT r{9, 9, 9, 9};
    EXPECT_EQ(CONTROL(dest, NEXTBAND, nullptr, &r), 1);
    EXPECT_EQ(r.left, 9);  // untouched
    POINT p{-1, -1};
    EXPECT_EQ(CONTROL(dest, GETPHYSPAGESIZE, nullptr, &p), 0);
    EXPECT_EQ(CONTROL(dest, STARTDOC, nullptr, nullptr), 0);
    EXPECT_EQ(CONTROL(dest, ENDDOC, nullptr, nullptr), 0);
    EXPECT_TRUE(spool_.jobs().empty());
    EXPECT_EQ(CONTROL(nullptr, NEXTBAND, nullptr, nullptr), 1);
}

TEST_F(Control, BandSequenceAndItsEnd) {
    ASSERT_EQ(Enable(Settings{}), 1);
    // A row of 200 pixels is 26 bytes, so the band would cover the whole page. Lowering the height
    // makes the 100 rows take two bands.
    dev()->bandHeight = 50;
    ASSERT_EQ(Escape(STARTDOC), 1);
    auto same = [](RECT a, RECT b) {
        return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
    };
    EXPECT_TRUE(same(NextBand(), RECT{0, 0, 200, 50}));
    EXPECT_EQ(dev()->stream.processedRows, 0);  // the first call outputs nothing
    EXPECT_TRUE(same(NextBand(), RECT{0, 50, 200, 100}));
    EXPECT_EQ(dev()->stream.processedRows, 50);
    // The end of the page is announced in two steps: first an empty rectangle at the last row,
    // which still goes with the output of rows 50 to 99, then rectangles of zeros.
    EXPECT_TRUE(same(NextBand(), RECT{0, 100, 200, 100}));
    EXPECT_EQ(dev()->stream.processedRows, 100);
    for (int k = 0; k < 3; ++k) EXPECT_TRUE(same(NextBand(), RECT{0, 0, 0, 0}));
    // Without an output rectangle only an exhausted page answers 0.
    EXPECT_EQ(Escape(NEXTBAND), 0);
    EXPECT_EQ(Escape(ENDDOC), 1);
}

TEST_F(Control, NextBandWithoutOutputPointer) {
    ASSERT_EQ(Enable(Settings{}), 1);
    dev()->bandHeight = 60;
    EXPECT_EQ(Escape(NEXTBAND), 1);  // rows 0..59
    EXPECT_EQ(Escape(NEXTBAND), 1);  // rows 60..99, a shorter last band
    EXPECT_EQ(Escape(NEXTBAND), 0);  // past the page
    // However often it is asked, the position never wraps round into the page again.
    for (int k = 0; k < 70000; ++k) ASSERT_EQ(Escape(NEXTBAND), 0) << k;
    RECT r{1, 1, 1, 1};
    POINT scale;
    // With an output rectangle the answer is 1 even past the end, and the caller has to recognise
    // the end by the empty rectangle.
    EXPECT_EQ(Escape(NEXTBAND, &scale, &r), 1);
    EXPECT_EQ(r.bottom, 0);
    EXPECT_TRUE(spool_.jobs().empty());  // bands before STARTDOC write nothing
}

TEST_F(Control, TallestPageStillEnds) {
    // 27651 tenths of a millimetre at code 298 (301 dpi down) is 32767 rows, the largest page:
    // its end must still give way to the empty rectangle.
    Settings s;
    s.width = 10;
    s.height = 27651;
    s.quality = 298;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(dev()->pixelHeight, 32767);
    // Four bands start at 0, 10000, 20000 and 30000, the last with 2767 rows. The end position
    // 32767 is the largest int16_t, so no position beyond it can mark the page as used up.
    dev()->bandHeight = 10000;
    for (int16_t top : {0, 10000, 20000, 30000, 32767}) {
        RECT r = NextBand();
        EXPECT_EQ(r.top, top);
        EXPECT_EQ(r.bottom, top == 32767 ? 32767 : std::min(top + 10000, 32767));
    }
    for (int k = 0; k < 3; ++k) {
        RECT r = NextBand();
        EXPECT_EQ(r.top, 0);
        EXPECT_EQ(r.bottom, 0);
        EXPECT_EQ(r.right, 0);
    }
    EXPECT_EQ(Escape(NEXTBAND), 0);
}

TEST_F(Control, WorkedExampleJobFraming) {
    Settings s;
    // 609.6 mm is 24 inches and 381 mm is 15 inches. The 14328 by 9030 pixels are therefore 597 to
    // the inch across and 602 down, while the stream itself announces 600.
    s.width = 6096;
    s.height = 3810;
    s.quality = 597;
    s.jobType = 1;  // keeps the example quick: no band of 14 328 x 9030 to process
    ASSERT_EQ(Enable(s), 1);
    const char* name = "Label";
    ASSERT_EQ(Escape(STARTDOC, const_cast<char*>(name)), 1);
    const auto& w = spool_.job(job()).writes;
    // A vector-only job stops after the resolution. The raster job further down sends the same ten
    // writes and then four more: power and speed, the raster size, the start of raster and the
    // compression mode.
    ASSERT_EQ(w.size(), 10u);
    EXPECT_EQ(w[1], "@PJL JOB NAME=Label \r\n");
    EXPECT_EQ(w[7], Esc("&u600D"));
    EXPECT_EQ(w[9], Esc("*t600R") + Esc("*r0F"));
    EXPECT_EQ(spool_.job(job()).document, "Label");
    EXPECT_EQ(spool_.job(job()).port, "LPT1:");
    ASSERT_EQ(Escape(ENDDOC), 1);

    s.jobType = 2;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(Escape(STARTDOC, const_cast<char*>(name)), 1);
    const std::vector<std::string> want{Esc("%-12345X"),
                                        "@PJL JOB NAME=Label \r\n",
                                        Esc("E"),
                                        "@PJL ENTER LANGUAGE=PCL \r\n",
                                        Esc("&y1A"),
                                        Esc("&l0U"),
                                        Esc("&l0Z"),
                                        Esc("&u600D"),
                                        Esc("*p0X") + Esc("*p0Y"),
                                        Esc("*t600R") + Esc("*r0F"),
                                        Esc("&y050P") + Esc("&z050S"),
                                        Esc("*r9030T") + Esc("*r14328S"),
                                        Esc("*r1A"),
                                        Esc("*b7M")};
    EXPECT_EQ(spool_.job(job()).writes, want);
    // ABORTDOC answers 0 although it did its work, so the deleted job is the proof.
    EXPECT_EQ(Escape(ABORTDOC), 0);
    EXPECT_TRUE(LastJob().deleted);
}

TEST_F(Control, NoNameGivesTheDefaultAndControlBytesLeaveTheLine) {
    ASSERT_EQ(Enable(Settings{}), 1);
    ASSERT_EQ(Escape(STARTDOC), 1);
    EXPECT_EQ(spool_.job(job()).writes[1], "@PJL JOB NAME=Lumivane \r\n");
    EXPECT_EQ(spool_.job(job()).document, "Lumivane");
    ASSERT_EQ(Escape(ENDDOC), 1);
    ASSERT_EQ(Enable(Settings{}), 1);
    // PJL commands end at a line feed. A name that kept its line break would split the JOB line
    // and have its second half read as a command of its own.
    char name[] = "two\r\nlines\t";
    ASSERT_EQ(Escape(STARTDOC, name), 1);
    EXPECT_EQ(spool_.job(job()).writes[1], "@PJL JOB NAME=twolines \r\n");
    EXPECT_EQ(spool_.job(job()).document, "two\r\nlines\t");  // the spooler gets it as given
    ASSERT_EQ(Escape(ENDDOC), 1);
}

// Whole jobs, decoded: every row once, in order, with the powers of the stamp processing.
TEST_F(Control, WholePageRowsMatchTheStampProcessing) {
    for (int16_t compression : {int16_t(7), int16_t(2)}) {
        Settings s;
        // 40 mils at 149 dpi are 5.96 pixels, rounded to 6, and the widening makes the radius 8.
        s.shoulders = 40;  // 6 pixels at 149 dpi, plus a widening of 2
        s.bits = 2;
        s.compression = compression;
        s.jobType = 0;
        ASSERT_EQ(Enable(s), 1);
        dev()->bandHeight = 30;  // 100 rows in bands of 30, 30, 30, 10
        PageBits page(200, 100);
        page.Scatter(4242);
        PageBits drawn = page;
        ASSERT_EQ(Escape(STARTDOC), 1);
        EXPECT_EQ(dev()->stamp.shoulderRadius, 8);
        RunPage(&page);
        ASSERT_EQ(Escape(ENDDOC), 1);
        ASSERT_TRUE(LastJob().closed);
        DecodedJob job = DecodeJob(LastJob().bytes);
        ASSERT_TRUE(job.ok) << job.error;
        EXPECT_EQ(RowNumbers(job), Range(0, 100));
        // The reference takes the last row of each band except the final one: bands of 30 rows end
        // at 29, 59 and 89.
        auto ref = ReferencePowers(drawn, *dev(), {29, 59, 89});
        for (const RasterRow& row : job.rows) {
            ASSERT_EQ(row.spans.size(), 1u);
            ASSERT_EQ(row.spans[0].x, 0);
            const auto& want = ref[size_t(row.y)];
            if (compression == 7) {
                ASSERT_EQ(row.spans[0].power, want) << row.y;
            } else {
                ASSERT_EQ(row.spans[0].power.size(), want.size());
                // Rows in compression 2 are compared run by run: the first power of a run must
                // match the reference at its position, and the counts add up to the next position.
                size_t at = 0;
                for (const RasterRun& run : row.spans[0].runs) {
                    ASSERT_EQ(run.first, want[at]) << row.y;
                    at += run.count;
                }
            }
        }
        EXPECT_TRUE(job.rasterEnded);
        // Job type 0: the vector set-up without any cut.
        char setup[64];
        std::snprintf(setup, sizeof setup, "IN;YP%03d;ZS%03d;IP0,0,200,100;SC;SP1;PA;",
                      dev()->vectorPower, dev()->vectorSpeed);
        EXPECT_EQ(job.hpgl, setup);
        EXPECT_EQ(job.pjl.back(), "@PJL EOJ ");
        EXPECT_EQ(job.trailing, " ");
    }
}

// A row can be written only once the rows up to one radius below it are known. With a radius of
// 16, 50 processed rows release rows 0 to 33, and 100 release rows up to 83. ENDDOC has to flush
// the last 16.
TEST_F(Control, RowLagAndFlush) {
    Settings s;
    s.shoulders = 107;  // 16 pixels at 149 dpi
    ASSERT_EQ(Enable(s), 1);
    dev()->bandHeight = 50;
    ASSERT_EQ(Escape(STARTDOC), 1);
    ASSERT_EQ(dev()->stamp.shoulderRadius, 16);
    NextBand();
    NextBand();
    EXPECT_EQ(RowNumbers(DecodeJob(LastJob().bytes)), Range(0, 34));
    NextBand();
    EXPECT_EQ(RowNumbers(DecodeJob(LastJob().bytes)), Range(0, 84));
    ASSERT_EQ(Escape(ENDDOC), 1);
    EXPECT_EQ(RowNumbers(DecodeJob(LastJob().bytes)), Range(0, 100));
    // One spool page per band output, plus the first and the last.
    const std::string& ev = LastJob().events;
    EXPECT_EQ(std::count(ev.begin(), ev.end(), 'E'), 3);
    EXPECT_EQ(LastJob().openPages, 0);
}

TEST_F(Control, PageShorterThanTheRadiusComesOutAtEndDoc) {
    Settings s;
    s.shoulders = 107;
    s.bits = 20;  // R = 36 on a page of 20 rows
    // 34 tenths of a millimetre give 20 rows. As 20 is less than the radius of 36, no row is
    // complete while bands are processed, and the whole page depends on the flush.
    s.height = 34;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(dev()->pixelHeight, 20);
    ASSERT_EQ(Escape(STARTDOC), 1);
    RunPage(nullptr);
    EXPECT_TRUE(DecodeJob(LastJob().bytes).rows.empty());
    ASSERT_EQ(Escape(ENDDOC), 1);
    EXPECT_EQ(RowNumbers(DecodeJob(LastJob().bytes)), Range(0, 20));
}

TEST_F(Control, RadiusZeroEmitsEachRowRightAway) {
    Settings s;
    ASSERT_EQ(Enable(s), 1);
    dev()->bandHeight = 50;
    ASSERT_EQ(Escape(STARTDOC), 1);
    ASSERT_EQ(dev()->stamp.shoulderRadius, 0);
    ASSERT_EQ(dev()->stamp.ringCount, 0u);
    PageBits page(200, 100);
    // The box covers rows 40 to 69 and so crosses the band boundary at row 50. Its right and
    // bottom edges are exclusive.
    page.fill(20, 40, 60, 70);
    // The bands are copied by hand here because the job is decoded between them: with radius 0 the
    // first 50 rows must be out after the second call.
    NextBand();
    for (int y = 0; y < 50; ++y)
        std::memcpy(BitmapRow(&dev()->band, y), page.row(y), page.rowBytes);
    NextBand();
    DecodedJob part = DecodeJob(LastJob().bytes);
    EXPECT_EQ(RowNumbers(part), Range(0, 50));
    for (int y = 50; y < 100; ++y)
        std::memcpy(BitmapRow(&dev()->band, y - 50), page.row(y), page.rowBytes);
    NextBand();
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob job = DecodeJob(LastJob().bytes);
    ASSERT_EQ(RowNumbers(job), Range(0, 100));
    for (const RasterRow& row : job.rows)
        for (int x = 0; x < 200; ++x)
            ASSERT_EQ(row.spans[0].power[x],
                      (row.y >= 40 && row.y < 70 && x >= 20 && x < 60) ? 0 : 50);
}

// Job type 0 writes raster only, type 1 vectors only and type 2 both. The checks below follow from
// that, with 100 raster rows or none and the cut of the inner box present or absent.
TEST_F(Control, JobTypesShapeTheStream) {
    for (int16_t type : {int16_t(0), int16_t(1), int16_t(2)}) {
        Settings s;
        s.jobType = type;
        ASSERT_EQ(Enable(s), 1);
        dev()->bandHeight = 40;
        ASSERT_EQ(Escape(STARTDOC), 1);
        // The first closed outline becomes the fence (whether or not rows are fenced), the other
        // is cut; job type 0 captures none.
        if (type != 0) {
            AddOutline(dev(), Box(5, 5, 195, 95));
            AddOutline(dev(), Box(30, 20, 90, 60));
        }
        PageBits page(200, 100);
        page.fill(40, 30, 80, 50);
        RunPage(&page);
        ASSERT_EQ(Escape(ENDDOC), 1);
        const SpoolCapture::Job& j = LastJob();
        DecodedJob job = DecodeJob(j.bytes);
        ASSERT_TRUE(job.ok) << job.error;
        EXPECT_EQ(job.rasterStarted, type != 1) << type;
        EXPECT_EQ(job.rasterEnded, type != 1) << type;
        EXPECT_EQ(job.rows.size(), type == 1 ? 0u : 100u) << type;
        EXPECT_EQ(job.Find("*bM").size(), type == 1 ? 0u : 1u);
        EXPECT_EQ(job.hpgl.find("PU30,20;PD") != std::string::npos, type != 0) << job.hpgl;
        EXPECT_EQ(job.pjl, (std::vector<std::string>{"@PJL JOB NAME=Lumivane ",
                                                     "@PJL ENTER LANGUAGE=PCL ", "@PJL EOJ "}));
        // Vector only: the bands do not end spool pages.
        EXPECT_EQ(std::count(j.events.begin(), j.events.end(), 'E'), type == 1 ? 1 : 4) << type;
        EXPECT_TRUE(j.closed);
        EXPECT_EQ(spool_.strayCalls(), 0);
    }
}

TEST_F(Control, FencedRowsStayInsideAFenceBuiltLate) {
    Settings s;
    s.fenced = true;
    s.shoulders = 20;  // 3 pixels
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(dev()->stream.fenced, 1);
    dev()->bandHeight = 25;
    ASSERT_EQ(Escape(STARTDOC), 1);
    const int32_t R = dev()->stamp.shoulderRadius;
    ASSERT_EQ(R, 3);
    PageBits page(200, 100);
    page.Scatter(99);
    // The fence arrives while band 1 (rows 25..49) is drawn, so it is built at the third NEXTBAND.
    RunPage(&page, [&](int band, const RECT&) {
        if (band == 1) AddOutline(dev(), Box(10, 5, 150, 95));
        if (band == 2) AddOutline(dev(), Box(20, 10, 40, 30));  // a cut, not the fence
    });
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob job = DecodeJob(LastJob().bytes);
    ASSERT_TRUE(job.ok) << job.error;
    // Rows emitted before the fence existed (0 .. 24 - R) are gone for good.
    EXPECT_EQ(RowNumbers(job), Range(25 - R, 96));
    for (const RasterRow& row : job.rows) {
        ASSERT_EQ(row.spans.size(), 1u) << row.y;
        EXPECT_EQ(row.spans[0].x, 10);
        EXPECT_EQ(row.spans[0].power.size(), 140u);
    }
    // The fence is no cut; the other outline is.
    EXPECT_EQ(job.hpgl.find("PU10,5"), std::string::npos);
    EXPECT_NE(job.hpgl.find("PU20,10;PD"), std::string::npos);
}

TEST_F(Control, FencedWithoutOutlineWritesNoRow) {
    Settings s;
    s.fenced = true;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(Escape(STARTDOC), 1);
    PageBits page(200, 100);
    page.fill(10, 10, 50, 50);
    RunPage(&page);
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob job = DecodeJob(LastJob().bytes);
    EXPECT_TRUE(job.rows.empty());
    // The raster section is opened and set up even though no row follows.
    EXPECT_TRUE(job.rasterStarted);
    EXPECT_EQ(job.Find("*pY").size(), 1u);  // the set-up's cursor home only
}

TEST_F(Control, SegmentedBandIsProcessedPieceByPiece) {
    Settings s;
    // A piece of 65536 bytes holds 65 rows of 1000 bytes, so pieces end at rows 64, 129, 194 and
    // 259. The shoulders of 4 pixels and the widening of 1 make neighbouring rows matter across
    // those ends.
    s.width = 13638;  // 8000 pixels: rows of 1000 bytes, 65 to a 64-KB piece
    s.height = 508;   // 300 rows, one band
    s.shoulders = 27;
    s.bits = 1;
    s.jobType = 0;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(dev()->pixelWidth, 8000);
    ASSERT_EQ(dev()->band.bmScanSegment, 65);
    PageBits page(8000, 300);
    page.Scatter(5);
    page.fill(100, 50, 140, 250);  // across the piece ends at rows 64, 129, 194
    PageBits drawn = page;
    ASSERT_EQ(Escape(STARTDOC), 1);
    RunPage(&page);
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob job = DecodeJob(LastJob().bytes);
    ASSERT_TRUE(job.ok) << job.error;
    ASSERT_EQ(RowNumbers(job), Range(0, 300));
    auto ref = ReferencePowers(drawn, *dev(), {64, 129, 194, 259});
    for (const RasterRow& row : job.rows)
        ASSERT_EQ(row.spans[0].power, ref[size_t(row.y)]) << row.y;
    // Every band row was left white for the next band.
    for (int y = 0; y < 300; ++y) {
        const uint8_t* r = BitmapRow(&dev()->band, y);
        ASSERT_EQ(std::count(r, r + 1000, 0xFF), 1000) << y;
    }
}

TEST_F(Control, SecondStartDoc) {
    Settings s;
    s.shoulders = 40;
    s.bits = 2;
    ASSERT_EQ(Enable(s), 1);
    ASSERT_EQ(Escape(STARTDOC), 1);
    const int16_t radius = dev()->stamp.shoulderRadius;
    const uint32_t blocks = GlobalLiveBlocks();
    // While the document is open a second one is refused and the first goes on untouched.
    EXPECT_EQ(Escape(STARTDOC), -1);
    EXPECT_EQ(spool_.jobs().size(), 1u);
    EXPECT_EQ(GlobalLiveBlocks(), blocks);
    RunPage(nullptr);
    ASSERT_EQ(Escape(ENDDOC), 1);
    EXPECT_EQ(Escape(ENDDOC), -1);  // no document is open any more
    // Aborting after ENDDOC must not delete the finished job.
    EXPECT_EQ(Escape(ABORTDOC), 0);
    EXPECT_FALSE(spool_.jobs()[0].deleted);

    // After ENDDOC another document may start: the earlier buffers are replaced, not leaked, and
    // the widening is not added twice. The page is used up, so it carries no raster row.
    ASSERT_EQ(Escape(STARTDOC), 1);
    // The radius is 6 + 2 = 8 again. Adding the widening to the previous result would give 10.
    EXPECT_EQ(dev()->stamp.shoulderRadius, radius);
    EXPECT_EQ(GlobalLiveBlocks(), blocks);
    RunPage(nullptr);
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob second = DecodeJob(LastJob().bytes);
    EXPECT_TRUE(second.ok);
    EXPECT_TRUE(second.rows.empty());
    EXPECT_EQ(spool_.strayCalls(), 0);
}

TEST_F(Control, SlantedFenceRowsKeepInside) {
    Settings s;
    s.fenced = true;
    s.compression = 2;
    ASSERT_EQ(Enable(s), 1);
    dev()->bandHeight = 16;
    ASSERT_EQ(Escape(STARTDOC), 1);
    // A triangle: every row between its top and bottom has one stretch inside.
    AddOutline(dev(), {{20, 10}, {180, 50}, {60, 95}, {20, 10}});
    PageBits page(200, 100);
    page.Scatter(3);
    RunPage(&page);
    ASSERT_EQ(Escape(ENDDOC), 1);
    DecodedJob job = DecodeJob(LastJob().bytes);
    ASSERT_TRUE(job.ok) << job.error;
    EXPECT_EQ(RowNumbers(job), Range(10, 96));
    // Gives the x at which a straight edge crosses row y. It divides by the edge's height, so it
    // must not be called for a horizontal edge.
    auto edgeX = [](double x1, double y1, double x2, double y2, double y) {
        return x1 + (x2 - x1) * (y - y1) / (y2 - y1);
    };
    for (const RasterRow& row : job.rows) {
        double y = row.y;
        double left = edgeX(20, 10, 60, 95, y);
        // The right side has a corner at (180, 50), so it follows one edge down to row 50 and the
        // other below it. The left side is a single edge from (20, 10) to (60, 95).
        double right = y <= 50 ? edgeX(20, 10, 180, 50, y) : edgeX(180, 50, 60, 95, y);
        if (row.spans.empty()) {  // a vertex row: an empty span carries no run
            EXPECT_NEAR(left, right, 1.0) << row.y;
            continue;
        }
        ASSERT_EQ(row.spans.size(), 1u) << row.y;
        const RasterSpan& span = row.spans[0];
        EXPECT_NEAR(span.x, left, 1.0) << row.y;
        EXPECT_NEAR(span.x + double(span.power.size()), right, 1.0) << row.y;
    }
}

TEST_F(Control, NewFrameAndAFailedClose) {
    ASSERT_EQ(Enable(Settings{}), 1);
    ASSERT_EQ(Escape(STARTDOC), 1);
    EXPECT_EQ(Escape(NEWFRAME), 1);
    // STARTDOC opens a spool page and writes to it. NEWFRAME ends that page and starts another.
    EXPECT_EQ(LastJob().events.substr(0, 4), "SWES");
    spool_.FailNextClose();
    EXPECT_EQ(Escape(ENDDOC), -1);  // the job never reached its destination
    // The job handle is cleared even though the close failed, so DISABLE later has no job to end a
    // second time.
    EXPECT_EQ(job(), 0);
}

TEST_F(Control, FailedOpenJobFailsStartDoc) {
    ASSERT_EQ(Enable(Settings{}), 1);
    spool_.FailNextOpen();
    EXPECT_EQ(Escape(STARTDOC), -1);
    // The page can still be run through without a job, and no spooler call may be made with the
    // missing handle.
    RunPage(nullptr);
    EXPECT_EQ(Escape(ENDDOC), -1);
    EXPECT_EQ(spool_.strayCalls(), 0);
}

TEST_F(Control, AllocationFailuresLeaveNoTrace) {
    // Fails allocation 1, 2, 3, ... of a whole job in turn.
    for (uint32_t nth = 1;; ++nth) {
        Settings s;
        s.shoulders = 20;
        s.bits = 1;
        s.fenced = true;
        bool failed;
        size_t jobsBefore = spool_.jobs().size();
        {
            AllocationFaults faults(nth, false);
            if (Enable(s) == 1) {
                dev()->bandHeight = 40;
                int16_t started = Escape(STARTDOC);
                PageBits page(200, 100);
                page.Scatter(nth);
                RunPage(&page, [&](int band, const RECT&) {
                    if (band == 0) AddOutline(dev(), Box(5, 5, 190, 95));
                    if (band == 1) AddOutline(dev(), Box(50, 50, 60, 60));
                });
                int16_t ended = Escape(ENDDOC);
                // A failure between the two calls may cost output but not the job: a document that
                // started must also end, and one that did not start must not.
                EXPECT_EQ(started == 1, ended == 1) << nth;
            }
            // The device is taken down inside the block, so the fault is still armed for whatever
            // DISABLE does, and failed() is read while the object exists.
            Disable();
            failed = faults.failed();
        }
        EXPECT_EQ(GlobalLiveBlocks(), baseline_) << "allocation " << nth;
        for (size_t k = jobsBefore; k < spool_.jobs().size(); ++k) {
            const SpoolCapture::Job& j = spool_.jobs()[k];
            // Whichever allocation failed, a job that was opened must be finished or deleted. A
            // finished one must still decode, so a failure may not leave a broken command in the
            // stream.
            EXPECT_TRUE(j.closed || j.deleted) << nth;
            if (j.closed) {
                EXPECT_TRUE(DecodeJob(j.bytes).ok) << nth;
            }
        }
        if (!failed) break;
        ASSERT_LT(nth, 500u);
    }
    EXPECT_EQ(spool_.strayCalls(), 0);
}

}  // namespace
