// The preview: area-averaged power map, cuts drawn over it, the PNG and SVG files and the command.
#include "app/preview.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// Runs the command; answers its status with what it printed.
int RunPreviewCommand(std::vector<std::string> args, std::string* out = nullptr,
                      std::string* err = nullptr) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int status = RunPreview(static_cast<int>(argv.size()), argv.data());
    std::string o = testing::internal::GetCapturedStdout();
    std::string e = testing::internal::GetCapturedStderr();
    if (out) *out = o;
    if (err) *err = e;
    return status;
}

// A vector-only job with the given HP-GL/2 and nothing else.
std::string CutJob(const std::string& hpgl) {
    return E + "%-12345X@PJL ENTER LANGUAGE=PCL\n" + E + "%0BIN" + hpgl + E + "%0A" + E +
           "%-12345X@PJL EOJ\n";
}

// A run-encoded job at the decoder's largest raster size whose rows are single runs of the whole
// width.
std::string WideRunsJob(int rows, bool sloped) {
    std::string job = E + "%-12345X@PJL ENTER LANGUAGE=PCL\n" + E + "*r16777216S" + E +
                      "*r16777216T" + E + "*b2M" + E + "*r1A";
    for (int y = 0; y < rows; ++y)
        job += E + "*p" + std::to_string(y) + "Y" + E + "*p0X" + E + "*b16777215W" +
               (sloped ? std::string("\x81\x05") : std::string("\x05"));
    return job + E + "*rC" + E + "%-12345X@PJL EOJ\n";
}

// Small jobs that declare huge pieces or huge amounts of raster data get a clear error at once
// (once: a length error from a frame wrapping past 32 bits, or a minute of run expansion).
TEST(Preview, HugeDeclaredSizesAreRefusedQuickly) {
    const struct {
        const char* what;
        std::string job;
        const char* message;
    } cases[] = {
        {"frame past 32 bits", CutJob("IP-1073741823,0,1073741824,1073741824;"),
         "a preview draws at most 16777216 pixels a side"},
        {"frame inverted past 32 bits", CutJob("IP1073741824,1073741824,-1073741824,0;"), nullptr},
        {"cut far out", CutJob("PU1073741824,1073741824;PD-1073741824,-1073741824;"),
         "a preview draws at most"},
        {"sloped runs past the budget", WideRunsJob(150, true),
         "the raster data passes 1073741824 pixels"},
        {"constant runs past the budget", WideRunsJob(150, false),
         "the raster data passes 1073741824 pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_LT(c.job.size(), 5000u);
        DecodedJob job;
        Preview preview;
        JobDecodeError error;
        bool ok = BuildPreview(c.job, job, preview, error);
        if (c.message) {
            ASSERT_FALSE(ok);
            EXPECT_TRUE(error.over_limit);
            EXPECT_NE(FormatDecodeError(error).find(c.message), std::string::npos)
                << FormatDecodeError(error);
            EXPECT_EQ(FormatDecodeError(error).find("malformed"), std::string::npos);
        } else {
            // An inverted frame gives no size: the picture covers what the job draws.
            ASSERT_TRUE(ok) << FormatDecodeError(error);
            EXPECT_GE(preview.width, 1);
            EXPECT_LE(preview.width, 2000);
        }
    }
    // Just under the budget the same rows still decode (the sizing pass makes no pixels).
    DecodedJob job;
    JobDecodeError error;
    DecodeOptions sizing;
    sizing.keep_powers = false;
    sizing.max_pixels = kPreviewPixelBudget;
    ASSERT_TRUE(DecodeJob(WideRunsJob(64, true), job, error, sizing)) << FormatDecodeError(error);
    EXPECT_EQ(job.span_pixels, 64u << 24);
    EXPECT_EQ(job.min_power, 1);
    EXPECT_EQ(job.max_power, 5);
}

// The preview never writes over the job it reads, and a picture that cannot be written is an
// error that leaves nothing behind.
TEST(Preview, CommandProtectsItsInputAndReportsWriteFailures) {
    TempDir dir;
    const std::string bytes = MakeJob(SampleRows(), kCut);
    const std::string job = dir.file("job.png");  // the default picture name is the job's own
    WriteFileBytes(job, bytes);
    symlink(job.c_str(), dir.file("link.png").c_str());
    std::string err;
    const std::vector<std::vector<std::string>> refused = {{job},
                                                           {job, "-o", job},
                                                           {job, "--svg", job},
                                                           {job, "-o", dir.file("link.png")},
                                                           {dir.file("link.png"), "-o", job}};
    for (const auto& args : refused) {
        EXPECT_EQ(RunPreviewCommand(args, nullptr, &err), 2) << args.back();
        EXPECT_NE(err.find("is the job itself"), std::string::npos) << err;
        EXPECT_EQ(ReadFileBytes(job), bytes);
    }
    const std::string same = dir.file("same.png");
    EXPECT_EQ(RunPreviewCommand({job, "-o", same, "--svg", same}, nullptr, &err), 2);

    if (FileExists("/dev/full")) {
        EXPECT_EQ(RunPreviewCommand({job, "-o", "/dev/full"}, nullptr, &err), 1);
        EXPECT_NE(err.find("cannot write /dev/full"), std::string::npos) << err;
    }
    EXPECT_EQ(RunPreviewCommand({job, "-o", dir.file("missing/out.png")}, nullptr, &err), 1);
    EXPECT_NE(err.find("cannot write"), std::string::npos) << err;

    // The real faults of the input, named.
    WriteFileBytes(dir.file("empty.prn"), "");
    EXPECT_EQ(RunPreviewCommand({dir.file("empty.prn"), "-o", dir.file("x.png")}, nullptr, &err),
              1);
    EXPECT_NE(err.find("empty.prn: empty file"), std::string::npos) << err;
    EXPECT_EQ(RunPreviewCommand({dir.path(), "-o", dir.file("x.png")}, nullptr, &err), 1);
    EXPECT_NE(err.find("Is a directory"), std::string::npos) << err;

    // Nothing but the job, its link and no temporary file.
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"empty.prn", "job.png", "link.png"}));
}

}  // namespace
