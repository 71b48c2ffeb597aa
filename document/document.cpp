// Document input through MuPDF. A device of our own receives the page's drawing calls already
// transformed to device pixels and records them as DesignPrimitives.
//
// MuPDF reports errors with setjmp/longjmp. Every MuPDF call that can throw runs inside a small
// fz_try helper whose frame holds no C++ objects, so no destructor is ever jumped over; and no C++
// exception ever leaves a callback that MuPDF called.
#include "document/document.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>

#include "document/geometry.h"
#include "document/picture.h"
#include "document/svg.h"
#include "render/brush.h"

extern "C" {
#include <mupdf/fitz.h>
}

namespace {

// Curves are flattened to within this many device pixels of the true curve.
constexpr double kFlatness = 0.2;
// Content rendered by MuPDF itself (shadings, rotated pictures) is kept to about this many pixels.
constexpr double kMaxRasterPixels = 16.0 * 1024 * 1024;

// Open installs this as both of MuPDF's message callbacks, because the default ones print to
// stderr. Failures still reach the caller, since the fz_catch blocks copy the caught message
// themselves.
void IgnoreMessage(void*, const char*) {}

// Makes a MuPDF message fit on one line of an error string: each line break becomes a space and
// trailing spaces are cut, so "bad xref\n" gives "bad xref". A null text gives "unknown error".
std::string OneLine(const char* text) {
    std::string s = text ? text : "unknown error";
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Rounds to the nearest pixel with halves going up: 2.5 gives 3 and -2.5 gives -2. Clamping to
// plus or minus 1e9 before the cast matters twice: a double outside the int32_t range may not be
// cast, and the difference of two clamped coordinates, at most 2e9, still fits in int32_t. NaN
// becomes 0.
int32_t ToPixel(double v) {
    if (!(v == v)) return 0;  // NaN
    v = std::floor(v + 0.5);
    if (v > 1e9) return 1000000000;
    if (v < -1e9) return -1000000000;
    return static_cast<int32_t>(v);
}

// Each edge is rounded on its own, so rectangles that share an edge share the pixel boundary too.
// A thin rectangle can end up empty: 10.1 to 10.4 becomes 10 to 10.
DesignRect RectToPixels(fz_rect r) {
    return DesignRect{ToPixel(r.x0), ToPixel(r.y0), ToPixel(r.x1), ToPixel(r.y1)};
}

// The common part of two rectangles, with right and bottom exclusive.
DesignRect Intersect(const DesignRect& a, const DesignRect& b) {
    DesignRect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                 std::min(a.bottom, b.bottom)};
    // Disjoint inputs would give a right edge left of the left one. The result is collapsed to
    // zero size instead, so that no caller computes with a negative width.
    if (r.empty()) r = DesignRect{r.left, r.top, r.left, r.top};
    return r;
}

// ---- Flattening --------------------------------------------------------------------------------

struct FlatSubpath {
    // Already in device pixels but not yet rounded, unlike Flattener's `current` and `start`,
    // which stay in path space.
    std::vector<fz_point> points;
    bool closed = false;
};

// Receives the calls of a MuPDF path walk and turns them into straight-line subpaths. Points are
// transformed as they are stored, while the current point is kept untransformed, because the next
// curve transforms it again together with its own control points. Callers initialise it as an
// aggregate, so the order of the fields is part of its interface.
struct Flattener {
    fz_matrix ctm;
    double tolerance;
    std::vector<FlatSubpath> subpaths;
    fz_point current{0, 0};  // in path space
    // Set by Guarded when a walk callback ran into an exception. The walk itself goes on, but adds
    // nothing more, and WalkPath then reports failure.
    bool failed = false;
    fz_point start{0, 0};  // of the open subpath, in path space

    void Add(fz_point p) { subpaths.back().points.push_back(fz_transform_point(p, ctm)); }
    // Starts a new subpath even if nothing follows. A lone move therefore leaves a subpath of one
    // point, which AddFill later drops for having fewer than three.
    void MoveTo(fz_point p) {
        subpaths.emplace_back();
        current = start = p;
        Add(p);
    }
    void LineTo(fz_point p) {
        // A path that begins without a move starts at `current`, which is the origin at first.
        // Without this, Add would call back() on an empty vector.
        if (subpaths.empty()) MoveTo(current);
        current = p;
        Add(p);
    }
    // Uniform subdivision with the segment count from the curve's second differences, measured in
    // device space so the tolerance is in pixels.
    void CurveTo(fz_point p1, fz_point p2, fz_point p3) {
        if (subpaths.empty()) MoveTo(current);
        // Transforming the four control points first and evaluating the curve afterwards gives the
        // same points as the reverse, because a Bezier curve follows affine maps. It also puts the
        // differences below in pixels.
        fz_point d0 = fz_transform_point(current, ctm), d1 = fz_transform_point(p1, ctm),
                 d2 = fz_transform_point(p2, ctm), d3 = fz_transform_point(p3, ctm);
        double ax = d0.x - 2 * d1.x + d2.x, ay = d0.y - 2 * d1.y + d2.y;
        double bx = d1.x - 2 * d2.x + d3.x, by = d1.y - 2 * d2.y + d3.y;
        // The second derivative of a cubic is at most 6 times the larger of these two second
        // differences, so `m` limits how far the curve can bend away from a chord.
        double m = std::max(std::hypot(ax, ay), std::hypot(bx, by));
        // With n equal steps a chord strays by at most (1/8) * 6 * m / n^2 = 0.75 * m / n^2, which
        // is solved for n here. For m = 80 and a tolerance of 0.2 that is sqrt(300) = 17.3, so 18
        // steps.
        double n = std::ceil(std::sqrt(0.75 * m / tolerance));
        // A straight, evenly spaced curve gives n = 0 and still needs one step to reach its end
        // point. NaN also takes one step. The cap of 1000 is applied before the cast, so a huge or
        // infinite n does not overflow the int.
        int steps = n < 1 || !(n == n) ? 1 : n > 1000 ? 1000 : static_cast<int>(n);
        // Starts at 1 because the point for t = 0 is already the last one stored.
        for (int i = 1; i <= steps; ++i) {
            double t = static_cast<double>(i) / steps, u = 1 - t;
            double a = u * u * u, b = 3 * u * u * t, c = 3 * u * t * t, d = t * t * t;
            subpaths.back().points.push_back(
                fz_point{static_cast<float>(a * d0.x + b * d1.x + c * d2.x + d * d3.x),
                         static_cast<float>(a * d0.y + b * d1.y + c * d2.y + d * d3.y)});
        }
        current = p3;
    }
    // Only marks the subpath and does not repeat its first point. AddStrokes appends that point
    // when it is needed, and a filled polygon is closed implicitly. The current point goes back to
    // the start of the subpath, as a close does in PDF and PostScript.
    void Close() {
        if (subpaths.empty()) return;
        subpaths.back().closed = true;
        current = start;
    }
};

template <typename F>
void Guarded(Flattener* f, F&& op) {
    // Runs one step of the walk with exceptions held back: the caller is C code inside MuPDF, and
    // unwinding through its frames is undefined. After the first failure the remaining steps are
    // skipped, so a half-built subpath is not extended.
    if (f->failed) return;
    try {
        op();
    } catch (...) {
        f->failed = true;
    }
}

// The four Walk functions are the bridge from MuPDF's C callbacks to the Flattener passed as
// `arg`. Each does its work inside Guarded, since storing a point may allocate and throw.
void WalkMoveTo(fz_context*, void* arg, float x, float y) {
    auto* f = static_cast<Flattener*>(arg);
    Guarded(f, [&] { f->MoveTo(fz_point{x, y}); });
}
void WalkLineTo(fz_context*, void* arg, float x, float y) {
    auto* f = static_cast<Flattener*>(arg);
    Guarded(f, [&] { f->LineTo(fz_point{x, y}); });
}
void WalkCurveTo(fz_context*, void* arg, float x1, float y1, float x2, float y2, float x3,
                 float y3) {
    auto* f = static_cast<Flattener*>(arg);
    Guarded(f, [&] { f->CurveTo(fz_point{x1, y1}, fz_point{x2, y2}, fz_point{x3, y3}); });
}
void WalkClose(fz_context*, void* arg) {
    auto* f = static_cast<Flattener*>(arg);
    Guarded(f, [&] { f->Close(); });
}

// The four null entries are the walker's optional callbacks. MuPDF then expresses those segments,
// such as rectangles and quadratic curves, through the first four, so nothing is lost by leaving
// them out.
const fz_path_walker kWalker = {WalkMoveTo, WalkLineTo, WalkCurveTo, WalkClose,
                                nullptr,    nullptr,    nullptr,     nullptr};

// False covers two separate failures: MuPDF threw during the walk, or a callback caught a C++
// exception and set `failed`. The subpaths are incomplete in both cases and must not be used.
bool WalkPath(fz_context* ctx, const fz_path* path, Flattener* f) {
    bool ok = true;
    // fz_var keeps a local that changes between fz_try and fz_catch out of registers. Without it
    // the value seen after the longjmp would be undefined.
    fz_var(ok);
    fz_try(ctx) {
        fz_walk_path(ctx, path, &kWalker, f);
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok && !f->failed;
}

// Rounds to pixels and drops a point that lands on the same pixel as the one before it, which is
// common in finely divided curves. Only neighbours are compared, so a closing point equal to the
// first one stays, and callers deal with it.
std::vector<DesignPoint> ToPixels(const std::vector<fz_point>& points) {
    std::vector<DesignPoint> out;
    out.reserve(points.size());
    for (const fz_point& p : points) {
        DesignPoint q{ToPixel(p.x), ToPixel(p.y)};
        if (out.empty() || !(out.back() == q)) out.push_back(q);
    }
    return out;
}

// ---- MuPDF calls that may throw ------------------------------------------------------------

fz_path* OutlineGlyph(fz_context* ctx, fz_font* font, int gid, fz_matrix m) {
    fz_path* path = nullptr;
    fz_var(path);
    fz_try(ctx) {
        path = fz_outline_glyph(ctx, font, gid, m);
    }
    fz_catch(ctx) {
        path = nullptr;
    }
    // The caller owns the path and must drop it. Null means either that the font gives no outline
    // for the glyph or that MuPDF threw, and TextOutlines treats both alike.
    return path;
}

// Bounds of the text in device space. A MuPDF error yields the empty rectangle, and content with
// empty bounds is then not rendered.
fz_rect BoundText(fz_context* ctx, const fz_text* text, const fz_stroke_state* stroke,
                  fz_matrix ctm) {
    fz_rect r = fz_empty_rect;
    fz_var(r);
    fz_try(ctx) {
        r = fz_bound_text(ctx, text, stroke, ctm);
    }
    fz_catch(ctx) {
        r = fz_empty_rect;
    }
    return r;
}

uint32_t ColourOf(fz_context* ctx, fz_colorspace* cs, const float* colour, fz_color_params params) {
    // Black is the result when there is no colour or space, and also when the conversion fails, so
    // a bad colour does not fail the page.
    float rgb[3] = {0, 0, 0};
    if (cs && colour) {
        fz_try(ctx) {
            fz_convert_color(ctx, cs, colour, fz_device_rgb(ctx), rgb, nullptr, params);
        }
        fz_catch(ctx) {
            rgb[0] = rgb[1] = rgb[2] = 0;
        }
    }
    // Clamps, then rounds to the nearest of 0 to 255: 0.5 gives 128. The clamp has to come first,
    // since casting a negative float to an unsigned type is undefined.
    auto byte = [](float v) {
        return static_cast<uint32_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
    };
    // Red is in the low byte and blue in the third. Blend and the value handed to GreyOf use the
    // same packing.
    return byte(rgb[0]) | byte(rgb[1]) << 8 | byte(rgb[2]) << 16;
}

// A partly transparent solid colour as it shows over white.
uint32_t Blend(uint32_t colour, float alpha) {
    if (alpha >= 1) return colour;
    double a = std::clamp<double>(alpha, 0, 1);
    uint32_t out = 0;
    for (int shift = 0; shift < 24; shift += 8) {
        // Each of the three bytes is mixed with 255 in proportion to the alpha. Black at alpha 0.5
        // gives 127.5, rounded to 128, hence 0x808080.
        double v = ((colour >> shift) & 0xff) * a + 255 * (1 - a);
        out |= static_cast<uint32_t>(std::lround(v)) << shift;
    }
    return out;
}

// The picture's pixels in grey or RGB, with alpha when it has any. With `ctm`, the decoder may
// reduce it by a power of two toward the size it is drawn at (JPEG does so while decoding).
fz_pixmap* ImagePixels(fz_context* ctx, fz_image* image, const fz_matrix* ctm = nullptr) {
    fz_pixmap* source = nullptr;
    fz_pixmap* converted = nullptr;
    // MuPDF may change the matrix it is given to account for the reduction, so it gets a copy and
    // the caller's matrix stays as it was.
    fz_matrix drawn = ctm ? *ctm : fz_identity;
    int w = 0, h = 0;
    fz_var(source);
    fz_var(converted);
    fz_try(ctx) {
        source = fz_get_pixmap_from_image(ctx, image, nullptr, ctm ? &drawn : nullptr,
                                          ctm ? &w : nullptr, ctm ? &h : nullptr);
        NotePictureBuffer(static_cast<size_t>(fz_pixmap_stride(ctx, source)) *
                          static_cast<size_t>(fz_pixmap_height(ctx, source)));
        fz_colorspace* cs = fz_pixmap_colorspace(ctx, source);
        if (cs && (fz_colorspace_is_gray(ctx, cs) || fz_colorspace_is_rgb(ctx, cs)) &&
            !fz_colorspace_is_indexed(ctx, cs)) {
            // Takes a second reference, so that fz_always can drop `source` on every path while
            // the returned pixmap lives on.
            converted = fz_keep_pixmap(ctx, source);
        } else if (cs) {
            // Other spaces, such as CMYK or indexed, become RGB. A pixmap without any colour space
            // reaches neither branch, so the function returns null for it.
            converted = fz_convert_pixmap(ctx, source, fz_device_rgb(ctx), nullptr, nullptr,
                                          fz_default_color_params, 1);
        }
    }
    fz_always(ctx) {
        fz_drop_pixmap(ctx, source);
    }
    fz_catch(ctx) {
        // Reached only after a throw. Dropping is harmless if the conversion had not produced
        // anything yet, as MuPDF's drop functions accept null.
        fz_drop_pixmap(ctx, converted);
        converted = nullptr;
    }
    return converted;
}

using DrawFn = void (*)(fz_context*, fz_device*, void*);

// Renders with MuPDF's own draw device into a pixmap whose bbox is in (scaled) device pixels; the
// draw device scales everything by `scale`. Colour pixmaps come with alpha; cs null gives coverage.
fz_pixmap* Rasterise(fz_context* ctx, fz_irect box, double scale, fz_colorspace* cs, DrawFn draw,
                     void* arg) {
    fz_pixmap* pix = nullptr;
    fz_device* dev = nullptr;
    fz_var(pix);
    fz_var(dev);
    fz_try(ctx) {
        // The last argument asks for an alpha channel. With a null colour space that channel is
        // the only one, which is what makes the pixmap a coverage map.
        pix = fz_new_pixmap_with_bbox(ctx, cs, box, nullptr, 1);
        // New pixmap memory is not initialised. Clearing it makes everything transparent, so
        // whatever stays at alpha 0 was not drawn on.
        fz_clear_pixmap(ctx, pix);
        dev = fz_new_draw_device(ctx, fz_scale(scale, scale), pix);
        draw(ctx, dev, arg);
        // The device must be closed before it is dropped: closing completes its pending work and
        // can throw, whereas dropping must not. This is why it stands inside the try block.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        // A partly drawn pixmap is not handed out. On success the caller owns the result and must
        // drop it.
        fz_drop_pixmap(ctx, pix);
        pix = nullptr;
    }
    return pix;
}

// ---- The capturing device ------------------------------------------------------------------

struct Capture {
    // `ctx` and `page` are borrowed from LoadPage, which also opens and closes the history. The
    // callbacks reach this object through CaptureDevice, so it has to outlive the page run.
    fz_context* ctx = nullptr;
    DesignPage* page = nullptr;
    std::vector<ClipState> clips;  // effective clip after each push
    std::vector<fz_rect> mask_areas;
    struct Tile {
        size_t first;  // primitive
        fz_rect area, view;
        float xstep, ystep;
        fz_matrix ctm;
        ClipState clip;
    };
    std::vector<Tile> tiles;
    int mask_depth = 0;        // inside a soft mask's definition nothing is visible
    double cut_width_px = 30;  // the widest stroke that is cut
    // Content that a plain path cannot carry (soft masks, transparency groups, blend modes) is
    // recorded here while `depth` > 0 and drawn by MuPDF's draw device at its end.
    fz_display_list* history_list = nullptr;  // every call of the page so far
    fz_device* history = nullptr;
    std::vector<char> history_open;  // 'c' clip or mask, 'g' group, 't' tile
    // Counts the clips, masks, groups and tiles open inside the rendered construct, the construct
    // itself included. Zero means that calls are captured as primitives, and the return to zero
    // triggers FinishRecording.
    int depth = 0;
    // The area of the outermost rendered construct. Nested ones only change `depth`, so this value
    // holds until the outer one ends.
    fz_rect list_area = fz_empty_rect;
    std::vector<bool> plain_groups;
    // Once set, the Guarded overload for Capture skips all further work, and LoadPage turns
    // `error` into the page's message.
    bool failed = false;
    std::string error;

    std::optional<DesignRect> clip() const {
        return clips.empty() ? std::nullopt : clips.back().box;
    }
    ClipState clip_state() const { return clips.empty() ? ClipState{} : clips.back(); }

    // Each entry already includes the ones below it, so a pop needs no recomputation. An unlimited
    // rectangle still pushes a copy of the top entry, because MuPDF will send a pop for it and the
    // stack has to stay in step.
    void PushClip(fz_rect r) {
        if (fz_is_infinite_rect(r)) {
            clips.push_back(clip_state());
            return;
        }
        clips.push_back(NarrowClip(clip_state(), RectToPixels(r)));
    }
    // A clip of the shape of the subpaths, within the rectangle `scissor`.
    void PushClip(const std::vector<std::vector<DesignPoint>>& area, bool even_odd,
                  fz_rect scissor) {
        // The scissor is applied first, so that the shape narrows what is left of the rectangle.
        // An infinite scissor adds no limit and is skipped.
        ClipState state = clip_state();
        if (!fz_is_infinite_rect(scissor)) state = NarrowClip(state, RectToPixels(scissor));
        clips.push_back(NarrowClip(state, area, even_odd));
    }
    void PopClip() {
        // The check matters after a failure: pushes are then skipped by Guarded, while DevPopClip
        // still pops.
        if (!clips.empty()) clips.pop_back();
    }

    // The callbacks ask this before they flatten or decode anything. Having no clip box means
    // unlimited, whereas an empty box means that nothing can show.
    bool Visible() const {
        std::optional<DesignRect> c = clip();
        return mask_depth == 0 && (!c || !c->empty());
    }

    // Goes straight to the page without a clip, unlike the overloads that use Push: AddStrokes has
    // already cut the line against the clip with ClipPolyline.
    void Add(DesignPolyline line) {
        if (line.points.empty()) return;
        DesignRect b = Bounds(line.points);
        // Half the pen width, rounded up, on each side: a pen of 3 grows the box by 2. Rounding
        // down would leave the outer pixel of an odd width outside the bounds.
        int32_t grow = (line.pen_width + 1) / 2;
        b = DesignRect{b.left - grow, b.top - grow, b.right + grow, b.bottom + grow};
        page->primitives.push_back(DesignPrimitive{std::move(line), b, std::nullopt, nullptr});
    }
    void Add(DesignPolygon polygon) {
        // AddFill and AddCoverage can end up with no subpaths at all. The check must come before
        // front() below.
        if (polygon.subpaths.empty()) return;
        DesignRect b = Bounds(polygon.subpaths.front());
        for (const auto& sub : polygon.subpaths) {
            DesignRect s = Bounds(sub);
            b = DesignRect{std::min(b.left, s.left), std::min(b.top, s.top),
                           std::max(b.right, s.right), std::max(b.bottom, s.bottom)};
        }
        Push(DesignPrimitive{std::move(polygon), b, std::nullopt, nullptr});
    }
    void Add(DesignImage image) {
        // An empty destination or a picture without pixels has nothing to paint and is dropped
        // without an error.
        if (image.dest.empty() || image.width <= 0 || image.height <= 0) return;
        DesignRect b = image.dest;
        Push(DesignPrimitive{std::move(image), b, std::nullopt, nullptr});
    }
    // With the current clip.
    void Push(DesignPrimitive prim) {
        // The clip is stored with the primitive, since the clip stack will have moved on by the
        // time the page is used.
        ClipState state = clip_state();
        prim.clip = state.box;
        prim.clip_shape = state.shape;
        page->primitives.push_back(std::move(prim));
    }

    // Needs at least one point. The box is half open, so a single point at (5, 7) gives 5 to 6 by
    // 7 to 8 and counts as one pixel rather than as empty.
    static DesignRect Bounds(const std::vector<DesignPoint>& points) {
        DesignRect b{points.front().x, points.front().y, points.front().x + 1,
                     points.front().y + 1};
        for (const DesignPoint& p : points) {
            b.left = std::min(b.left, p.x);
            b.top = std::min(b.top, p.y);
            b.right = std::max(b.right, p.x + 1);
            b.bottom = std::max(b.bottom, p.y + 1);
        }
        return b;
    }
};

// `super` has to stay the first member. MuPDF hands the callbacks a pointer to it, and CaptureOf
// casts that pointer back to the whole struct. The `capture` pointer is borrowed.
struct CaptureDevice {
    fz_device super;
    Capture* capture;
};

Capture* CaptureOf(fz_device* dev) {
    return reinterpret_cast<CaptureDevice*>(dev)->capture;
}

// Runs the C++ part of a device callback and turns a standard exception into a stored message. The
// run of the page continues afterwards, but each later call through here returns at once, so the
// first error is the one reported.
template <typename F>
void Guarded(Capture* c, F&& op) {
    if (c->failed) return;
    try {
        op();
    } catch (const std::bad_alloc&) {
        c->failed = true;
        c->error = "out of memory";
    } catch (const std::exception& e) {
        c->failed = true;
        c->error = e.what();
    }
}

std::vector<FlatSubpath> Flatten(fz_context* ctx, const fz_path* path, fz_matrix ctm) {
    // The values follow the field order of Flattener: matrix, tolerance, subpaths, current point,
    // failed, start.
    Flattener f{ctm, kFlatness, {}, {0, 0}, false, {0, 0}};
    if (!WalkPath(ctx, path, &f)) throw std::runtime_error("cannot read a path of the page");
    return std::move(f.subpaths);
}

// Makes one polygon of all subpaths together. They must not be split up, because holes come from
// how the fill rule combines them.
void AddFill(Capture* c, const std::vector<FlatSubpath>& subs, bool even_odd, uint32_t colour) {
    DesignPolygon polygon;
    polygon.rule = even_odd ? FillRule::kAlternate : FillRule::kWinding;
    polygon.colour = colour;
    for (const FlatSubpath& sub : subs) {
        std::vector<DesignPoint> points = ToPixels(sub.points);
        // A polygon is closed implicitly, so a repeated first point is removed. Otherwise it would
        // count towards the minimum of three below.
        if (points.size() > 1 && points.back() == points.front()) points.pop_back();
        // Fewer than three points after rounding enclose no area. If no subpath is left, Add drops
        // the polygon.
        if (points.size() >= 3) polygon.subpaths.push_back(std::move(points));
    }
    c->Add(std::move(polygon));
}

StrokeStyle StyleOf(const fz_stroke_state* stroke, fz_matrix ctm) {
    StrokeStyle style;
    // fz_matrix_expansion is the square root of the area factor, so scaling by 2 and 8 counts as 4
    // in every direction. The width is at least one pixel, which keeps hairlines of width 0
    // visible. Without a stroke state the width is one unit of path space.
    style.width = std::max(1.0, (stroke ? stroke->linewidth : 1.0) * fz_matrix_expansion(ctm));
    if (!stroke) return style;
    style.join = stroke->linejoin == FZ_LINEJOIN_ROUND   ? LineJoin::kRound
                 : stroke->linejoin == FZ_LINEJOIN_BEVEL ? LineJoin::kBevel
                                                         : LineJoin::kMiter;
    style.cap = stroke->start_cap == FZ_LINECAP_ROUND    ? LineCap::kRound
                : stroke->start_cap == FZ_LINECAP_SQUARE ? LineCap::kSquare
                                                         : LineCap::kButt;
    style.miter_limit = stroke->miterlimit;
    return style;
}

// Strokes up to the cut width are cut outlines (clipped to the clip's shape); wider ones are
// engraved as the area the stroke covers, with its joins and caps. Dashed strokes go dash by dash.
void AddStrokes(Capture* c, const std::vector<FlatSubpath>& subs, const fz_stroke_state* stroke,
                fz_matrix ctm, uint32_t colour) {
    // `style.width` has already been raised to at least 1 pixel. The choice between cutting and
    // engraving uses the plain `width_px` instead, so a hairline is compared by its real width.
    StrokeStyle style = StyleOf(stroke, ctm);
    double width_px = (stroke ? stroke->linewidth : 1.0) * fz_matrix_expansion(ctm);
    bool cut = width_px <= c->cut_width_px;
    std::vector<double> dashes;
    double phase = 0;
    if (stroke && stroke->dash_len > 0) {
        double scale = fz_matrix_expansion(ctm);
        // Dash lengths and phase are in path units and get the same scale as the line width,
        // because DashPolyline works on points that are already in pixels.
        for (int i = 0; i < stroke->dash_len; ++i) dashes.push_back(stroke->dash_list[i] * scale);
        phase = stroke->dash_phase * scale;
    }
    for (const FlatSubpath& sub : subs) {
        std::vector<DesignPoint> points = ToPixels(sub.points);
        if (points.empty()) continue;
        // A path may close by a close command or by returning to its first point. The second case
        // needs more than two points. Both are brought to one form, with the first point repeated
        // at the end.
        bool closed = sub.closed || (points.size() > 2 && points.back() == points.front());
        if (closed && !(points.back() == points.front())) points.push_back(points.front());
        std::vector<std::vector<DesignPoint>> pieces;
        if (!dashes.empty())
            pieces = DashPolyline(points, dashes, phase);
        else
            pieces.push_back(points);
        // Dashing breaks a closed outline into separate open pieces, so only an undashed stroke
        // can still be closed.
        bool whole = dashes.empty();
        for (auto& piece : pieces) {
            if (cut) {
                // A single point gives the cutter no path to follow. Wide strokes do not have this
                // check and leave the case to StrokeArea.
                if (piece.size() < 2) continue;
                DesignPolyline line;
                line.points = std::move(piece);
                line.closed = whole && closed;
                // The pen is at least one pixel, so a width of 0.3 gives 1 instead of rounding to
                // 0.
                line.pen_width = std::max<int32_t>(1, ToPixel(width_px));
                line.colour = colour;
                // One line may come back as several parts when it leaves the clip and enters it
                // again. The parts are added without a clip of their own.
                for (DesignPolyline& part : ClipPolyline(line, c->clip_state()))
                    c->Add(std::move(part));
            } else {
                DesignPolygon area;
                // The outline of a wide stroke can overlap itself at joins and corners. The
                // winding rule keeps such places filled, while the alternate rule could turn them
                // into holes.
                area.rule = FillRule::kWinding;
                area.colour = colour;
                area.subpaths = StrokeArea(piece, whole && closed, style);
                c->Add(std::move(area));
            }
        }
    }
}

// Coverage (alpha 128 and above) as one polygon of rectangles, one per run of a row.
void AddCoverage(Capture* c, fz_pixmap* pix, double scale, uint32_t colour) {
    int w = fz_pixmap_width(c->ctx, pix), h = fz_pixmap_height(c->ctx, pix);
    int n = fz_pixmap_components(c->ctx, pix), stride = fz_pixmap_stride(c->ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(c->ctx, pix);
    int x0 = pix->x, y0 = pix->y;
    DesignPolygon polygon;
    polygon.rule = FillRule::kAlternate;
    polygon.colour = colour;
    // Turns a pixmap index into device pixels: add the pixmap's origin, then undo the render
    // scale. With origin 10 and scale 0.5, a run from 2 to 5 becomes 24 to 30. Neighbouring cells
    // round the same shared edge, so no gaps or overlaps appear.
    auto px = [&](int v, int origin) { return ToPixel((v + origin) / scale); };
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = samples + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w;) {
            // The alpha is the last component of a pixel. In a pixmap without colours it is the
            // only one, so `n` is 1 and the index is simply `x`.
            if (row[x * n + n - 1] < 128) {
                ++x;
                continue;
            }
            int start = x;
            while (x < w && row[x * n + n - 1] >= 128) ++x;
            int32_t l = px(start, x0), r = px(x, x0), t = px(y, y0), b = px(y + 1, y0);
            // Rounding may leave a run without width or height, and such a rectangle is skipped.
            if (r > l && b > t) polygon.subpaths.push_back({{l, t}, {r, t}, {r, b}, {l, b}});
        }
    }
    c->Add(std::move(polygon));
}

// A colour pixmap with premultiplied alpha, composited on white, as a picture over `dest`.
// `to_grey` reduces RGB to one grey channel by the driver's own rule for colours, so that a colour
// drawn through a picture gets the grey it gets as a solid fill.
void AddPixmapImage(Capture* c, fz_pixmap* pix, DesignRect dest, bool flip_x, bool flip_y,
                    float opacity = 1, bool to_grey = false) {
    fz_context* ctx = c->ctx;
    int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    int n = fz_pixmap_components(ctx, pix), alpha = fz_pixmap_alpha(ctx, pix);
    int stride = fz_pixmap_stride(ctx, pix);
    int colours = n - alpha;
    // Only grey and RGB can be stored in a DesignImage. A pixmap with any other number of colours
    // adds nothing.
    if (colours != 1 && colours != 3) return;
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const bool reduce = to_grey && colours == 3;
    const int channels = reduce ? 1 : colours;
    DesignImage image;
    image.width = w;
    image.height = h;
    image.channels = channels;
    image.dest = dest;
    image.pixels.resize(static_cast<size_t>(w) * h * channels);
    for (int y = 0; y < h; ++y) {
        // Flipping is done by reading the source from the other end, so the result is stored in
        // the order in which it appears at `dest`.
        const unsigned char* src = samples + static_cast<size_t>(flip_y ? h - 1 - y : y) * stride;
        uint8_t* dst = image.pixels.data() + static_cast<size_t>(y) * w * channels;
        for (int x = 0; x < w; ++x) {
            const unsigned char* s = src + static_cast<size_t>(flip_x ? w - 1 - x : x) * n;
            int a = alpha ? s[n - 1] : 255;
            uint8_t v[3];
            for (int k = 0; k < colours; ++k) {
                // Premultiplied samples go over white by adding the uncovered part of 255. A
                // sample of 64 with alpha 128 gives 64 + 127 = 191. The min guards against a
                // sample larger than its alpha.
                int c = std::min(255, s[k] + 255 - a);
                // Opacity fades the distance from white: a value of 55 at opacity 0.5 has distance
                // 200, which becomes 100, so the result is 155.
                if (opacity < 1) c = 255 - static_cast<int>(std::lround((255 - c) * opacity));
                v[k] = static_cast<uint8_t>(c);
            }
            // The grey is taken from the colour after alpha and opacity are applied, the same
            // final colour that a solid fill would have.
            if (reduce)
                dst[x] = GreyOf(uint32_t(v[0]) | uint32_t(v[1]) << 8 | uint32_t(v[2]) << 16);
            else
                std::copy(v, v + colours, dst + static_cast<size_t>(x) * colours);
        }
    }
    c->Add(std::move(image));
}

// The area to render MuPDF's own way: the content's bounds within the clip, and a scale that keeps
// the pixmap reasonable.
bool RasterBox(Capture* c, fz_rect bounds, double max_scale, fz_irect& box, double& scale) {
    DesignRect area = RectToPixels(bounds);
    // Cutting the area down to the clip and the page first means that the pixel limit is spent
    // only on what can show. False tells the caller that there is nothing to render.
    if (std::optional<DesignRect> clip = c->clip()) area = Intersect(area, *clip);
    // Nothing drawn far outside the page can matter.
    DesignRect page{0, 0, c->page->width_px, c->page->height_px};
    area = Intersect(area, page);
    if (area.empty()) return false;
    double pixels = static_cast<double>(area.right - area.left) * (area.bottom - area.top);
    // The scale does not go above 1, since more than device resolution would gain nothing.
    scale = std::min(max_scale, 1.0);
    // The pixel count falls with the square of the scale. An area of 8000 x 8000 is 64,000,000
    // pixels, so the scale becomes 0.512 and the pixmap 4096 x 4096, exactly the limit.
    if (pixels * scale * scale > kMaxRasterPixels) scale = std::sqrt(kMaxRasterPixels / pixels);
    // Floor on the near edges and ceil on the far ones, so that the box covers the whole area
    // after scaling.
    box = fz_irect{static_cast<int>(std::floor(area.left * scale)),
                   static_cast<int>(std::floor(area.top * scale)),
                   static_cast<int>(std::ceil(area.right * scale)),
                   static_cast<int>(std::ceil(area.bottom * scale))};
    // A minimum of one pixel keeps a very thin area from giving an empty pixmap.
    if (box.x1 <= box.x0) box.x1 = box.x0 + 1;
    if (box.y1 <= box.y0) box.y1 = box.y0 + 1;
    return true;
}

// The inverse of the scaling in RasterBox. The box was widened to whole scaled pixels, so at a
// scale below 1 the result can be slightly larger than the original area. A picture has to be
// placed here, or it would be squeezed.
DesignRect UnscaledBox(fz_irect box, double scale) {
    return DesignRect{ToPixel(box.x0 / scale), ToPixel(box.y0 / scale), ToPixel(box.x1 / scale),
                      ToPixel(box.y1 / scale)};
}

// Carries a shading's parameters through the untyped `arg` of DrawFn. Like the other Args structs
// it lives on the caller's stack and only borrows its pointers, which is enough because Rasterise
// draws before it returns.
struct ShadeArgs {
    fz_shade* shade;
    fz_matrix ctm;
    fz_color_params params;
    float alpha;
};
void DrawShade(fz_context* ctx, fz_device* dev, void* arg) {
    auto* a = static_cast<ShadeArgs*>(arg);
    fz_fill_shade(ctx, dev, a->shade, a->ctm, a->alpha, a->params);
}

struct HistoryArgs {
    fz_display_list* list;
    fz_rect area;
    const std::vector<char>* open;
};
// The page so far, as far as it meets the area, with what it holds open closed.
void DrawHistory(fz_context* ctx, fz_device* dev, void* arg) {
    auto* a = static_cast<HistoryArgs*>(arg);
    // Identity, because the recorded calls already carry device matrices. The scale for the render
    // comes from the draw device itself. The area lets MuPDF skip calls that lie outside it.
    fz_run_display_list(ctx, a->list, dev, fz_identity, a->area, nullptr);
    // The page is still being recorded, so the list can stop inside clips, groups or tiles. The
    // draw device needs them balanced, and a group shows only once it ends, so they are closed
    // here from the innermost outwards.
    for (auto k = a->open->rbegin(); k != a->open->rend(); ++k) {
        if (*k == 'g')
            fz_end_group(ctx, dev);
        else if (*k == 't')
            fz_end_tile(ctx, dev);
        else
            fz_pop_clip(ctx, dev);
    }
}

struct ImageArgs {
    fz_image* image;
    fz_matrix ctm;
    fz_color_params params;
    float colour[FZ_MAX_COLORS];
    float alpha = 1;
};
void DrawImage(fz_context* ctx, fz_device* dev, void* arg) {
    auto* a = static_cast<ImageArgs*>(arg);
    fz_fill_image(ctx, dev, a->image, a->ctm, a->alpha, a->params);
}
void DrawImageMask(fz_context* ctx, fz_device* dev, void* arg) {
    auto* a = static_cast<ImageArgs*>(arg);
    // The pixmap used with this function holds alpha alone, so the grey space and the colour have
    // no effect and only the mask's coverage counts. The real colour is set on the polygon
    // afterwards.
    fz_fill_image_mask(ctx, dev, a->image, a->ctm, fz_device_gray(ctx), a->colour, 1, a->params);
}

struct TextArgs {
    const fz_text* text;
    const fz_stroke_state* stroke;
    fz_matrix ctm;
    fz_color_params params;
    float colour[FZ_MAX_COLORS];
};
void DrawText(fz_context* ctx, fz_device* dev, void* arg) {
    auto* a = static_cast<TextArgs*>(arg);
    // A null stroke selects filled text, the same convention as in TextCall and ClipToText.
    if (a->stroke)
        fz_stroke_text(ctx, dev, a->text, a->stroke, a->ctm, fz_device_gray(ctx), a->colour, 1,
                       a->params);
    else
        fz_fill_text(ctx, dev, a->text, a->ctm, fz_device_gray(ctx), a->colour, 1, a->params);
}

// Renders coverage of content that has no outline of its own (picture masks, glyphs without
// outlines) at device resolution and adds it as rectangles.
void AddRenderedCoverage(Capture* c, fz_rect bounds, DrawFn draw, void* arg, uint32_t colour) {
    fz_irect box;
    double scale;
    if (!RasterBox(c, bounds, 1.0, box, scale)) return;
    fz_pixmap* pix = Rasterise(c->ctx, box, scale, nullptr, draw, arg);
    // If MuPDF cannot render it, the content is left out and the page continues.
    if (!pix) return;
    try {
        AddCoverage(c, pix, scale, colour);
    } catch (...) {
        fz_drop_pixmap(c->ctx, pix);
        // The pixmap is a plain C reference with no destructor to release it, so it is dropped by
        // hand before the exception goes on to Guarded.
        throw;
    }
    fz_drop_pixmap(c->ctx, pix);
}

// The pixels of a rendered pixmap that something covers (alpha 8 and above), as rectangles in
// device pixels: what the picture made from it may paint over.
std::vector<std::vector<DesignPoint>> CoveredArea(fz_context* ctx, fz_pixmap* pix, double scale,
                                                  bool& everything) {
    int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
    int n = fz_pixmap_components(ctx, pix), stride = fz_pixmap_stride(ctx, pix);
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    std::vector<std::vector<DesignPoint>> area;
    // Stays true only if no pixel falls below the threshold. The caller can then do without a clip
    // shape.
    everything = true;
    auto px = [&](int v, int origin) { return ToPixel((v + origin) / scale); };
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = samples + static_cast<size_t>(y) * stride;
        for (int x = 0; x < w;) {
            // The threshold is much lower than the 128 of AddCoverage, so that soft edges stay
            // part of the picture. Only nearly transparent pixels are left out.
            if (row[x * n + n - 1] < 8) {
                everything = false;
                ++x;
                continue;
            }
            int start = x;
            while (x < w && row[x * n + n - 1] >= 8) ++x;
            int32_t l = px(start, pix->x), r = px(x, pix->x), t = px(y, pix->y),
                    b = px(y + 1, pix->y);
            if (r > l && b > t) area.push_back({{l, t}, {r, t}, {r, b}, {l, b}});
        }
    }
    return area;
}

// Renders content MuPDF's own way into a picture of just its area within the clip: grey, or RGB
// for pictures that keep their colours. The picture paints only where the content covers.
void AddRenderedColour(Capture* c, fz_rect bounds, double max_scale, DrawFn draw, void* arg,
                       bool grey = false, bool only_covered = true) {
    fz_irect box;
    double scale;
    if (!RasterBox(c, bounds, max_scale, box, scale)) return;
    // Drawn in RGB even for a grey picture: the draw device's own grey of a colour is not the
    // driver's.
    fz_pixmap* pix = Rasterise(c->ctx, box, scale, fz_device_rgb(c->ctx), draw, arg);
    if (!pix) return;
    try {
        bool everything = true;
        std::vector<std::vector<DesignPoint>> covered = CoveredArea(c->ctx, pix, scale, everything);
        // Renders of the page history pass only_covered = false. They show the page as it stands,
        // so bare paper within the area belongs to the picture as well.
        if (!only_covered) everything = true;
        // With no pixel covered, a picture would only paint white over what is already there, so
        // none is added.
        if (!covered.empty()) {
            // The covered rectangles become a temporary clip. AddPixmapImage composites on white,
            // and without the clip the uncovered parts would paint white over earlier content. A
            // plain box needs no shape.
            if (!everything) c->clips.push_back(NarrowClip(c->clip_state(), covered, false));
            AddPixmapImage(c, pix, UnscaledBox(box, scale), false, false, 1, grey);
            if (!everything) c->PopClip();
        }
    } catch (...) {
        fz_drop_pixmap(c->ctx, pix);
        throw;
    }
    fz_drop_pixmap(c->ctx, pix);
}

// Glyph outlines of a text object, or false when some glyph has none (bitmap and Type 3 glyphs).
bool TextOutlines(fz_context* ctx, const fz_text* text, fz_matrix ctm,
                  std::vector<std::vector<FlatSubpath>>& glyphs) {
    for (const fz_text_span* span = text->head; span; span = span->next) {
        for (int i = 0; i < span->len; ++i) {
            const fz_text_item& item = span->items[i];
            // Items with a negative glyph number carry a character but nothing to draw.
            if (item.gid < 0) continue;
            fz_matrix trm = span->trm;
            // The span's matrix holds size and slant, while the position comes from each item.
            // Joined with `ctm` it gives outlines directly in device pixels, which is why the
            // Flattener below uses the identity and its tolerance still means pixels.
            trm.e = item.x;
            trm.f = item.y;
            fz_path* path = OutlineGlyph(ctx, span->font, item.gid, fz_concat(trm, ctm));
            // `glyphs` may already hold part of the text at this point. The callers ignore it on
            // false and handle the whole text object another way, so nothing is drawn twice.
            if (!path) return false;
            Flattener f{fz_identity, kFlatness, {}, {0, 0}, false, {0, 0}};
            bool ok = WalkPath(ctx, path, &f);
            // Dropped before the result is checked, so that the throw below does not leak the
            // path.
            fz_drop_path(ctx, path);
            if (!ok) throw std::runtime_error("cannot read a glyph outline");
            glyphs.push_back(std::move(f.subpaths));
        }
    }
    return true;
}

void CopyColour(float* dst, fz_colorspace*, const float*) {
    std::fill(dst, dst + FZ_MAX_COLORS, 1.0f);  // coverage only: any opaque colour will do
}

// ---- Recording what the draw device renders -------------------------------------------------

// Hands one call on to the recording device; a MuPDF error ends the capture. The frames hold no
// C++ objects.
// Runs one call into a recording device; false when MuPDF threw. The call's own arguments are
// plain values, so the jump out of a throw skips no destructor.
template <typename Call>
bool Recorded(fz_context* ctx, Call&& call) {
    bool ok = true;
    fz_var(ok);
    fz_try(ctx) {
        call();
    }
    fz_catch(ctx) {
        ok = false;
    }
    return ok;
}

// The Record functions repeat one device call on the history's list device, with the same
// arguments as the callback received. They give each call its own frame around fz_try, and their
// result goes straight into Remember.
bool RecordFillPath(fz_context* ctx, fz_device* d, const fz_path* path, int even_odd, fz_matrix ctm,
                    fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
    return Recorded(ctx,
                    [&] { fz_fill_path(ctx, d, path, even_odd, ctm, cs, colour, alpha, params); });
}
bool RecordStrokePath(fz_context* ctx, fz_device* d, const fz_path* path,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                      const float* colour, float alpha, fz_color_params params) {
    return Recorded(ctx,
                    [&] { fz_stroke_path(ctx, d, path, stroke, ctm, cs, colour, alpha, params); });
}
bool RecordClipPath(fz_context* ctx, fz_device* d, const fz_path* path, int even_odd, fz_matrix ctm,
                    fz_rect scissor) {
    return Recorded(ctx, [&] { fz_clip_path(ctx, d, path, even_odd, ctm, scissor); });
}
bool RecordClipStrokePath(fz_context* ctx, fz_device* d, const fz_path* path,
                          const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
    return Recorded(ctx, [&] { fz_clip_stroke_path(ctx, d, path, stroke, ctm, scissor); });
}
bool RecordFillText(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm,
                    fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
    return Recorded(ctx, [&] { fz_fill_text(ctx, d, text, ctm, cs, colour, alpha, params); });
}
bool RecordStrokeText(fz_context* ctx, fz_device* d, const fz_text* text,
                      const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                      const float* colour, float alpha, fz_color_params params) {
    return Recorded(ctx,
                    [&] { fz_stroke_text(ctx, d, text, stroke, ctm, cs, colour, alpha, params); });
}
bool RecordClipText(fz_context* ctx, fz_device* d, const fz_text* text, fz_matrix ctm,
                    fz_rect scissor) {
    return Recorded(ctx, [&] { fz_clip_text(ctx, d, text, ctm, scissor); });
}
bool RecordClipStrokeText(fz_context* ctx, fz_device* d, const fz_text* text,
                          const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
    return Recorded(ctx, [&] { fz_clip_stroke_text(ctx, d, text, stroke, ctm, scissor); });
}
bool RecordFillShade(fz_context* ctx, fz_device* d, fz_shade* shade, fz_matrix ctm, float alpha,
                     fz_color_params params) {
    return Recorded(ctx, [&] { fz_fill_shade(ctx, d, shade, ctm, alpha, params); });
}
bool RecordFillImage(fz_context* ctx, fz_device* d, fz_image* image, fz_matrix ctm, float alpha,
                     fz_color_params params) {
    return Recorded(ctx, [&] { fz_fill_image(ctx, d, image, ctm, alpha, params); });
}
bool RecordFillImageMask(fz_context* ctx, fz_device* d, fz_image* image, fz_matrix ctm,
                         fz_colorspace* cs, const float* colour, float alpha,
                         fz_color_params params) {
    return Recorded(ctx,
                    [&] { fz_fill_image_mask(ctx, d, image, ctm, cs, colour, alpha, params); });
}
bool RecordClipImageMask(fz_context* ctx, fz_device* d, fz_image* image, fz_matrix ctm,
                         fz_rect scissor) {
    return Recorded(ctx, [&] { fz_clip_image_mask(ctx, d, image, ctm, scissor); });
}
bool RecordPopClip(fz_context* ctx, fz_device* d) {
    return Recorded(ctx, [&] { fz_pop_clip(ctx, d); });
}
bool RecordBeginMask(fz_context* ctx, fz_device* d, fz_rect area, int luminosity, fz_colorspace* cs,
                     const float* colour, fz_color_params params) {
    return Recorded(ctx, [&] { fz_begin_mask(ctx, d, area, luminosity, cs, colour, params); });
}
bool RecordEndMask(fz_context* ctx, fz_device* d) {
    return Recorded(ctx, [&] { fz_end_mask(ctx, d); });
}
bool RecordBeginGroup(fz_context* ctx, fz_device* d, fz_rect area, fz_colorspace* cs, int isolated,
                      int knockout, int blendmode, float alpha) {
    return Recorded(
        ctx, [&] { fz_begin_group(ctx, d, area, cs, isolated, knockout, blendmode, alpha); });
}
bool RecordEndGroup(fz_context* ctx, fz_device* d) {
    return Recorded(ctx, [&] { fz_end_group(ctx, d); });
}
bool RecordBeginTile(fz_context* ctx, fz_device* d, fz_rect area, fz_rect view, float xstep,
                     float ystep, fz_matrix ctm, int id) {
    // The return value is not used: it only tells whether a tile is cached, and DevBeginTile gives
    // MuPDF its own answer.
    return Recorded(ctx, [&] { fz_begin_tile_id(ctx, d, area, view, xstep, ystep, ctm, id); });
}
bool RecordEndTile(fz_context* ctx, fz_device* d) {
    return Recorded(ctx, [&] { fz_end_tile(ctx, d); });
}

bool Recording(Capture* c) {
    return c->depth > 0;
}

void FinishRecording(Capture* c);

// Every call goes to the page's history as well. Answers true while a rendered construct is open:
// its content is not captured but drawn at its end.
bool Remember(Capture* c, bool ok, int nesting, char kind = 'c') {
    // A history with a call missing could render wrongly later, so a failed recording fails the
    // whole page. An earlier error is kept.
    if (!ok && !c->failed) {
        c->failed = true;
        c->error = "cannot record the page for rendering";
    }
    // What the history holds open, to be closed when part of it is drawn.
    if (nesting > 0) c->history_open.push_back(kind);
    // The end call is already in the list here, so the entry must go before FinishRecording runs.
    // Otherwise DrawHistory would close the same construct a second time.
    if (nesting < 0 && !c->history_open.empty()) c->history_open.pop_back();
    // The call that opens a rendered construct gets false here and sets `depth` to 1 itself. A
    // plain clip outside any construct leaves `depth` at 0.
    if (!Recording(c)) return false;
    // Example for a soft mask: begin_mask sets 1, a clip inside takes it to 2 and its pop back to
    // 1, end_mask changes nothing, and the mask's own pop_clip brings 0. That last step draws the
    // result.
    c->depth += nesting;
    if (c->depth == 0) FinishRecording(c);
    return true;
}

fz_device* OpenHistory(fz_context* ctx, fz_display_list** list) {
    fz_device* dev = nullptr;
    *list = nullptr;
    fz_var(dev);
    fz_try(ctx) {
        *list = fz_new_display_list(ctx, fz_infinite_rect);
        // If this throws after the list was created, the catch block drops the list, so the caller
        // gets either both objects or neither.
        dev = fz_new_list_device(ctx, *list);
    }
    fz_catch(ctx) {
        fz_drop_display_list(ctx, *list);
        *list = nullptr;
        dev = nullptr;
    }
    return dev;
}

void CloseHistory(fz_context* ctx, fz_device* dev) {
    fz_try(ctx) {
        // Closing can throw. The error is swallowed, because the captured primitives are complete
        // by then and the history is only going to be discarded.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {}
}

// Once a soft mask, a group that blends or fades, is complete, the draw device renders the page as
// it stands, backdrop included, at the job's resolution into a grey picture of the construct's
// area within the clip: the grey a reference renderer shows there.
void FinishRecording(Capture* c) {
    // The clip stack is back to what it was when the construct began, because calls inside the
    // construct did not touch it. An empty clip makes the costly render pointless.
    if (c->failed || !c->Visible()) return;
    HistoryArgs args{c->history_list, c->list_area, &c->history_open};
    Guarded(c, [&] { AddRenderedColour(c, c->list_area, 1.0, DrawHistory, &args, true, false); });
}

// Something partly transparent: the page as it stands, rendered within the thing's own outline
// (device pixels), so that it shows over what lies beneath as it does on screen.
void RenderOverBackdrop(Capture* c, fz_rect bounds,
                        const std::vector<std::vector<DesignPoint>>& area, bool even_odd) {
    // The shape goes on the clip stack only for this one picture. The picture is a rectangle of
    // the whole page's look, and the clip limits it to the thing's outline.
    c->clips.push_back(NarrowClip(c->clip_state(), area, even_odd));
    if (c->Visible()) {
        // The transparent thing is already in the history, because each callback records before it
        // captures. The render therefore shows it blended with everything below it.
        HistoryArgs args{c->history_list, bounds, &c->history_open};
        AddRenderedColour(c, bounds, 1.0, DrawHistory, &args, true, false);
    }
    c->PopClip();
}

// ---- Device callbacks ----------------------------------------------------------------------

void DevFillPath(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                 fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
    {
        // All callbacks start this way: the call is recorded first, and if a rendered construct is
        // open, that is all that happens. Recording comes before the visibility test, since the
        // history needs a complete and balanced set of calls.
        Capture* rc = CaptureOf(dev);
        if (Remember(
                rc,
                RecordFillPath(ctx, rc->history, path, even_odd, ctm, cs, colour, alpha, params),
                0))
            return;
    }
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        std::vector<FlatSubpath> subs = Flatten(ctx, path, ctm);
        if (alpha < 1) {
            std::vector<std::vector<DesignPoint>> area;
            // The same outline that an opaque fill would have, here used as a clip. The fill rule
            // goes along with it so that holes stay open.
            for (const FlatSubpath& sub : subs) area.push_back(ToPixels(sub.points));
            RenderOverBackdrop(c, fz_bound_path(ctx, path, nullptr, ctm), area, even_odd != 0);
            return;
        }
        AddFill(c, subs, even_odd != 0, ColourOf(ctx, cs, colour, params));
    });
}

void DevStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                   const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                   const float* colour, float alpha, fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(
                rc,
                RecordStrokePath(ctx, rc->history, path, stroke, ctm, cs, colour, alpha, params),
                0))
            return;
    }
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        AddStrokes(c, Flatten(ctx, path, ctm), stroke, ctm,
                   Blend(ColourOf(ctx, cs, colour, params), alpha));
    });
}

void DevClipPath(fz_context* ctx, fz_device* dev, const fz_path* path, int even_odd, fz_matrix ctm,
                 fz_rect scissor) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordClipPath(ctx, rc->history, path, even_odd, ctm, scissor), 1)) return;
    }
    Capture* c = CaptureOf(dev);
    // Not skipped when the current clip is already empty, because the matching pop_clip will come
    // in any case and has to find an entry to remove.
    Guarded(c, [&] {
        std::vector<std::vector<DesignPoint>> area;
        for (const FlatSubpath& sub : Flatten(ctx, path, ctm)) area.push_back(ToPixels(sub.points));
        c->PushClip(area, even_odd != 0, scissor);
    });
}

void DevClipStrokePath(fz_context* ctx, fz_device* dev, const fz_path* path,
                       const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordClipStrokePath(ctx, rc->history, path, stroke, ctm, scissor), 1))
            return;
    }
    Capture* c = CaptureOf(dev);
    Guarded(c, [&] {
        std::vector<std::vector<DesignPoint>> area;
        StrokeStyle style = StyleOf(stroke, ctm);
        for (const FlatSubpath& sub : Flatten(ctx, path, ctm))
            for (auto& outline : StrokeArea(ToPixels(sub.points), sub.closed, style))
                area.push_back(std::move(outline));
        // The outlines of different subpaths may overlap, so the winding rule is used. Even-odd
        // would cut holes where they cross.
        c->PushClip(area, false, scissor);
    });
}

void TextCall(fz_context* ctx, fz_device* dev, const fz_text* text, const fz_stroke_state* stroke,
              fz_matrix ctm, fz_colorspace* cs, const float* colour, float alpha,
              fz_color_params params) {
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        uint32_t rgb = ColourOf(ctx, cs, colour, params);
        std::vector<std::vector<FlatSubpath>> glyphs;
        // All or nothing: if a single glyph has no outline, the whole text object is rendered as
        // coverage below.
        if (TextOutlines(ctx, text, ctm, glyphs)) {
            for (const auto& glyph : glyphs) {
                if (stroke)
                    AddStrokes(c, glyph, stroke, ctm, rgb);
                else
                    AddFill(c, glyph, false, rgb);
            }
            return;
        }
        TextArgs args{text, stroke, ctm, params, {}};
        CopyColour(args.colour, cs, colour);
        // The glyph shapes come from the rendered alpha, and `rgb` gives the resulting rectangles
        // their colour.
        AddRenderedCoverage(c, BoundText(ctx, text, stroke, ctm), DrawText, &args, rgb);
    });
}

void DevFillText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                 fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordFillText(ctx, rc->history, text, ctm, cs, colour, alpha, params), 0))
            return;
    }
    TextCall(ctx, dev, text, nullptr, ctm, cs, colour, alpha, params);
}

void DevStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                   const fz_stroke_state* stroke, fz_matrix ctm, fz_colorspace* cs,
                   const float* colour, float alpha, fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(
                rc,
                RecordStrokeText(ctx, rc->history, text, stroke, ctm, cs, colour, alpha, params),
                0))
            return;
    }
    TextCall(ctx, dev, text, stroke, ctm, cs, colour, alpha, params);
}

// Text as a clip: the glyphs' outlines, or their bounds when a glyph has none.
void ClipToText(Capture* c, const fz_text* text, const fz_stroke_state* stroke, fz_matrix ctm,
                fz_rect scissor) {
    std::vector<std::vector<FlatSubpath>> glyphs;
    // Stroked text goes straight to the bounds below. A failed TextOutlines ends there too, and
    // whatever it had collected is ignored.
    if (!stroke && TextOutlines(c->ctx, text, ctm, glyphs)) {
        std::vector<std::vector<DesignPoint>> area;
        for (const auto& glyph : glyphs)
            for (const FlatSubpath& sub : glyph) area.push_back(ToPixels(sub.points));
        c->PushClip(area, false, scissor);
        return;
    }
    c->PushClip(fz_intersect_rect(BoundText(c->ctx, text, stroke, ctm), scissor));
}

void DevClipText(fz_context* ctx, fz_device* dev, const fz_text* text, fz_matrix ctm,
                 fz_rect scissor) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordClipText(ctx, rc->history, text, ctm, scissor), 1)) return;
    }
    Capture* c = CaptureOf(dev);
    Guarded(c, [&] { ClipToText(c, text, nullptr, ctm, scissor); });
}

void DevClipStrokeText(fz_context* ctx, fz_device* dev, const fz_text* text,
                       const fz_stroke_state* stroke, fz_matrix ctm, fz_rect scissor) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordClipStrokeText(ctx, rc->history, text, stroke, ctm, scissor), 1))
            return;
    }
    Capture* c = CaptureOf(dev);
    Guarded(c, [&] { ClipToText(c, text, stroke, ctm, scissor); });
}

void DevFillShade(fz_context* ctx, fz_device* dev, fz_shade* shade, fz_matrix ctm, float alpha,
                  fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordFillShade(ctx, rc->history, shade, ctm, alpha, params), 0)) return;
    }
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        ShadeArgs args{shade, ctm, params, alpha};
        // A shading has no outline to capture, so it is rendered on its own, without the page
        // beneath. It becomes a grey picture that paints only where the shading covers.
        AddRenderedColour(c, fz_bound_shade(ctx, shade, ctm), 1.0, DrawShade, &args, true);
    });
}

// The page fails with a message instead of decoding gigabytes for a picture's declared size.
void RefuseHugePicture(const fz_image* image) {
    // Each side is widened to 64 bits before multiplying: 70000 x 70000 is 4.9e9 and would
    // overflow an int. Negative sizes count as 0.
    const uint64_t pixels = uint64_t(std::max(image->w, 0)) * uint64_t(std::max(image->h, 0));
    if (pixels > kMaxPicturePixels)
        throw std::runtime_error("a picture of " + std::to_string(image->w) + " x " +
                                 std::to_string(image->h) + " pixels; at most " +
                                 std::to_string(kMaxPicturePixels) + " pixels are read");
}

// A picture with more pixels than the area it is drawn in is decoded at no more than that area's
// pixels: a PNG row by row, keeping the pixels the renderer would sample from the full picture
// (so the job comes out as from the full decode); a JPEG scaled by the decoder (1/2, 1/4, 1/8),
// then sampled by the renderer. Answers false when the full decode is to be used.
bool AddReducedPicture(Capture* c, fz_image* image, fz_matrix ctm, DesignRect dest, float alpha) {
    fz_context* ctx = c->ctx;
    const int64_t dw = int64_t{dest.right} - dest.left, dh = int64_t{dest.bottom} - dest.top;
    // Reduction pays only if the picture has more pixels than its destination in at least one
    // direction. An empty destination is also left to the caller.
    if (dw <= 0 || dh <= 0 || (image->w <= dw && image->h <= dh)) return false;
    fz_compressed_buffer* compressed = fz_compressed_image_buffer(ctx, image);
    // Pictures that MuPDF does not hold in compressed form, or that are neither PNG nor JPEG, take
    // the full decode.
    if (!compressed || !compressed->buffer) return false;
    if (compressed->params.type == FZ_IMAGE_PNG) {
        unsigned char* data = nullptr;
        // `data` points into the buffer, which the image keeps. It is not freed here and is valid
        // only while the image is.
        size_t size = fz_buffer_storage(ctx, compressed->buffer, &data);
        DesignImage picture;
        picture.dest = dest;
        std::string why;
        PictureDecode done =
            DecodePngReduced(data, size, static_cast<int32_t>(std::min<int64_t>(dw, image->w)),
                             static_cast<int32_t>(std::min<int64_t>(dh, image->h)), ctm.a < 0,
                             ctm.d < 0, alpha, picture, why);
        // A failed decode fails the page with the decoder's reason. kNotHandled is different:
        // nothing has been added yet, and the caller can still decode in full.
        if (done == PictureDecode::kFailed) throw std::runtime_error(why);
        if (done == PictureDecode::kNotHandled) return false;
        c->Add(std::move(picture));
        return true;
    }
    // The decoder's smallest step is one half, so both directions need at least twice the
    // destination's pixels. 2000 x 2000 at 900 x 900 qualifies, 1500 x 1500 at 900 x 900 does not.
    if (compressed->params.type == FZ_IMAGE_JPEG && image->w >= 2 * dw && image->h >= 2 * dh) {
        fz_pixmap* pix = ImagePixels(ctx, image, &ctm);
        if (!pix) return true;
        try {
            AddPixmapImage(c, pix, dest, ctm.a < 0, ctm.d < 0, alpha);
        } catch (...) {
            fz_drop_pixmap(ctx, pix);
            throw;
        }
        fz_drop_pixmap(ctx, pix);
        return true;
    }
    return false;
}

void DevFillImage(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm, float alpha,
                  fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordFillImage(ctx, rc->history, image, ctm, alpha, params), 0)) return;
    }
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        // Has to come before any decoding or rendering of the picture.
        RefuseHugePicture(image);
        fz_rect bounds = fz_transform_rect(fz_unit_rect, ctm);
        if (alpha < 1 || image->mask) {
            // Seen through, or with a mask of its own: over what lies beneath it.
            fz_point corners[4] = {
                fz_transform_point_xy(0, 0, ctm), fz_transform_point_xy(1, 0, ctm),
                fz_transform_point_xy(1, 1, ctm), fz_transform_point_xy(0, 1, ctm)};
            // The corners go round the square in order. Swapping two of them would make the
            // outline cross itself and clip to two triangles.
            std::vector<fz_point> quad(corners, corners + 4);
            RenderOverBackdrop(c, bounds, {ToPixels(quad)}, false);
            return;
        }
        // The larger extent of the drawn picture sets the scale for the test below. At 1000
        // pixels, b and c may be up to 0.1 pixel and the picture still counts as upright.
        double size =
            std::max(std::fabs(ctm.a) + std::fabs(ctm.c), std::fabs(ctm.b) + std::fabs(ctm.d));
        // A turn by 90 degrees puts the size into b and c, so it fails this test and is rendered
        // by MuPDF. Mirroring only makes a or d negative, which AddPixmapImage handles by
        // flipping.
        bool axis_aligned = std::fabs(ctm.b) <= 1e-4 * size && std::fabs(ctm.c) <= 1e-4 * size &&
                            std::fabs(ctm.a) > 0 && std::fabs(ctm.d) > 0;
        // Enlarged more than twice: drawn at the job's resolution by the draw device, which
        // samples at pixel centres as reference renderers do.
        bool enlarged =
            (bounds.x1 - bounds.x0) > 2.0f * image->w || (bounds.y1 - bounds.y0) > 2.0f * image->h;
        if (axis_aligned && enlarged) {
            ImageArgs args{image, ctm, params, {}, 1};
            AddRenderedColour(c, bounds, 1.0, DrawImage, &args, true);
            return;
        }
        if (axis_aligned && AddReducedPicture(c, image, ctm, RectToPixels(bounds), alpha)) return;
        if (axis_aligned) {
            fz_pixmap* pix = ImagePixels(ctx, image);
            if (!pix) return;
            try {
                AddPixmapImage(c, pix, RectToPixels(bounds), ctm.a < 0, ctm.d < 0, alpha);
            } catch (...) {
                fz_drop_pixmap(ctx, pix);
                throw;
            }
            fz_drop_pixmap(ctx, pix);
            return;
        }
        // Turned or skewed: render it, no finer than the picture's own resolution.
        double area = static_cast<double>(bounds.x1 - bounds.x0) * (bounds.y1 - bounds.y0);
        double own = static_cast<double>(image->w) * image->h;
        // The scale at which the bounds hold as many pixels as the picture has: 500 x 500 drawn
        // over 1000 x 1000 gives sqrt(0.25) = 0.5. RasterBox limits it to 1.
        double max_scale = area > 0 ? std::sqrt(std::max(own, 1.0) / area) : 1.0;
        ImageArgs args{image, ctm, params, {}, alpha};
        // The bounds of a turned picture include corners that it does not cover. Only the covered
        // pixels are painted, so earlier content stays visible there.
        AddRenderedColour(c, bounds, max_scale, DrawImage, &args);
    });
}

void DevFillImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                      fz_colorspace* cs, const float* colour, float alpha, fz_color_params params) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc,
                     RecordFillImageMask(ctx, rc->history, image, ctm, cs, colour, alpha, params),
                     0))
            return;
    }
    Capture* c = CaptureOf(dev);
    if (!c->Visible() || alpha <= 0) return;
    Guarded(c, [&] {
        RefuseHugePicture(image);
        ImageArgs args{image, ctm, params, {}};
        CopyColour(args.colour, cs, colour);
        // An image mask has shape but no colour of its own. It becomes rectangles in the current
        // colour, like text without outlines.
        AddRenderedCoverage(c, fz_transform_rect(fz_unit_rect, ctm), DrawImageMask, &args,
                            ColourOf(ctx, cs, colour, params));
    });
}

void DevClipImageMask(fz_context* ctx, fz_device* dev, fz_image* image, fz_matrix ctm,
                      fz_rect scissor) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordClipImageMask(ctx, rc->history, image, ctm, scissor), 1)) return;
    }
    Capture* c = CaptureOf(dev);
    Guarded(c,
            [&] { c->PushClip(fz_intersect_rect(fz_transform_rect(fz_unit_rect, ctm), scissor)); });
}

void DevPopClip(fz_context* ctx, fz_device* dev) {
    {
        Capture* rc = CaptureOf(dev);
        if (Remember(rc, RecordPopClip(ctx, rc->history), -1)) return;
    }
    Capture* c = CaptureOf(dev);
    c->PopClip();
}

// A soft mask, and everything it masks up to the matching pop_clip, is rendered.
void DevBeginMask(fz_context* ctx, fz_device* dev, fz_rect area, int luminosity, fz_colorspace* cs,
                  const float* colour, fz_color_params params) {
    Capture* c = CaptureOf(dev);
    // Remember has to run before `depth` is set. If `depth` were already 1, the nesting would be
    // counted twice and the matching pop_clip would not bring it back to 0.
    if (Remember(c, RecordBeginMask(ctx, c->history, area, luminosity, cs, colour, params), 1))
        return;
    c->list_area = area;
    c->depth = 1;
}

void DevEndMask(fz_context* ctx, fz_device* dev) {
    Capture* c = CaptureOf(dev);
    // Nesting 0, because the end of the mask's definition is not the end of what it masks. That
    // comes with the pop_clip, which DevPopClip counts.
    Remember(c, RecordEndMask(ctx, c->history), 0);
}

// Groups that blend, knock out or are partly transparent are rendered; plain groups are captured
// like their content.
void DevBeginGroup(fz_context* ctx, fz_device* dev, fz_rect area, fz_colorspace* cs, int isolated,
                   int knockout, int blendmode, float alpha) {
    Capture* c = CaptureOf(dev);
    if (Remember(c,
                 RecordBeginGroup(ctx, c->history, area, cs, isolated, knockout, blendmode, alpha),
                 1, 'g'))
        return;
    // Only a normal blend at full opacity without knockout looks the same as its content drawn
    // directly on the page.
    bool plain = blendmode == FZ_BLEND_NORMAL && alpha >= 1 && !knockout;
    if (plain) {
        c->plain_groups.push_back(true);
        return;
    }
    // Reached only when no construct is open, so this group becomes the outermost one and its area
    // is the one rendered.
    c->list_area = area;
    c->depth = 1;
}

void DevEndGroup(fz_context* ctx, fz_device* dev) {
    Capture* c = CaptureOf(dev);
    if (Remember(c, RecordEndGroup(ctx, c->history), -1)) return;
    if (!c->plain_groups.empty()) c->plain_groups.pop_back();
}

// Tiling patterns: MuPDF runs a tile's content once; its primitives are repeated here over the area
// the pattern fills, at whole-pixel offsets. Clips inside the tile give way to the pattern's clip.
constexpr size_t kMaxTileCopies = 100000;

int DevBeginTile(fz_context* ctx, fz_device* dev, fz_rect area, fz_rect view, float xstep,
                 float ystep, fz_matrix ctm, int id) {
    Capture* c = CaptureOf(dev);
    if (Remember(c, RecordBeginTile(ctx, c->history, area, view, xstep, ystep, ctm, id), 1, 't'))
        return 0;
    Guarded(c, [&] {
        // The start of the tile's content is kept as an index, since adding primitives may move
        // the vector's storage.
        c->tiles.push_back(Capture::Tile{c->page->primitives.size(), area, view, xstep, ystep, ctm,
                                         c->clip_state()});
    });
    // Zero tells MuPDF that the tile is not cached, so it goes on to run the tile's content
    // through this device.
    return 0;
}

void DevEndTile(fz_context* ctx, fz_device* dev) {
    Capture* c = CaptureOf(dev);
    if (Remember(c, RecordEndTile(ctx, c->history), -1)) return;
    Guarded(c, [&] {
        if (c->tiles.empty()) return;
        Capture::Tile tile = c->tiles.back();
        c->tiles.pop_back();
        std::vector<DesignPrimitive>& prims = c->page->primitives;
        // Nothing to repeat if the tile drew nothing. A step of zero or NaN would make the
        // divisions below meaningless, and the negated comparison catches both.
        if (tile.first >= prims.size() || !(std::fabs(tile.xstep) > 0) ||
            !(std::fabs(tile.ystep) > 0))
            return;
        // A copy, because the loop below appends to `prims` and could invalidate references into
        // it. It also keeps new copies from being copied again.
        std::vector<DesignPrimitive> cell(prims.begin() + static_cast<std::ptrdiff_t>(tile.first),
                                          prims.end());
        // The area comes in pattern space, like the tile's view.
        DesignRect area = RectToPixels(fz_transform_rect(tile.area, tile.ctm));
        if (tile.clip.box) area = Intersect(area, *tile.clip.box);
        // The steps that bring some copy of the tile's view into the area, found in pattern space.
        fz_rect a = tile.area;
        float xs = std::fabs(tile.xstep), ys = std::fabs(tile.ystep);
        // With an area of 0 to 100, a view of 0 to 10 and a step of 10, this gives i from -1 to
        // 10. The range is generous at both ends, and the bounds test in the loop discards copies
        // that miss the area.
        double i0 = std::floor((a.x0 - tile.view.x1) / xs),
               i1 = std::ceil((a.x1 - tile.view.x0) / xs);
        double j0 = std::floor((a.y0 - tile.view.y1) / ys),
               j1 = std::ceil((a.y1 - tile.view.y0) / ys);
        // The limit counts primitives, not tiles: 400 positions of a cell with 300 primitives are
        // 120,000 and exceed it. In that case only the copy MuPDF has drawn remains. The
        // comparison is negated so that NaN also ends here.
        if (!((i1 - i0 + 1) * (j1 - j0 + 1) * cell.size() <= kMaxTileCopies)) return;
        for (double j = j0; j <= j1; ++j) {
            for (double i = i0; i <= i1; ++i) {
                // Position (0, 0) is the content as MuPDF drew it, which is already on the page.
                if (i == 0 && j == 0) continue;
                // Each offset is computed from the exact step and rounded once, so errors do not
                // add up: with a step of 10.4 pixels the third copy is at 31, not at 30.
                // Transforming it as a vector leaves out the matrix's translation, which the
                // content already contains.
                fz_point d = fz_transform_vector(
                    fz_point{static_cast<float>(i * xs), static_cast<float>(j * ys)}, tile.ctm);
                int32_t dx = ToPixel(d.x), dy = ToPixel(d.y);
                for (const DesignPrimitive& p : cell) {
                    DesignRect b{p.bounds.left + dx, p.bounds.top + dy, p.bounds.right + dx,
                                 p.bounds.bottom + dy};
                    if (Intersect(b, area).empty()) continue;
                    DesignPrimitive copy = p;
                    copy.bounds = b;
                    // Polylines carry no clip, as in Capture::Add. The other shapes take the clip
                    // that was in force when the pattern began.
                    if (!std::holds_alternative<DesignPolyline>(copy.shape)) {
                        copy.clip = tile.clip.box;
                        copy.clip_shape = tile.clip.shape;
                    }
                    auto shift = [&](std::vector<DesignPoint>& points) {
                        for (DesignPoint& q : points) q = DesignPoint{q.x + dx, q.y + dy};
                    };
                    if (auto* line = std::get_if<DesignPolyline>(&copy.shape)) shift(line->points);
                    if (auto* poly = std::get_if<DesignPolygon>(&copy.shape))
                        for (auto& sub : poly->subpaths) shift(sub);
                    if (auto* image = std::get_if<DesignImage>(&copy.shape))
                        image->dest = DesignRect{image->dest.left + dx, image->dest.top + dy,
                                                 image->dest.right + dx, image->dest.bottom + dy};
                    // Copies land behind `tile.first` of any enclosing tile, so a nested pattern
                    // is repeated as a whole when the outer tile ends.
                    prims.push_back(std::move(copy));
                }
            }
        }
    });
}

// Runs a page through the capturing device. The frame holds no C++ objects.
bool RunPage(fz_context* ctx, fz_page* page, fz_matrix ctm, Capture* capture, char* message,
             size_t size) {
    fz_device* dev = nullptr;
    bool ok = true;
    fz_var(ok);
    fz_var(dev);
    fz_try(ctx) {
        // The new device is zeroed, and MuPDF skips callbacks that stay null. Those set below are
        // therefore the only calls that reach the capture.
        CaptureDevice* cd = fz_new_derived_device(ctx, CaptureDevice);
        dev = &cd->super;
        cd->capture = capture;
        dev->fill_path = DevFillPath;
        dev->stroke_path = DevStrokePath;
        dev->clip_path = DevClipPath;
        dev->clip_stroke_path = DevClipStrokePath;
        dev->fill_text = DevFillText;
        dev->stroke_text = DevStrokeText;
        dev->clip_text = DevClipText;
        dev->clip_stroke_text = DevClipStrokeText;
        dev->fill_shade = DevFillShade;
        dev->fill_image = DevFillImage;
        dev->fill_image_mask = DevFillImageMask;
        dev->clip_image_mask = DevClipImageMask;
        dev->pop_clip = DevPopClip;
        dev->begin_mask = DevBeginMask;
        dev->end_mask = DevEndMask;
        dev->begin_group = DevBeginGroup;
        dev->end_group = DevEndGroup;
        dev->begin_tile = DevBeginTile;
        dev->end_tile = DevEndTile;
        fz_run_page(ctx, page, dev, ctm, nullptr);
        // Skipped when the run throws. fz_drop_device in fz_always then still releases the device.
        fz_close_device(ctx, dev);
    }
    fz_always(ctx) {
        fz_drop_device(ctx, dev);
    }
    fz_catch(ctx) {
        ok = false;
        // The message is copied into the caller's buffer here, because MuPDF may overwrite it on a
        // later error. snprintf cuts it to `size`.
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return ok;
}

fz_page* LoadFzPage(fz_context* ctx, fz_document* doc, int index, fz_rect* bounds, char* message,
                    size_t size) {
    fz_page* page = nullptr;
    fz_var(page);
    fz_try(ctx) {
        page = fz_load_page(ctx, doc, index);
        *bounds = fz_bound_page(ctx, page);
    }
    fz_catch(ctx) {
        // Also covers a page that loaded but whose bounds could not be read. `bounds` has no
        // usable value when null is returned.
        fz_drop_page(ctx, page);
        page = nullptr;
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return page;
}

// The kind of a design from its first bytes, as a name MuPDF knows; anything else is taken as SVG.
const char* SniffKind(const std::vector<uint8_t>& bytes) {
    auto starts = [&](const char* magic) {
        size_t n = std::strlen(magic);
        // The length is checked first, so short or empty data does not make memcmp read past the
        // end.
        return bytes.size() >= n && std::memcmp(bytes.data(), magic, n) == 0;
    };
    if (starts("%PDF")) return "application/pdf";
    if (starts("\x89PNG")) return "image/png";
    if (starts("\xff\xd8\xff")) return "image/jpeg";
    return "image/svg+xml";
}

bool HasSvgName(const std::string& path) {
    size_t dot = path.find_last_of('.');
    // A slash after the last dot means that the dot belongs to a directory: "out.d/design" has no
    // extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    std::string ext = path.substr(dot + 1);
    // tolower is undefined for negative values, hence the cast through unsigned char. "Design.SVG"
    // is recognised too.
    for (char& ch : ext) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return ext == "svg" || ext == "svgz";
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& bytes) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Reaching the end of the file is normal and does not set bad(), so only a real read error
    // gives false.
    return !in.bad();
}

fz_document* OpenFzDocument(fz_context* ctx, const char* path, const std::vector<uint8_t>* bytes,
                            int* pages, char* message, size_t size) {
    fz_document* doc = nullptr;
    fz_stream* stream = nullptr;
    fz_var(doc);
    fz_var(stream);
    fz_try(ctx) {
        fz_register_document_handlers(ctx);
        if (bytes) {
            // MuPDF reads from this memory without copying it, so the vector must stay unchanged
            // for as long as the document is open. Document::Impl keeps it for that reason.
            stream = fz_open_memory(ctx, bytes->data(), bytes->size());
            doc = fz_open_document_with_stream(ctx, SniffKind(*bytes), stream);
        } else {
            doc = fz_open_document(ctx, path);
        }
        // Checked before the pages are counted. The throw goes to the fz_catch below, so a
        // protected document is dropped and reported like an unreadable one.
        if (fz_needs_password(ctx, doc))
            fz_throw(ctx, FZ_ERROR_GENERIC, "the document is password protected");
        *pages = fz_count_pages(ctx, doc);
    }
    fz_always(ctx) {
        // The document holds its own reference to the stream, so ours can go whether opening
        // succeeded or not.
        fz_drop_stream(ctx, stream);
    }
    fz_catch(ctx) {
        fz_drop_document(ctx, doc);
        doc = nullptr;
        std::snprintf(message, size, "%s", fz_caught_message(ctx));
    }
    return doc;
}

}  // namespace

// Owns what one open document needs. The destructor body runs before the members are destroyed, so
// `bytes` is still alive while the document that reads from it is dropped. The context goes last,
// because dropping the document needs it.
struct Document::Impl {
    fz_context* ctx = nullptr;
    fz_document* doc = nullptr;
    std::string path;
    std::vector<uint8_t> bytes;  // the design, when it was handed over in memory
    ~Impl() {
        if (doc) fz_drop_document(ctx, doc);
        if (ctx) fz_drop_context(ctx);
    }
};

Document::Document(std::unique_ptr<Impl> impl, int page_count)
    : impl_(std::move(impl)), page_count_(page_count) {}
// Defined here because the unique_ptr needs the complete Impl to delete it.
Document::~Document() = default;

std::unique_ptr<Document> Document::Open(const std::string& path, std::string& error) {
    // Empty bytes mean that the design is read from `path`.
    return Open(path, {}, error);
}

std::unique_ptr<Document> Document::Open(const std::string& path, std::vector<uint8_t> bytes,
                                         std::string& error, const std::string& base_path) {
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->bytes = std::move(bytes);
    // Remembered now, because `bytes` is also filled when an SVG file has been converted and would
    // then no longer tell where the design came from.
    bool in_memory = !impl->bytes.empty();
    // What the reader would only report as a failed parse.
    struct stat st {};
    // A stat that fails is not reported here: opening the file fails next and gives its own
    // message. The size test is limited to regular files, since a pipe, for example, reports no
    // useful size.
    if (!in_memory && ::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            error = path + ": is a directory";
            return nullptr;
        }
        if (S_ISREG(st.st_mode) && st.st_size == 0) {
            error = path + ": empty file";
            return nullptr;
        }
    }
    // SVG is drawn by librsvg into a PDF page held in memory, then read like any PDF.
    if (in_memory ? std::strcmp(SniffKind(impl->bytes), "image/svg+xml") == 0 : HasSvgName(path)) {
        std::vector<uint8_t> svg;
        if (in_memory) {
            svg = std::move(impl->bytes);
        } else if (!ReadWholeFile(path, svg)) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            return nullptr;
        }
        std::string why;
        // `bytes` may have been moved from, so it is brought to a known empty state before it
        // receives the PDF.
        impl->bytes.clear();
        // The path tells the converter where the SVG belongs. For a design in memory the caller
        // supplies it as `base_path`.
        if (!SvgToPdf(svg, in_memory ? base_path : path, impl->bytes, why)) {
            error = "cannot read " + path + ": " + why;
            return nullptr;
        }
    }
    // No locking functions are given, so this context and its document may be used by only one
    // thread at a time.
    impl->ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
    if (!impl->ctx) {
        error = "cannot start the document reader";
        return nullptr;
    }
    // MuPDF's own warnings (among them the missing colour management) are not for the user; its
    // errors reach the user through our one-line message.
    fz_set_warning_callback(impl->ctx, IgnoreMessage, nullptr);
    fz_set_error_callback(impl->ctx, IgnoreMessage, nullptr);
    char message[512] = "";
    int pages = 0;
    impl->doc =
        OpenFzDocument(impl->ctx, path.c_str(), impl->bytes.empty() ? nullptr : &impl->bytes,
                       &pages, message, sizeof message);
    if (!impl->doc) {
        error = "cannot read " + path + ": " + OneLine(message);
        return nullptr;
    }
    if (pages <= 0) {
        error = "cannot read " + path + ": the document has no pages";
        return nullptr;
    }
    return std::unique_ptr<Document>(new Document(std::move(impl), pages));
}

// Captures one page, with `index` counted from 0 and messages counting from 1. MuPDF's page and
// the history exist only during this call, so what stays in `page` holds nothing of MuPDF's.
bool Document::LoadPage(int index, const DocumentOptions& options, DesignPage& page,
                        std::string& error) {
    if (index < 0 || index >= page_count_) {
        error = "no page " + std::to_string(index + 1) + " in " + impl_->path;
        return false;
    }
    // Written as a negation so that NaN is refused as well.
    if (!(options.dpi_x > 0) || !(options.dpi_y > 0)) {
        error = "the resolution must be positive";
        return false;
    }
    fz_context* ctx = impl_->ctx;
    char message[512] = "";
    fz_rect bounds;
    fz_page* fzpage = LoadFzPage(ctx, impl_->doc, index, &bounds, message, sizeof message);
    if (!fzpage) {
        error = "cannot read page " + std::to_string(index + 1) + " of " + impl_->path + ": " +
                OneLine(message);
        return false;
    }
    // Starts from a fresh page, so primitives from an earlier call do not remain. The callers'
    // page is untouched by the failures above.
    page = DesignPage{};
    page.width_pt = bounds.x1 - bounds.x0;
    page.height_pt = bounds.y1 - bounds.y0;
    page.dpi_x = options.dpi_x;
    page.dpi_y = options.dpi_y;
    page.mirrored = options.mirror;
    // PDF units are 1/72 inch: a page 612 points wide at 1000 dpi is 8500 pixels wide. The two
    // directions may have different resolutions.
    double sx = options.dpi_x / 72.0, sy = options.dpi_y / 72.0;
    double width_dev = page.width_pt * sx;
    // The size in pixels must be set before the page runs, since RasterBox cuts rendered areas
    // down to it.
    page.width_px = ToPixel(width_dev);
    page.height_px = ToPixel(page.height_pt * sy);

    // Page space to device pixels: from the page's top-left corner, then mirrored within the page.
    fz_matrix ctm = fz_concat(fz_translate(-bounds.x0, -bounds.y0), fz_scale(sx, sy));
    // Maps x to width_dev - x, so the left edge lands on the right one. The unrounded width is
    // used, which keeps the mirrored content exactly within the page.
    if (options.mirror) ctm = fz_concat(ctm, fz_make_matrix(-1, 0, 0, 1, width_dev, 0));

    Capture capture;
    capture.ctx = ctx;
    capture.page = &page;
    capture.history = OpenHistory(ctx, &capture.history_list);
    if (!capture.history) {
        fz_drop_page(ctx, fzpage);
        error = "cannot read page " + std::to_string(index + 1) + " of " + impl_->path +
                ": out of memory";
        return false;
    }
    // The width limit is given in inches and converted with the finer of the two resolutions. The
    // small addition keeps a stroke of exactly the limit on the cut side despite rounding errors.
    capture.cut_width_px = options.cut_width_in * std::max(options.dpi_x, options.dpi_y) + 1e-6;
    bool ran = RunPage(ctx, fzpage, ctm, &capture, message, sizeof message);
    // Cleanup runs whatever the result: the device first, since it writes into the list, then the
    // list, then the page.
    CloseHistory(ctx, capture.history);
    fz_drop_display_list(ctx, capture.history_list);
    fz_drop_page(ctx, fzpage);
    if (!ran || capture.failed) {
        error = "cannot read page " + std::to_string(index + 1) + " of " + impl_->path + ": " +
                (ran ? capture.error : OneLine(message));
        page.primitives.clear();
        return false;
    }
    return true;
}

// Reads all pages in order. Previous contents of `pages` are cleared only once the document is
// open, and a page that fails ends the loop with the earlier pages still in `pages`.
bool LoadDesign(const std::string& path, const DocumentOptions& options,
                std::vector<DesignPage>& pages, std::string& error) {
    std::unique_ptr<Document> doc = Document::Open(path, error);
    if (!doc) return false;
    pages.clear();
    for (int i = 0; i < doc->page_count(); ++i) {
        DesignPage page;
        if (!doc->LoadPage(i, options, page, error)) return false;
        pages.push_back(std::move(page));
    }
    return true;
}

// Lists the lines to be cut on the first page, in drawing order and already clipped. Strokes wider
// than the cut width are polygons by then, so they do not appear.
bool ListStrokedOutlines(const std::string& path, const DocumentOptions& options,
                         std::vector<DesignPolyline>& outlines, std::string& error) {
    std::unique_ptr<Document> doc = Document::Open(path, error);
    if (!doc) return false;
    DesignPage page;
    if (!doc->LoadPage(0, options, page, error)) return false;
    outlines.clear();
    for (const DesignPrimitive& p : page.primitives)
        if (const auto* line = std::get_if<DesignPolyline>(&p.shape)) outlines.push_back(*line);
    return true;
}
