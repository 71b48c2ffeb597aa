// Clipped primitives, pictures and text drawn through the graphics layer into a real job: what
// users print, run under the sanitizers, with the engraved pixels checked against the clips.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/job_decoder.h"
#include "gdi/gdi.h"
#include "host/spool.h"
#include "tests/support/test_env.h"

namespace {

struct Area {
    int32_t left, top, right, bottom;
    bool Holds(int32_t x, int32_t y, int32_t margin) const {
        return x >= left - margin && x < right + margin && y >= top - margin && y < bottom + margin;
    }
};

TEST(ClippedDrawing, EveryKindOfPrimitiveStaysInsideItsClip) {
    TempDir dir;
    ScopedEnv ini("STAMPQRX_WININI", dir.file("win.ini").c_str());
    // 150 dpi, a piece of 40 x 30 mm: 236 x 177 pixels; raw rows.
    WriteFileBytes(dir.file("win.ini"),
                   "[Quarrix Stamp,CLIP]\nPrintQuality=149\nPieceLength=300\nPieceWidth=400\n"
                   "Compression=7\n");
    ConnectPort("CLIP", dir.file("clip.prn").c_str());
    std::string error;
    auto dc = PrinterDC::Create("Quarrix Stamp", "CLIP", nullptr, error);
    ASSERT_TRUE(dc) << error;
    const int16_t w = dc->Caps().dpHorzRes, h = dc->Caps().dpVertRes;
    ASSERT_GT(w, 200);
    ASSERT_GT(h, 150);

    // The fence round the page, then four primitives that each cover the whole page, clipped to
    // their own small rectangle (odd sizes and positions on purpose).
    dc->Rectangle(RECT{1, 1, int16_t(w - 1), int16_t(h - 1)}, GdiPen{1, 0});
    const std::vector<Area> clips = {
        {21, 17, 61, 49}, {81, 15, 123, 43}, {141, 21, 183, 63}, {27, 91, 91, 137}};
    const RECT c0{21, 17, 61, 49}, c1{81, 15, 123, 43}, c2{141, 21, 183, 63}, c3{27, 91, 91, 137};
    dc->Polygon({{{0, 0}, {w, 0}, {w, h}, {0, h}}}, false, GdiBrush{0}, &c0);
    GdiPicture black{8, 8, 1, std::vector<uint8_t>(64, 0)};
    dc->Picture(RECT{0, 0, w, h}, black, &c1);
    GdiPicture rgb{5, 3, 3, std::vector<uint8_t>(45, 0)};
    dc->Picture(RECT{3, 5, int16_t(w - 7), int16_t(h - 3)}, rgb, &c2);
    LOGFONT font{};
    font.lfHeight = 120;
    font.lfWeight = 900;
    dc->Text(0, 0, "WWWWWWWWW", font, 0, &c3);
    ASSERT_EQ(dc->Print("clipped"), PrintResult::kDone);
    dc.reset();
    ConnectPort("CLIP", nullptr);

    jobfile::DecodedJob job;
    jobfile::JobDecodeError decode_error;
    ASSERT_TRUE(jobfile::DecodeJob(ReadFileBytes(dir.file("clip.prn")), job, decode_error))
        << jobfile::FormatDecodeError(decode_error);
    // Power 0 marks what was drawn (widened by a pixel or two); full power is the background.
    std::vector<int> drawn(clips.size(), 0);
    int outside = 0;
    for (const auto& row : job.rows)
        for (const auto& span : row.spans)
            for (int32_t i = 0; i < span.length; ++i) {
                if (span.powers[size_t(i)] != 0) continue;
                const int32_t x = span.x + i;
                bool inside = false;
                for (size_t c = 0; c < clips.size(); ++c)
                    if (clips[c].Holds(x, row.y, 0)) ++drawn[c], inside = true;
                if (!inside) {
                    bool near = false;
                    for (const Area& a : clips) near = near || a.Holds(x, row.y, 3);
                    if (!near) ++outside;
                }
            }
    EXPECT_EQ(outside, 0);
    // Each clip is filled: the polygon and pictures whole, the strokes of the big bold letters in part.
    EXPECT_EQ(drawn[0], 40 * 32);
    EXPECT_EQ(drawn[1], 42 * 28);
    EXPECT_EQ(drawn[2], 42 * 42);
    EXPECT_GT(drawn[3], 100);
}

}  // namespace
