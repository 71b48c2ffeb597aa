// Strokes by width, the automatic fence, and designs that would print nothing or not fit.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "tests/print/print_fixture.h"

namespace {

// One inch square with a thin fence near the edge and `body`.
std::string Fenced(const std::string& body) {
    return R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<rect x="2" y="2" width="92" height="92" fill="none" stroke="#00f" stroke-width="0.25"/>)svg" +
           body + "</svg>";
}

constexpr double kScale = 150 / 96.0;  // job pixels per CSS pixel

using StrokeTest = PrintFixture;

TEST_F(StrokeTest, WideStrokesAreEngravedThinOnesCut) {
    std::string design = Fenced(
        R"svg(<path d="M20 30 H76" stroke="#000" stroke-width="3mm"/>
<path d="M20 70 H76" stroke="#000" stroke-width="0.1mm"/>)svg");
    PrintedJob job = PrintDesignText("strokes.svg", design);
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    ASSERT_EQ(job.cuts.size(), 1u);  // the 0.1 mm line; the fence is not cut
    EXPECT_NEAR(job.cuts[0].points[0].y, 70 * kScale, 1);
    double width = 3 / 25.4 * 150, length = 56 * kScale;
    EXPECT_NEAR(double(job.Raised()), width * length, 0.06 * width * length);
    EXPECT_EQ(job.At(int(48 * kScale), int(30 * kScale)), 0);
    EXPECT_EQ(job.At(int(48 * kScale), int(30 * kScale + width / 2 - 2)), 0);
    EXPECT_GT(job.At(int(48 * kScale), int(30 * kScale + width / 2 + 2)), 0);

    // A wider cut width cuts both; a narrower one engraves both.
    PrintRequest wide;
    wide.cut_width_in = 4 / 25.4;
    PrintedJob both_cut = PrintDesignText("strokes.svg", design, wide);
    EXPECT_EQ(both_cut.cuts.size(), 2u);
    EXPECT_EQ(both_cut.Raised(), 0u);
    PrintRequest narrow;
    ASSERT_TRUE(ParseLength("0.05mm", narrow.cut_width_in));
    PrintedJob none_cut = PrintDesignText("strokes.svg", design, narrow);
    EXPECT_EQ(none_cut.cuts.size(), 0u);
}

TEST_F(StrokeTest, JoinsCapsAndMiterLimitShapeTheEngravedOutline) {
    auto raised = [&](const std::string& attributes) {
        PrintedJob job = PrintDesignText(
            "corner.svg", Fenced("<path d='M20 20 H70 V70' fill='none' stroke='#000' "
                                 "stroke-width='10' " +
                                 attributes + "/>"));
        EXPECT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
        return job;
    };
    // The miter's corner at (75, 15) is raised; a bevel or a low miter limit cuts it off.
    int cx = int(74 * kScale), cy = int(16 * kScale);
    EXPECT_EQ(raised("stroke-linejoin='miter'").At(cx, cy), 0);
    EXPECT_GT(raised("stroke-linejoin='bevel'").At(cx, cy), 0);
    EXPECT_GT(raised("stroke-linejoin='miter' stroke-miterlimit='1'").At(cx, cy), 0);
    EXPECT_GT(raised("stroke-linejoin='round'").At(cx, cy), 0);
    // Round caps add half a disc at each end; square caps half a square.
    double r = 5 * kScale;
    double butt = double(raised("").Raised());
    EXPECT_NEAR(double(raised("stroke-linecap='round'").Raised()) - butt, M_PI * r * r,
                0.25 * M_PI * r * r);
    EXPECT_NEAR(double(raised("stroke-linecap='square'").Raised()) - butt, 4 * r * r,
                0.25 * 4 * r * r);
}

TEST_F(StrokeTest, DashedStrokesGoDashByDash) {
    // 80 units long in dashes of 10 on, 10 off: four dashes.
    PrintedJob thin = PrintDesignText(
        "dashes.svg",
        Fenced(
            R"svg(<path d="M8 48 H88" stroke="#000" stroke-width="0.5" stroke-dasharray="10 10"/>)svg"));
    ASSERT_EQ(thin.outcome.status, PrintStatus::kDone) << thin.outcome.reason;
    ASSERT_EQ(thin.cuts.size(), 4u);
    for (const auto& cut : thin.cuts) {
        double len = std::abs(cut.points.back().x - cut.points.front().x);
        EXPECT_NEAR(len, 10 * kScale, 1.5);
    }
    PrintedJob wide = PrintDesignText(
        "dashes.svg",
        Fenced(
            R"svg(<path d="M8 48 H88" stroke="#000" stroke-width="8" stroke-dasharray="10 10"/>)svg"));
    ASSERT_EQ(wide.outcome.status, PrintStatus::kDone) << wide.outcome.reason;
    EXPECT_TRUE(wide.cuts.empty());
    double dash = 10 * kScale * 8 * kScale;
    EXPECT_NEAR(double(wide.Raised()), 4 * dash, 0.1 * 4 * dash);
    EXPECT_EQ(wide.At(int(13 * kScale), int(48 * kScale)), 0);  // in a dash
    EXPECT_GT(wide.At(int(23 * kScale), int(48 * kScale)), 0);  // in a gap
}

using FenceTest = PrintFixture;

TEST_F(FenceTest, PicturesEngraveInsideTheirAutomaticFence) {
    // An SVG with only a picture behaves like a PNG: nothing closed to fence it.
    std::string svg = R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96">
<image x="30" y="30" width="20" height="20" preserveAspectRatio="none" href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAAAAAA6fptVAAAACklEQVR4nGNgAAAAAgABSK+kcQAAAABJRU5ErkJggg=="/></svg>)svg";
    PrintedJob job = PrintDesignText("pic.svg", svg);
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    EXPECT_TRUE(job.cuts.empty());  // the added fence is never cut
    double side = 20 * kScale;
    EXPECT_NEAR(double(job.Raised()), side * side, 0.06 * side * side);
    // Burned around the picture up to a millimetre out (no shoulder, no widening), not beyond.
    int mm = int(150 / 25.4);
    int left = int(30 * kScale);
    EXPECT_GT(job.At(left - mm + 2, int(40 * kScale)), 0);
    EXPECT_EQ(job.At(left - mm - 3, int(40 * kScale)), -1);
    EXPECT_EQ(job.At(5, 5), -1);

    // Only the design's own outline: there is none, so nothing would be engraved.
    PrintRequest outline;
    outline.fence = PrintRequest::Fence::kOutline;
    outline.destination = dir.file("refused.prn");
    PrintedJob refused = PrintDesignText("pic.svg", svg, outline);
    EXPECT_EQ(refused.outcome.status, PrintStatus::kFailed);
    EXPECT_EQ(refused.outcome.ExitStatus(), 1);
    EXPECT_NE(refused.outcome.reason.find("nothing to engrave or cut"), std::string::npos);
    EXPECT_FALSE(FileExists(dir.file("refused.prn")));
}

std::string Base64Decode(const std::string& in) {
    const std::string chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    int val = 0, bits = -8;
    for (char c : in) {
        size_t pos = chars.find(c);
        if (pos == std::string::npos) break;
        val = (val << 6) + int(pos);
        bits += 6;
        if (bits >= 0) {
            out.push_back(char((val >> bits) & 0xff));
            bits -= 8;
        }
    }
    return out;
}

TEST_F(FenceTest, PngEngravesInsideItsAutomaticFence) {
    // 20 x 20 black pixels at 150 dpi, on a one inch piece.
    WriteFileBytes(dir.file("black.png"),
                   Base64Decode("iVBORw0KGgoAAAANSUhEUgAAABQAAAAUCAAAAACo4kLRAAAACXBIWXMAABcSAAAXEg"
                                "Fnn9JSAAAADklEQVR4nGNgGAWDHQAAAaQAAWNI5W8AAAAASUVORK5CYII="));
    PrintedJob job = PrintFile(dir.file("black.png"), {});
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    EXPECT_TRUE(job.cuts.empty());
    EXPECT_NEAR(double(job.Raised()), 400, 40);
    EXPECT_EQ(job.At(10, 10), 0);
    EXPECT_GT(job.At(22, 10), 0);   // burned within the millimetre around it
    EXPECT_EQ(job.At(40, 10), -1);  // and nothing further out
}

TEST_F(FenceTest, BoundsFenceLetsTheDesignsOwnOutlinesBeCut) {
    std::string svg = Fenced(R"svg(<rect x="30" y="30" width="20" height="20"/>)svg");
    PrintedJob automatic = PrintDesignText("own.svg", svg);
    ASSERT_EQ(automatic.outcome.status, PrintStatus::kDone);
    EXPECT_TRUE(automatic.cuts.empty());  // the design's outline is its fence
    PrintRequest bounds;
    bounds.fence = PrintRequest::Fence::kBounds;
    PrintedJob boxed = PrintDesignText("own.svg", svg, bounds);
    ASSERT_EQ(boxed.outcome.status, PrintStatus::kDone);
    EXPECT_EQ(boxed.cuts.size(), 1u);  // now the outline is cut, the added rectangle is not
}

using NothingLostTest = PrintFixture;

TEST_F(NothingLostTest, EmptyDesignsAreRefusedWithOneLine) {
    const std::string designs[] = {
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"/>)svg",
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="10" height="10" fill="none"/></svg>)svg",
    };
    for (const std::string& svg : designs) {
        PrintedJob job = PrintDesignText("empty.svg", svg);
        EXPECT_EQ(job.outcome.ExitStatus(), 1);
        EXPECT_EQ(job.outcome.reason.find('\n'), std::string::npos);
        EXPECT_NE(job.outcome.reason.find("empty.svg"), std::string::npos) << job.outcome.reason;
        EXPECT_FALSE(FileExists(dir.file("job.prn")));
    }
    // Vector only, with nothing to cut.
    PrintRequest vector_only;
    vector_only.settings = {"JobType=1"};
    PrintedJob job = PrintDesignText(
        "fill.svg",
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="96" height="96"><rect width="10" height="10"/></svg>)svg",
        vector_only);
    EXPECT_EQ(job.outcome.ExitStatus(), 1);
    EXPECT_NE(job.outcome.reason.find("vector only"), std::string::npos) << job.outcome.reason;
}

TEST_F(NothingLostTest, DesignsPastThePieceWarnAndPieceDesignFits) {
    // Two inches square on a one inch piece.
    std::string svg =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" width="2in" height="2in"><rect x="10" y="10" width="150" height="150"/></svg>)svg";
    PrintedJob job = PrintDesignText("big.svg", svg);
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    ASSERT_EQ(job.outcome.warnings.size(), 1u);
    EXPECT_NE(job.outcome.warnings[0].find("50.8 x 50.8 mm"), std::string::npos)
        << job.outcome.warnings[0];
    EXPECT_NE(job.outcome.warnings[0].find("25.4 x 25.4 mm"), std::string::npos)
        << job.outcome.warnings[0];

    PrintRequest fit;
    fit.piece_from_design = true;
    PrintedJob fitted = PrintDesignText("big.svg", svg, fit);
    ASSERT_EQ(fitted.outcome.status, PrintStatus::kDone) << fitted.outcome.reason;
    EXPECT_TRUE(fitted.outcome.warnings.empty());
    EXPECT_NEAR(fitted.width, 300, 2);
    EXPECT_NEAR(fitted.height, 300, 2);
}

TEST_F(NothingLostTest, PagesArePickedAndJobNamesSort) {
    std::vector<std::string> pages;
    for (int i = 0; i < 12; ++i)
        pages.push_back("0 0 1 RG 2 2 60 60 re S " + std::to_string(10 + i) + " 10 5 5 re f");
    WriteFileBytes(dir.file("book.pdf"), MakePdfPages(pages));
    PrintRequest request;
    request.pages = {1, 3, 12};
    request.destination = dir.file("book.prn");
    PrintedJob job = PrintFile(dir.file("book.pdf"), request);
    ASSERT_EQ(job.outcome.status, PrintStatus::kDone) << job.outcome.reason;
    std::vector<std::string> names;
    for (const std::string& path : job.outcome.jobs)
        names.push_back(std::filesystem::path(path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string>{"book-01.prn", "book-03.prn", "book-12.prn"}));
}

}  // namespace
