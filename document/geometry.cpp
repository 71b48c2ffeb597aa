/*
 * Narrows clip areas, cuts polylines to them, and turns strokes and dash patterns into plain
 * outlines, with whole-pixel points going in and coming out. The polygon work scales points up by
 * 16, runs one Clipper operation and rounds the result back; dashing walks the line directly with
 * no Clipper call. A clip grows by feeding each returned ClipState into the next narrowing, and
 * the result is then handed to the polyline clipper. The functions share no mutable state, so
 * their order matters only through the values passed between them.
 */
#include "document/geometry.h"

#include <algorithm>
#include <clipper.hpp>
#include <cmath>

namespace {

using ClipperLib::IntPoint;
using ClipperLib::Path;
using ClipperLib::Paths;

// Clipper works on a finer grid than the pixels so that offsets and intersections round once.
constexpr double kGrid = 16.0;

// The factor 16 must equal kGrid, since FromPath divides by kGrid. Widening to cInt comes before
// the multiplication so that large pixel coordinates do not overflow 32 bits.
Path ToPath(const std::vector<DesignPoint>& points) {
    Path path;
    path.reserve(points.size());
    for (const DesignPoint& p : points)
        path.push_back(IntPoint(ClipperLib::cInt(p.x) * 16, ClipperLib::cInt(p.y) * 16));
    return path;
}

// Rounds halves upward on both sides of zero: grid 24 is 1.5 pixels and gives 2, while -24 gives
// -1. Points that fall on the same pixel as their predecessor are dropped, so the result can be
// shorter than the path and callers check its size again. The last point may still equal the
// first.
std::vector<DesignPoint> FromPath(const Path& path) {
    std::vector<DesignPoint> out;
    out.reserve(path.size());
    for (const IntPoint& p : path) {
        DesignPoint q{int32_t(std::floor(double(p.X) / kGrid + 0.5)),
                      int32_t(std::floor(double(p.Y) / kGrid + 0.5))};
        if (out.empty() || !(out.back() == q)) out.push_back(q);
    }
    return out;
}

Path RectPath(const DesignRect& r) {
    return ToPath({{r.left, r.top}, {r.right, r.top}, {r.right, r.bottom}, {r.left, r.bottom}});
}

// The shape wins over the box, because it already lies within it. An empty result means there is
// no clip at all, and NarrowClip relies on that.
Paths ClipPaths(const ClipState& clip) {
    Paths paths;
    if (clip.shape) {
        for (const auto& outline : clip.shape->outlines) paths.push_back(ToPath(outline));
    } else if (clip.box) {
        paths.push_back(RectPath(*clip.box));
    }
    return paths;
}

DesignRect Intersect(const DesignRect& a, const DesignRect& b) {
    DesignRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    // Disjoint inputs would leave right below left: 0..10 with 20..30 gives left 20 and right 10.
    // Collapsing to 20..20 keeps later intersections and emptiness tests well behaved.
    if (r.empty()) r = DesignRect{r.left, r.top, r.left, r.top};
    return r;
}

// The axis-aligned rectangle that a single subpath traces, if it is one.
std::optional<DesignRect> AsRectangle(const std::vector<std::vector<DesignPoint>>& area) {
    if (area.size() != 1) return std::nullopt;
    std::vector<DesignPoint> pts = area[0];
    // A subpath may or may not repeat its first point at the end; both forms must count as four
    // corners.
    if (pts.size() > 1 && pts.back() == pts.front()) pts.pop_back();
    if (pts.size() != 4) return std::nullopt;
    for (size_t i = 0; i < 4; ++i) {
        const DesignPoint &a = pts[i], &b = pts[(i + 1) % 4];
        // An edge that changes both x and y is slanted, so the area needs a real shape.
        if (a.x != b.x && a.y != b.y) return std::nullopt;
    }
    DesignRect r{pts[0].x, pts[0].y, pts[0].x, pts[0].y};
    for (const DesignPoint& p : pts) {
        r.left = std::min(r.left, p.x);
        r.top = std::min(r.top, p.y);
        r.right = std::max(r.right, p.x);
        r.bottom = std::max(r.bottom, p.y);
    }
    return r;
}

// With no points the answer is a zero rectangle at the origin, not a missing one.
DesignRect BoundsOf(const std::vector<std::vector<DesignPoint>>& outlines) {
    bool any = false;
    DesignRect b{};
    for (const auto& o : outlines)
        for (const DesignPoint& p : o) {
            if (!any) b = DesignRect{p.x, p.y, p.x, p.y};
            any = true;
            b.left = std::min(b.left, p.x);
            b.top = std::min(b.top, p.y);
            b.right = std::max(b.right, p.x);
            b.bottom = std::max(b.bottom, p.y);
        }
    return b;
}

}  // namespace

// An existing shape sends the rectangle through the polygon overload. That overload comes back
// here only when there is no shape, so the two cannot call each other endlessly.
ClipState NarrowClip(const ClipState& current, const DesignRect& rect) {
    ClipState next;
    if (current.shape)
        return NarrowClip(current,
                          {{{rect.left, rect.top},
                            {rect.right, rect.top},
                            {rect.right, rect.bottom},
                            {rect.left, rect.bottom}}},
                          false);
    next.box = current.box ? Intersect(*current.box, rect) : rect;
    return next;
}

ClipState NarrowClip(const ClipState& current, const std::vector<std::vector<DesignPoint>>& area,
                     bool even_odd) {
    if (!current.shape) {
        if (std::optional<DesignRect> rect = AsRectangle(area)) return NarrowClip(current, *rect);
    }
    Paths subject;
    // Subpaths with fewer than three points enclose nothing. If none remain, the result is an
    // empty clip, not an unchanged one.
    for (const auto& sub : area)
        if (sub.size() >= 3) subject.push_back(ToPath(sub));
    ClipperLib::Clipper clipper;
    Paths result;
    ClipperLib::PolyFillType rule = even_odd ? ClipperLib::pftEvenOdd : ClipperLib::pftNonZero;
    clipper.AddPaths(subject, ClipperLib::ptSubject, true);
    Paths limit = ClipPaths(current);
    if (!limit.empty()) {
        clipper.AddPaths(limit, ClipperLib::ptClip, true);
        // The caller's fill rule applies to the new area only. The current clip is Clipper output,
        // whose holes wind against their outer outlines, so it is read as nonzero.
        clipper.Execute(ClipperLib::ctIntersection, result, rule, ClipperLib::pftNonZero);
    } else {
        // With nothing to intersect, the union still resolves self-crossings under the fill rule,
        // so the stored outlines no longer depend on it.
        clipper.Execute(ClipperLib::ctUnion, result, rule, rule);
    }
    auto shape = std::make_shared<DesignClipShape>();
    for (const Path& path : result) {
        std::vector<DesignPoint> outline = FromPath(path);
        if (outline.size() >= 3) shape->outlines.push_back(std::move(outline));
    }
    ClipState next;
    next.box = BoundsOf(shape->outlines);
    if (current.box) next.box = Intersect(*next.box, *current.box);
    // A result that is again a rectangle drops its shape, which keeps the quicker box path open
    // for later narrowing and clipping.
    if (std::optional<DesignRect> rect = AsRectangle(shape->outlines)) {
        next.box = current.box ? Intersect(*current.box, *rect) : *rect;
        return next;
    }
    if (shape->outlines.empty())
        next.box = DesignRect{};
    else
        next.shape = std::move(shape);
    return next;
}

std::vector<DesignPolyline> ClipPolyline(const DesignPolyline& line, const ClipState& clip) {
    // The box alone decides whether a clip exists, so a ClipState that carries a shape must carry
    // a box too, as NarrowClip ensures.
    if (!clip.box) return {line};
    if (clip.box->empty()) return {};
    DesignRect bounds = BoundsOf({line.points});
    const DesignRect& box = *clip.box;
    // Wholly inside a rectangular clip (the rectangle's edges count as inside).
    if (!clip.shape && bounds.left >= box.left && bounds.right <= box.right &&
        bounds.top >= box.top && bounds.bottom <= box.bottom)
        return {line};
    ClipperLib::Clipper clipper;
    // The line enters as an open path even when it is closed, because only its course is wanted
    // and not the area inside.
    clipper.AddPath(ToPath(line.points), ClipperLib::ptSubject, false);
    clipper.AddPaths(ClipPaths(clip), ClipperLib::ptClip, true);
    // Clipper returns open paths only through a PolyTree; a plain Paths result is refused for
    // them.
    ClipperLib::PolyTree tree;
    clipper.Execute(ClipperLib::ctIntersection, tree, ClipperLib::pftNonZero,
                    ClipperLib::pftNonZero);
    Paths open;
    ClipperLib::OpenPathsFromPolyTree(tree, open);
    std::vector<DesignPolyline> out;
    for (const Path& path : open) {
        // Copying the line first carries its other attributes over to each piece.
        DesignPolyline piece = line;
        piece.points = FromPath(path);
        if (piece.points.size() < 2) continue;
        piece.closed = false;
        out.push_back(std::move(piece));
    }
    // A closed outline that the clip did not touch comes back whole: it stays closed.
    if (line.closed && out.size() == 1 && out[0].points.size() == line.points.size() &&
        out[0].points.front() == out[0].points.back()) {
        // The test depends on closed outlines repeating their first point at the end: a square
        // arrives as five points and must come back as five.
        out[0].closed = true;
    }
    return out;
}

std::vector<std::vector<DesignPoint>> StrokeArea(const std::vector<DesignPoint>& points,
                                                 bool closed, const StrokeStyle& style) {
    // The stroke is the union of a quadrilateral per segment, a join at every inner vertex and
    // a cap at each open end, all wound the same way, on Clipper's finer grid.
    struct Vec {
        double x, y;
    };
    std::vector<Vec> pts;
    for (const DesignPoint& p : points) {
        Vec v{double(p.x), double(p.y)};
        // Repeated points are removed because normal() divides by the segment length.
        if (pts.empty() || pts.back().x != v.x || pts.back().y != v.y) pts.push_back(v);
    }
    if (closed && pts.size() > 1 && pts.back().x == pts.front().x && pts.back().y == pts.front().y)
        pts.pop_back();
    // Two points cannot enclose anything, so the line is treated as open and gets caps instead of
    // joins.
    if (closed && pts.size() < 3) closed = false;
    const double h = style.width / 2;
    Paths parts;
    auto add = [&](std::vector<Vec> poly) {
        Path path;
        for (const Vec& v : poly)
            path.push_back(IntPoint(ClipperLib::cInt(std::llround(v.x * kGrid)),
                                    ClipperLib::cInt(std::llround(v.y * kGrid))));
        if (path.size() < 3) return;
        // Under the nonzero rule, overlapping parts of opposite winding would cancel to zero and
        // leave holes in the stroke.
        if (!ClipperLib::Orientation(path)) ClipperLib::ReversePath(path);
        parts.push_back(std::move(path));
    };
    auto disc = [&](Vec c) {
        // The number of sides follows the radius: h = 2 is raised to 8, h = 20 gives 40, and h =
        // 100 is held at 128.
        int steps = std::clamp(int(std::ceil(h * 2)), 8, 128);
        std::vector<Vec> poly;
        for (int i = 0; i < steps; ++i) {
            double a = 2 * M_PI * i / steps;
            poly.push_back({c.x + h * std::cos(a), c.y + h * std::sin(a)});
        }
        add(poly);
    };
    // A lone point has no direction: a round cap makes a dot, a square cap an upright square, and
    // a butt cap nothing.
    if (pts.size() == 1) {
        if (style.cap == LineCap::kRound) disc(pts[0]);
        if (style.cap == LineCap::kSquare)
            add({{pts[0].x - h, pts[0].y - h},
                 {pts[0].x + h, pts[0].y - h},
                 {pts[0].x + h, pts[0].y + h},
                 {pts[0].x - h, pts[0].y + h}});
    } else if (pts.size() >= 2) {
        size_t n = pts.size();
        size_t segments = closed ? n : n - 1;
        auto normal = [&](size_t i) {  // of segment i, to its left, length h
            const Vec &a = pts[i], &b = pts[(i + 1) % n];
            double dx = b.x - a.x, dy = b.y - a.y, len = std::hypot(dx, dy);
            return Vec{-dy / len * h, dx / len * h};
        };
        for (size_t i = 0; i < segments; ++i) {
            const Vec &a = pts[i], &b = pts[(i + 1) % n];
            Vec nv = normal(i);
            add({{a.x + nv.x, a.y + nv.y},
                 {b.x + nv.x, b.y + nv.y},
                 {b.x - nv.x, b.y - nv.y},
                 {a.x - nv.x, a.y - nv.y}});
        }
        for (size_t k = closed ? 0 : 1; k < (closed ? n : n - 1); ++k) {
            // Segment k starts at point k, so the incoming one is k - 1. On a closed line of four
            // points, k = 0 wraps to segment 3, the closing one.
            size_t in = (k + segments - 1) % segments, out = k % segments;
            const Vec& v = pts[k];
            if (style.join == LineJoin::kRound) {
                disc(v);
                continue;
            }
            Vec n1 = normal(in), n2 = normal(out);
            // The outer side is where the turn opens.
            double cross = n1.x * n2.y - n1.y * n2.x;
            // With y down, going right and then down at h = 2 gives normals (0, 2) and (-2, 0) and
            // cross = 4. The side is then -1, and the outer corners are v + (0, -2) and v + (2,
            // 0).
            double side = cross > 0 ? -1 : 1;
            Vec o1{v.x + side * n1.x, v.y + side * n1.y}, o2{v.x + side * n2.x, v.y + side * n2.y};
            double cosang = (n1.x * n2.x + n1.y * n2.y) / (h * h);
            // Rounding can push the cosine slightly past 1 or -1, and below -1 the square root
            // would fail.
            cosang = std::clamp(cosang, -1.0, 1.0);
            // Miter length over stroke width is 1 / sin(half the angle between the segments).
            double half = std::sqrt((1 + cosang) / 2);  // cos of half the turn
            // A right-angle turn has half = 0.707 and a ratio of 1.414, well within a limit of 10.
            // The 1e-9 floor excludes a full reversal, where the ratio has no bound and the
            // averaged normal has no direction.
            bool miter = style.join == LineJoin::kMiter && half > 1e-9 &&
                         1 / half <= style.miter_limit + 1e-9;
            if (miter) {
                Vec m{(n1.x + n2.x) / 2, (n1.y + n2.y) / 2};
                double ml = std::hypot(m.x, m.y);
                // For that right angle with h = 2, reach is 2.83 and the tip lands at v + (2, -2),
                // where the two outer edges meet.
                double reach = h / half;
                Vec tip{v.x + side * m.x / ml * reach, v.y + side * m.y / ml * reach};
                add({v, o1, tip, o2});
            } else {
                add({v, o1, o2});
            }
        }
        if (!closed && style.cap != LineCap::kButt) {
            for (int end = 0; end < 2; ++end) {
                const Vec& p = end ? pts[n - 1] : pts[0];
                // q is the neighbour of the end point, so p - q points out of the line at either
                // end.
                const Vec& q = end ? pts[n - 2] : pts[1];
                if (style.cap == LineCap::kRound) {
                    disc(p);
                    continue;
                }
                double dx = p.x - q.x, dy = p.y - q.y, len = std::hypot(dx, dy);
                Vec d{dx / len * h, dy / len * h}, nv{-d.y, d.x};
                add({{p.x + nv.x, p.y + nv.y},
                     {p.x + nv.x + d.x, p.y + nv.y + d.y},
                     {p.x - nv.x + d.x, p.y - nv.y + d.y},
                     {p.x - nv.x, p.y - nv.y}});
            }
        }
    }
    Paths result;
    ClipperLib::Clipper clipper;
    clipper.AddPaths(parts, ClipperLib::ptSubject, true);
    // Merging the parts leaves outer outlines and holes wound oppositely, which is what a winding
    // fill needs.
    clipper.Execute(ClipperLib::ctUnion, result, ClipperLib::pftNonZero, ClipperLib::pftNonZero);
    std::vector<std::vector<DesignPoint>> out;
    for (const Path& path : result) {
        std::vector<DesignPoint> outline = FromPath(path);
        if (outline.size() >= 3) out.push_back(std::move(outline));
    }
    return out;
}

std::vector<std::vector<DesignPoint>> DashPolyline(const std::vector<DesignPoint>& points,
                                                   const std::vector<double>& pattern,
                                                   double phase) {
    double period = 0;
    for (double d : pattern) period += std::max(0.0, d);
    // A pattern with no positive entry gives the line back undashed; the search for the starting
    // entry below would otherwise never end.
    if (pattern.empty() || !(period > 0)) return {points};
    // An odd pattern repeats twice so that on and off alternate.
    std::vector<double> dashes = pattern;
    if (dashes.size() % 2) dashes.insert(dashes.end(), pattern.begin(), pattern.end());
    // The quotient is exactly 1 or 2. For {3, 1, 2} the list becomes six entries and the period
    // goes from 6 to 12.
    period *= dashes.size() / pattern.size();
    size_t index = 0;
    double left = 0;  // of the current dash entry
    double start = std::fmod(phase, period);
    // fmod keeps the sign of the phase, so a phase of -1 in a period of 12 becomes 11.
    if (start < 0) start += period;
    while (true) {
        double d = std::max(0.0, dashes[index]);
        if (start < d) {
            // With {3, 1, 2} and phase 5, entries 3 and 1 use up 4, leaving 1 inside the third
            // entry. One pixel of it remains, and its even index makes it a dash.
            left = d - start;
            break;
        }
        start -= d;
        index = (index + 1) % dashes.size();
    }
    std::vector<std::vector<DesignPoint>> out;
    std::vector<DesignPoint> current;
    bool on = index % 2 == 0;
    if (on && !points.empty()) current.push_back(points[0]);
    constexpr size_t kMaxDashes = 1000000;
    for (size_t i = 1; i < points.size() && out.size() < kMaxDashes; ++i) {
        double x0 = points[i - 1].x, y0 = points[i - 1].y;
        double dx = points[i].x - x0, dy = points[i].y - y0;
        double len = std::hypot(dx, dy), at = 0;
        // Runs once per dash boundary strictly inside the segment. A boundary exactly on the end
        // point is left to the next segment, and a segment of zero length never enters, so the
        // division by len is sound.
        while (len - at > left) {
            at += left;
            // Measured from the segment's start and not from the last rounded point, so rounding
            // errors do not add up.
            DesignPoint p{int32_t(std::lround(x0 + dx * at / len)),
                          int32_t(std::lround(y0 + dy * at / len))};
            if (on) {
                if (current.empty() || !(current.back() == p)) current.push_back(p);
                // A dash that shrinks to one pixel point is dropped, so a zero-length entry leaves
                // no dot.
                if (current.size() >= 2) out.push_back(std::move(current));
                current.clear();
            } else {
                current.assign(1, p);
            }
            on = !on;
            index = (index + 1) % dashes.size();
            left = std::max(0.0, dashes[index]);
            if (left == 0 && !on) continue;
        }
        // The unused length carries around the corner. With {4, 4} on a 10-pixel segment,
        // boundaries fall at 4 and 8; the dash begun at 8 has used 2 and takes 2 more from the
        // next segment.
        left -= len - at;
        if (on && (current.empty() || !(current.back() == points[i]))) current.push_back(points[i]);
    }
    // The line may end in mid-dash, and that piece is kept. On a closed outline it is not joined
    // to the first dash.
    if (on && current.size() >= 2) out.push_back(std::move(current));
    return out;
}
