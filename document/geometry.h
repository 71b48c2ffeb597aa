// Geometry on device pixels for the reader: clip shapes, cut outlines clipped to them, the outlines
// of wide strokes and dashes. Built on Clipper's integer polygons.
#pragma once
#include <memory>
#include <optional>
#include <vector>

#include "document/design.h"

// The current clip of the reader: a rectangle, optionally narrowed to a shape.
struct ClipState {
    std::optional<DesignRect> box;  // none: unclipped
    std::shared_ptr<const DesignClipShape> shape;
};

// The clip narrowed by an area given as subpaths (each implicitly closed) with its fill rule. An
// axis-aligned rectangle keeps the clip a rectangle.
ClipState NarrowClip(const ClipState& current, const std::vector<std::vector<DesignPoint>>& area,
                     bool even_odd);
// The clip narrowed by a rectangle.
ClipState NarrowClip(const ClipState& current, const DesignRect& rect);

// A cut polyline cut to the clip: the pieces inside it. A closed outline wholly inside stays one
// closed outline.
std::vector<DesignPolyline> ClipPolyline(const DesignPolyline& line, const ClipState& clip);

enum class LineJoin { kMiter, kRound, kBevel };
enum class LineCap { kButt, kRound, kSquare };
struct StrokeStyle {
    double width = 1;  // pixels
    LineJoin join = LineJoin::kMiter;
    LineCap cap = LineCap::kButt;
    double miter_limit = 10;
};

// The area a stroke of the polyline covers, as non-overlapping outlines for a winding fill.
std::vector<std::vector<DesignPoint>> StrokeArea(const std::vector<DesignPoint>& points,
                                                 bool closed, const StrokeStyle& style);

// The dashes of a polyline (in pixels: on, off, on, ... starting `phase` into the pattern).
std::vector<std::vector<DesignPoint>> DashPolyline(const std::vector<DesignPoint>& points,
                                                   const std::vector<double>& pattern,
                                                   double phase);
