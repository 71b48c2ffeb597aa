// Wraps the host's rendering services to see what the driver hands them; the real services still
// draw. One recorder at a time.
#pragma once
#include <optional>
#include <vector>

#include "host/host.h"
#include "host/render.h"

// Puts replacement output, ext_text_out and bitblt functions in the host table while the object
// lives. Each replacement notes the call through the static current_, since its lambda captures
// nothing, and then passes the same arguments to DefaultRender() and returns its answer. Tests
// make the recorder first, call a driver entry point, then read outputs, texts and bitblts.
class RenderRecorder {
  public:
    struct Output {
        BITMAP* dst;
        int16_t style, count;
        const POINT* points;  // as passed
        // The values at the time of the call; the pointer beside it may no longer be good once the
        // call has returned. Empty when points is null or count is not positive.
        std::vector<POINT> copied;
        const PhysPen* pen;
        const PhysBrush* brush;
        const DRAWMODE* mode;
        const RECT* clip;  // as passed
        std::optional<RECT> clipValue;
    };
    struct Text {
        BITMAP* dst;
        int16_t x, y;
        // Empty when the caller passed null, so an absent rectangle can be told from an all-zero
        // one.
        std::optional<RECT> clip, opaque;
        uint16_t options;
        // Only the pointer is kept, so after the call it serves for comparing, not for reading
        // widths.
        const int16_t* widths;
    };

    RenderRecorder() : services_(Make()), override_(Table(&services_)) { current_ = this; }
    ~RenderRecorder() { current_ = nullptr; }
    // The table points into this object's own services_; a copy would carry a pointer to the
    // original's.
    RenderRecorder(const RenderRecorder&) = delete;
    RenderRecorder& operator=(const RenderRecorder&) = delete;

    std::vector<Output> outputs;
    std::vector<Text> texts;
    int bitblts = 0;

  private:
    static RenderServices Make() {
        // Starting from the defaults keeps the services that are not replaced below working.
        RenderServices s = DefaultRender();
        s.output = [](BITMAP* dst, int16_t style, int16_t count, const POINT* points,
                      const PhysPen* pen, const PhysBrush* brush, const DRAWMODE* mode,
                      const RECT* clip) -> int16_t {
            Output o{dst, style, count, points, {}, pen, brush, mode, clip, {}};
            if (points && count > 0) o.copied.assign(points, points + count);
            if (clip) o.clipValue = *clip;
            current_->outputs.push_back(o);
            return DefaultRender().output(dst, style, count, points, pen, brush, mode, clip);
        };
        s.ext_text_out = [](BITMAP* dst, int16_t x, int16_t y, const RECT* clip, const char* str,
                            int16_t count, const PhysFont* font, const DRAWMODE* mode,
                            const void* xform, const int16_t* widths, const RECT* opaque,
                            uint16_t options) -> uint32_t {
            Text t{dst, x, y, {}, {}, options, widths};
            if (clip) t.clip = *clip;
            if (opaque) t.opaque = *opaque;
            current_->texts.push_back(t);
            return DefaultRender().ext_text_out(dst, x, y, clip, str, count, font, mode, xform,
                                                widths, opaque, options);
        };
        s.bitblt = [](BITMAP* dst, int16_t dx, int16_t dy, const BITMAP* src, int16_t sx,
                      int16_t sy, int16_t w, int16_t h, uint32_t rop, const PhysBrush* brush,
                      const DRAWMODE* mode) -> int16_t {
            ++current_->bitblts;
            return DefaultRender().bitblt(dst, dx, dy, src, sx, sy, w, h, rop, brush, mode);
        };
        return s;
    }
    static HostTable Table(const RenderServices* s) {
        HostTable t;
        t.render = s;
        return t;
    }

    static inline RenderRecorder* current_ = nullptr;
    // Must stay declared before override_: members are built in this order and destroyed in
    // reverse, so the table handed to override_ points at a filled services_ that outlives it.
    RenderServices services_;
    HostOverride override_;
};
