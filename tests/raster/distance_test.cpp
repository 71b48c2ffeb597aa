#include "raster/distance.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "raster/output.h"
#include "render/brush.h"
#include "tests/raster/raster_fixture.h"
#include "tests/support/job_decode.h"
#include "tests/support/test_env.h"

namespace {

// One page through ProcessRows and FlushRows in the given band calls, with the fence appearing
// before call `fenceFrom` (never when negative); answers the bytes of the job.
struct PageCase {
    int16_t width, height, power, S, bits, compression;
    bool fenced;
    int fenceKind;  // 0 box, 1 diamond, 2 a box reaching past the page
    int fenceFrom;
    std::vector<int32_t> calls;  // rows per call
};

std::string RunPage(SpoolCapture& spool, const PageCase& c, const PageBits& source, bool distance,
                    const char* threads = "1") {
    HandDevice h(c.width, c.height, c.power, c.S, c.bits, c.compression);
    PDEVICE& d = h.dev;
    d.job = OpenJob("LPT1:", "page", 0);
    d.band.bmWidthBytes = int16_t(source.rowBytes);
    {
        ScopedEnv env("STAMPQRX_STAMP", distance ? nullptr : "reference");
        ScopedEnv cores("STAMPQRX_THREADS", threads);
        ChooseStampProcessor(&d);
    }
    const int32_t W = c.width, H = c.height;
    if (c.fenced) {
        if (c.fenceKind == 0)
            h.SetFence(
                W / 5, H / 4, W - W / 6, H - H / 5,
                {{W / 5, H / 4, W / 5, H - H / 5}, {W - W / 6, H / 4, W - W / 6, H - H / 5}});
        else if (c.fenceKind == 1)
            h.SetFence(0, 0, W, H,
                       {{W / 2, 0, 0, H / 2},
                        {W / 2, 0, W, H / 2},
                        {0, H / 2, W / 2, H},
                        {W, H / 2, W / 2, H}});
        else
            h.SetFence(-30, -10, W + 40, H + 10,
                       {{-30, -10, -30, H + 10}, {W + 40, -10, W + 40, H + 10}});
        d.vectors.fenceBuilt = 0;
    }
    PageBits page = source;
    int32_t row = 0;
    for (size_t k = 0; k < c.calls.size() && row < H; ++k) {
        if (c.fenced && int(k) == c.fenceFrom) d.vectors.fenceBuilt = 1;
        const int32_t n = std::min(c.calls[k], H - row);
        ProcessRows(&d, row, n, page.row(row), page.rowBytes);
        row += n;
    }
    if (c.fenced && c.fenceFrom == int(c.calls.size())) d.vectors.fenceBuilt = 1;
    FlushRows(&d);
    // The band rows are left white, as ClassifyRow leaves them.
    for (uint8_t b : page.bits) EXPECT_EQ(b, 0xFF);
    ReleaseStampWork(&d);
    return spool.job(d.job).bytes;
}

// Areas of every brush level, a dithered picture, strokes, single pixels and the page's edges.
PageBits MakePage(std::mt19937& rng, int32_t W, int32_t H) {
    PageBits page(W, H);
    auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n > 0 ? n : 1)); };
    const int kind = pick(4);
    if (kind == 0) {
        page.Scatter(rng());
    } else if (kind == 1) {  // brush levels, each a box
        for (int level = 0; level < 32; ++level) {
            int32_t x = pick(W), y = pick(H), w = 1 + pick(W / 3), hh = 1 + pick(H / 3);
            for (int32_t yy = y; yy < std::min(H, y + hh); ++yy)
                for (int32_t xx = x; xx < std::min(W, x + w); ++xx)
                    if (!(kBrushLevelPatterns[level][yy & 7] & (0x80 >> (xx & 7))))
                        page.set(xx, yy);
        }
    } else if (kind == 2) {  // a smooth picture halftoned with the level patterns
        const double fx = 0.02 + 0.1 * (pick(100) / 100.0), fy = 0.03 + 0.1 * (pick(100) / 100.0);
        for (int32_t y = 0; y < H; ++y)
            for (int32_t x = 0; x < W; ++x) {
                int level = int(16 + 15.9 * std::sin(fx * x) * std::cos(fy * y));
                if (!(kBrushLevelPatterns[level][y & 7] & (0x80 >> (x & 7)))) page.set(x, y);
            }
    } else {  // sparse strokes and pixels on the borders
        for (int k = 0; k < 8; ++k) page.set(pick(W), pick(H));
        for (int32_t x = 0; x < W; x += 7) page.set(x, 0), page.set(x, H - 1);
        for (int32_t y = 0; y < H; y += 5) page.set(0, y), page.set(W - 1, y);
        page.fill(pick(W), pick(H), W, std::min(H, pick(H) + 2));
    }
    return page;
}

// Both processors over seeded random pages: the jobs must be the same byte for byte. Every radius
// 0 to 72 comes up, with band seams anywhere, fences that appear late or never, both modes, one
// thread or several.
TEST(StampProcessors, SameJobsOnRandomPages) {
    SpoolCapture spool;
    std::mt19937 rng(20261221);
    auto pick = [&](int32_t n) { return int32_t(rng() % uint32_t(n > 0 ? n : 1)); };
    for (int trial = 0; trial < 260; ++trial) {
        PageCase c;
        const int32_t R = trial < 73 ? trial : pick(73);
        c.bits = int16_t(std::min<int32_t>(R, pick(2) ? pick(7) : pick(R + 1)));
        c.S = int16_t(R - c.bits);
        c.width = int16_t(1 + pick(trial % 5 == 0 ? 20 : (trial % 3 == 0 ? 700 : 180)));
        c.height = int16_t(1 + pick(trial % 7 == 0 ? 10 : 160));
        c.power = int16_t(pick(4) == 0 ? 100 : pick(101));
        c.compression = int16_t(pick(2) ? 7 : pick(7));
        c.fenced = pick(3) != 0;
        c.fenceKind = pick(3);
        int32_t left = c.height;
        while (left > 0) {
            int32_t n = 1 + pick(pick(3) == 0 ? 4 : 60);
            c.calls.push_back(n);
            left -= n;
        }
        c.fenceFrom = pick(int32_t(c.calls.size()) + 2) - 1;
        PageBits page = MakePage(rng, c.width, c.height);
        const std::string ref = RunPage(spool, c, page, false);
        // Several threads split the page into column strips; the jobs stay the same.
        const std::string dist = RunPage(spool, c, page, true, trial % 2 ? "5" : "1");
        ASSERT_EQ(ref, dist) << "trial " << trial << " R " << R << " bits " << c.bits << " page "
                             << c.width << "x" << c.height << " power " << c.power << " fenced "
                             << c.fenced << " kind " << c.fenceKind << " from " << c.fenceFrom;
    }
}

TEST(StampProcessors, ChoiceFollowsTheRampAndTheEnvironment) {
    HandDevice h(64, 8, 50, 5, 1);
    PDEVICE& d = h.dev;
    EXPECT_TRUE(ShoulderRampRises(&d));
    {
        ScopedEnv env("STAMPQRX_STAMP", nullptr);
        ChooseStampProcessor(&d);
        EXPECT_EQ(StampProcessorOf(&d), kStampDistance);
    }
    {
        ScopedEnv env("STAMPQRX_STAMP", "reference");
        ChooseStampProcessor(&d);
        EXPECT_EQ(StampProcessorOf(&d), kStampReference);
    }
    // A ramp that falls back (never built by BuildShoulders) keeps the reference.
    d.stamp.shoulderRamp[4] = 10;
    EXPECT_FALSE(ShoulderRampRises(&d));
    ChooseStampProcessor(&d);
    EXPECT_EQ(StampProcessorOf(&d), kStampReference);
    // No shoulder at all: nothing to spread, the reference does it in one pass.
    HandDevice flat(64, 8, 50, 0, 0);
    ChooseStampProcessor(&flat.dev);
    EXPECT_EQ(StampProcessorOf(&flat.dev), kStampReference);
}

// Every setting that validation lets through gives a ramp that never decreases.
TEST(StampProcessors, ValidatedSettingsGiveRisingRamps) {
    auto d = std::make_unique<PDEVICE>();
    for (int16_t power = 0; power <= 100; ++power)
        for (int16_t S = 0; S + 6 <= 72; ++S)
            for (int16_t bits = 0; bits <= 6; ++bits) {
                std::memset(d.get(), 0, sizeof *d);
                d->rasterPower = power;
                d->stamp.shoulderRadius = S;
                d->stamp.stampBits = bits;
                BuildShoulders(d.get());
                ASSERT_TRUE(ShoulderRampRises(d.get())) << power << " " << S << " " << bits;
            }
}

}  // namespace
