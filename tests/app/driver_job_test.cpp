// The job decoder reads what the driver itself writes: a whole document through the entry points.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/job_decoder.h"
#include "driver/control.h"
#include "driver/entry_points.h"
#include "driver/pdevice.h"
#include "host/bitmap.h"
#include "host/environment.h"
#include "settings/devmode.h"
#include "settings/settings_record.h"
#include "tests/support/job_decode.h"
#include "tests/support/test_env.h"

namespace {

constexpr int16_t kPolyline = 18;

// The bytes stay empty when the driver could not be enabled or no job arrived. Width and height
// are taken from the last band that was not empty.
struct Printed {
    std::string bytes;
    int32_t width = 0, height = 0;
};

// A 200 x 100 pixel page (code 149) with a black block at columns 50 to 149 of rows 40 to 59, a
// fence around (10, 20)-(190, 80), and inside it two nested outlines drawn outer first.
Printed PrintPage(int16_t compression, bool fenced) {
    TempDir dir;
    std::string ini = dir.file("win.ini");
    // This line is the only difference between a fenced and an unfenced page; the record filled in
    // below is the same for both.
    WriteFileBytes(ini, fenced ? "[Rubber]\nFenced=1\n" : "[Rubber]\nFenced=0\n");
    ScopedEnv winini("STAMPQRX_WININI", ini.c_str());
    ScopedEnv version("STAMPQRX_WINVER", nullptr);
    ClearEnvironmentStore();
    SpoolCapture spool;

    DEVMODE dm;
    InitSettings(&dm, "Quarrix Stamp");
    // Assigned and not or-ed in, so the default field bits set by InitSettings are dropped and
    // only paper size and print quality remain marked.
    dm.dmFields = DM_PAPERSIZE | DM_PRINTQUALITY;
    dm.dmPaperSize = 0;
    // In tenths of a millimetre: 34.1 / 25.4 * 149 is 200.03, which gives the 200 columns.
    dm.dmPaperWidth = 341;
    dm.dmPaperLength = 170;
    dm.dmPrintQuality = 149;
    // Power and speed differ on purpose in value, so a job that swapped them would fail the checks
    // on the decoded settings.
    dm.RasterPower = 60;
    dm.RasterSpeed = 40;
    dm.StampShoulders = 40;
    dm.JobType = 2;
    dm.Compression = compression;
    dm.AutoFocus = 1;
    auto pdev = std::make_unique<PDEVICE>();
    std::memset(pdev.get(), 0, sizeof(PDEVICE));
    Printed out;
    // ASSERT macros need a function that returns void, so a failure is recorded by hand and an
    // empty result goes back; decoding it then fails in the caller.
    if (ENABLE(pdev.get(), 0, "Quarrix Stamp", "LPT1:", &dm) != 1) {
        ADD_FAILURE() << "ENABLE";
        return out;
    }
    EXPECT_EQ(CONTROL(pdev.get(), STARTDOC, nullptr, nullptr), 1);
    // Each outline repeats its first point at the end, which closes it. The second measures 120 by
    // 40 and the third, inside it, 30 by 30.
    std::vector<std::vector<POINT>> outlines = {
        {{10, 20}, {190, 20}, {190, 80}, {10, 80}, {10, 20}},
        {{40, 30}, {160, 30}, {160, 70}, {40, 70}, {40, 30}},
        {{60, 35}, {90, 35}, {90, 65}, {60, 65}, {60, 35}},
    };
    for (;;) {
        // Emptied on each turn, so a NEXTBAND that leaves the rectangle untouched ends the loop
        // instead of repeating the last band.
        RECT band{0, 0, 0, 0};
        POINT scale{0, 0};
        EXPECT_EQ(CONTROL(pdev.get(), NEXTBAND, &scale, &band), 1);
        if (band.bottom <= band.top) break;
        out.width = band.right;
        out.height = band.bottom;
        // The whole set is sent again for each band, while the test expects just two cuts in the
        // job. With several bands, repeats must therefore not add up.
        for (const auto& line : outlines)
            OUTPUT(pdev.get(), kPolyline, int16_t(line.size()), line.data(), nullptr, nullptr,
                   nullptr, nullptr);
        // Draws only the part of rows 40 to 59 that lies in this band. Rows in the bitmap count
        // from the band's top: with a band starting at 50, page row 50 would be bitmap row 0.
        for (int y = std::max<int>(band.top, 40); y < std::min<int>(band.bottom, 60); ++y) {
            uint8_t* row = BitmapRow(&pdev->band, y - band.top);
            // Black is a cleared bit and the leftmost pixel is the highest bit. Column 50 lies in
            // byte 6, bit mask 0x20, so that byte is ANDed with 0xDF.
            for (int x = 50; x < 150; ++x) row[x / 8] &= uint8_t(~(0x80 >> (x % 8)));
        }
    }
    EXPECT_EQ(CONTROL(pdev.get(), ENDDOC, nullptr, nullptr), 1);
    DISABLE(pdev.get());
    if (spool.jobs().empty()) {
        ADD_FAILURE() << "no job";
        return out;
    }
    // Copied out here because the capture ends with this function.
    out.bytes = spool.jobs().back().bytes;
    return out;
}

TEST(DriverJob, DecoderReadsTheDriversOwnJobs) {
    for (int16_t compression : {int16_t(7), int16_t(2)}) {
        for (bool fenced : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "compression " << compression << (fenced ? " fenced" : ""));
            Printed printed = PrintPage(compression, fenced);
            jobfile::DecodedJob job;
            jobfile::JobDecodeError error;
            ASSERT_TRUE(jobfile::DecodeJob(printed.bytes, job, error))
                << jobfile::FormatDecodeError(error);
            EXPECT_EQ(job.settings.raster_power, 60);
            EXPECT_EQ(job.settings.raster_speed, 40);
            EXPECT_EQ(job.settings.compression, compression);
            EXPECT_EQ(job.settings.raster_width, printed.width);
            EXPECT_TRUE(job.end_of_job);

            // Every row once and in order: all of them, or those of the fence's height only,
            // limited to its inside.
            int32_t first = fenced ? 20 : 0, last = fenced ? 80 : printed.height - 1;
            // With a fence the rows 20 to 80 count at both ends, which makes 61.
            ASSERT_EQ(job.rows.size(), size_t(last - first + 1));
            for (size_t i = 0; i < job.rows.size(); ++i) {
                const jobfile::DecodedRow& row = job.rows[i];
                EXPECT_EQ(row.y, first + int32_t(i));
                ASSERT_EQ(row.spans.size(), 1u) << row.y;
                EXPECT_EQ(row.spans[0].x, fenced ? 10 : 0);
                // Columns 10 to 189: the fence's right edge at 190 is left out, although its
                // bottom row 80 is included above.
                EXPECT_EQ(row.spans[0].length, fenced ? 180 : printed.width);
            }
            // The drawn block stays raised (power 0); the background far from it burns at full
            // power.
            const jobfile::DecodedSpan& block = job.rows[size_t(50 - first)].spans[0];
            // Row 50, column 100 is inside the block. Powers are indexed from the span's start, so
            // with a fence this is row index 30 and power index 90.
            EXPECT_EQ(block.powers[size_t(100 - block.x)], 0);
            // Row 20, column 170 lies 20 rows above the block and 21 columns to its right.
            EXPECT_EQ(job.rows[size_t(20 - first)]
                          .spans[0]
                          .powers[size_t(170 - job.rows[size_t(20 - first)].spans[0].x)],
                      60);

            // Cuts: the inner outline before the one around it; the fence is never cut.
            ASSERT_EQ(job.cuts.size(), 2u);
            // The first point is still the one drawn first: sorting the cuts must not move where
            // an outline starts.
            EXPECT_EQ(job.cuts[0].points.front(), (jobfile::JobPoint{60, 35}));
            EXPECT_EQ(job.cuts[1].points.front(), (jobfile::JobPoint{40, 30}));
            // 120 + 320 = 440. A fence cut by mistake would add 2 * (180 + 60) = 480.
            EXPECT_DOUBLE_EQ(job.cut_length, 2 * (30 + 30) + 2 * (120 + 40));
        }
    }
}

}  // namespace
