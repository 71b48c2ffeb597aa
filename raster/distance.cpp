#include "raster/distance.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "host/memory.h"
#include "raster/rows.h"
#include "raster/stamp.h"
#include "vector/order.h"

namespace {

constexpr int32_t kPad = 80;  // scratch margin: the horizontal pass looks up to 64 pixels aside
constexpr int kMaxThreads = 16;
// Column strips and stretches of rows to encode per thread: the threads take them as they come
// free, so that a thread the machine holds back delays the others less.
constexpr int kPiecesPerThread = 3;
constexpr int kMaxStrips = kMaxThreads * kPiecesPerThread;
constexpr int kMaxEncodePieces = kMaxThreads * 4;
constexpr int32_t kMinStrip = 64;   // narrowest strip worth a thread of its own
constexpr int32_t kChunkRows = 96;  // rows processed between two emissions
// A strip's ring holds this many times R rows: the backward pass runs over the whole ring and
// finishes all but R of its rows, so a deeper ring repeats less of it.
constexpr int32_t kRingDepth = 4;
constexpr int kMaxStripRows = kRingDepth * kMaxShoulderRadius;

// Runs a task on every thread of the pool at once, the calling thread being number 0.
class WorkerPool {
  public:
    explicit WorkerPool(int threads) {
        for (int i = 1; i < threads; ++i) workers_.emplace_back([this, i] { Loop(i); });
    }
    ~WorkerPool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            ++generation_;
        }
        wake_.notify_all();
        for (std::thread& t : workers_) t.join();
    }
    int size() const { return int(workers_.size()) + 1; }
    void Run(const std::function<void(int)>& task) {
        if (workers_.empty()) {
            task(0);
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex_);
            task_ = &task;
            pending_ = int(workers_.size());
            ++generation_;
        }
        wake_.notify_all();
        task(0);
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

  private:
    void Loop(int index) {
        uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return generation_ != seen; });
            seen = generation_;
            if (stop_) return;
            const std::function<void(int)>* task = task_;
            lock.unlock();
            (*task)(index);
            lock.lock();
            if (--pending_ == 0) done_.notify_one();
        }
    }
    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    const std::function<void(int)>* task_ = nullptr;
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

// A host block locked for its life.
uint8_t* AllocLocked(uint16_t* handle, uint32_t bytes) {
    *handle = GlobalAlloc(GMEM_FIXED, bytes);
    if (!*handle) return nullptr;
    auto* p = static_cast<uint8_t*>(GlobalLock(*handle));
    if (!p) {
        GlobalFree(*handle);
        *handle = 0;
    }
    return p;
}
void FreeLocked(uint16_t handle) {
    if (!handle) return;
    GlobalUnlock(handle);
    GlobalFree(handle);
}

}  // namespace

// A column strip of the page, processed on its own: the distances of columns [c0, c1) depend only
// on the black pixels within R - 1 of them, so the strip computes [w0, w0 + width), R more on each
// side, in a ring of its own. Row r of the ring holds the distances (0 .. R) of a pending row.
struct Strip {
    uint16_t handle;
    int32_t c0, c1;     // the page columns it answers for
    int32_t w0, width;  // the page columns it computes; w0 is a multiple of 8
    int32_t emitted;    // its rows before this one are final and written out
    // Per ring slot: the columns outside which the row's distances are all R, and the black
    // pixels that count (strip columns).
    int32_t lo[kMaxStripRows], hi[kMaxStripRows];
    int32_t blackLo[kMaxStripRows], blackHi[kMaxStripRows];
    uint8_t* ring;        // kRingDepth x R rows of `width` distances
    uint8_t* scratch[2];  // rows of kPad + width + kPad distances
};

// The distance processor's state, one host block, with its strips, the rows finished during a chunk
// (out) and the memory in which rows are encoded side by side (encode).
struct StampWork {
    uint16_t handle;
    StampProcessor kind;
    int32_t R, W;
    int32_t emitted;       // rows before this one are emitted or dropped
    int32_t noFenceUntil;  // rows before this one were processed while the fence was missing
    uint8_t power[kMaxShoulderRadius + 1];  // distance -> power
    uint64_t unpack[256];                   // a band byte as 8 distances: 0 black, R white
    int32_t strips;
    Strip* strip[kMaxStrips];
    uint16_t outHandle;
    uint8_t* out;  // outRows rows of W powers; row k is page row outBase + k
    int32_t outRows, outBase;
    uint16_t encodeHandle;
    uint8_t* encode;  // encodeBytes, room for a chunk's rows each W * 3 + 256 bytes long
    uint32_t encodeBytes;
    WorkerPool* pool;
};

namespace {

inline uint32_t Slot(const StampWork& w, int32_t row) {
    return uint32_t(row) % uint32_t(kRingDepth * w.R);
}
inline uint8_t* StripRow(const StampWork& w, const Strip& st, int32_t row) {
    return st.ring + size_t(Slot(w, row)) * size_t(st.width);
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
const uint8_t* RowDistances(const StampWork& w, Strip& st, const uint8_t* row, int32_t x0,
                            int32_t x1, int32_t lo, int32_t hi) {
    const uint8_t R = uint8_t(w.R);
    uint8_t* a = st.scratch[0] + kPad;
    uint8_t* b = st.scratch[1] + kPad;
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

// Whether row y can reach a row that will be written, and the page columns whose black pixels can:
// with a fence only its box widened by the radius; while the fence is missing only the rows near
// the end of this call (the earlier ones are dropped before a fence can appear).
bool RowCounts(const PDEVICE* pdev, const StampWork& w, int32_t y, int32_t callEnd, int32_t* x0,
               int32_t* x1) {
    *x0 = 0;
    *x1 = w.W;
    if (!pdev->stream.fenced) return true;
    if (!pdev->vectors.fenceBuilt) return y >= callEnd - 2 * w.R + 1;
    const FenceTable* t = pdev->vectors.fenceTable;
    if (!t) return false;
    const int64_t R = w.R;
    if (y < int64_t(t->minY) - R + 1 || y > int64_t(t->maxY) + R - 1) return false;
    *x0 = int32_t(std::clamp<int64_t>(int64_t(t->minX) - R - 1, 0, w.W));
    *x1 = int32_t(std::clamp<int64_t>(int64_t(t->maxX) + R + 1, 0, w.W));
    return *x0 < *x1;
}

// Whether page row r goes out: the reference drops the rows it reached while no fence existed.
bool Emits(const PDEVICE* pdev, const StampWork& w, int32_t r) {
    if (pdev->stream.fenced && int64_t(r) + w.R < w.noFenceUntil) return false;
    return RowCanBeEmitted(pdev, r);
}

// Forward pass of page row y in a strip: distances to the black pixels on and above it.
void Forward(const PDEVICE* pdev, const StampWork& w, Strip& st, int32_t y, const uint8_t* band,
             int32_t callEnd) {
    const int32_t R = w.R, W = st.width;
    const uint32_t s = Slot(w, y);
    uint8_t* dst = StripRow(w, st, y);
    int32_t x0, x1;
    if (!RowCounts(pdev, w, y, callEnd, &x0, &x1)) x0 = x1 = 0;
    x0 = std::clamp(x0 - st.w0, 0, W);
    x1 = std::clamp(x1 - st.w0, x0, W);
    const uint8_t* row = band + (st.w0 >> 3);
    BlackExtent(row, x0, x1, &st.blackLo[s], &st.blackHi[s]);
    // Distances below R only within R - 1 of the black pixels of the rows up to R - 1 above.
    int32_t lo = W, hi = 0;
    for (int32_t k = 0; k < R && y - k >= st.emitted && y - k >= 0; ++k) {
        const uint32_t t = Slot(w, y - k);
        if (st.blackLo[t] < st.blackHi[t]) {
            lo = std::min(lo, st.blackLo[t] - (R - 1));
            hi = std::max(hi, st.blackHi[t] + (R - 1));
        }
    }
    lo = std::max(lo, 0);
    hi = std::min(hi, W);
    if (lo >= hi) {
        std::memset(dst, R, size_t(W));
        st.lo[s] = st.hi[s] = 0;
        return;
    }
    std::memset(dst, R, size_t(lo));
    std::memset(dst + hi, R, size_t(W - hi));
    const uint8_t* h = RowDistances(w, st, row, x0, x1, lo, hi);
    const uint32_t above = Slot(w, y - 1);
    if (y > 0 && y - 1 >= st.emitted && st.lo[above] < st.hi[above])
        MinWithNeighbours(dst, h, StripRow(w, st, y - 1), lo, hi, W, uint8_t(R));
    else
        std::memcpy(dst + lo, h + lo, size_t(hi - lo));
    st.lo[s] = lo;
    st.hi[s] = hi;
}

// Powers of the distances d[a .. b - 1] into p. Stretches far from every drawn pixel go straight
// to the background, eight at a time; near ones, sixteen at a time by a shuffle where the machine
// has one and the distances are below 16, else by the table.
#if defined(__x86_64__)
__attribute__((target("ssse3"))) int32_t NearPowers(const uint8_t* table, const uint8_t* d,
                                                    uint8_t* p, int32_t x, int32_t b) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(table));
    const __m128i fifteen = _mm_set1_epi8(15);
    for (; x + 16 <= b; x += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + x));
        if (_mm_movemask_epi8(_mm_cmpgt_epi8(v, fifteen))) break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + x), _mm_shuffle_epi8(low, v));
    }
    return x;
}
const bool kHaveShuffle = (__builtin_cpu_init(), __builtin_cpu_supports("ssse3"));
#endif

void ToPowers(const StampWork& w, const uint8_t* d, uint8_t* p, int32_t a, int32_t b,
              uint8_t background) {
    const uint64_t far = 0x0101010101010101ull * uint8_t(w.R);
    const uint64_t back = 0x0101010101010101ull * background;
    int32_t x = a;
    while (x + 8 <= b) {
        uint64_t v;
        std::memcpy(&v, d + x, 8);
        if (v == far) {
            std::memcpy(p + x, &back, 8);
            x += 8;
            continue;
        }
#if defined(__x86_64__)
        if (kHaveShuffle) {
            const int32_t to = NearPowers(w.power, d, p, x, b);
            if (to > x) {
                x = to;
                continue;
            }
        }
#endif
        for (int k = 0; k < 8; ++k) p[x + k] = w.power[d[x + k]];
        x += 8;
    }
    for (; x < b; ++x) p[x] = w.power[d[x]];
}

// Backward pass over the strip's pending rows, bottom up, then its columns of the rows up to
// `last` into the chunk's output, as powers.
void Finish(const PDEVICE* pdev, const StampWork& w, Strip& st, int32_t done, int32_t last) {
    const int32_t W = st.width;
    int32_t lo = W, hi = 0;
    for (int32_t r = st.emitted; r < done; ++r) {
        const uint32_t s = Slot(w, r);
        if (st.lo[s] < st.hi[s]) lo = std::min(lo, st.lo[s]), hi = std::max(hi, st.hi[s]);
    }
    if (lo < hi) {
        for (int32_t r = done - 2; r >= st.emitted; --r) {
            uint8_t* row = StripRow(w, st, r);
            MinWithNeighbours(row, row, StripRow(w, st, r + 1), lo, hi, W, uint8_t(w.R));
        }
        for (int32_t r = st.emitted; r < done; ++r) st.lo[Slot(w, r)] = lo, st.hi[Slot(w, r)] = hi;
    }
    const uint8_t background = uint8_t(pdev->rasterPower);
    const int32_t own0 = st.c0 - st.w0, own1 = st.c1 - st.w0;
    for (int32_t r = st.emitted; r <= last; ++r) {
        if (!Emits(pdev, w, r)) continue;
        const uint8_t* d = StripRow(w, st, r);
        uint8_t* p = w.out + size_t(r - w.outBase) * size_t(w.W) + st.w0;
        const uint32_t s = Slot(w, r);
        const int32_t a = std::clamp(st.lo[s], own0, own1);
        const int32_t b = std::clamp(std::max(st.hi[s], a), own0, own1);
        std::memset(p + own0, background, size_t(a - own0));
        ToPowers(w, d, p, a, b, background);
        std::memset(p + b, background, size_t(own1 - b));
    }
    st.emitted = last + 1;
}

// Sends the finished rows first .. last in order; run-encoded rows are encoded side by side first.
void EmitRows(PDEVICE* pdev, StampWork& w, int32_t first, int32_t last) {
    if (last < first) return;
    auto powersOf = [&](int32_t r) { return w.out + size_t(r - w.outBase) * size_t(w.W); };
    auto direct = [&](int32_t from, int32_t to) {
        RowWriter writer;
        writer.pdev = pdev;
        writer.used = 0;
        for (int32_t r = from; r <= to; ++r)
            if (Emits(pdev, w, r)) EmitRowTo(&writer, r, powersOf(r));
        RowWriterFlush(&writer);
    };
    const int threads = w.pool ? w.pool->size() : 1;
    const int32_t rows = last - first + 1;
    if (threads == 1 || pdev->stream.compression == kRawTransfer || rows < 2) {
        direct(first, last);
    } else {
        // The rows are cut into stretches, each encoded into memory of its own by whichever
        // thread takes it; a row that does not fit is left, with those after it, to be encoded
        // while the stretch is sent.
        const uint32_t rowRoom = uint32_t(w.W) * 3 + 256;
        const int pieces = std::min(kMaxEncodePieces, std::min(rows, threads * 4));
        const int32_t per = (rows + pieces - 1) / pieces;
        int32_t stop[kMaxEncodePieces];
        uint32_t used[kMaxEncodePieces];
        std::atomic<int> next{0};
        w.pool->Run([&](int) {
            for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
                const int32_t from = first + k * per, to = std::min(last, from + per - 1);
                stop[k] = from;
                used[k] = 0;
                const size_t at = size_t(from - first) * rowRoom;
                if (from > last || at >= w.encodeBytes) continue;
                RowWriter writer;
                writer.pdev = pdev;
                writer.used = 0;
                writer.sink = w.encode + at;
                writer.sinkCapacity =
                    uint32_t(std::min<size_t>(size_t(to - from + 1) * rowRoom, w.encodeBytes - at));
                int32_t r = from;
                for (; r <= to; ++r) {
                    if (!Emits(pdev, w, r)) continue;
                    const uint32_t before = writer.sinkUsed;
                    EmitRowTo(&writer, r, powersOf(r));
                    RowWriterFlush(&writer);
                    if (writer.overflow) {
                        writer.sinkUsed = before;
                        break;
                    }
                }
                stop[k] = r;
                used[k] = writer.sinkUsed;
            }
        });
        for (int k = 0; k < pieces; ++k) {
            const int32_t from = first + k * per, to = std::min(last, from + per - 1);
            if (from > last) break;
            if (used[k]) JobWrite(pdev, w.encode + size_t(from - first) * rowRoom, used[k]);
            if (stop[k] <= to) direct(stop[k], to);
        }
    }
    pdev->stream.outputRow = last;
}

// Processes rows first .. first + count - 1 on every strip, then sends the rows that are final.
void RunChunk(PDEVICE* pdev, StampWork& w, int32_t first, int32_t count, const BandRows* rows,
              int32_t offset, int32_t callEnd, bool flush) {
    const int32_t R = w.R;
    const int32_t done = first + count;
    const int32_t last = flush ? done - 1 : done - 1 - R;
    w.outBase = w.emitted;
    std::atomic<int> next{0};
    w.pool->Run([&](int) {
        for (int k; (k = next.fetch_add(1, std::memory_order_relaxed)) < w.strips;) {
            Strip& st = *w.strip[k];
            for (int32_t i = 0; i < count; ++i) {
                const int32_t y = first + i;
                Forward(pdev, w, st, y, rows->Row(offset + i), callEnd);
                // Row r is final once row r + R has been seen, as the reference sends it.
                if (y + 1 - st.emitted == kRingDepth * R) Finish(pdev, w, st, y + 1, y - R);
            }
            if (last >= st.emitted) Finish(pdev, w, st, done, last);
        }
    });
    EmitRows(pdev, w, w.emitted, last);
    if (last >= w.emitted) w.emitted = last + 1;
}

int ThreadCount() {
    if (const char* v = std::getenv("STAMPQRX_THREADS"); v && *v) {
        int n = std::atoi(v);
        return std::clamp(n, 1, kMaxThreads);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return std::clamp(int(cores ? cores : 1), 1, 8);
}

}  // namespace

bool ShoulderRampRises(const PDEVICE* pdev) {
    const int32_t R = std::min<int32_t>(pdev->stamp.shoulderRadius, kMaxShoulderRadius);
    for (int32_t d = 1; d < R; ++d)
        if (pdev->stamp.shoulderRamp[d] < pdev->stamp.shoulderRamp[d - 1]) return false;
    return true;
}

void ReleaseStampWork(PDEVICE* pdev) {
    StampWork* w = pdev->stamp.distance;
    if (!w) return;
    pdev->stamp.distance = nullptr;
    delete w->pool;
    for (int k = 0; k < w->strips; ++k) FreeLocked(w->strip[k]->handle);
    FreeLocked(w->outHandle);
    FreeLocked(w->encodeHandle);
    FreeLocked(w->handle);
}

void ChooseStampProcessor(PDEVICE* pdev) {
    ReleaseStampWork(pdev);
    const int32_t R = pdev->stamp.shoulderRadius;
    const char* choice = std::getenv("STAMPQRX_STAMP");
    if (choice && std::strcmp(choice, "reference") == 0) return;
    if (R <= 0 || R > kMaxShoulderRadius || !ShoulderRampRises(pdev)) return;
    if (pdev->jobType == 1) return;  // nothing is engraved
    if (pdev->stamp.ringCount != uint32_t(2 * R) || pdev->bandWidth <= 0) return;

    uint16_t handle;
    uint8_t* base = AllocLocked(&handle, sizeof(StampWork));
    if (!base) return;
    auto* w = new (base) StampWork{};
    w->handle = handle;
    w->kind = kStampDistance;
    w->R = R;
    const int32_t W = w->W = pdev->bandWidth;
    const uint8_t background = uint8_t(pdev->rasterPower);
    for (int32_t d = 0; d <= kMaxShoulderRadius; ++d)
        w->power[d] = d >= R ? background : std::min(pdev->stamp.shoulderRamp[d], background);
    w->power[0] = 0;
    for (int v = 0; v < 256; ++v) {
        uint8_t px[8];
        for (int k = 0; k < 8; ++k) px[k] = (v & (0x80 >> k)) ? uint8_t(R) : 0;
        std::memcpy(&w->unpack[v], px, 8);
    }

    const int threads = std::clamp(W / kMinStrip, 1, ThreadCount());
    const int strips = threads == 1 ? 1 : std::clamp(W / kMinStrip, 1, threads * kPiecesPerThread);
    bool ok = true;
    for (int k = 0; k < strips && ok; ++k) {
        int32_t c0 = int32_t(int64_t(W) * k / strips) & ~7,
                c1 = int32_t(int64_t(W) * (k + 1) / strips) & ~7;
        if (k + 1 == strips) c1 = W;
        const int32_t w0 = std::max(0, c0 - R) & ~7, w1 = std::min(W, c1 + R);
        const uint32_t width = uint32_t(w1 - w0);
        const uint32_t scratch = width + 2 * kPad + 16;
        uint16_t h;
        uint8_t* p = AllocLocked(
            &h, uint32_t(sizeof(Strip)) + kRingDepth * uint32_t(R) * width + 2 * scratch);
        if (!p) {
            ok = false;
            break;
        }
        auto* st = new (p) Strip{};
        st->handle = h;
        st->c0 = c0;
        st->c1 = c1;
        st->w0 = w0;
        st->width = int32_t(width);
        st->ring = p + sizeof(Strip);
        st->scratch[0] = st->ring + kRingDepth * size_t(R) * width;
        st->scratch[1] = st->scratch[0] + scratch;
        w->strip[w->strips++] = st;
    }
    w->outRows = kChunkRows + 2 * R;
    w->out = ok ? AllocLocked(&w->outHandle, uint32_t(w->outRows) * uint32_t(W)) : nullptr;
    // Room for the rows of a chunk, encoded side by side: at most about three bytes a pixel (a run
    // of two pixels is six bytes); a row that still does not fit is encoded on the spot.
    w->encodeBytes = uint32_t(kChunkRows + R) * (uint32_t(W) * 3 + 256);
    w->encode = ok && threads > 1 ? AllocLocked(&w->encodeHandle, w->encodeBytes) : nullptr;
    pdev->stamp.distance = w;
    if (!ok || !w->out || (threads > 1 && !w->encode)) {
        ReleaseStampWork(pdev);
        return;
    }
    w->pool = new WorkerPool(threads);
}

StampProcessor StampProcessorOf(const PDEVICE* pdev) {
    return pdev->stamp.distance ? pdev->stamp.distance->kind : kStampReference;
}

bool RowCanBeEmitted(const PDEVICE* pdev, int32_t row) {
    if (!pdev->stream.fenced) return true;
    const FenceTable* t = pdev->vectors.fenceTable;
    return pdev->vectors.fenceBuilt && t && row >= t->minY && row <= t->maxY;
}

void DistanceProcessRows(PDEVICE* pdev, int32_t firstRow, int32_t count, const BandRows& rows) {
    StampWork& w = *pdev->stamp.distance;
    if (count <= 0) return;
    uint32_t n = uint16_t(pdev->band.bmWidthBytes);
    if (n > pdev->rowBytes) n = pdev->rowBytes;
    // The whole band is processed before a fence can appear: rows sent before its end are dropped.
    const int32_t bandEnd = BandEndOf(pdev, firstRow, count);
    if (!pdev->vectors.fenceBuilt) w.noFenceUntil = bandEnd;
    for (int32_t k = 0; k < count; k += kChunkRows) {
        const int32_t m = std::min(kChunkRows, count - k);
        RunChunk(pdev, w, firstRow + k, m, &rows, k, bandEnd, false);
        if (k + m == count) std::memcpy(pdev->stamp.prevRow, rows.Row(count - 1), n);
        for (int32_t i = k; i < k + m; ++i) std::memset(rows.Row(i), 0xFF, n);
        pdev->stream.processedRows = firstRow + k + m;
    }
}

int32_t BandEndOf(const PDEVICE* pdev, int32_t first, int32_t count) {
    int32_t rows = int32_t(pdev->bandRect.bottom) - pdev->bandRect.top;
    rows = std::clamp(rows, 0, std::max(pdev->bandHeight, 0));
    const int64_t top = pdev->bandRect.top, end = top + rows;
    if (first >= top && int64_t(first) + count <= end) return int32_t(end);
    return first + count;
}

void DistanceFlushRows(PDEVICE* pdev) {
    StampWork& w = *pdev->stamp.distance;
    const int32_t done = pdev->stream.processedRows;
    if (done > w.emitted) RunChunk(pdev, w, done, 0, nullptr, 0, done, true);
    w.emitted = 0;
    w.noFenceUntil = 0;
    for (int k = 0; k < w.strips; ++k) w.strip[k]->emitted = 0;
    pdev->stream.processedRows = 0;
}
