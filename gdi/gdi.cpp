/*
 * Records a page as a list of primitives and prints it through driver entry points looked up by
 * ordinal. The recording methods copy geometry, clip and colours into a Primitive without calling
 * the driver; Print then opens a job, asks for one band after another and has Replay draw the
 * primitives that meet each band. Brushes, pens and fonts are realized on first use during replay,
 * cached, and released when a started job ends and again in the destructor. Which OUTPUT calls are
 * made depends on the capability bits that ENABLE filled in. Cancelling is polled between
 * primitives and bands, through a flag that covers the whole process, an optional callback and the
 * spooler's own state.
 */
#include "gdi/gdi.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstring>

#include "driver/entry_points.h"
#include "host/gdi_types.h"
#include "host/memory.h"
#include "host/region.h"
#include "host/spool.h"

namespace {

// Escapes of CONTROL that the graphics layer issues.
constexpr int16_t kAbortDoc = 2;
constexpr int16_t kNextBand = 3;
constexpr int16_t kSetAbortProc = 9;
constexpr int16_t kStartDoc = 10;
constexpr int16_t kEndDoc = 11;

// The driver's entry points, found by ordinal in its export table.
struct Entries {
    decltype(&ENABLE) enable = nullptr;
    decltype(&DISABLE) disable = nullptr;
    // Takes untyped pointers because the meaning of the last two depends on the escape:
    // kSetAbortProc reads an hdc, kStartDoc reads a document name, and kNextBand fills a POINT and
    // a RECT.
    int16_t (*control)(PDEVICE*, int16_t, void*, void*) = nullptr;
    decltype(&OUTPUT) output = nullptr;
    decltype(&REALIZEOBJECT) realize = nullptr;
    decltype(&COLORINFO) colorinfo = nullptr;
    decltype(&STRETCHDIBITS) stretchdibits = nullptr;
    decltype(&EXTTEXTOUT) exttextout = nullptr;
};

// Walks the table until the entry whose name is null. On a match the address is cast to the type
// of the given pointer, so the ordinal and the pointer passed must belong together: the compiler
// cannot check the pairing.
template <typename Fn>
bool Resolve(uint16_t ordinal, Fn& fn) {
    for (const ExportEntry* e = StampqrxExports(); e->name; ++e) {
        if (e->ordinal == ordinal) {
            fn = reinterpret_cast<Fn>(e->address);
            return true;
        }
    }
    return false;
}

const Entries* LoadEntries() {
    static Entries entries;
    // Both statics are initialised once, on the first call, so a failed lookup stays failed for
    // the rest of the process. The chain stops at the first missing ordinal, and callers then get
    // null instead of a half-filled table. Only Create tests for null; other methods rely on a
    // context existing only after a successful load.
    static bool loaded = Resolve(5, entries.enable) && Resolve(4, entries.disable) &&
                         Resolve(3, entries.control) && Resolve(8, entries.output) &&
                         Resolve(10, entries.realize) && Resolve(2, entries.colorinfo) &&
                         Resolve(28, entries.stretchdibits) && Resolve(14, entries.exttextout);
    return loaded ? &entries : nullptr;
}

// The largest number of points put into one OUTPUT call for polylines and polygons. It also keeps
// the count within int16_t.
constexpr size_t kMaxOutputPoints = 16383;

// Of a type that a signal handler may write. It is shared by the contexts of the process, and the
// cancelled path of Print sets it back to 0.
volatile std::sig_atomic_t g_cancel = 0;
// Handles start at 0x100 and zero is never given out, since the destructor takes an hdc_ of 0 to
// mean that no handle was assigned.
uint16_t g_nextHdc = 0x100;

// RECT is a packed record: its fields are read into values, never bound to references, since a
// RECT inside another record may sit at an odd address.
RECT Intersect(const RECT a, const RECT b) {
    // Right and bottom are exclusive, so rectangles that merely touch have no common pixel. Such a
    // result is normalised to all zeros, which Empty recognises: 0..10 and 10..20 across give left
    // 10 and right 10, hence empty.
    int16_t left = a.left > b.left ? a.left : b.left;
    int16_t top = a.top > b.top ? a.top : b.top;
    int16_t right = a.right < b.right ? a.right : b.right;
    int16_t bottom = a.bottom < b.bottom ? a.bottom : b.bottom;
    if (right <= left || bottom <= top) return RECT{0, 0, 0, 0};
    return RECT{left, top, right, bottom};
}

bool Empty(const RECT r) {
    return r.right <= r.left || r.bottom <= r.top;
}

// Rounds down and then saturates, so a coordinate off the page cannot wrap to the opposite side:
// 40000 becomes 32767. Floor, unlike a plain cast, treats negative values the same way as positive
// ones: -1.5 becomes -2, not -1.
int16_t Clamp16(double v) {
    return int16_t(std::clamp<double>(std::floor(v), -32768.0, 32767.0));
}

// The smallest rectangle around the points, widened by the margin, with right and bottom made
// exclusive by the added 1. Points (10,20) and (30,20) with margin 2 give left 8, top 18, right
// 33, bottom 23.
RECT BoundsOf(const std::vector<std::vector<POINT>>& subpaths, int margin) {
    int left = 32767, top = 32767, right = -32768, bottom = -32768;
    for (const auto& path : subpaths)
        for (const POINT& p : path) {
            left = std::min<int>(left, p.x);
            top = std::min<int>(top, p.y);
            right = std::max<int>(right, p.x);
            bottom = std::max<int>(bottom, p.y);
        }
    // The starting values are inside out, so left still exceeds right when there was no point at
    // all.
    if (left > right) return RECT{0, 0, 0, 0};
    return RECT{Clamp16(left - margin), Clamp16(top - margin), Clamp16(right + 1 + margin),
                Clamp16(bottom + 1 + margin)};
}

// The outline of a thick stroke as quadrilaterals along its segments and squares at its vertices,
// all wound the same way so that the winding rule fills their union.
std::vector<std::vector<POINT>> StrokeOutline(const std::vector<POINT>& points, int width) {
    std::vector<std::vector<POINT>> out;
    // Half the stroke width, with widths below 1 treated as 1. With the rounding by 0.5 below, a
    // width of 1 at x = 5 spans 5 to 6, which is one pixel.
    double h = std::max(1, width) / 2.0;
    auto square = [&](const POINT& p) {
        out.push_back({POINT{Clamp16(p.x - h + 0.5), Clamp16(p.y + h + 0.5)},
                       POINT{Clamp16(p.x + h + 0.5), Clamp16(p.y + h + 0.5)},
                       POINT{Clamp16(p.x + h + 0.5), Clamp16(p.y - h + 0.5)},
                       POINT{Clamp16(p.x - h + 0.5), Clamp16(p.y - h + 0.5)}});
    };
    for (size_t i = 0; i < points.size(); ++i) {
        square(points[i]);
        if (i + 1 == points.size()) break;
        double dx = points[i + 1].x - points[i].x, dy = points[i + 1].y - points[i].y;
        double len = std::hypot(dx, dy);
        // Repeated points have no direction, and dividing by their length would fail. The square
        // already pushed covers the spot, so a stroke of a single point still leaves a mark.
        if (len == 0) continue;
        // The segment's normal scaled to half the width. For (0,0) to (10,0) with width 4 it is
        // (0,2), giving the corners (0,2), (10,2), (10,-2), (0,-2): the same turning direction as
        // the squares. Were the two wound in opposite ways, their overlaps could cancel to zero
        // under the winding rule and leave holes.
        double nx = -dy / len * h, ny = dx / len * h;
        const POINT& a = points[i];
        const POINT& b = points[i + 1];
        out.push_back({POINT{Clamp16(a.x + nx + 0.5), Clamp16(a.y + ny + 0.5)},
                       POINT{Clamp16(b.x + nx + 0.5), Clamp16(b.y + ny + 0.5)},
                       POINT{Clamp16(b.x - nx + 0.5), Clamp16(b.y - ny + 0.5)},
                       POINT{Clamp16(a.x - nx + 0.5), Clamp16(a.y - ny + 0.5)}});
    }
    return out;
}

}  // namespace

void CancelPrinting() {
    g_cancel = 1;
}

// One recorded drawing call, owning copies of its data so that it can be replayed for several
// bands after the caller's buffers are gone. Which fields count depends on `kind`; a rectangle
// also carries its outline in `paths`, for devices without a rectangle call.
struct PrinterDC::Primitive {
    enum Kind { kPolyline, kRectangle, kPolygon, kPicture, kText } kind = kPolyline;
    std::vector<std::vector<POINT>> paths;  // kPolyline: one path; kPolygon: the subpaths
    bool winding = false;
    GdiPen pen;
    uint32_t colour = 0;
    // Must cover everything the primitive may mark: Replay skips the primitive in bands that this
    // rectangle does not meet, so a bound that is too tight loses ink at band edges.
    RECT bounds{};
    bool hasClip = false;
    RECT clip{};
    std::shared_ptr<const ClipRegion> region;  // narrows `clip` (null: the rectangle alone)
    // kPicture: the device-independent bitmap
    RECT dest{};
    std::vector<uint8_t> dibHeader;  // header and colour table
    std::vector<uint8_t> dibBits;
    int32_t srcWidth = 0, srcHeight = 0;
    // kText
    int16_t x = 0, y = 0;
    std::string text;
    LOGFONT font{};
};

// A cache entry: the style says which of the key fields count, and the others are left zero. The
// driver's bytes sit in their own allocation, so pointers handed out earlier survive growth of the
// vector.
struct PrinterDC::Realized {
    int16_t style;
    uint32_t colour;
    int16_t width;
    LOGFONT font;
    std::unique_ptr<uint8_t[]> object;  // stable while the object is in use
};

std::unique_ptr<PrinterDC> PrinterDC::Create(const char* device, const char* port,
                                             const DEVMODE* init, std::string& error,
                                             const char* destination) {
    const Entries* e = LoadEntries();
    if (!e) {
        error = "the driver's export table lacks an entry point";
        return nullptr;
    }
    std::unique_ptr<PrinterDC> dc(new PrinterDC());
    // The first call only asks for the device's capabilities, among them the size of the device
    // record. The second one, below, initialises a record of that size.
    if (e->enable(&dc->caps_, 1, device, port, init) != int16_t(sizeof(GDIINFO))) {
        error = "the device could not be enabled";
        return nullptr;
    }
    // Rounds the size up to whole 64-bit elements and adds a spare one: 100 bytes give 13 + 1
    // elements, or 112 bytes. The element type also gives the record its alignment.
    dc->device_.assign((dc->caps_.dpDEVICEsize + 7) / 8 + 1, 0);
    if (e->enable(dc->device_.data(), 0, device, port, init) != 1) {
        error = "the device could not be enabled";
        return nullptr;
    }
    // Set only after the second ENABLE succeeds, so a context dropped on an earlier failure is
    // destroyed without a DISABLE call.
    dc->enabled_ = true;
    dc->hdc_ = g_nextHdc++;
    if (g_nextHdc == 0) g_nextHdc = 0x100;
    if (destination && *destination) SetJobDestination(dc->hdc_, destination);
    auto* pdev = dc->device_.data();
    e->colorinfo(pdev, RGB(0, 0, 0), &dc->physBlack_);
    e->colorinfo(pdev, RGB(255, 255, 255), &dc->physWhite_);
    return dc;
}

PrinterDC::~PrinterDC() {
    // Objects go first, because releasing them passes the device record to the driver, and DISABLE
    // ends the use of that record.
    ReleaseObjects();
    if (hdc_) SetJobDestination(hdc_, nullptr);
    if (enabled_) LoadEntries()->disable(reinterpret_cast<PDEVICE*>(device_.data()));
}

// The last step of recording. The region selected now is stored with the primitive, so a later
// SelectClipRegion does not change what is already recorded. The clip is also narrowed to the
// region's bounds, which is the only part of the region that polylines obey when drawn with a pen.
void PrinterDC::Add(Primitive p) {
    p.region = region_;
    if (region_) {
        RECT b = region_->bounds();
        if (!p.hasClip)
            p.hasClip = true, p.clip = b;
        else
            p.clip = Intersect(p.clip, b);
    }
    primitives_.push_back(std::move(p));
}

void PrinterDC::SelectClipRegion(std::shared_ptr<const ClipRegion> region) {
    region_ = std::move(region);
}

void PrinterDC::Polyline(std::vector<POINT> points, const GdiPen& pen, const RECT* clip) {
    if (points.empty()) return;
    Primitive p;
    p.kind = Primitive::kPolyline;
    p.pen = pen;
    p.colour = pen.colour;
    p.paths.push_back(std::move(points));
    p.bounds = BoundsOf(p.paths, (std::max<int>(pen.width, 1) + 1) / 2 + 1);
    if (clip) p.hasClip = true, p.clip = *clip;
    Add(std::move(p));
}

void PrinterDC::Rectangle(const RECT& r, const GdiPen& pen, const RECT* clip) {
    if (Empty(r)) return;
    // Drawn as a polyline where the device takes no rectangles: the outline runs through the
    // rectangle's first and last pixels.
    int16_t x2 = int16_t(r.right - 1), y2 = int16_t(r.bottom - 1);
    // Polyline is certain to append one primitive here, as five points are passed, and the next
    // lines turn that primitive into a rectangle. The outline uses inclusive corners: a rectangle
    // from 10 to 20 across runs from 10 to 19. `dest` keeps the exclusive ones.
    Polyline({{r.left, r.top}, {x2, r.top}, {x2, y2}, {r.left, y2}, {r.left, r.top}}, pen, clip);
    primitives_.back().kind = Primitive::kRectangle;
    primitives_.back().dest = r;
}

void PrinterDC::Polygon(std::vector<std::vector<POINT>> subpaths, bool winding,
                        const GdiBrush& brush, const RECT* clip) {
    // Subpaths with fewer than three points enclose no area.
    subpaths.erase(std::remove_if(subpaths.begin(), subpaths.end(),
                                  [](const auto& s) { return s.size() < 3; }),
                   subpaths.end());
    if (subpaths.empty()) return;
    Primitive p;
    p.kind = Primitive::kPolygon;
    p.winding = winding;
    p.colour = brush.colour;
    p.paths = std::move(subpaths);
    p.bounds = BoundsOf(p.paths, 1);
    if (clip) p.hasClip = true, p.clip = *clip;
    Add(std::move(p));
}

void PrinterDC::Picture(const RECT& dest, GdiPicture pic, const RECT* clip) {
    // An unusable picture is ignored without an error. The size test protects the copying below
    // from reading past the pixels: 3 by 2 needs 6 bytes in grey and 18 in colour.
    if (pic.width <= 0 || pic.height <= 0 || Empty(dest) ||
        (pic.channels != 1 && pic.channels != 3) ||
        pic.pixels.size() < size_t(pic.width) * pic.height * pic.channels)
        return;
    Primitive p;
    p.kind = Primitive::kPicture;
    p.dest = dest;
    p.bounds = dest;
    p.srcWidth = pic.width;
    p.srcHeight = pic.height;
    if (clip) p.hasClip = true, p.clip = *clip;
    int bits = pic.channels == 1 ? 8 : 24;
    int palette = pic.channels == 1 ? 256 : 0;
    // Header and colour table form one block, as a packed DIB expects. For grey that is 40 + 256 *
    // 4 = 1064 bytes; for colour it is the header alone.
    p.dibHeader.assign(sizeof(BITMAPINFOHEADER) + palette * sizeof(RGBQUAD), 0);
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(p.dibHeader.data());
    h->biSize = sizeof(BITMAPINFOHEADER);
    h->biWidth = pic.width;
    h->biHeight = pic.height;
    h->biPlanes = 1;
    h->biBitCount = uint16_t(bits);
    h->biCompression = BI_RGB;
    h->biClrUsed = uint32_t(palette);
    auto* table = reinterpret_cast<RGBQUAD*>(p.dibHeader.data() + sizeof(BITMAPINFOHEADER));
    // Entry i is grey level i, so grey samples can serve as palette indexes unchanged.
    for (int i = 0; i < palette; ++i) table[i] = RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0};
    // Rows bottom-up, padded to four bytes; 24-bit pixels are blue, green, red.
    size_t stride = ((size_t(bits) * pic.width + 7) / 8 + 3) & ~size_t(3);
    p.dibBits.assign(stride * pic.height, 0);
    for (int32_t row = 0; row < pic.height; ++row) {
        const uint8_t* src = pic.pixels.data() + size_t(row) * pic.width * pic.channels;
        // A positive biHeight means that the last row is stored first, so source row 0 lands in
        // the final stride.
        uint8_t* dst = p.dibBits.data() + size_t(pic.height - 1 - row) * stride;
        if (pic.channels == 1) {
            std::memcpy(dst, src, size_t(pic.width));
        } else {
            for (int32_t x = 0; x < pic.width; ++x) {
                dst[3 * x] = src[3 * x + 2];
                dst[3 * x + 1] = src[3 * x + 1];
                dst[3 * x + 2] = src[3 * x];
            }
        }
    }
    Add(std::move(p));
}

void PrinterDC::Text(int16_t x, int16_t y, std::string text, const LOGFONT& font, uint32_t colour,
                     const RECT* clip) {
    if (text.empty()) return;
    Primitive p;
    p.kind = Primitive::kText;
    p.x = x;
    p.y = y;
    p.text = std::move(text);
    p.font = font;
    p.colour = colour;
    // The height may be negative, which by convention asks for a character height instead of a
    // cell height, so its magnitude is used; 0 stands for a default of 16. With height 20 and
    // three characters at x = 100 the bounds run from 80 to 200 across.
    int h = std::abs(font.lfHeight ? font.lfHeight : 16);
    // Generous: text may reach a little above its cell and an em per character to the right.
    p.bounds = RECT{Clamp16(x - h), Clamp16(y - h), Clamp16(x + double(h) * (p.text.size() + 2)),
                    Clamp16(y + 2.0 * h)};
    if (clip) p.hasClip = true, p.clip = *clip;
    Add(std::move(p));
}

void* PrinterDC::RealizeBrush(uint32_t colour) {
    for (Realized& r : realized_)
        if (r.style == OBJ_BRUSH && r.colour == colour) return r.object.get();
    const Entries* e = LoadEntries();
    LOGBRUSH lb{BS_SOLID, colour, 0};
    // Realizing takes two calls: without an output buffer the driver answers the size needed, and
    // with one it fills the object. A failure is not cached, so the next primitive of this colour
    // tries again.
    int16_t size = e->realize(device_.data(), OBJ_BRUSH, &lb, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto object = std::make_unique<uint8_t[]>(size_t(size));
    if (e->realize(device_.data(), OBJ_BRUSH, &lb, object.get(), nullptr) <= 0) return nullptr;
    realized_.push_back(Realized{OBJ_BRUSH, colour, 0, {}, std::move(object)});
    return realized_.back().object.get();
}

void* PrinterDC::RealizePen(const GdiPen& pen) {
    for (Realized& r : realized_)
        if (r.style == OBJ_PEN && r.colour == pen.colour && r.width == pen.width)
            return r.object.get();
    const Entries* e = LoadEntries();
    LOGPEN lp{PS_SOLID, POINT{pen.width, 0}, pen.colour};
    int16_t size = e->realize(device_.data(), OBJ_PEN, &lp, nullptr, nullptr);
    // The log pen now has width 0, but the entry below is cached under the width that was asked
    // for. Later lookups of the same wide pen therefore find the thin one directly.
    if (size <= 0) {
        // Too wide for the device: a thin pen carries the outline.
        lp.lopnWidth.x = 0;
        size = e->realize(device_.data(), OBJ_PEN, &lp, nullptr, nullptr);
        if (size <= 0) return nullptr;
    }
    auto object = std::make_unique<uint8_t[]>(size_t(size));
    if (e->realize(device_.data(), OBJ_PEN, &lp, object.get(), nullptr) <= 0) return nullptr;
    realized_.push_back(Realized{OBJ_PEN, pen.colour, pen.width, {}, std::move(object)});
    return realized_.back().object.get();
}

void* PrinterDC::RealizeFont(const LOGFONT& font) {
    // Compares the records byte for byte, so fonts that differ in any byte are realized separately
    // even if they look alike.
    for (Realized& r : realized_)
        if (r.style == OBJ_FONT && std::memcmp(&r.font, &font, sizeof font) == 0)
            return r.object.get();
    const Entries* e = LoadEntries();
    int16_t size = e->realize(device_.data(), OBJ_FONT, &font, nullptr, nullptr);
    if (size <= 0) return nullptr;
    auto object = std::make_unique<uint8_t[]>(size_t(size));
    if (e->realize(device_.data(), OBJ_FONT, &font, object.get(), nullptr) <= 0) return nullptr;
    realized_.push_back(Realized{OBJ_FONT, 0, 0, font, std::move(object)});
    return realized_.back().object.get();
}

void PrinterDC::ReleaseObjects() {
    const Entries* e = LoadEntries();
    // The negated style asks the driver to delete the object, which is passed where a logical
    // object goes when realizing. The memory itself is freed afterwards by clear().
    for (Realized& r : realized_)
        e->realize(device_.data(), int16_t(-r.style), r.object.get(), nullptr, nullptr);
    realized_.clear();
}

// Scan-converts the subpaths into the rows of `area` (pixel centres inside the fill), cuts each
// row to the clip region when there is one, and hands it to OUTPUT as a scanline with the brush.
void PrinterDC::FillSpans(const std::vector<std::vector<POINT>>& subpaths, bool winding,
                          const RECT& area, void* brush, const ClipRegion* region) {
    const Entries* e = LoadEntries();
    DRAWMODE mode = DrawMode();
    std::vector<POINT> line;
    ScanPolygons(subpaths, winding, area, [&](int32_t row, const RegionSpans& found) {
        RegionSpans cut;
        const RegionSpans* spans = &found;
        if (region) {
            cut = IntersectSpans(found, region->Row(row));
            spans = &cut;
        }
        if (spans->empty()) return;
        // The first point carries the row in y; each further point holds one span, its start in x
        // and its end in y. Row 7 with spans 3-9 and 12-15 becomes (0,7), (3,9), (12,15), a count
        // of 3.
        line.assign(1, POINT{0, int16_t(row)});
        for (const auto& s : *spans) line.push_back(POINT{int16_t(s.first), int16_t(s.second)});
        e->output(device_.data(), OS_SCANLINES, int16_t(line.size()), line.data(), nullptr,
                  static_cast<PhysBrush*>(brush), &mode, &area);
    });
}

// Copying black on a transparent background: how every recorded primitive is drawn.
DRAWMODE PrinterDC::DrawMode() const {
    DRAWMODE mode{};
    mode.Rop2 = R2_COPYPEN;
    mode.bkMode = TRANSPARENT;
    mode.bkColor = physWhite_;
    mode.TextColor = physBlack_;
    return mode;
}

bool PrinterDC::CheckCancel() {
    // Passes a request on to the spooler's state for this job, which the last line then reads
    // back, so a job cancelled elsewhere is noticed as well. The callback runs once per primitive
    // and band, so it should be quick.
    if (g_cancel || (cancel_ && cancel_())) SetJobCancelled(hdc_, true);
    return QueryAbort(hdc_, 0) == 0;
}

// The clip of a primitive as the rectangles the device is called with: `clip` itself, or the
// rectangles of the primitive's region within it.
std::vector<RECT> PrinterDC::ClipRects(const Primitive& p, const RECT& clip) const {
    if (!p.region) return {clip};
    return p.region->Rectangles(clip);
}

// Presents every primitive whose bounds meet the band, with the band as its clip.
bool PrinterDC::Replay(const RECT& band) {
    // False means only that the job was cancelled; a primitive whose object cannot be realized
    // does not stop the page. Primitives are drawn in recording order, so later ones land on top.
    const Entries* e = LoadEntries();
    void* pdev = device_.data();
    DRAWMODE mode = DrawMode();
    bool lines = caps_.dpLines & LC_POLYLINE;
    bool scanlines = caps_.dpPolygonals & PC_SCANLINE;
    bool polygons = caps_.dpPolygonals & PC_POLYGON;
    bool rectangles = caps_.dpPolygonals & PC_RECTANGLE;
    for (const Primitive& p : primitives_) {
        if (CheckCancel()) return false;
        // Two separate tests: the bounds decide whether the primitive touches this band, and the
        // clip decides whether any of it may show.
        RECT area = Intersect(p.bounds, band);
        if (Empty(area)) continue;
        RECT clip = p.hasClip ? Intersect(p.clip, band) : band;
        if (Empty(clip)) continue;
        switch (p.kind) {
            case Primitive::kRectangle:
                if (rectangles) {
                    void* pen = RealizePen(p.pen);
                    POINT corners[2] = {{p.dest.left, p.dest.top}, {p.dest.right, p.dest.bottom}};
                    if (pen)
                        e->output(pdev, OS_RECTANGLE, 2, corners, static_cast<PhysPen*>(pen),
                                  nullptr, &mode, &clip);
                    break;
                }
                [[fallthrough]];
            case Primitive::kPolyline: {
                const auto& pts = p.paths[0];
                if (lines) {
                    void* pen = RealizePen(p.pen);
                    // OUTPUT takes at most 16383 points: a longer line goes in pieces that share
                    // their end points.
                    size_t at = 0;
                    // With 20000 points the first piece takes 0 to 16382 and the second starts
                    // again at 16382 with the remaining 3618. Stepping by n - 1 keeps the line
                    // joined. The loop tests at the end so that a single point is still sent once.
                    do {
                        if (!pen) break;
                        size_t n = std::min(pts.size() - at, kMaxOutputPoints);
                        e->output(pdev, OS_POLYLINE, int16_t(n), pts.data() + at,
                                  static_cast<PhysPen*>(pen), nullptr, &mode, &clip);
                        at += n - 1;
                    } while (at + 1 < pts.size());
                } else if (scanlines) {
                    // No line capability: the stroke is engraved as the area it covers.
                    void* brush = RealizeBrush(p.colour);
                    // The winding rule makes the overlapping squares and quadrilaterals one solid
                    // area; the alternate rule would knock out the overlaps.
                    FillSpans(StrokeOutline(pts, p.pen.width), true, Intersect(area, clip), brush,
                              p.region.get());
                }
                break;
            }
            case Primitive::kPolygon: {
                void* brush = RealizeBrush(p.colour);
                // Preferred over polygon calls because the spans are worked out from all subpaths
                // together and cut exactly to the region.
                if (scanlines) {
                    FillSpans(p.paths, p.winding, Intersect(area, clip), brush, p.region.get());
                } else if (polygons) {
                    for (const RECT& part : ClipRects(p, clip))
                        for (const auto& path : p.paths)
                            e->output(pdev, p.winding ? OS_WINDPOLYGON : OS_ALTPOLYGON,
                                      int16_t(std::min(path.size(), kMaxOutputPoints)), path.data(),
                                      nullptr, static_cast<PhysBrush*>(brush), &mode, &part);
                }
                break;
            }
            case Primitive::kPicture: {
                const auto* h = reinterpret_cast<const BITMAPINFOHEADER*>(p.dibHeader.data());
                // The full destination and source are passed for every part and band, and only the
                // clip changes. The scaling therefore stays the same everywhere and the pieces
                // meet without a seam.
                for (const RECT& part : ClipRects(p, Intersect(area, clip)))
                    e->stretchdibits(pdev, 0, p.dest.left, p.dest.top,
                                     int16_t(p.dest.right - p.dest.left),
                                     int16_t(p.dest.bottom - p.dest.top), 0, 0, int16_t(p.srcWidth),
                                     int16_t(p.srcHeight), p.dibBits.data(), h, nullptr, SRCCOPY,
                                     nullptr, &mode, &part);
                break;
            }
            case Primitive::kText: {
                void* font = RealizeFont(p.font);
                if (!font) break;
                // A copy, so that this text's colour does not leak into the primitives drawn after
                // it.
                DRAWMODE textMode = mode;
                e->colorinfo(pdev, p.colour, &textMode.TextColor);
                for (const RECT& part : ClipRects(p, clip))
                    e->exttextout(pdev, p.x, p.y, &part, p.text.data(),
                                  int16_t(std::min<size_t>(p.text.size(), 32767)),
                                  static_cast<PhysFont*>(font), &textMode, nullptr, nullptr,
                                  nullptr, 0);
                break;
            }
        }
    }
    return true;
}

PrintResult PrinterDC::Print(const char* document,
                             const std::function<void(int32_t, int32_t)>& progress,
                             const std::function<bool()>& cancel) {
    cancel_ = cancel;
    const Entries* e = LoadEntries();
    auto* pdev = reinterpret_cast<PDEVICE*>(device_.data());
    uint16_t hdc = hdc_;
    // The driver carries on without memory it was refused (an outline not captured, rows not
    // shouldered): such a job is not the page, so it is not a printed one.
    const uint32_t refused = GlobalFailedAllocations();
    e->control(pdev, kSetAbortProc, &hdc, nullptr);
    if (e->control(pdev, kStartDoc, const_cast<char*>(document), nullptr) <= 0)
        return PrintResult::kFailed;
    int32_t rows = caps_.dpVertRes;
    for (;;) {
        // Leaving the loop by `break` leads to the cancelled path at the end; finished and failed
        // jobs return from inside it.
        if (CheckCancel()) break;
        RECT band{};
        POINT scaling{};
        if (e->control(pdev, kNextBand, &scaling, &band) <= 0 || Empty(band)) {
            // The driver may have ended the bands because of a cancel, so this is asked again
            // before the end of the bands is taken for a complete page.
            if (CheckCancel()) break;
            if (GlobalFailedAllocations() != refused) {
                e->control(pdev, kAbortDoc, nullptr, nullptr);
                ReleaseObjects();
                return PrintResult::kFailed;
            }
            // ENDDOC answers whether the spooler took the whole job: a failed write or close
            // (a full disk, /dev/full) is a failed print, not a done one.
            const int16_t ended = e->control(pdev, kEndDoc, nullptr, nullptr);
            ReleaseObjects();
            // The count is compared once more because ENDDOC itself can be refused memory.
            if (ended <= 0 || GlobalFailedAllocations() != refused) return PrintResult::kFailed;
            if (progress) progress(rows, rows);
            return PrintResult::kDone;
        }
        if (!Replay(band)) break;
        if (progress) progress(band.bottom, rows);
    }
    // Deletes the job, then clears the cancelled mark of this hdc and the process-wide flag, so
    // that the same context can print again.
    e->control(pdev, kAbortDoc, nullptr, nullptr);
    SetJobCancelled(hdc_, false);
    g_cancel = 0;  // the cancel has been carried out
    ReleaseObjects();
    return PrintResult::kCancelled;
}
