// DMOUTPUT: polylines, polygons, rectangles, ellipses, arcs, pies, chords and scanlines.
//
// Coordinates follow the host's two conventions: a line runs through pixel centres (a thin line
// from (0, 0) to (4, 0) covers pixels 0 to 3, its end pixel excluded), while an area's vertices lie
// on pixel corners and a pixel belongs to the area when its centre is inside (so a rectangle's
// right and bottom edges are exclusive). Each drawing first works out what it covers and then
// combines every covered pixel once, so that operations reading the destination (R2_XORPEN, ...)
// never hit a pixel twice in one call.
#include <cmath>
#include <limits>
#include <vector>

#include "host/render_internal.h"

namespace render {

namespace {

using i128 = __int128;

// Pixel intervals per row of the clip box.
struct Cover {
    Box clip;
    std::vector<Spans> rows;
    explicit Cover(const Box& c) : clip(c), rows(size_t(std::max(0, c.bottom - c.top))) {}
    void Add(int32_t y, int32_t x0, int32_t x1) {
        if (y < clip.top || y >= clip.bottom) return;
        x0 = std::max(x0, clip.left);
        x1 = std::min(x1, clip.right);
        if (x1 > x0) rows[size_t(y - clip.top)].emplace_back(x0, x1);
    }
    void Normalize() {
        for (Spans& s : rows) NormalizeSpans(s);
    }
    const Spans& Row(int32_t y) const { return rows[size_t(y - clip.top)]; }
};

// Style runs in pixels of a thin pen, on and off alternately; a wide pen scales them by its width.
struct StyleRuns {
    int count;
    int runs[6];
};
constexpr StyleRuns kStyles[5] = {
    {0, {}}, {2, {18, 6}}, {2, {3, 3}}, {4, {9, 6, 3, 6}}, {6, {9, 3, 3, 3, 3, 3}}};

// Walks a pen style along a line, pixel by pixel (thin pens) or by length (wide pens).
struct Styler {
    const StyleRuns* style;
    double scale;
    int index = 0;
    double left;
    Styler(uint16_t penStyle, double s)
        : style(penStyle <= PS_DASHDOTDOT ? &kStyles[penStyle] : &kStyles[0]), scale(s) {
        left = style->count ? style->runs[0] * scale : 0;
    }
    bool solid() const { return style->count == 0; }
    bool on() const { return solid() || (index & 1) == 0; }
    // Consumes up to `length`; answers how much was taken before the state changes.
    double Take(double length) {
        if (solid()) return length;
        double t = std::min(length, left);
        left -= t;
        if (left <= 1e-9) {
            index = (index + 1) % style->count;
            left = style->runs[index] * scale;
        }
        return t;
    }
};

// Thin lines: Bresenham's steps from a to b, b excluded.
template <typename Plot>
void ThinLine(int32_t x0, int32_t y0, int32_t x1, int32_t y1, Plot plot) {
    const int32_t dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int64_t err = int64_t(dx) - dy;
    while (x0 != x1 || y0 != y1) {
        plot(x0, y0);
        const int64_t e2 = 2 * err;
        if (e2 > -dy) {
            err -= dy;
            x0 += sx;
        }
        if (e2 < dx) {
            err += dx;
            y0 += sy;
        }
    }
}

// Wide lines: the pixels whose centres lie within r of a segment (a capsule: round caps and joins).
struct Capsule {
    double ax, ay, bx, by;
};

// The x interval of the capsule on row y, if any.
bool CapsuleRow(const Capsule& c, double r, double y, double& lo, double& hi) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    lo = inf;
    hi = -inf;
    auto disc = [&](double cx, double cy) {
        const double dy = y - cy, q = r * r - dy * dy;
        if (q < 0) return;
        const double s = std::sqrt(q);
        lo = std::min(lo, cx - s);
        hi = std::max(hi, cx + s);
    };
    disc(c.ax, c.ay);
    disc(c.bx, c.by);
    const double ux = c.bx - c.ax, uy = c.by - c.ay, len2 = ux * ux + uy * uy;
    if (len2 > 0) {
        // The band between the end caps: 0 <= u.(p - a) <= |u|^2 and |n.(p - a)| <= r |u|.
        const double len = std::sqrt(len2);
        double tlo = -inf, thi = inf;
        auto limit = [&](double a, double k, double mn, double mx) {  // mn <= a x + k <= mx
            if (a == 0) {
                if (k < mn || k > mx) tlo = inf, thi = -inf;
                return;
            }
            double x1 = (mn - k) / a, x2 = (mx - k) / a;
            if (x1 > x2) std::swap(x1, x2);
            tlo = std::max(tlo, x1);
            thi = std::min(thi, x2);
        };
        limit(ux, -ux * c.ax + uy * (y - c.ay), 0, len2);
        limit(-uy, uy * c.ax + ux * (y - c.ay), -r * len, r * len);
        if (tlo <= thi) {
            lo = std::min(lo, tlo);
            hi = std::max(hi, thi);
        }
    }
    return lo <= hi;
}

void AddCapsules(const std::vector<Capsule>& caps, double r, Cover& cover) {
    constexpr double eps = 1e-7;
    for (const Capsule& c : caps) {
        const int32_t top = std::max(cover.clip.top, int32_t(std::floor(std::min(c.ay, c.by) - r)));
        const int32_t bottom =
            std::min(cover.clip.bottom, int32_t(std::ceil(std::max(c.ay, c.by) + r)) + 1);
        for (int32_t y = top; y < bottom; ++y) {
            double lo, hi;
            if (!CapsuleRow(c, r, y, lo, hi)) continue;
            lo = std::max(lo, double(cover.clip.left) - 1);
            hi = std::min(hi, double(cover.clip.right) + 1);
            if (lo > hi) continue;
            cover.Add(y, int32_t(std::ceil(lo - eps)), int32_t(std::floor(hi + eps)) + 1);
        }
    }
}

// The pixels a pen covers along a polyline: `on` where it draws, `off` in the gaps of a styled thin
// pen (painted with the background in OPAQUE mode). A closed outline returns to its first point.
void Stroke(const POINT* pts, int n, bool closed, const PhysPen* pen, Cover& on, Cover& off) {
    if (n < 1) return;
    const int segments = closed ? n : n - 1;
    auto point = [&](int i) { return pts[i % n]; };
    if (pen->width <= 1) {
        Styler styler(pen->style, 1);
        for (int i = 0; i < segments; ++i) {
            POINT a = point(i), b = point(i + 1);
            ThinLine(a.x, a.y, b.x, b.y, [&](int32_t x, int32_t y) {
                (styler.on() ? on : off).Add(y, x, x + 1);
                styler.Take(1);
            });
        }
        return;
    }
    // An even width has no centre pixel; its extra half lies above and to the left.
    const double shift = (pen->width % 2 == 0) ? -0.5 : 0;
    const double r = pen->width / 2.0;
    Styler styler(pen->style, pen->width);
    std::vector<Capsule> caps;
    for (int i = 0; i < segments; ++i) {
        POINT a = point(i), b = point(i + 1);
        const double ax = a.x + shift, ay = a.y + shift, bx = b.x + shift, by = b.y + shift;
        const double len = std::hypot(bx - ax, by - ay);
        if (styler.solid() || len == 0) {
            caps.push_back({ax, ay, bx, by});
            continue;
        }
        double done = 0;
        while (len - done > 1e-9) {
            const bool drawn = styler.on();
            const double step = styler.Take(len - done);
            if (drawn) {
                const double t0 = done / len, t1 = (done + step) / len;
                caps.push_back({ax + (bx - ax) * t0, ay + (by - ay) * t0, ax + (bx - ax) * t1,
                                ay + (by - ay) * t1});
            }
            done += step;
        }
    }
    AddCapsules(caps, r, on);
}

struct Job {
    BITMAP* dst;
    Box clip;
    const PhysPen* pen;      // null when no outline is drawn
    const PhysBrush* brush;  // null when no fill is drawn
    const DRAWMODE* dm;
    int rop2;
    bool fast;  // false: only the plain per-pixel paths, against which the fast ones are checked
    Ink PenInk() const { return Ink{nullptr, pen->pixel, 1, rop2}; }
    Ink GapInk() const { return Ink{nullptr, BackgroundPixel(dm), 1, rop2}; }
    Ink BrushInk() const { return Ink{brush, 0, Opaque(dm) ? BackgroundPixel(dm) : -1, rop2}; }
};

// Draws a stroke's cover, and its gaps where the background is opaque.
void DrawStroke(const Job& job, const Cover& on, const Cover& off) {
    for (int32_t y = job.clip.top; y < job.clip.bottom; ++y) {
        const Spans& drawn = on.Row(y);
        ApplySpans(job.dst, y, drawn, job.PenInk());
        if (Opaque(job.dm) && !off.Row(y).empty())
            ApplySpans(job.dst, y, SubtractSpans(off.Row(y), drawn), job.GapInk());
    }
}

int16_t Polyline(const Job& job, const POINT* pts, int n) {
    if (!job.pen) return 1;
    Cover on(job.clip), off(job.clip);
    Stroke(pts, n, false, job.pen, on, off);
    on.Normalize();
    off.Normalize();
    DrawStroke(job, on, off);
    return 1;
}

int64_t FloorDiv(int64_t a, int64_t b) {  // b > 0
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

// The runs of pixels whose centres lie inside the polygon on row y, by the alternate (even-odd) or
// winding (non-zero) rule.
Spans PolygonRow(const POINT* pts, int n, int32_t y, bool winding) {
    std::vector<std::pair<int64_t, int>> cross;
    for (int i = 0; i < n; ++i) {
        const POINT a = pts[i], b = pts[(i + 1) % n];
        if (a.y == b.y) continue;
        if (y < std::min(a.y, b.y) || y >= std::max(a.y, b.y)) continue;
        // First pixel whose centre is at or right of the crossing at height y + 1/2.
        int64_t d = int64_t(b.y) - a.y;
        int64_t num =
            2 * int64_t(a.x) * d + (2 * int64_t(y) + 1 - 2 * int64_t(a.y)) * (b.x - a.x) - d;
        int64_t den = 2 * d;
        if (den < 0) num = -num, den = -den;
        cross.emplace_back(-FloorDiv(-num, den), b.y > a.y ? 1 : -1);
    }
    std::sort(cross.begin(), cross.end());
    Spans spans;
    int wind = 0;
    int64_t start = 0;
    for (size_t i = 0; i < cross.size(); ++i) {
        const int before = wind;
        wind = winding ? wind + cross[i].second : wind ^ 1;
        if (before == 0 && wind != 0) start = cross[i].first;
        if (before != 0 && wind == 0)
            spans.emplace_back(
                int32_t(std::clamp<int64_t>(start, INT32_MIN / 2, INT32_MAX / 2)),
                int32_t(std::clamp<int64_t>(cross[i].first, INT32_MIN / 2, INT32_MAX / 2)));
    }
    return spans;
}

int16_t Polygon(const Job& job, const POINT* pts, int n, bool winding) {
    Cover on(job.clip), off(job.clip);
    if (job.pen) {
        Stroke(pts, n, true, job.pen, on, off);
        on.Normalize();
        off.Normalize();
    }
    if (job.brush) {
        int32_t top = pts[0].y, bottom = pts[0].y;
        for (int i = 1; i < n; ++i)
            top = std::min<int32_t>(top, pts[i].y), bottom = std::max<int32_t>(bottom, pts[i].y);
        top = std::max(top, job.clip.top);
        bottom = std::min(bottom, job.clip.bottom);
        for (int32_t y = top; y < bottom; ++y) {
            Spans fill = PolygonRow(pts, n, y, winding);
            for (auto& [x0, x1] : fill)
                x0 = std::max(x0, job.clip.left), x1 = std::min(x1, job.clip.right);
            NormalizeSpans(fill);
            // The stroke's pixels, gaps included where they are painted, are left to the stroke.
            Spans stroke = on.Row(y);
            if (Opaque(job.dm)) {
                stroke.insert(stroke.end(), off.Row(y).begin(), off.Row(y).end());
                NormalizeSpans(stroke);
            }
            ApplySpans(job.dst, y, SubtractSpans(fill, stroke), job.BrushInk());
        }
    }
    if (job.pen) DrawStroke(job, on, off);
    return 1;
}

// Areas bounded by a rectangle: rectangles, ellipses and the parts of ellipses. The pen's outline
// lies inside the area: the pixels of the area that have a pixel outside it within the pen's width
// to the left, right, top or bottom.
enum class Shape { kRectangle, kEllipse, kPie, kChord, kArc };

struct Area {
    Shape shape;
    int32_t x1, y1, x2, y2;              // corners, x1 < x2, y1 < y2
    double cx, cy;                       // centre, in corner coordinates
    double start = 0, sweep = 2 * M_PI;  // angles counter-clockwise on the page
    bool full = true;
    double px = 0, py = 0, vx = 0, vy = 0;  // chord: a point on it and its direction

    bool InEllipse(int32_t x, int32_t y) const {
        const i128 a = x2 - x1, b = y2 - y1;
        const i128 X = 2 * i128(x) + 1 - x1 - x2, Y = 2 * i128(y) + 1 - y1 - y2;
        return X * X * b * b + Y * Y * a * a <= a * a * b * b;
    }
    bool InSector(int32_t x, int32_t y) const {
        if (full) return true;
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        if (dx == 0 && dy == 0) return true;
        double t = std::atan2(-dy, dx) - start;
        t = std::fmod(t, 2 * M_PI);
        if (t < 0) t += 2 * M_PI;
        return t <= sweep;
    }
    bool OnArcSide(int32_t x, int32_t y) const {
        if (full) return true;
        return vx * (y + 0.5 - py) - vy * (x + 0.5 - px) >= 0;
    }
    // The pixels of row y inside the ellipse (kRectangle: the rectangle), as [lo, hi).
    std::pair<int32_t, int32_t> RowOf(int32_t y) const {
        if (y < y1 || y >= y2) return {0, 0};
        if (shape == Shape::kRectangle) return {x1, x2};
        const i128 a = x2 - x1, b = y2 - y1, Y = 2 * i128(y) + 1 - y1 - y2;
        const i128 m = a * a * (b * b - Y * Y);  // X^2 b^2 <= m
        if (m < 0) return {0, 0};
        i128 X = i128(std::sqrt(double(m) / double(b * b)));
        while ((X + 1) * (X + 1) * b * b <= m) ++X;
        while (X > 0 && X * X * b * b > m) --X;
        // X = 2x + 1 - (x1 + x2) within [-X, X].
        const int64_t sum = int64_t(x1) + x2, lim = int64_t(X);
        const int64_t lo = -FloorDiv(-(sum - 1 - lim), 2), hi = FloorDiv(lim + sum - 1, 2) + 1;
        return lo < hi ? std::pair<int32_t, int32_t>(int32_t(lo), int32_t(hi))
                       : std::pair<int32_t, int32_t>(0, 0);
    }
    // Membership of the area (for kArc: of the whole ellipse).
    bool In(int32_t x, int32_t y) const {
        switch (shape) {
            case Shape::kRectangle:
                return x >= x1 && x < x2 && y >= y1 && y < y2;
            case Shape::kEllipse:
            case Shape::kArc:
                return InEllipse(x, y);
            case Shape::kPie:
                return InEllipse(x, y) && InSector(x, y);
            case Shape::kChord:
                return InEllipse(x, y) && OnArcSide(x, y);
        }
        return false;
    }
    bool OnOutline(int32_t x, int32_t y, int32_t w) const {
        if (!In(x, y)) return false;
        if (!In(x - w, y) || !In(x + w, y) || !In(x, y - w) || !In(x, y + w)) return true;
        // A pie wider than a half turn is not convex: its point may sit between the probes.
        if (shape == Shape::kPie && !full && sweep > M_PI &&
            std::abs(x + 0.5 - cx) + std::abs(y + 0.5 - cy) <= w)
            return true;
        return false;
    }
};

double AngleOf(const Area& a, const POINT& p) {
    const double dx = p.x - a.cx, dy = p.y - a.cy;
    if (dx == 0 && dy == 0) return 0;
    return std::atan2(-dy, dx);
}

// Where the ray from the centre through p meets the ellipse.
void EllipsePoint(const Area& a, double angle, double& x, double& y) {
    const double rx = (a.x2 - a.x1) / 2.0, ry = (a.y2 - a.y1) / 2.0;
    const double dx = std::cos(angle), dy = -std::sin(angle);
    const double t = 1 / std::sqrt(dx * dx / (rx * rx) + dy * dy / (ry * ry));
    x = a.cx + t * dx;
    y = a.cy + t * dy;
}

int16_t DrawArea(const Job& job, Shape shape, const POINT* pts, int n) {
    Area a{};
    a.shape = shape;
    a.x1 = std::min(pts[0].x, pts[1].x);
    a.x2 = std::max(pts[0].x, pts[1].x);
    a.y1 = std::min(pts[0].y, pts[1].y);
    a.y2 = std::max(pts[0].y, pts[1].y);
    if (a.x1 == a.x2 || a.y1 == a.y2) return 1;
    a.cx = (a.x1 + a.x2) / 2.0;
    a.cy = (a.y1 + a.y2) / 2.0;
    if (shape == Shape::kPie || shape == Shape::kChord || shape == Shape::kArc) {
        a.start = AngleOf(a, pts[2]);
        double sweep = std::fmod(AngleOf(a, pts[3]) - a.start, 2 * M_PI);
        if (sweep < 0) sweep += 2 * M_PI;
        // Equal start and end angles draw the whole ellipse.
        a.full = sweep == 0;
        a.sweep = a.full ? 2 * M_PI : sweep;
        if (!a.full) {
            double ex, ey;
            EllipsePoint(a, a.start, a.px, a.py);
            EllipsePoint(a, a.start + a.sweep, ex, ey);
            a.vx = ex - a.px;
            a.vy = ey - a.py;
        }
    }
    const bool outline = job.pen != nullptr;
    const int32_t w = outline ? std::max<int32_t>(1, job.pen->width) : 0;
    const bool fill = job.brush != nullptr && shape != Shape::kArc;
    const Box box = Intersect(Box{a.x1, a.y1, a.x2, a.y2}, job.clip);
    const Ink pen = outline ? job.PenInk() : Ink{};
    const Ink brush = fill ? job.BrushInk() : Ink{};
    // Rectangles and ellipses have one run per row, so their outline and inside are runs too: the
    // inside is where the row and the rows w above and below all reach w beyond (the same pixels
    // as the per-pixel probes below).
    if (job.fast && (shape == Shape::kRectangle || shape == Shape::kEllipse)) {
        for (int32_t y = box.top; y < box.bottom; ++y) {
            const auto [lo, hi] = a.RowOf(y);
            Spans all{{std::max(lo, box.left), std::min(hi, box.right)}};
            NormalizeSpans(all);
            Spans inner = all;
            if (outline) {
                const auto up = a.RowOf(y - w), down = a.RowOf(y + w);
                int32_t ilo = std::max({lo + w, up.first, down.first});
                int32_t ihi = std::min({hi - w, up.second, down.second});
                if (up.first >= up.second || down.first >= down.second) ilo = ihi = 0;
                inner = {{std::max(ilo, box.left), std::min(ihi, box.right)}};
                NormalizeSpans(inner);
                ApplySpans(job.dst, y, SubtractSpans(all, inner), pen);
            }
            if (fill) ApplySpans(job.dst, y, inner, brush);
        }
        return 1;
    }
    for (int32_t y = box.top; y < box.bottom; ++y) {
        uint8_t* row = BitmapRow(job.dst, y);
        int32_t left = box.left, right = box.right;
        if (job.fast) {  // nothing of the area lies outside the ellipse's run
            const auto [lo, hi] = a.RowOf(y);
            left = std::max(left, lo);
            right = std::min(right, hi);
        }
        for (int32_t x = left; x < right; ++x) {
            const Ink* ink = nullptr;
            if (outline && a.OnOutline(x, y, w) && (shape != Shape::kArc || a.InSector(x, y)))
                ink = &pen;
            else if (fill && a.In(x, y))
                ink = &brush;
            if (!ink || ink->rop2 == R2_NOP) continue;
            const int p = ink->At(x, y);
            if (p >= 0) PutPixel(row, x, Rop2(ink->rop2, p, GetPixel(row, x)));
        }
    }
    return 1;
}

int16_t Scanlines(const Job& job, BITMAP* dst, const POINT* pts, int n, const PhysPen* pen,
                  const PhysBrush* brush) {
    const int32_t y = pts[0].y;
    if (y < job.clip.top || y >= job.clip.bottom) return 1;
    Ink ink;
    if (brush) {
        if (brush->style == BS_HOLLOW) return 1;
        ink = job.BrushInk();
        ink.brush = brush;
    } else if (pen) {
        if (pen->style == PS_NULL) return 1;
        ink = Ink{nullptr, pen->pixel, 1, job.rop2};
    } else {
        return 0;
    }
    for (int i = 1; i < n; ++i) {
        const int32_t x0 = std::max<int32_t>(pts[i].x, job.clip.left);
        const int32_t x1 = std::min<int32_t>(pts[i].y, job.clip.right);
        if (x1 > x0) ApplyRun(dst, y, x0, x1, ink);
    }
    return 1;
}

}  // namespace

int16_t DrawOutput(BITMAP* dst, int16_t style, int16_t count, const POINT* points,
                   const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* drawMode,
                   const RECT* clip, bool fast) {
    if (style == OS_BEGINNSCAN || style == OS_ENDNSCAN) return ValidBitmap(dst) ? 1 : 0;
    if (!ValidBitmap(dst) || count < 0 || (count > 0 && !points)) return 0;
    if ((pen && !ValidPen(pen)) || (brush && !ValidBrush(brush))) return 0;
    Job job{dst, ClipBox(dst, clip), pen, brush, drawMode, Rop2Of(drawMode), fast};
    if (!ValidRop2(job.rop2)) return 0;
    if (job.pen && job.pen->style == PS_NULL) job.pen = nullptr;
    if (job.brush && job.brush->style == BS_HOLLOW) job.brush = nullptr;

    auto need = [&](int n) { return count >= n; };
    switch (style) {
        case OS_POLYLINE:
            if (!need(1)) return 0;
            return job.clip.empty() ? 1 : Polyline(job, points, count);
        case OS_WINDPOLYGON:
        case OS_ALTPOLYGON:
            if (!need(1)) return 0;
            return job.clip.empty() ? 1 : Polygon(job, points, count, style == OS_WINDPOLYGON);
        case OS_RECTANGLE:
            if (!need(2)) return 0;
            return job.clip.empty() ? 1 : DrawArea(job, Shape::kRectangle, points, count);
        case OS_ELLIPSE:
        case OS_CIRCLE:
            if (!need(2)) return 0;
            return job.clip.empty() ? 1 : DrawArea(job, Shape::kEllipse, points, count);
        case OS_ARC:
        case OS_PIE:
        case OS_CHORD: {
            if (!need(4)) return 0;
            Shape s = style == OS_ARC ? Shape::kArc : style == OS_PIE ? Shape::kPie : Shape::kChord;
            return job.clip.empty() ? 1 : DrawArea(job, s, points, count);
        }
        case OS_SCANLINES:
            if (!need(1)) return 0;
            return Scanlines(job, dst, points, count, pen, brush);
        default:
            return -1;
    }
}

int16_t Output(BITMAP* dst, int16_t style, int16_t count, const POINT* points, const PhysPen* pen,
               const PhysBrush* brush, const DRAWMODE* drawMode, const RECT* clip) {
    return DrawOutput(dst, style, count, points, pen, brush, drawMode, clip, true);
}

}  // namespace render
