#include "raster/distance.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "driver/pdevice.h"
#include "host/memory.h"
#include "raster/rows.h"
#include "raster/stamp.h"
#include "vector/order.h"

namespace {
constexpr int32_t kPad = 80;  // scratch margin: the horizontal pass looks up to 64 pixels aside
}  // namespace

// The distance processor's state, one host block; the ring slots hold the distances (0 .. R) of the
// rows not yet emitted, and a row becomes powers only just before it is emitted.
struct StampWork {
    uint16_t handle;
    StampProcessor kind;
    int32_t R, W;
    int32_t emitted;       // rows before this one are emitted or dropped
    int32_t noFenceUntil;  // rows before this one were processed while the fence was missing
    // Per ring slot: the columns outside which the row's distances are all R, and the black
    // pixels that count.
    int32_t lo[kMaxRingRows], hi[kMaxRingRows];
    int32_t blackLo[kMaxRingRows], blackHi[kMaxRingRows];
    uint8_t power[kMaxShoulderRadius + 1];  // distance -> power
    uint64_t unpack[256];                   // a band byte as 8 distances: 0 black, R white
    uint32_t scratchBytes;
    uint8_t* scratch[2];  // rows of kPad + W + kPad distances
};

namespace {

StampWork* Work(const PDEVICE* pdev) {
    return pdev->stampWork;
}

inline uint32_t Slot(const StampWork& w, int32_t row) {
    return uint32_t(row) % uint32_t(2 * w.R);
}

// Black pixels of a band row within columns [x0, x1): first and one past the last, or lo >= hi.
void BlackExtent(const uint8_t* row, int32_t x0, int32_t x1, int32_t* lo, int32_t* hi) {
    *lo = *hi = 0;
    if (x0 >= x1) return;
    auto blackIn = [&](int32_t j) {  // black pixels of byte j inside [x0, x1), msb first
        uint8_t b = uint8_t(~row[j]);
        const int32_t first = j * 8;
        if (first < x0) b &= uint8_t(0xFF >> (x0 - first));
        if (first + 8 > x1) b &= uint8_t(0xFF << (first + 8 - x1));
        return b;
    };
    const int32_t j0 = x0 >> 3, j1 = (x1 - 1) >> 3;
    int32_t j = j0;
    // Forward to the first byte with black, eight bytes at a time over white.
    while (j <= j1) {
        if (j + 8 <= j1) {
            uint64_t word;
            std::memcpy(&word, row + j, 8);
            if (word == ~uint64_t(0)) {
                j += 8;
                continue;
            }
        }
        if (blackIn(j)) break;
        ++j;
    }
    if (j > j1) return;
    *lo = j * 8 + __builtin_clz(uint32_t(blackIn(j)) << 24);
    int32_t k = j1;
    while (k > j) {
        if (k - 8 >= j) {
            uint64_t word;
            std::memcpy(&word, row + k - 7, 8);
            if (word == ~uint64_t(0)) {
                k -= 8;
                continue;
            }
        }
        if (blackIn(k)) break;
        --k;
    }
    *hi = k * 8 + 8 - __builtin_ctz(uint32_t(blackIn(k)));
}

// Distances along the row to its nearest counted black pixel, capped at R, for columns [lo, hi)
// (the result at scratch + kPad + x). Doubling steps: after the step of s, every pixel has seen the
// pixels within 2s - 1 of it.
const uint8_t* RowDistances(StampWork& w, const uint8_t* row, int32_t x0, int32_t x1, int32_t lo,
                            int32_t hi) {
    const uint8_t R = uint8_t(w.R);
    uint8_t* a = w.scratch[0] + kPad;
    uint8_t* b = w.scratch[1] + kPad;
    for (int32_t j = lo >> 3; j <= (hi - 1) >> 3; ++j) std::memcpy(a + 8 * j, &w.unpack[row[j]], 8);
    // Only the black pixels of [x0, x1) count; around [lo, hi) everything reads as far.
    const int32_t from = lo - kPad + 8, to = hi + kPad - 8;
    const int32_t keep0 = std::max(lo, x0), keep1 = std::min(hi, x1);
    std::memset(a + from, R, size_t(keep0 - from));
    std::memset(a + keep1, R, size_t(to - keep1));
    std::memset(b + from, R, size_t(lo - from));
    std::memset(b + hi, R, size_t(to - hi));
    for (int32_t s = 1, reach = 0; reach < w.R - 1; reach = 2 * s - 1, s *= 2) {
        const uint8_t step = uint8_t(s);
        for (int32_t x = lo; x < hi; ++x) {
            const uint8_t side = uint8_t(std::min(a[x - s], a[x + s]) + step);
            b[x] = std::min(a[x], side);
        }
        std::swap(a, b);
    }
    return a;
}

// dst[x] = min(own[x], min(nb[x - 1], nb[x], nb[x + 1]) + 1) over [lo, hi): one row's distances
// from its own and those of the row next to it. Columns off the page read as far.
void MinWithNeighbours(uint8_t* dst, const uint8_t* own, const uint8_t* nb, int32_t lo, int32_t hi,
                       int32_t W, uint8_t R) {
    auto at = [&](int32_t x) { return x >= 0 && x < W ? nb[x] : R; };
    auto edge = [&](int32_t x) {
        uint8_t m = std::min(std::min(at(x - 1), at(x)), at(x + 1));
        dst[x] = std::min(own[x], uint8_t(m + 1));
    };
    int32_t x = lo;
    if (x == 0 && x < hi) edge(x++);
    const int32_t end = std::min(hi, W - 1);
    for (; x < end; ++x) {
        const uint8_t m = std::min(std::min(nb[x - 1], nb[x]), nb[x + 1]);
        dst[x] = std::min(own[x], uint8_t(m + 1));
    }
    for (; x < hi; ++x) edge(x);
}

// Whether row y can reach a row that will be written, and the columns whose black pixels can:
// with a fence only its box widened by the radius; while the fence is missing only the rows near
// the end of this call (the earlier ones are dropped before a fence can appear).
bool RowCounts(const PDEVICE* pdev, const StampWork& w, int32_t y, int32_t callEnd, int32_t* x0,
               int32_t* x1) {
    *x0 = 0;
    *x1 = w.W;
    if (!pdev->fenced) return true;
    if (!pdev->fenceBuilt) return y >= callEnd - 2 * w.R + 1;
    const FenceTable* t = pdev->fenceTable;
    if (!t) return false;
    const int64_t R = w.R;
    if (y < int64_t(t->minY) - R + 1 || y > int64_t(t->maxY) + R - 1) return false;
    *x0 = int32_t(std::clamp<int64_t>(int64_t(t->minX) - R - 1, 0, w.W));
    *x1 = int32_t(std::clamp<int64_t>(int64_t(t->maxX) + R + 1, 0, w.W));
    return *x0 < *x1;
}

// Forward pass of page row y: distances to the black pixels on and above it.
void Forward(PDEVICE* pdev, StampWork& w, int32_t y, const uint8_t* row, int32_t x0, int32_t x1) {
    const int32_t R = w.R, W = w.W;
    const uint32_t s = Slot(w, y);
    uint8_t* dst = RingRow(pdev, y);
    BlackExtent(row, x0, x1, &w.blackLo[s], &w.blackHi[s]);
    // Distances below R only within R - 1 of the black pixels of the rows up to R - 1 above.
    int32_t lo = W, hi = 0;
    for (int32_t k = 0; k < R && y - k >= w.emitted && y - k >= 0; ++k) {
        const uint32_t t = Slot(w, y - k);
        if (w.blackLo[t] < w.blackHi[t]) {
            lo = std::min(lo, w.blackLo[t] - (R - 1));
            hi = std::max(hi, w.blackHi[t] + (R - 1));
        }
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, W);
    if (lo >= hi) {
        std::memset(dst, R, size_t(W));
        w.lo[s] = w.hi[s] = 0;
        return;
    }
    std::memset(dst, R, size_t(lo));
    std::memset(dst + hi, R, size_t(W - hi));
    const uint8_t* h = RowDistances(w, row, x0, x1, lo, hi);
    const bool above = y > 0 && y - 1 >= w.emitted && w.lo[Slot(w, y - 1)] < w.hi[Slot(w, y - 1)];
    if (above)
        MinWithNeighbours(dst, h, RingRow(pdev, y - 1), lo, hi, W, uint8_t(R));
    else
        std::memcpy(dst + lo, h + lo, size_t(hi - lo));
    w.lo[s] = lo;
    w.hi[s] = hi;
}

// Backward pass over the pending rows, bottom up, then emission of those up to `last`.
void Finish(PDEVICE* pdev, StampWork& w, int32_t done, int32_t last) {
    const int32_t W = w.W;
    int32_t lo = W, hi = 0;
    for (int32_t r = w.emitted; r < done; ++r) {
        const uint32_t s = Slot(w, r);
        if (w.lo[s] < w.hi[s]) lo = std::min(lo, w.lo[s]), hi = std::max(hi, w.hi[s]);
    }
    if (lo < hi) {
        for (int32_t r = done - 2; r >= w.emitted; --r) {
            uint8_t* row = RingRow(pdev, r);
            MinWithNeighbours(row, row, RingRow(pdev, r + 1), lo, hi, W, uint8_t(w.R));
        }
        for (int32_t r = w.emitted; r < done; ++r) w.lo[Slot(w, r)] = lo, w.hi[Slot(w, r)] = hi;
    }
    const uint8_t background = uint8_t(pdev->rasterPower);
    for (int32_t r = w.emitted; r <= last; ++r) {
        const bool dropped = pdev->fenced && r + w.R < w.noFenceUntil;
        if (dropped || !RowCanBeEmitted(pdev, r)) continue;
        uint8_t* row = RingRow(pdev, r);
        const uint32_t s = Slot(w, r);
        const int32_t a = std::min(w.lo[s], W), b = std::max(std::min(w.hi[s], W), a);
        std::memset(row, background, size_t(a));
        for (int32_t x = a; x < b; ++x) row[x] = w.power[row[x]];
        std::memset(row + b, background, size_t(W - b));
        pdev->outputRow = r;
        EmitRow(pdev);
    }
    w.emitted = last + 1;
}

}  // namespace

bool ShoulderRampRises(const PDEVICE* pdev) {
    const int32_t R = std::min<int32_t>(pdev->shoulderRadius, kMaxShoulderRadius);
    for (int32_t d = 1; d < R; ++d)
        if (pdev->shoulderRamp[d] < pdev->shoulderRamp[d - 1]) return false;
    return true;
}

void ReleaseStampWork(PDEVICE* pdev) {
    StampWork* w = pdev->stampWork;
    if (!w) return;
    const uint16_t h = w->handle;
    pdev->stampWork = nullptr;
    GlobalUnlock(h);
    GlobalFree(h);
}

void ChooseStampProcessor(PDEVICE* pdev) {
    ReleaseStampWork(pdev);
    const int32_t R = pdev->shoulderRadius;
    const char* choice = std::getenv("STAMPQRX_STAMP");
    if (choice && std::strcmp(choice, "reference") == 0) return;
    if (R <= 0 || R > kMaxShoulderRadius || !ShoulderRampRises(pdev)) return;
    if (pdev->ringCount != uint32_t(2 * R) || pdev->bandWidth <= 0) return;

    const int32_t W = pdev->bandWidth;
    const uint32_t scratch = uint32_t(W) + 2 * kPad + 16;
    const uint32_t bytes = uint32_t(sizeof(StampWork)) + 2 * scratch;
    const uint16_t handle = GlobalAlloc(GMEM_FIXED, bytes);
    if (!handle) return;
    auto* base = static_cast<uint8_t*>(GlobalLock(handle));
    if (!base) {
        GlobalFree(handle);
        return;
    }
    auto* w = new (base) StampWork{};
    w->handle = handle;
    w->kind = kStampDistance;
    w->R = R;
    w->W = W;
    const uint8_t background = uint8_t(pdev->rasterPower);
    for (int32_t d = 0; d <= kMaxShoulderRadius; ++d)
        w->power[d] = d >= R ? background : std::min(pdev->shoulderRamp[d], background);
    w->power[0] = 0;
    for (int v = 0; v < 256; ++v) {
        uint8_t px[8];
        for (int k = 0; k < 8; ++k) px[k] = (v & (0x80 >> k)) ? uint8_t(R) : 0;
        std::memcpy(&w->unpack[v], px, 8);
    }
    w->scratchBytes = scratch;
    w->scratch[0] = base + sizeof(StampWork);
    w->scratch[1] = w->scratch[0] + scratch;
    pdev->stampWork = w;
}

StampProcessor StampProcessorOf(const PDEVICE* pdev) {
    return Work(pdev) ? Work(pdev)->kind : kStampReference;
}

bool RowCanBeEmitted(const PDEVICE* pdev, int32_t row) {
    if (!pdev->fenced) return true;
    const FenceTable* t = pdev->fenceTable;
    return pdev->fenceBuilt && t && row >= t->minY && row <= t->maxY;
}

void DistanceProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, uint8_t* rows,
                         uint32_t stride) {
    StampWork& w = *pdev->stampWork;
    if (count <= 0) return;
    uint32_t n = uint16_t(pdev->band.bmWidthBytes);
    if (n > pdev->rowBytes) n = pdev->rowBytes;
    const int32_t callEnd = firstRow + count;
    if (!pdev->fenceBuilt) w.noFenceUntil = callEnd;
    uint8_t* row = rows;
    for (int32_t k = 0; k < count; ++k, row += stride) {
        const int32_t y = firstRow + k;
        int32_t x0, x1;
        if (!RowCounts(pdev, w, y, callEnd, &x0, &x1)) x0 = x1 = 0;
        Forward(pdev, w, y, row, x0, x1);
        if (k + 1 == count) std::memcpy(pdev->prevRow, row, n);
        std::memset(row, 0xFF, n);
        pdev->processedRows = y + 1;
        // Row r goes out once row r + R has been seen, as the reference sends it.
        if (y + 1 - w.emitted == 2 * w.R) Finish(pdev, w, y + 1, y - w.R);
    }
}

void DistanceFlushRows(PDEVICE* pdev) {
    StampWork& w = *pdev->stampWork;
    const int32_t done = pdev->processedRows;
    if (done > w.emitted) Finish(pdev, w, done, done - 1);
    w.emitted = 0;
    w.noFenceUntil = 0;
    pdev->processedRows = 0;
}
