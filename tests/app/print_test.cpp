// Printing designs end to end: document input, the graphics layer's banding, the driver, the job
// file, and the command's errors and cancellation.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "document/document.h"
#include "app/job_decoder.h"
#include "app/print_cmd.h"
#include "gdi/gdi.h"
#include "host/spool.h"
#include "tests/support/test_env.h"

namespace {

const std::string kExample = STAMPQRX_SOURCE_DIR "/examples/stamp_sheet.svg";
const std::string kBinary = STAMPQRX_BINARY_DIR "/stampqrx";

int Print(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return RunPrint(int(args.size()), argv.data());
}

jobfile::DecodedJob Decode(const std::string& path) {
    jobfile::DecodedJob job;
    jobfile::JobDecodeError error;
    jobfile::DecodeOptions options;
    options.keep_powers = false;
    EXPECT_TRUE(jobfile::DecodeJob(ReadFileBytes(path), job, error, options))
        << jobfile::FormatDecodeError(error);
    return job;
}

struct Box {
    int32_t left, top, right, bottom;
    bool Inside(const Box& o) const {
        return left > o.left && top > o.top && right < o.right && bottom < o.bottom;
    }
};

template <typename Points>
Box BoxOf(const Points& points) {
    Box b{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
    for (const auto& p : points) {
        b.left = std::min(b.left, p.x);
        b.top = std::min(b.top, p.y);
        b.right = std::max(b.right, p.x);
        b.bottom = std::max(b.bottom, p.y);
    }
    return b;
}

class PrintTest : public ::testing::Test {
  protected:
    TempDir dir;
    ScopedEnv wininiEnv{"STAMPQRX_WININI", dir.file("win.ini").c_str()};
    ScopedEnv spoolEnv{"STAMPQRX_SPOOL", dir.path().c_str()};
};

// The example at each resolution: the raster lies inside the fence, and the cut section holds the
// design's outlines but the fence, point for point within a pixel, inner outlines first.
TEST_F(PrintTest, ExamplePrintsWithItsOutlinesCutInnerFirst) {
    struct Case {
        int dpi;
        double dpi_x, dpi_y;
        bool mirror;
    } cases[] = {{150, 149, 150, false}, {600, 597, 602, true}, {1200, 1194, 1203, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dpi);
        std::string job = dir.file("sheet-" + std::to_string(c.dpi) + ".prn");
        std::vector<std::string> args = {kExample,
                                         "-o",
                                         job,
                                         "--set",
                                         "PrintQuality=" + std::to_string(c.dpi),
                                         "--set",
                                         "PieceWidth=1016",
                                         "--set",
                                         "PieceLength=762"};
        if (c.mirror) args.push_back("--mirror");
        ASSERT_EQ(Print(args), 0);
        jobfile::DecodedJob decoded = Decode(job);

        DocumentOptions options;
        options.dpi_x = c.dpi_x;
        options.dpi_y = c.dpi_y;
        options.mirror = c.mirror;
        std::vector<DesignPolyline> outlines;
        std::string error;
        ASSERT_TRUE(ListStrokedOutlines(kExample, options, outlines, error)) << error;
        ASSERT_GE(outlines.size(), 2u);
        Box fence = BoxOf(outlines[0].points);

        // Raster: rows in order, every span inside the fence's box, and something engraved.
        ASSERT_FALSE(decoded.rows.empty());
        for (size_t i = 1; i < decoded.rows.size(); ++i)
            ASSERT_LT(decoded.rows[i - 1].y, decoded.rows[i].y);
        for (const auto& row : decoded.rows) {
            ASSERT_GE(row.y, fence.top);
            ASSERT_LE(row.y, fence.bottom);
            for (const auto& span : row.spans) {
                ASSERT_GE(span.x, fence.left - 1);
                ASSERT_LE(span.x + span.length, fence.right + 2);
            }
        }
        EXPECT_EQ(decoded.min_power, 0);
        EXPECT_EQ(decoded.max_power, 50);

        // Cuts: every outline but the fence, once.
        ASSERT_EQ(decoded.cuts.size(), outlines.size() - 1);
        std::vector<bool> matched(outlines.size(), false);
        for (const auto& cut : decoded.cuts) {
            Box cb = BoxOf(cut.points);
            size_t found = 0;
            for (size_t i = 1; i < outlines.size(); ++i) {
                Box ob = BoxOf(outlines[i].points);
                if (!matched[i] && std::abs(cb.left - ob.left) <= 1 &&
                    std::abs(cb.top - ob.top) <= 1 && std::abs(cb.right - ob.right) <= 1 &&
                    std::abs(cb.bottom - ob.bottom) <= 1)
                    found = i;
            }
            ASSERT_NE(found, 0u) << "a cut matches no outline of the design";
            matched[found] = true;
            // Every point of the cut lies within a pixel of a point of the outline, in order.
            const auto& want = outlines[found].points;
            size_t k = 0;
            for (const auto& p : cut.points) {
                while (k < want.size() &&
                       (std::abs(want[k].x - p.x) > 1 || std::abs(want[k].y - p.y) > 1))
                    ++k;
                ASSERT_LT(k, want.size()) << "cut point " << p.x << "," << p.y;
            }
        }
        // Inner first: no cut comes after one that it contains.
        for (size_t i = 0; i < decoded.cuts.size(); ++i)
            for (size_t j = i + 1; j < decoded.cuts.size(); ++j)
                EXPECT_FALSE(BoxOf(decoded.cuts[j].points).Inside(BoxOf(decoded.cuts[i].points)))
                    << "cut " << j << " lies inside cut " << i << " but comes after it";
    }
}

TEST_F(PrintTest, BadInputOrSettingsWriteNoJob) {
    WriteFileBytes(dir.file("broken.pdf"), "%PDF-1.4\n1 0 obj << /Type /Catalog >>\ngarbage\n");
    struct Case {
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {{dir.file("broken.pdf")}, 1},
        {{dir.file("missing.svg")}, 1},
        {{kExample, "--set", "Colour=3"}, 2},
        {{kExample, "--set", "RasterPower=101"}, 2},
        {{kExample, "--set", "PrintQuality=250"}, 2},
        {{kExample, "--set", "RasterSpeed"}, 2},
        {{kExample, "--preset", "Nonesuch"}, 1},
    };
    // Bad settings are refused before the profile is even read.
    for (size_t i = 2; i < 6; ++i) {
        std::vector<std::string> args = cases[i].args;
        EXPECT_EQ(Print(args), 2);
        EXPECT_FALSE(FileExists(dir.file("win.ini")));
    }
    for (Case& c : cases) {
        SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[2] : ""));
        std::string job = dir.file("out.prn");
        c.args.push_back("-o");
        c.args.push_back(job);
        EXPECT_EQ(Print(c.args), c.status);
        EXPECT_FALSE(FileExists(job));
    }
    // Nothing half-written is left in the folder either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".stampqrx-"), std::string::npos)
            << entry.path();
}

TEST_F(PrintTest, CorruptPdfGivesOneLineAndStatusOne) {
    WriteFileBytes(dir.file("broken.pdf"), "%PDF-1.7\nthis is not a PDF body\n");
    std::string out = dir.file("stderr.txt");
    std::string command = "'" + kBinary + "' print '" + dir.file("broken.pdf") + "' -o '" +
                          dir.file("job.prn") + "' 2>'" + out + "' </dev/null";
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::string text = ReadFileBytes(out);
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
    EXPECT_FALSE(FileExists(dir.file("job.prn")));
}

// Ctrl-C while a large 1200 dpi page prints: the job is deleted and no file is left.
TEST_F(PrintTest, InterruptLeavesNoFile) {
    // A fence round the whole 24 x 15 inch piece with shapes all over it: every row is engraved,
    // so the job takes long enough to be interrupted in the middle.
    std::string svg =
        "<svg xmlns='http://www.w3.org/2000/svg' width='24in' height='15in' viewBox='0 0 1728 "
        "1080'><rect x='4' y='4' width='1720' height='1072' fill='none' stroke='#00f'/>";
    for (int y = 20; y < 1060; y += 40)
        for (int x = 20; x < 1700; x += 40)
            svg += "<rect x='" + std::to_string(x) + "' y='" + std::to_string(y) +
                   "' width='20' height='20' fill='#000'/>";
    svg += "</svg>";
    std::string design = dir.file("big.svg");
    WriteFileBytes(design, svg);
    std::string job = dir.file("big.prn");
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(kBinary.c_str(), "stampqrx", "print", design.c_str(), "-o", job.c_str(), "--set",
              "PrintQuality=1200", nullptr);
        _exit(127);
    }
    // Wait until the job is being written: its temporary file exists beside the destination.
    bool started = false;
    for (int i = 0; i < 2000 && !started; ++i) {
        for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
            if (entry.path().filename().string().starts_with(".big.prn.stampqrx-")) started = true;
        if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(started);
    kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "win.ini" || name == "big.svg") << name;
    }
}

// The graphics layer presents a primitive only to the bands it meets, so an outline crossing
// several bands is captured once, and a cancel from inside the band loop deletes the job.
TEST_F(PrintTest, BandingCapturesEachOutlineOnceAndCancelDeletesTheJob) {
    std::string error;
    // 24 x 2 inches at 600 dpi: rows of 1792 bytes, bands of 585 rows, three bands.
    auto make = [&](const std::string& port) {
        ConnectPort(port.c_str(), dir.file(port + ".prn").c_str());
        auto dc = PrinterDC::Create("Quarrix Stamp", port.c_str(), nullptr, error);
        return dc;
    };
    {
        // Settings for this port: 600 dpi, a piece 24 x 2 inches.
        std::string ini =
            "[Quarrix Stamp,BAND]\nPrintQuality=597\nPieceLength=508\n"
            "PieceWidth=6096\n";
        WriteFileBytes(dir.file("win.ini"), ini);
    }
    auto dc = make("BAND");
    ASSERT_TRUE(dc) << error;
    ASSERT_EQ(dc->Caps().dpVertRes, 1204);
    GdiPen pen{3, 0};
    // The fence, then a tall outline through every band and a small one inside the second band.
    dc->Rectangle(RECT{10, 10, 14000, 1190}, pen);
    dc->Polyline({{100, 100}, {900, 100}, {900, 1100}, {100, 1100}, {100, 100}}, pen);
    dc->Polyline({{2000, 600}, {2100, 600}, {2100, 700}, {2000, 600}}, pen);
    dc->Polygon({{{3000, 500}, {3400, 500}, {3400, 700}, {3000, 700}}}, false, GdiBrush{0});
    ASSERT_EQ(dc->Print("bands"), PrintResult::kDone);
    dc.reset();
    jobfile::DecodedJob decoded = Decode(dir.file("BAND.prn"));
    ASSERT_EQ(decoded.cuts.size(), 2u);
    std::vector<size_t> sizes = {decoded.cuts[0].points.size(), decoded.cuts[1].points.size()};
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<size_t>{4, 5}));  // the triangle and the square, once each
    // The outlines are cut, not drawn: the only raised surface is the filled block.
    EXPECT_EQ(decoded.min_power, 0);
    EXPECT_EQ(decoded.rows.front().y, 10);
    EXPECT_EQ(decoded.rows.back().y, 1190);  // the fence's bottom edge is inside it

    // A line longer than OUTPUT takes is cut whole, in pieces that meet.
    auto longLine = make("BAND");
    ASSERT_TRUE(longLine) << error;
    longLine->Rectangle(RECT{10, 10, 14000, 1190}, pen);
    std::vector<POINT> zigzag;
    for (int i = 0; i < 20000; ++i)
        zigzag.push_back(POINT{int16_t(20 + i / 2), int16_t(i % 2 ? 30 : 40)});
    longLine->Polyline(zigzag, pen);
    ASSERT_EQ(longLine->Print("long"), PrintResult::kDone);
    longLine.reset();
    decoded = Decode(dir.file("BAND.prn"));
    size_t total = 0;
    for (const auto& cut : decoded.cuts) total += cut.points.size();
    // The second piece starts where the first ends, so the cutter goes on without lifting the pen.
    ASSERT_EQ(decoded.cuts.size(), 1u);
    EXPECT_EQ(total, 20000u);

    auto again = make("BAND");
    ASSERT_TRUE(again) << error;
    again->Rectangle(RECT{10, 10, 14000, 1190}, pen);
    std::filesystem::remove(dir.file("BAND.prn"));
    int bands = 0;
    EXPECT_EQ(again->Print("cancelled",
                           [&](int32_t, int32_t) {
                               if (++bands == 1) CancelPrinting();
                           }),
              PrintResult::kCancelled);
    again.reset();
    ConnectPort("BAND", nullptr);
    EXPECT_FALSE(FileExists(dir.file("BAND.prn")));
    EXPECT_EQ(SpoolOpenJobs(), 0u);
}

}  // namespace
