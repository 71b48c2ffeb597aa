// The graphics interface: drives the device through the entry points of its export table, as the
// host's graphics layer does. A device context records the drawing of one page; printing the page
// runs the document (SETABORTPROC, STARTDOC, NEXTBAND and the band's drawing until the band is
// empty, ENDDOC) and replays the recording into every band it meets.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "driver/gdiinfo.h"
#include "host/gdi_types.h"
#include "host/region.h"
#include "host/types.h"
#include "settings/devmode.h"

struct GdiPen {
    int16_t width = 1;  // pixels
    uint32_t colour = 0;
};

struct GdiBrush {
    uint32_t colour = 0;
};

// A picture: rows top-down, `width * channels` bytes each; channels 1 (8-bit grey) or 3 (red,
// green, blue).
struct GdiPicture {
    int32_t width = 0;
    int32_t height = 0;
    int32_t channels = 1;
    std::vector<uint8_t> pixels;
};

enum class PrintResult { kDone, kCancelled, kFailed };

class PrinterDC {
  public:
    // ENABLE twice with the caller's record (null: the device's own settings). Null on failure,
    // with the reason in `error`. The job goes to `destination` when one is given (a file path),
    // else where the spooler sends the port's jobs; the port still names the settings.
    static std::unique_ptr<PrinterDC> Create(const char* device, const char* port,
                                             const DEVMODE* init, std::string& error,
                                             const char* destination = nullptr);
    ~PrinterDC();  // DISABLE
    PrinterDC(const PrinterDC&) = delete;
    PrinterDC& operator=(const PrinterDC&) = delete;

    const GDIINFO& Caps() const { return caps_; }
    uint16_t hdc() const { return hdc_; }

    // Recording. Coordinates are page pixels; `clip` (null: none) limits the primitive.
    // A stroke: cut as an outline by a plotter-like device, drawn with the pen's width otherwise.
    void Polyline(std::vector<POINT> points, const GdiPen& pen, const RECT* clip = nullptr);
    // A filled area of one or more closed subpaths with the alternate or winding rule.
    void Polygon(std::vector<std::vector<POINT>> subpaths, bool winding, const GdiBrush& brush,
                 const RECT* clip = nullptr);
    // The outline of a rectangle (right and bottom exclusive).
    void Rectangle(const RECT& rect, const GdiPen& pen, const RECT* clip = nullptr);
    void Picture(const RECT& dest, GdiPicture picture, const RECT* clip = nullptr);
    void Text(int16_t x, int16_t y, std::string text, const LOGFONT& font, uint32_t colour,
              const RECT* clip = nullptr);
    // The clip region of the primitives recorded from now on (null: none), within each one's own
    // clip rectangle. Fills are cut to it span by span; pictures and text are drawn once per
    // rectangle of the region; polylines are clipped to its bounds only.
    void SelectClipRegion(std::shared_ptr<const ClipRegion> region);

    // Prints the recorded page as one job. `progress` (may be empty) hears the rows done so far
    // after each band. Answers kCancelled when `cancel` (may be empty) answered true or
    // CancelPrinting was called meanwhile: the job is then deleted.
    PrintResult Print(const char* document,
                      const std::function<void(int32_t rowsDone, int32_t rows)>& progress = {},
                      const std::function<bool()>& cancel = {});

  private:
    PrinterDC() = default;
    struct Primitive;
    struct Realized;
    void Add(Primitive p);
    bool Replay(const RECT& band);
    void* RealizeBrush(uint32_t colour);
    void* RealizePen(const GdiPen& pen);
    void* RealizeFont(const LOGFONT& font);
    void ReleaseObjects();
    void FillSpans(const std::vector<std::vector<POINT>>& subpaths, bool winding, const RECT& area,
                   void* brush, const ClipRegion* region);
    std::vector<RECT> ClipRects(const Primitive& p, const RECT& clip) const;
    std::shared_ptr<const ClipRegion> region_;
    bool CheckCancel();
    std::function<bool()> cancel_;
    DRAWMODE DrawMode() const;

    GDIINFO caps_{};
    std::vector<uint64_t> device_;  // the device record, of the size ENABLE reported
    uint16_t hdc_ = 0;
    bool enabled_ = false;
    std::vector<Primitive> primitives_;
    std::vector<Realized> realized_;
    uint32_t physBlack_ = 0;
    uint32_t physWhite_ = 0;
};

// Asks every printing device context to cancel its job at the next chance. Safe to call from a
// signal handler.
void CancelPrinting();
