/*
 * Draws a line of text in two passes: Pango measures the layout on a 1x1 surface, then the same
 * layout is moved to a surface of the size found, where its glyph outlines are stroked and filled.
 * The finished pixels are converted and copied into the returned image, so nothing in the result
 * refers to Cairo memory. The deleters tie each Cairo and Pango object to a unique_ptr, which lets
 * the early returns leave at any stage with an image of size zero.
 */
#include "OsdText.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace vplay {

namespace {

// A greater height is refused with an empty image, whereas a text over kMaxTextBytes is cut and
// still drawn.
constexpr int kMaxPixelHeight = 400;
constexpr int kMaxTextBytes = 1024;

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoDeleter {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct ObjectDeleter {
    void operator()(void* o) const { g_object_unref(o); }
};
struct FontDeleter {
    void operator()(PangoFontDescription* f) const { pango_font_description_free(f); }
};

}  // namespace

TextImage DrawOsdText(const std::string& utf8, int pixelHeight) {
    TextImage image;
    if (utf8.empty() || pixelHeight <= 0 || pixelHeight > kMaxPixelHeight) {
        return image;
    }
    const std::string text = utf8.substr(0, kMaxTextBytes);
    // A scratch context measures the layout before the real surface exists.
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> scratch(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1));
    std::unique_ptr<cairo_t, CairoDeleter> measure(cairo_create(scratch.get()));
    std::unique_ptr<PangoLayout, ObjectDeleter> layout(pango_cairo_create_layout(measure.get()));
    std::unique_ptr<PangoFontDescription, FontDeleter> font(
        pango_font_description_from_string("Sans Bold"));
    // The font's em is about four fifths of its cell (ascent + descent).
    pango_font_description_set_absolute_size(font.get(), pixelHeight * 0.8 * PANGO_SCALE);
    pango_layout_set_font_description(layout.get(), font.get());
    pango_layout_set_text(layout.get(), text.c_str(), -1);
    // A newline in the text then stays in the one line instead of starting a second one.
    pango_layout_set_single_paragraph_mode(layout.get(), TRUE);
    int textWidth = 0;
    int textHeight = 0;
    pango_layout_get_pixel_size(layout.get(), &textWidth, &textHeight);
    // Height 40 gives an outline of 4 and a pad of 5, so the surface is 10 pixels larger each way;
    // up to height 15 the outline stays at 1.5. The extra pixel of padding leaves room for
    // antialiased edges.
    const double outline = std::max(1.5, pixelHeight / 10.0);
    const int pad = static_cast<int>(std::ceil(outline)) + 1;
    const int w = textWidth + 2 * pad;
    const int h = textHeight + 2 * pad;
    if (textWidth <= 0 || textHeight <= 0 || w > 16384 || h > 16384) {
        return image;
    }
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface(
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, w, h));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return image;
    }
    std::unique_ptr<cairo_t, CairoDeleter> cr(cairo_create(surface.get()));
    // The layout was made for the scratch context and must be matched to this one before its path
    // is taken.
    pango_cairo_update_layout(cr.get(), layout.get());
    cairo_move_to(cr.get(), pad, pad);
    pango_cairo_layout_path(cr.get(), layout.get());
    cairo_set_line_join(cr.get(), CAIRO_LINE_JOIN_ROUND);
    // A stroke is centred on the path, so half of this width falls outside the letters. The inner
    // half is hidden by the white fill, which therefore has to come second.
    cairo_set_line_width(cr.get(), 2 * outline);
    cairo_set_source_rgba(cr.get(), 0, 0, 0, 0.85);
    cairo_stroke_preserve(cr.get());
    cairo_set_source_rgb(cr.get(), 1, 1, 1);
    cairo_fill(cr.get());
    cairo_surface_flush(surface.get());

    // Cairo keeps alpha premultiplied; SDL's blending wants it straight.
    const int stride = cairo_image_surface_get_stride(surface.get());
    const uint8_t* data = cairo_image_surface_get_data(surface.get());
    image.width = w;
    image.height = h;
    image.pixels.resize(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        // Cairo's rows may be padded to its stride, while the output rows are packed at w * 4
        // bytes.
        const auto* in = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        auto* out = reinterpret_cast<uint32_t*>(image.pixels.data() + size_t(y) * w * 4);
        for (int x = 0; x < w; ++x) {
            const uint32_t p = in[x];
            const uint32_t a = p >> 24;
            uint32_t q = a << 24;
            for (int shift = 0; shift < 24 && a != 0; shift += 8) {
                const uint32_t c = (p >> shift) & 0xFF;
                // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives 16384 / 128 = 128. The
                // cap keeps a result over 255 out of the next channel; a = 0 never gets here, so
                // nothing divides by zero.
                q |= std::min<uint32_t>(255, (c * 255 + a / 2) / a) << shift;
            }
            out[x] = q;
        }
    }
    return image;
}

}  // namespace vplay
