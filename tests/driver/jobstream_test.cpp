/*
 * Checks the exact commands that frame a print job: header, raster set-up, trailer and the
 * splitting of large writes. Each test hands a FramedDevice to the Write functions and reads back
 * from SpoolCapture what arrived, one string per write, so the grouping into writes is tested as
 * well as the bytes. The capture must be declared before the device, which keeps a reference to it
 * and opens its job on construction.
 */
#include "driver/jobstream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "driver/pdevice.h"
#include "host/memory.h"
#include "tests/support/job_decode.h"

namespace {

// A record with just what the framing reads.
struct FramedDevice {
    // The owner must be declared before dev, which is bound to the record it holds. ENABLE never
    // runs on this record, so the band starts out absent and the destructor releases it by hand if
    // the raster set-up made one.
    std::unique_ptr<PDEVICE> owner = std::make_unique<PDEVICE>();
    PDEVICE& dev = *owner;
    SpoolCapture& spool;
    explicit FramedDevice(SpoolCapture& s) : spool(s) {
        std::memset(&dev, 0, sizeof dev);
        dev.signature = kDeviceSignature;
        dev.xDpi = 597;
        dev.yDpi = 602;
        dev.pixelWidth = 14328;
        dev.pixelHeight = 9030;
        dev.rasterPower = 50;
        dev.rasterSpeed = 50;
        dev.autoFocus = 1;
        dev.stream.compression = 7;
        dev.jobType = 2;
        dev.job = OpenJob("LPT1:", "t", 0);
    }
    ~FramedDevice() {
        if (dev.bandHandle) {
            GlobalUnlock(dev.bandHandle);
            GlobalFree(dev.bandHandle);
        }
    }
    std::vector<std::string>& writes() { return spool.job(dev.job).writes; }
};

TEST(JobStream, WorkedExampleHeaderAndSetup) {
    SpoolCapture spool;
    FramedDevice d(spool);
    WriteJobHeader(&d.dev, "Label");
    WriteRasterSetup(&d.dev);
    // Resolution commands carry the nominal figure, 600 for 597 dpi, whereas the raster size is in
    // true pixels. Power and speed are padded to three digits, so 50 is sent as 050.
    const std::vector<std::string> want{
        Esc("%-12345X"),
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
        Esc("*b7M"),
    };
    EXPECT_EQ(d.writes(), want);
    EXPECT_EQ(d.writes()[1].size(), 22u);
    EXPECT_NE(d.dev.bandHandle, 0);  // the raster set-up makes sure the band exists
}

TEST(JobStream, SettingsAsWritten) {
    // A speed of 0 is sent as 025, yet 7 stays 007, so 25 replaces zero and is no lower limit.
    // Power 0 is sent as it is, and a focus of 5 counts as on, just like 1.
    struct Case {
        int16_t power, speed, focus, xDpi, jobType;
        std::vector<std::string> tail;  // writes 4 and 7 onwards
    } cases[] = {
        {0,
         0,
         5,
         1194,
         2,
         {Esc("&y1A"), Esc("&u1200D"), Esc("*p0X") + Esc("*p0Y"), Esc("*t1200R") + Esc("*r0F"),
          Esc("&y000P") + Esc("&z025S")}},
        {100,
         7,
         0,
         149,
         0,
         {Esc("&y0A"), Esc("&u150D"), Esc("*p0X") + Esc("*p0Y"), Esc("*t150R") + Esc("*r0F"),
          Esc("&y100P") + Esc("&z007S")}},
        // Vector only: the set-up ends after the raster resolution and allocates no band.
        {50,
         50,
         1,
         298,
         1,
         {Esc("&y1A"), Esc("&u300D"), Esc("*p0X") + Esc("*p0Y"), Esc("*t300R") + Esc("*r0F")}},
    };
    for (const Case& c : cases) {
        SpoolCapture spool;
        FramedDevice d(spool);
        d.dev.rasterPower = c.power;
        d.dev.rasterSpeed = c.speed;
        d.dev.autoFocus = c.focus;
        d.dev.xDpi = c.xDpi;
        d.dev.jobType = c.jobType;
        WriteJobHeader(&d.dev, nullptr);
        WriteRasterSetup(&d.dev);
        auto& w = d.writes();
        // The slice below takes tail.size() - 1 writes from index 7, so at least tail.size() + 6
        // must exist.
        ASSERT_GE(w.size(), 8u + c.tail.size() - 2);
        EXPECT_EQ(w[1], "@PJL JOB NAME=Lumivane \r\n");
        std::vector<std::string> tail{w[4]};
        tail.insert(tail.end(), w.begin() + 7, w.begin() + 7 + long(c.tail.size() - 1));
        EXPECT_EQ(tail, c.tail) << c.xDpi;
        EXPECT_EQ(w.size(), c.jobType == 1 ? 10u : 14u);
        EXPECT_EQ(d.dev.bandHandle != 0, c.jobType != 1);
    }
}

TEST(JobStream, JobNameKeepsToItsLine) {
    SpoolCapture spool;
    {
        FramedDevice d(spool);
        // A CR or LF inside the name would end the PJL line early, and an escape would start a
        // printer command, so control characters are dropped.
        WriteJobHeader(&d.dev, "Fir\r\nst\tStamp\x1b");
        EXPECT_EQ(d.writes()[1], "@PJL JOB NAME=FirstStamp \r\n");
    }
    {
        // A name longer than the formatter's buffer is cut so the line still ends.
        FramedDevice d(spool);
        std::string name(3000, 'n');
        WriteJobHeader(&d.dev, name.c_str());
        const std::string& line = d.writes()[1];
        // The prefix takes 14 characters and the ending 3, which leaves 1006 of the 3000.
        EXPECT_EQ(line.size(), 1023u);
        EXPECT_EQ(line.substr(line.size() - 3), " \r\n");
        EXPECT_EQ(line.substr(0, 14), "@PJL JOB NAME=");
    }
    {
        // Bytes from 0x80 up are text, not control.
        FramedDevice d(spool);
        WriteJobHeader(&d.dev, "Stempel \xc3\xa4");
        EXPECT_EQ(d.writes()[1], "@PJL JOB NAME=Stempel \xc3\xa4 \r\n");
    }
}

TEST(JobStream, Trailer) {
    SpoolCapture spool;
    FramedDevice d(spool);
    WriteJobTrailer(&d.dev);
    EXPECT_EQ(d.writes(), (std::vector<std::string>{Esc("E"), Esc("%-12345X"), "@PJL EOJ \r\n "}));
    // The space after the line end is counted: 9 + 2 + 1.
    EXPECT_EQ(d.writes()[2].size(), 12u);
}

TEST(JobStream, LargeWritesAreSplitForTheSpooler) {
    SpoolCapture spool;
    FramedDevice d(spool);
    std::string big(150000, 'x');
    JobWrite(&d.dev, big.data(), uint32_t(big.size()));
    auto& w = d.writes();
    ASSERT_EQ(w.size(), 3u);
    // One write carries at most 65535 bytes, the largest 16-bit count, so 150000 splits into
    // 65535, 65535 and 18930.
    EXPECT_EQ(w[0].size(), 65535u);
    EXPECT_EQ(spool.job(d.dev.job).bytes, big);
    JobPrintf(&d.dev, "%s", "");  // an empty piece is no write at all
    EXPECT_EQ(w.size(), 3u);
}

}  // namespace
