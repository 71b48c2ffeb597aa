#include "raster/rows.h"

#include <bit>
#include <cstring>

#include "driver/jobstream.h"
#include "driver/pdevice.h"
#include "raster/stamp.h"
#include "vector/order.h"

namespace {

enum Direction { kEqual, kUp, kDown };

inline Direction DirectionOf(uint8_t p, uint8_t q) {
    return q == p ? kEqual : (q > p ? kUp : kDown);
}

// The first k' >= k below end with b[k'] != v; eight bytes at a time over the long flat stretches.
int32_t SkipEqual(const uint8_t* b, int32_t k, int32_t end, uint8_t v) {
    const uint64_t pattern = 0x0101010101010101ull * v;
    while (k + 8 <= end) {
        uint64_t word;
        std::memcpy(&word, b + k, 8);
        uint64_t diff = word ^ pattern;
        if (diff) {
            if constexpr (std::endian::native == std::endian::little)
                return k + (__builtin_ctzll(diff) >> 3);
            break;
        }
        k += 8;
    }
    while (k < end && b[k] == v) ++k;
    return k;
}

// "ESC <c1><c2><value><term>" with the value in decimal, as the formatter's %d writes it.
void PutCommand(RowWriter* w, char c1, char c2, int32_t value, char term) {
    char text[24];
    int n = 0;
    text[n++] = '\x1b';
    text[n++] = c1;
    text[n++] = c2;
    uint32_t mag = value < 0 ? uint32_t(0) - uint32_t(value) : uint32_t(value);
    if (value < 0) text[n++] = '-';
    char digits[12];
    int k = 0;
    do {
        digits[k++] = char('0' + mag % 10);
        mag /= 10;
    } while (mag);
    while (k) text[n++] = digits[--k];
    text[n++] = term;
    RowWriterPut(w, text, uint32_t(n));
}

// Straight into the writer's buffer: runs are most of a job's pieces.
void PutRun(RowWriter* w, uint8_t first, uint8_t last, int32_t count, bool sloped) {
    if (sizeof(w->bytes) - w->used < 24) RowWriterFlush(w);
    uint8_t* p = w->bytes + w->used;
    *p++ = 0x1b;
    *p++ = '*';
    *p++ = 'b';
    uint32_t n = uint32_t(count - 1);  // a run has at least one pixel
    if (n < 10) {
        *p++ = uint8_t('0' + n);
    } else if (n < 100) {
        *p++ = uint8_t('0' + n / 10);
        *p++ = uint8_t('0' + n % 10);
    } else {
        char digits[12];
        int k = 0;
        do {
            digits[k++] = char('0' + n % 10);
            n /= 10;
        } while (n);
        while (k) *p++ = uint8_t(digits[--k]);
    }
    *p++ = 'W';
    if (sloped) {
        *p++ = uint8_t(first | 0x80);
        *p++ = last;
    } else {
        *p++ = first;
    }
    w->used = uint32_t(p - w->bytes);
}

// x where the fence edge crosses row r, in floating point in this order, truncated toward zero.
inline int32_t CrossingX(const FenceEdge& e, int32_t r) {
    double slope = double(e.x2 - e.x1) / double(e.y2 - e.y1);
    return int32_t(double(e.x2) - slope * double(e.y2 - r));
}

// Edges are sorted by y1, so the scan ends at the first edge that starts below the row.
template <typename Visit>
void ForEachCrossing(const FenceTable* table, int32_t r, Visit visit) {
    const FenceEdge* edges = FenceEdges(table);
    const int32_t count = table->edgeCount > 0 ? table->edgeCount : 0;
    for (int32_t i = 0; i < count && edges[i].y1 <= r; ++i)
        if (r <= edges[i].y2) visit(CrossingX(edges[i], r));
}

// Ascending walk over a row's crossings, duplicates included, for rows with more crossings than the
// list holds: each step rescans the edges, so nothing is stored.
struct CrossingWalk {
    const FenceTable* table;
    int32_t row;
    bool started = false;
    int32_t value = 0;
    int32_t taken = 0;  // copies of `value` already handed out

    bool Next(int32_t* out) {
        int32_t equal = 0;
        bool haveAbove = false;
        int32_t above = 0;
        ForEachCrossing(table, row, [&](int32_t x) {
            if (started && x == value)
                ++equal;
            else if ((!started || x > value) && (!haveAbove || x < above))
                above = x, haveAbove = true;
        });
        if (started && taken < equal) {
            ++taken;
        } else {
            if (!haveAbove) return false;
            value = above;
            taken = 1;
            started = true;
        }
        *out = value;
        return true;
    }
};

// A span on the page; the fence may reach past the page, whose power row ends at its width.
void PutSpan(RowWriter* w, const uint8_t* powers, int32_t start, int32_t end) {
    const int32_t W = w->pdev->bandWidth;
    if (start < 0) start = 0;
    if (end > W) end = W;
    if (start > end) return;
    PutCommand(w, '*', 'p', start, 'X');
    EmitSpanTo(w, powers, start, end);
}

}  // namespace

namespace {

void Deliver(RowWriter* w, const void* bytes, uint32_t count) {
    if (!w->sink) {
        JobWrite(w->pdev, bytes, count);
    } else if (count > w->sinkCapacity - w->sinkUsed) {
        w->overflow = true;
    } else {
        std::memcpy(w->sink + w->sinkUsed, bytes, count);
        w->sinkUsed += count;
    }
}

}  // namespace

void RowWriterPut(RowWriter* w, const void* bytes, uint32_t count) {
    if (count > sizeof(w->bytes) - w->used) {
        RowWriterFlush(w);
        if (count > sizeof(w->bytes)) {
            Deliver(w, bytes, count);
            return;
        }
    }
    std::memcpy(w->bytes + w->used, bytes, count);
    w->used += count;
}

void RowWriterFlush(RowWriter* w) {
    if (w->used) Deliver(w, w->bytes, w->used);
    w->used = 0;
}

void EncodeRuns(RowWriter* w, const uint8_t* b, int32_t start, int32_t end) {
    if (end <= start) return;
    uint8_t first = 0, last = 0;
    Direction dir = kEqual;
    int32_t count = 0;
    int32_t k = start;
    // A run opens with two pixels; a lone pixel at the span's end opens a run of one.
    auto open = [&](int32_t at) {
        first = b[at];
        if (at + 1 < end) {
            last = b[at + 1];
            dir = DirectionOf(first, last);
            count = 2;
            k = at + 2;
        } else {
            last = first;
            dir = kEqual;
            count = 1;
            k = at + 1;
        }
    };
    open(start);
    while (k < end) {
        // Extend the run as far as its direction holds.
        const int32_t from = k;
        if (dir == kEqual) {
            k = SkipEqual(b, k, end, last);
        } else if (dir == kUp) {
            while (k < end && b[k] > last) last = b[k++];
        } else {
            while (k < end && b[k] < last) last = b[k++];
        }
        count += k - from;
        if (k < end) {
            PutRun(w, first, last, count, dir != kEqual && count != 2);
            open(k);
        }
    }
    PutRun(w, first, last, count, first != last);
}

void EmitSpanTo(RowWriter* w, const uint8_t* powers, int32_t start, int32_t end) {
    if (w->pdev->stream.compression != kRawTransfer) {
        EncodeRuns(w, powers, start, end);
        return;
    }
    int32_t n = end > start ? end - start : 0;
    PutCommand(w, '*', 'b', n, 'W');
    RowWriterPut(w, powers + start, uint32_t(n));
}

void EmitSpan(PDEVICE* pdev, const uint8_t* powers, int32_t start, int32_t end) {
    RowWriter w;
    w.pdev = pdev;
    w.used = 0;
    EmitSpanTo(&w, powers, start, end);
    RowWriterFlush(&w);
}

void EmitRow(PDEVICE* pdev) {
    const int32_t r = pdev->stream.outputRow;
    const uint8_t* powers = RingRow(pdev, r);
    if (!powers) return;
    RowWriter w;
    w.pdev = pdev;
    w.used = 0;
    EmitRowTo(&w, r, powers);
    RowWriterFlush(&w);
}

void EmitRowTo(RowWriter* w, int32_t r, const uint8_t* powers) {
    PDEVICE* pdev = w->pdev;
    if (!pdev->stream.fenced) {
        PutCommand(w, '*', 'p', r, 'Y');
        PutSpan(w, powers, 0, pdev->bandWidth);
        return;
    }
    const FenceTable* table = pdev->vectors.fenceTable;
    if (!pdev->vectors.fenceBuilt || !table) return;
    if (r < table->minY || r > table->maxY) return;

    int32_t list[kMaxCrossings];
    int32_t total = 0;
    ForEachCrossing(table, r, [&](int32_t x) {
        if (total < kMaxCrossings) {
            // Insertion keeps the list ascending as it fills.
            int32_t i = total;
            while (i > 0 && list[i - 1] > x) {
                list[i] = list[i - 1];
                --i;
            }
            list[i] = x;
        }
        ++total;
    });

    PutCommand(w, '*', 'p', r, 'Y');
    if (total <= kMaxCrossings) {
        for (int32_t i = 0; i + 1 < total; i += 2) PutSpan(w, powers, list[i], list[i + 1]);
    } else {
        CrossingWalk walk{table, r};
        int32_t a, b;
        while (walk.Next(&a) && walk.Next(&b)) PutSpan(w, powers, a, b);
    }
}
