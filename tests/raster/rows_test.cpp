#include "raster/rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "tests/raster/raster_fixture.h"
#include "tests/support/job_decode.h"

namespace {

std::string Bytes(std::initializer_list<int> values) {
    std::string s;
    for (int v : values) s += char(v);
    return s;
}

// A device whose job goes to the test spooler.
struct RowDevice : HandDevice {
    SpoolCapture& spool;
    RowDevice(SpoolCapture& s, int16_t width, int16_t compression)
        : HandDevice(width, 200, 50, 0, 0, compression), spool(s) {
        dev.job = OpenJob("LPT1:", "rows", 0);
    }
    std::string Out() { return spool.job(dev.job).bytes; }
    // Emits page row r with the given powers in its slot.
    std::string Row(int32_t r, const std::vector<uint8_t>& powers) {
        std::string before = Out();
        std::copy(powers.begin(), powers.end(), RingRow(&dev, r));
        dev.stream.outputRow = r;
        EmitRow(&dev);
        return Out().substr(before.size());
    }
};

// The powers sent for a span of exactly its size, so that any read past it is caught.
std::string Encode(RowDevice& d, const std::vector<uint8_t>& values) {
    std::string before = d.Out();
    std::unique_ptr<uint8_t[]> exact(new uint8_t[values.size() ? values.size() : 1]);
    std::copy(values.begin(), values.end(), exact.get());
    EmitSpan(&d.dev, exact.get(), 0, int32_t(values.size()));
    return d.Out().substr(before.size());
}

TEST(EmitSpan, WorkedExampleInBothModes) {
    SpoolCapture spool;
    const std::vector<uint8_t> span{50, 50, 50, 37, 29, 21, 13, 0, 0, 0};
    RowDevice runs(spool, 64, 2);
    EXPECT_EQ(Encode(runs, span), Esc("*b2W") + Bytes({50}) + Esc("*b4W") + Bytes({0xA5, 0}) +
                                      Esc("*b1W") + Bytes({0}));
    RowDevice raw(spool, 64, 7);
    EXPECT_EQ(Encode(raw, span), Esc("*b10W") + std::string(span.begin(), span.end()));
}

TEST(EncodeRuns, ShortSpansAndRunEnds) {
    SpoolCapture spool;
    RowDevice d(spool, 64, 0);
    struct Case {
        std::vector<uint8_t> values;
        std::string want;
    } cases[] = {
        {{}, ""},
        {{42}, Esc("*b0W") + Bytes({42})},
        {{42, 42}, Esc("*b1W") + Bytes({42})},
        {{10, 20}, Esc("*b1W") + Bytes({0x8A, 20})},  // a last run of two that differ is a slope
        {{50, 50, 50, 50, 50, 50}, Esc("*b5W") + Bytes({50})},
        // A break at the very last pixel leaves a run of one, read from the span alone.
        {{5, 5, 5, 9}, Esc("*b2W") + Bytes({5}) + Esc("*b0W") + Bytes({9})},
        // An inner run of two is sent with its first value only.
        {{10, 20, 20, 20}, Esc("*b1W") + Bytes({10}) + Esc("*b1W") + Bytes({20})},
        {{1, 2, 3, 3, 3}, Esc("*b2W") + Bytes({0x81, 3}) + Esc("*b1W") + Bytes({3})},
        {{9, 8, 7, 8, 9}, Esc("*b2W") + Bytes({0x89, 7}) + Esc("*b1W") + Bytes({0x88, 9})},
    };
    for (const Case& c : cases) EXPECT_EQ(Encode(d, c.values), c.want) << c.values.size();
}

TEST(EncodeRuns, DecodesToTheSpanOnRandomShoulderRows) {
    SpoolCapture spool;
    RowDevice d(spool, 64, 1);
    std::mt19937 rng(77);
    for (int trial = 0; trial < 300; ++trial) {
        // Plateaus and linear slopes like stamp rows, with some noise.
        std::vector<uint8_t> v;
        size_t n = 1 + rng() % 60;
        uint8_t level = uint8_t(rng() % 101);
        while (v.size() < n) {
            int kind = int(rng() % 4), len = 1 + int(rng() % 9);
            for (int k = 0; k < len && v.size() < n; ++k) {
                if (kind == 1 && level < 92) level = uint8_t(level + 8);
                if (kind == 2 && level > 8) level = uint8_t(level - 8);
                if (kind == 3) level = uint8_t(rng() % 101);
                v.push_back(level);
            }
        }
        std::string out = Encode(d, v);
        DecodedJob job = DecodeJob(Esc("*b1M") + Esc("*r1A") + Esc("*p0Y") + Esc("*p0X") + out);
        ASSERT_TRUE(job.ok) << job.error;
        ASSERT_EQ(job.rows.size(), 1u);
        ASSERT_EQ(job.rows[0].spans.size(), 1u);
        const RasterSpan& span = job.rows[0].spans[0];
        ASSERT_EQ(span.power.size(), v.size()) << trial;
        // Every run starts on the true value; plateaus and slope ends come back exactly.
        size_t at = 0;
        for (const RasterRun& run : span.runs) {
            ASSERT_EQ(run.first, v[at]);
            if (run.sloped) {
                ASSERT_EQ(run.last, v[at + run.count - 1]);
            } else if (run.count > 2) {
                for (size_t k = at; k < at + run.count; ++k) ASSERT_EQ(v[k], run.first);
            }
            at += run.count;
        }
    }
}

TEST(EmitRow, UnfencedRowIsOneFullSpan) {
    SpoolCapture spool;
    RowDevice d(spool, 20, 7);
    std::vector<uint8_t> p(20);
    for (int i = 0; i < 20; ++i) p[i] = uint8_t(i * 3);
    EXPECT_EQ(d.Row(17, p),
              Esc("*p17Y") + Esc("*p0X") + Esc("*b20W") + std::string(p.begin(), p.end()));
}

TEST(EmitRow, RectangularFence) {
    SpoolCapture spool;
    RowDevice d(spool, 200, 7);
    d.SetFence(10, 20, 110, 70, {{110, 20, 110, 70}, {10, 20, 10, 70}});
    std::vector<uint8_t> p(200, 50);
    for (int r : {0, 19, 71, 150}) EXPECT_EQ(d.Row(r, p), "") << r;
    for (int r : {20, 45, 70}) {
        DecodedJob job = DecodeJob(Esc("*b7M") + Esc("*r1A") + d.Row(r, p));
        ASSERT_TRUE(job.ok) << job.error;
        ASSERT_EQ(job.rows.size(), 1u);
        EXPECT_EQ(job.rows[0].y, r);
        ASSERT_EQ(job.rows[0].spans.size(), 1u);
        EXPECT_EQ(job.rows[0].spans[0].x, 10);
        EXPECT_EQ(job.rows[0].spans[0].power.size(), 100u);
    }
    d.dev.vectors.fenceBuilt = 0;  // before the fence exists nothing is sent
    EXPECT_EQ(d.Row(45, p), "");
}

TEST(EmitRow, DiamondVerticesGiveEmptySpans) {
    SpoolCapture spool;
    RowDevice d(spool, 200, 7);
    // Top (50, 10), right (90, 50), bottom (50, 90), left (10, 50).
    d.SetFence(10, 10, 90, 90,
               {{50, 10, 90, 50}, {90, 50, 50, 90}, {10, 50, 50, 90}, {50, 10, 10, 50}});
    std::vector<uint8_t> p(200, 50);
    EXPECT_EQ(d.Row(10, p), Esc("*p10Y") + Esc("*p50X") + Esc("*b0W"));
    EXPECT_EQ(d.Row(50, p), Esc("*p50Y") + Esc("*p10X") + Esc("*b0W") + Esc("*p90X") + Esc("*b0W"));
    EXPECT_EQ(d.Row(90, p), Esc("*p90Y") + Esc("*p50X") + Esc("*b0W"));
    // Run encoding sends nothing for an empty span: a run always carries a pixel.
    d.dev.stream.compression = 2;
    EXPECT_EQ(d.Row(10, p), Esc("*p10Y") + Esc("*p50X"));
}

TEST(EmitRow, CrossingsAreComputedInFloatingPointAndTruncated) {
    SpoolCapture spool;
    RowDevice d(spool, 200, 7);
    // A slanted pair of edges: x = x2 - ((x2 - x1) / (y2 - y1)) * (y2 - r).
    d.SetFence(0, 0, 100, 30, {{0, 0, 10, 30}, {100, 0, 77, 30}});
    std::vector<uint8_t> p(200, 50);
    for (int r = 0; r <= 30; ++r) {
        DecodedJob job = DecodeJob(Esc("*b7M") + Esc("*r1A") + d.Row(r, p));
        ASSERT_EQ(job.rows.size(), 1u);
        int32_t a = int32_t(10.0 - (10.0 / 30.0) * (30 - r));
        int32_t b = int32_t(77.0 - (-23.0 / 30.0) * (30 - r));
        ASSERT_EQ(job.rows[0].spans.size(), 1u) << r;
        EXPECT_EQ(job.rows[0].spans[0].x, a) << r;
        EXPECT_EQ(int32_t(job.rows[0].spans[0].power.size()), b - a) << r;
    }
}

TEST(EmitRow, ManyCrossingsAndAFenceWiderThanThePage) {
    SpoolCapture spool;
    RowDevice d(spool, 300, 7);
    // A comb: 25 teeth of vertical edges on rows 0..40 (50 crossings), and a last edge pair that
    // reaches past the page's width of 300.
    std::vector<FenceEdge> edges;
    for (int t = 0; t < 25; ++t) {
        edges.push_back({t * 10 + 2, 0, t * 10 + 2, 40});
        edges.push_back({t * 10 + 7, 0, t * 10 + 7, 40});
    }
    edges.push_back({290, 0, 290, 40});
    edges.push_back({350, 0, 350, 40});
    edges.push_back({400, 0, 400, 40});  // odd one out: dropped
    d.SetFence(2, 0, 400, 40, edges);
    std::vector<uint8_t> p(300);
    for (int i = 0; i < 300; ++i) p[i] = uint8_t(i % 100);
    DecodedJob job = DecodeJob(Esc("*b7M") + Esc("*r1A") + d.Row(20, p));
    ASSERT_TRUE(job.ok) << job.error;
    ASSERT_EQ(job.rows.size(), 1u);
    const auto& spans = job.rows[0].spans;
    ASSERT_EQ(spans.size(), 26u);
    for (int t = 0; t < 25; ++t) {
        EXPECT_EQ(spans[t].x, t * 10 + 2);
        EXPECT_EQ(spans[t].power,
                  std::vector<uint8_t>(p.begin() + t * 10 + 2, p.begin() + t * 10 + 7));
    }
    EXPECT_EQ(spans[25].x, 290);
    EXPECT_EQ(spans[25].power.size(), 10u);  // cut at the page's edge
}

TEST(EmitRow, OverflowWalkKeepsDuplicates) {
    SpoolCapture spool;
    RowDevice d(spool, 300, 7);
    // 34 crossings on row 10: 17 diamonds' shared vertex rows give pairs of equal crossings.
    std::vector<FenceEdge> edges;
    for (int k = 0; k < 17; ++k) {
        int cx = 10 + k * 15;
        edges.push_back({cx, 10, cx + 5, 15});
        edges.push_back({cx, 10, cx - 5, 15});
    }
    d.SetFence(0, 10, 300, 15, edges);
    std::vector<uint8_t> p(300, 50);
    std::string want = Esc("*p10Y");
    for (int k = 0; k < 17; ++k)
        want += Esc("*p" + std::to_string(10 + k * 15) + "X") + Esc("*b0W");
    EXPECT_EQ(d.Row(10, p), want);
}

TEST(EmitRow, FewSpoolWritesPerRow) {
    SpoolCapture spool;
    for (int16_t mode : {int16_t(3), int16_t(7)}) {
        RowDevice d(spool, 10000, mode);
        std::vector<uint8_t> p(10000);
        for (int i = 0; i < 10000; ++i) p[i] = (i % 2) ? 90 : 10;  // a new run every two pixels
        size_t before = spool.job(d.dev.job).writes.size();
        std::string out = d.Row(5, p);
        EXPECT_LE(spool.job(d.dev.job).writes.size() - before, 8u) << mode;
        DecodedJob job = DecodeJob(Esc("*b" + std::to_string(mode) + "M") + Esc("*r1A") + out);
        ASSERT_TRUE(job.ok) << job.error;
        ASSERT_EQ(job.rows.size(), 1u);
        ASSERT_EQ(job.rows[0].spans.size(), 1u);
        if (mode == 7)
            EXPECT_EQ(job.rows[0].spans[0].power, p);
        else
            EXPECT_EQ(job.rows[0].spans[0].runs.size(), 5000u);
    }
}

}  // namespace
