// A page of a design as a display list in device pixels, ready to be replayed into the driver band
// by band. Coordinates: y down, origin at the piece's top-left corner, one unit per device pixel.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

struct DesignPoint {
    int32_t x = 0;
    int32_t y = 0;
    friend bool operator==(const DesignPoint&, const DesignPoint&) = default;
};

// Right and bottom exclusive, like the host's RECT.
struct DesignRect {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    friend bool operator==(const DesignRect&, const DesignRect&) = default;
};

enum class FillRule { kAlternate, kWinding };

// A stroked path: cut as an outline. A closed polyline repeats its first point at the end.
struct DesignPolyline {
    std::vector<DesignPoint> points;
    int32_t pen_width = 1;  // pixels, at least 1
    uint32_t colour = 0;    // RGB, red in the low byte
    bool closed = false;
};

// A filled area (engraved): one or more subpaths, each implicitly closed.
struct DesignPolygon {
    std::vector<std::vector<DesignPoint>> subpaths;
    FillRule rule = FillRule::kWinding;
    uint32_t colour = 0;
};

// A picture drawn into `dest`, stretched. Rows top-down, `width * channels` bytes each, no padding;
// channels 1 is 8-bit grey, 3 is 24-bit red, green, blue. Transparency is already composited on
// white.
struct DesignImage {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> pixels;
    DesignRect dest;
};

// A clip of any shape: the pixels whose centres lie inside these non-overlapping outlines (holes
// wound the other way), so that either fill rule gives the same area.
struct DesignClipShape {
    std::vector<std::vector<DesignPoint>> outlines;
};

struct DesignPrimitive {
    std::variant<DesignPolyline, DesignPolygon, DesignImage> shape;
    // What the primitive touches, pen width included, before any clipping. Bands that do not meet
    // the bounds can skip it; a cut polyline must still be replayed whole.
    DesignRect bounds;
    // The clip's bounding rectangle; with `clip_shape` the clip is that shape within it. Cut
    // polylines come already clipped and carry neither.
    std::optional<DesignRect> clip;
    std::shared_ptr<const DesignClipShape> clip_shape;
    // An outline added by the reader as the fence: engraving stays inside it, it is never cut.
    bool added_fence = false;
};

struct DesignPage {
    double width_pt = 0;  // page size in points (1/72 inch)
    double height_pt = 0;
    double dpi_x = 0;
    double dpi_y = 0;
    bool mirrored = false;
    int32_t width_px = 0;  // the page size at dpi_x by dpi_y, rounded
    int32_t height_px = 0;
    std::vector<DesignPrimitive> primitives;
};
