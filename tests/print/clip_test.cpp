// Clips of any shape: fills and pictures are cut to the clip path itself, cut outlines are cut to
// it geometrically.
#include <gtest/gtest.h>

#include <cmath>

#include "tests/print/print_fixture.h"

namespace {

constexpr char kBlackPng[] =
    "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg==";

// One inch square, a fence near the edge, and `body` clipped to a circle of radius 30 px
// (46.875 pixels at 150 dpi) around the middle.
std::string CircleClipped(const std::string& body) {
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<defs><clipPath id="c"><circle cx="48" cy="48" r="30"/></clipPath></defs>
<rect x="2" y="2" width="92" height="92" fill="none" stroke="#00f" stroke-width="0.5"/>
<g clip-path="url(#c)">)svg" +
           body + "</g></svg>";
}

using ClipTest = PrintFixture;

TEST_F(ClipTest, FillsAndPicturesFollowTheClipPathNotItsBox) {
    const std::string bodies[] = {
        R"(<rect width="96" height="96" fill="#000"/>)",
        std::string(
            R"(<image width="96" height="96" preserveAspectRatio="none" href="data:image/png;base64,)") +
            kBlackPng + R"("/>)",
    };
    for (const std::string& body : bodies) {
        SCOPED_TRACE(body.substr(0, 40));
        PrintedJob job = PrintDesignText("clip.svg", CircleClipped(body));
        ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
        double r = 30 * 150 / 96.0, c = 48 * 150 / 96.0;
        double area = M_PI * r * r;
        EXPECT_NEAR(double(job.Raised()), area, 0.03 * area);
        // Inside the clip's box but outside the circle: burned; the middle: raised.
        EXPECT_GT(job.At(int(c + 38), int(c + 38)), 0);
        EXPECT_GT(job.At(int(c - 38), int(c + 38)), 0);
        EXPECT_EQ(job.At(int(c), int(c)), 0);
        EXPECT_EQ(job.At(int(c + r - 3), int(c)), 0);
    }
}

TEST_F(ClipTest, CutOutlinesAreCutToTheClipShape) {
    // A thin horizontal line through the middle, and a small closed square wholly inside.
    PrintedJob job = PrintDesignText(
        "cuts.svg", CircleClipped(R"(<path d="M0 48 H96" stroke="#f00" stroke-width="0.5"/>
<rect x="40" y="40" width="5" height="5" fill="none" stroke="#f00" stroke-width="0.5"/>)"));
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    ASSERT_EQ(job.cuts.size(), 2u);
    const jobfile::CutPath* line = nullptr;
    const jobfile::CutPath* square = nullptr;
    for (const auto& cut : job.cuts) (cut.points.size() == 2 ? line : square) = &cut;
    ASSERT_TRUE(line && square);
    double r = 30 * 150 / 96.0, c = 48 * 150 / 96.0;
    int32_t x0 = std::min(line->points[0].x, line->points[1].x);
    int32_t x1 = std::max(line->points[0].x, line->points[1].x);
    EXPECT_NEAR(x0, c - r, 1.5);
    EXPECT_NEAR(x1, c + r, 1.5);
    EXPECT_EQ(square->points.front().x, square->points.back().x);
    EXPECT_EQ(square->points.front().y, square->points.back().y);
}

// A PDF page with a rectangular clip, a circular one and a picture under each: each clip record
// sits inside the graphics layer's packed records, which must never be read through misaligned
// references (the sanitizer build stops on that).
TEST_F(ClipTest, PdfClipsOfEveryKindPrint) {
    std::string content =
        "0 0 1 RG 0.5 w 2 2 68 68 re S "
        "q 10 10 20 20 re W n 0 g 0 0 72 72 re f Q "
        "q 50 40 m 50 45.5 45.5 50 40 50 c 34.5 50 30 45.5 30 40 c 30 34.5 34.5 30 40 30 c "
        "45.5 30 50 34.5 50 40 c h W n 0 g 0 0 72 72 re f "
        "q 72 0 0 72 0 0 cm BI /W 1 /H 1 /BPC 8 /CS /G ID " +
        std::string(1, '\0') + " EI Q Q";
    PrintedJob job = PrintDesignText("clips.pdf", MakeOnePagePdf(content));
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    double square = (20 * 150 / 72.0) * (20 * 150 / 72.0);
    double disc = M_PI * std::pow(10 * 150 / 72.0, 2);
    EXPECT_NEAR(double(job.Raised()), square + disc, 0.04 * (square + disc));
}

// The example saved as a drawing program saves it: millimetres, a style sheet, a clip and a
// gradient. Its fence is the blue rectangle, its circle is cut, the gradient is halftoned within
// the clip and the lettering stays raised.
TEST_F(ClipTest, TheEditorExamplePrintsWhatItShows) {
    PrintRequest request;
    PrintedJob job = PrintFile(STAMPQRX_SOURCE_DIR "/examples/seal.svg", request, 600);
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    EXPECT_TRUE(job.outcome.warnings.empty()) << job.outcome.warnings[0];
    ASSERT_EQ(job.cuts.size(), 1u);           // the circle; the fence is not cut
    double px = 149 / 25.4, py = 150 / 25.4;  // pixels per millimetre across and down
    auto at = [&](double x_mm, double y_mm) { return job.At(int(x_mm * px), int(y_mm * py)); };
    EXPECT_EQ(at(30, 5.2), 0);    // the ring
    EXPECT_GT(at(22, 12), 0);     // inside the ring, burned
    EXPECT_EQ(at(0.5, 0.5), -1);  // outside the fence
    // The gradient band: dark on the left of the clip, light on the right, nothing outside it.
    auto raised = [&](double x0, double x1) {
        int n = 0, all = 0;
        for (int y = int(18 * py); y < int(22 * py); ++y)
            for (int x = int(x0 * px); x < int(x1 * px); ++x, ++all) n += job.At(x, y) == 0;
        return double(n) / all;
    };
    EXPECT_GT(raised(19.5, 22), raised(38, 40.5) + 0.2);
    EXPECT_EQ(raised(16.3, 17.7), 0);  // the band, but outside the clip
}

}  // namespace
