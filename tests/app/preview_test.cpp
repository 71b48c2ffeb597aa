// The preview: area-averaged power map, cuts drawn over it, the PNG and SVG files and the command.
#include "app/preview.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "document/document.h"
#include "tests/support/test_env.h"

using namespace jobfile;

namespace {

const std::string E = "\x1b";

// A 400 x 300 raw-mode job at 600 dpi with raster power 50 and the given rows and cuts.
std::string MakeJob(const std::string& rows, const std::string& cuts) {
    return E + "%-12345X@PJL JOB NAME=Preview \r\n" + E + "E@PJL ENTER LANGUAGE=PCL \r\n" + E +
           "&y1A" + E + "&l0U" + E + "&l0Z" + E + "&u600D" + E + "*p0X" + E + "*p0Y" + E +
           "*t600R" + E + "*r0F" + E + "&y050P" + E + "&z050S" + E + "*r300T" + E + "*r400S" + E +
           "*r1A" + E + "*b7M" + rows + E + "*rC" + E + "&y999R" + E +
           "%1BIN;YP050;ZS050;IP0,0,400,300;SC;SP1;PA;" + cuts + E + "E" + E +
           "%-12345X@PJL EOJ \r\n ";
}

std::string Row(int y, int x, const std::string& powers) {
    return E + "*p" + std::to_string(y) + "Y" + E + "*p" + std::to_string(x) + "X" + E + "*b" +
           std::to_string(powers.size()) + "W" + powers;
}

// Rows 20 to 23 at full power over the whole width, rows 40 to 43 at half power, and on row 60 two
// pixels of full power at columns 8 and 9.
std::string SampleRows() {
    std::string rows;
    for (int y = 20; y < 24; ++y) rows += Row(y, 0, std::string(400, '\x32'));
    for (int y = 40; y < 44; ++y) rows += Row(y, 0, std::string(400, '\x19'));
    rows += Row(60, 8, "\x32\x32");
    return rows;
}

const std::string kCut = "YP050;ZS050;PU10,100;PD110,100,110,200,10,200,10,100";

uint8_t GreyAt(const Preview& p, int x, int y) {
    return p.grey[static_cast<size_t>(y) * p.width + x];
}

TEST(Preview, AveragesThePowerMapOverItsArea) {
    DecodedJob job;
    Preview preview;
    JobDecodeError error;
    ASSERT_TRUE(BuildPreview(MakeJob(SampleRows(), kCut), job, preview, error, 100))
        << FormatDecodeError(error);
    EXPECT_EQ(preview.step, 4);
    EXPECT_EQ(preview.width, 100);
    EXPECT_EQ(preview.height, 75);
    // Black is power 0, white the job's full raster power.
    EXPECT_EQ(GreyAt(preview, 0, 0), 0);
    EXPECT_EQ(GreyAt(preview, 50, 5), 255);
    EXPECT_EQ(GreyAt(preview, 50, 10), 128);
    // Two full-power pixels in a 4 x 4 cell: an eighth of full.
    EXPECT_EQ(GreyAt(preview, 2, 15), 32);
    EXPECT_EQ(GreyAt(preview, 3, 15), 0);

    // The cut goes over the map in red; its inside keeps the map's grey.
    std::vector<uint8_t> rgb = PreviewRgb(preview, job);
    auto pixel = [&](int x, int y) {
        const uint8_t* p = &rgb[(static_cast<size_t>(y) * preview.width + x) * 3];
        return std::vector<uint8_t>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(pixel(2, 30), (std::vector<uint8_t>{230, 0, 0}));  // the left edge, x 10 of the job
    EXPECT_EQ(pixel(15, 30), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Preview, WritesPngAndSvg) {
    TempDir dir;
    DecodedJob job;
    Preview preview;
    JobDecodeError error;
    ASSERT_TRUE(BuildPreview(MakeJob(SampleRows(), kCut), job, preview, error))
        << FormatDecodeError(error);
    EXPECT_EQ(preview.step, 1);
    std::string write_error;
    ASSERT_TRUE(WritePreviewPng(preview, job, dir.file("p.png"), write_error)) << write_error;
    ASSERT_TRUE(WritePreviewSvg(preview, job, dir.file("p.svg"), write_error)) << write_error;

    // Read the PNG back through the document input at its own 96 dpi (enlarged pictures would be
    // redrawn at the page's resolution): the same pixels at 400 x 300.
    std::vector<DesignPage> pages;
    DocumentOptions options;
    options.dpi_x = options.dpi_y = 96;
    ASSERT_TRUE(LoadDesign(dir.file("p.png"), options, pages, write_error)) << write_error;
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].primitives.size(), 1u);
    const auto& image = std::get<DesignImage>(pages[0].primitives[0].shape);
    ASSERT_EQ(image.width, 400);
    ASSERT_EQ(image.height, 300);
    ASSERT_EQ(image.channels, 3);
    EXPECT_EQ(image.pixels[(20 * 400 + 200) * 3], 255);
    EXPECT_EQ(image.pixels[(150 * 400 + 10) * 3 + 1], 0);  // red cut: no green
    EXPECT_EQ(image.pixels[(150 * 400 + 10) * 3], 230);

    std::string svg = ReadFileBytes(dir.file("p.svg"));
    EXPECT_NE(svg.find("viewBox=\"0 0 400 300\""), std::string::npos);
    // 400 pixels at 600 dpi nominal are 400 of the device's true 597 per inch.
    EXPECT_NE(svg.find("width=\"17.018mm\""), std::string::npos);
    EXPECT_NE(svg.find("<polyline points=\"10,100 110,100 110,200 10,200 10,100\"/>"),
              std::string::npos);
    EXPECT_NE(svg.find("data:image/png;base64,iVBORw0KGgo"), std::string::npos);
}

TEST(Preview, CommandPrintsTheSummaryOrTheFault) {
    TempDir dir;
    WriteFileBytes(dir.file("job.prn"), MakeJob(SampleRows(), kCut));
    std::string job = dir.file("job.prn"), png = dir.file("out.png");
    std::vector<std::string> args = {job, "-o", png};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    int status = RunPreview(static_cast<int>(argv.size()), argv.data());
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(FileExists(png));
    for (const char* expected :
         {"job name     Preview", "resolution   600 dpi", "piece        400 x 300 pixels",
          "auto-focus   on", "power 50%, speed 50%", "rate automatic", "rows         9",
          "spans        9, 3202 pixels, powers 25 to 50", "cut paths    1, total length 400 pixels",
          "job size"})
        EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;

    std::string bytes = MakeJob(SampleRows(), kCut);
    bytes[bytes.size() - 6] =
        'X';  // EOJ becomes EXJ, a PJL command of no meaning: the job never ends
    WriteFileBytes(dir.file("bad.prn"), bytes);
    std::string bad = dir.file("bad.prn");
    std::vector<char*> bad_argv = {bad.data()};
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    status = RunPreview(1, bad_argv.data());
    std::string said = testing::internal::GetCapturedStderr();
    out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("malformed job at byte " + std::to_string(bytes.size()) +
                        ": the job ends without @PJL EOJ"),
              std::string::npos)
        << said;
    EXPECT_EQ(out, "");
    EXPECT_FALSE(FileExists(dir.file("bad.png")));
}

}  // namespace
