#include "document/svg.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gio/gio.h>
#include <librsvg/rsvg.h>

#include <cmath>

namespace {

cairo_status_t AppendBytes(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(closure);
    try {
        out->insert(out->end(), data, data + length);
    } catch (...) {
        return CAIRO_STATUS_NO_MEMORY;
    }
    return CAIRO_STATUS_SUCCESS;
}

std::string OneLine(const char* text) {
    std::string s = text ? text : "unknown error";
    for (char& c : s)
        if (c == '\n' || c == '\r') c = ' ';
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// CSS pixels per inch, and PDF points per CSS pixel.
constexpr double kCssDpi = 96.0;
constexpr double kPointsPerPx = 72.0 / kCssDpi;
// Larger than any piece of rubber: a size past this is a broken file, not a design.
constexpr double kMaxSidePx = 200.0 * kCssDpi;

}  // namespace

bool SvgToPdf(const std::vector<uint8_t>& svg, const std::string& base_path,
              std::vector<uint8_t>& pdf, std::string& error) {
    GError* gerror = nullptr;
    // librsvg resolves references only as data: URIs or as files under the base file's folder
    // (never another scheme), so with a file base or none nothing reaches the network.
    GFile* base = base_path.empty() ? nullptr : g_file_new_for_path(base_path.c_str());
    GInputStream* stream =
        g_memory_input_stream_new_from_data(svg.data(), gssize(svg.size()), nullptr);
    RsvgHandle* handle =
        rsvg_handle_new_from_stream_sync(stream, base, RSVG_HANDLE_FLAGS_NONE, nullptr, &gerror);
    g_object_unref(stream);
    if (base) g_object_unref(base);
    if (!handle) {
        error = OneLine(gerror ? gerror->message : "not an SVG document");
        if (gerror) g_error_free(gerror);
        return false;
    }
    rsvg_handle_set_dpi(handle, kCssDpi);
    double w = 0, h = 0;
    gboolean has_width, has_height, has_viewbox;
    RsvgLength width_length, height_length;
    RsvgRectangle viewbox{};
    rsvg_handle_get_intrinsic_dimensions(handle, &has_width, &width_length, &has_height,
                                         &height_length, &has_viewbox, &viewbox);
    if (!rsvg_handle_get_intrinsic_size_in_pixels(handle, &w, &h) && has_viewbox) {
        // A size in percent, or none: the view box in pixels, as the desktop shows it.
        w = viewbox.width;
        h = viewbox.height;
    }
    if (!(w > 0) || !(h > 0)) {
        // Neither a size nor a view box: the drawing's own extent from the origin.
        RsvgRectangle ink{}, logical{};
        if (rsvg_handle_get_geometry_for_element(handle, nullptr, &ink, &logical, nullptr)) {
            w = logical.x + logical.width;
            h = logical.y + logical.height;
        }
    }
    if (!(w > 0) || !(h > 0) || !(w <= kMaxSidePx) || !(h <= kMaxSidePx)) {
        error = "the SVG has no usable size";
        g_object_unref(handle);
        return false;
    }
    pdf.clear();
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(AppendBytes, &pdf, w * kPointsPerPx, h * kPointsPerPx);
    cairo_t* cr = cairo_create(surface);
    cairo_scale(cr, kPointsPerPx, kPointsPerPx);
    RsvgRectangle viewport{0, 0, w, h};
    bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &gerror);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_status_t status = cairo_surface_status(surface);
    cairo_surface_destroy(surface);
    g_object_unref(handle);
    if (!drawn) {
        error = OneLine(gerror ? gerror->message : "the SVG cannot be drawn");
        if (gerror) g_error_free(gerror);
        return false;
    }
    if (status != CAIRO_STATUS_SUCCESS) {
        error = OneLine(cairo_status_to_string(status));
        return false;
    }
    return true;
}
