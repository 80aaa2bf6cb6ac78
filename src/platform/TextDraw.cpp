#include "platform/TextDraw.h"

#include <fontconfig/fontconfig.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <mutex>

#include "platform/CodePage.h"

namespace vemora {

namespace {

// Size at which the font's cell-to-em ratio is measured once per process.
constexpr double kReferenceEmPixels = 1000.0;
// Language of the text, so that shared CJK code points take their Simplified
// Chinese forms, as the requested family does.
constexpr const char* kTextLanguage = "zh-cn";
// A pixel whose strongest channel reaches this is text; anything darker is
// background. Non-antialiased drawing writes only 0 and 255, so this only
// matters for fonts that bring their own colours (colour emoji).
constexpr uint32_t kInkThreshold = 0x80;
constexpr uint32_t kRgbMask = 0x00FFFFFFu;
constexpr char32_t kReplacementCharacter = 0xFFFD;
// Widest wrap width Pango can hold in its units.
constexpr int kMaxLayoutWidthPixels = INT32_MAX / PANGO_SCALE;

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct FontDescriptionFree {
    void operator()(PangoFontDescription* d) const { pango_font_description_free(d); }
};
using FontDescriptionPtr = std::unique_ptr<PangoFontDescription, FontDescriptionFree>;

struct FontMetricsUnref {
    void operator()(PangoFontMetrics* m) const { pango_font_metrics_unref(m); }
};
using FontMetricsPtr = std::unique_ptr<PangoFontMetrics, FontMetricsUnref>;

struct AttrListUnref {
    void operator()(PangoAttrList* l) const { pango_attr_list_unref(l); }
};
using AttrListPtr = std::unique_ptr<PangoAttrList, AttrListUnref>;

struct FontOptionsDestroy {
    void operator()(cairo_font_options_t* o) const { cairo_font_options_destroy(o); }
};
using FontOptionsPtr = std::unique_ptr<cairo_font_options_t, FontOptionsDestroy>;

struct SurfaceDestroy {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
using SurfacePtr = std::unique_ptr<cairo_surface_t, SurfaceDestroy>;

struct CairoDestroy {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
using CairoPtr = std::unique_ptr<cairo_t, CairoDestroy>;

// UTF-32 to UTF-8 by the one writer (AppendUtf8). Code points that are not
// characters (surrogates, values past U+10FFFF) and NUL, which Pango cannot
// take inside a text, become U+FFFD.
std::string ToUtf8(std::wstring_view text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        const auto c = static_cast<char32_t>(static_cast<uint32_t>(wc));
        AppendUtf8(out, c == 0 ? kReplacementCharacter : c);
    }
    return out;
}

// The lines of a text as DrawTextW sees them: CR LF, a lone CR and a lone LF
// each end a line. A break at the very end opens no further line, and an
// empty text has no lines.
std::vector<std::wstring_view> SplitLines(std::wstring_view text) {
    std::vector<std::wstring_view> lines;
    size_t start = 0;
    size_t i = 0;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (c == L'\r' || c == L'\n') {
            lines.push_back(text.substr(start, i - start));
            if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') {
                ++i;
            }
            start = i + 1;
        }
        ++i;
    }
    if (start < text.size()) {
        lines.push_back(text.substr(start));
    }
    return lines;
}

FontOptionsPtr MakeFontOptions() {
    FontOptionsPtr options(cairo_font_options_create());
    // Non-antialiased glyphs (every drawn pixel is exactly the text colour) and
    // whole-pixel metrics, as GDI's NONANTIALIASED_QUALITY gives.
    cairo_font_options_set_antialias(options.get(), CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_metrics(options.get(), CAIRO_HINT_METRICS_ON);
    return options;
}

// A Pango context of the calling thread's font map, configured for subtitles.
// The default Cairo font map is per thread, so contexts made on two threads
// share no Pango state.
GObjectPtr<PangoContext> MakeContext() {
    PangoFontMap* map = pango_cairo_font_map_get_default();  // not owned
    if (map == nullptr) {
        return nullptr;
    }
    GObjectPtr<PangoContext> context(pango_font_map_create_context(map));
    if (!context) {
        return nullptr;
    }
    FontOptionsPtr options = MakeFontOptions();
    pango_cairo_context_set_font_options(context.get(), options.get());  // copies
    pango_context_set_language(context.get(), pango_language_from_string(kTextLanguage));
    pango_context_set_base_dir(context.get(), PANGO_DIRECTION_LTR);
    return context;
}

FontDescriptionPtr MakeFontDescription(double emPixels) {
    FontDescriptionPtr desc(pango_font_description_new());
    pango_font_description_set_family(desc.get(), kSubtitleFontFamilies);
    pango_font_description_set_weight(desc.get(), static_cast<PangoWeight>(kSubtitleFontWeight));
    pango_font_description_set_style(desc.get(), PANGO_STYLE_NORMAL);
    pango_font_description_set_absolute_size(desc.get(), emPixels * PANGO_SCALE);
    return desc;
}

struct FontMetricsPixels {
    int ascent = 0;   // Pango units
    int descent = 0;  // Pango units
};

bool LoadMetrics(PangoContext* context, const PangoFontDescription* desc, FontMetricsPixels* out) {
    GObjectPtr<PangoFont> font(pango_context_load_font(context, desc));
    if (!font) {
        return false;
    }
    FontMetricsPtr metrics(
        pango_font_get_metrics(font.get(), pango_language_from_string(kTextLanguage)));
    if (!metrics) {
        return false;
    }
    out->ascent = pango_font_metrics_get_ascent(metrics.get());
    out->descent = pango_font_metrics_get_descent(metrics.get());
    return out->ascent + out->descent > 0;
}

// Cell height (ascent + descent) per pixel of em size, of the font the family
// list resolves to; 0 when no font can be had. The first call also starts
// fontconfig, which is process-wide: it is loaded here, on one thread, while
// any others wait in call_once, and before the first Pango font map exists, so
// that no font lookup ever runs while its configuration is still being read
// (Pango would otherwise load it on a thread of its own, concurrently).
double CellPerEm() {
    static std::once_flag once;
    static double ratio = 0.0;
    std::call_once(once, [] {
        if (!FcInit()) {
            return;
        }
        GObjectPtr<PangoContext> context = MakeContext();
        if (!context) {
            return;
        }
        FontDescriptionPtr desc = MakeFontDescription(kReferenceEmPixels);
        FontMetricsPixels metrics;
        if (LoadMetrics(context.get(), desc.get(), &metrics)) {
            ratio = (static_cast<double>(metrics.ascent + metrics.descent) / PANGO_SCALE) /
                    kReferenceEmPixels;
        }
    });
    return ratio;
}

// Horizontal pixel extent of one laid-out line, the union of its logical and
// ink rectangles (a synthesised heavy weight can reach past the advances).
struct LineSpan {
    int left = 0;
    int width = 0;
};

LineSpan SpanOf(PangoLayoutLine* line) {
    PangoRectangle ink;
    PangoRectangle logical;
    pango_layout_line_get_extents(line, &ink, &logical);
    int left = logical.x;
    int right = logical.x + logical.width;
    if (ink.width > 0 && ink.height > 0) {
        left = std::min(left, ink.x);
        right = std::max(right, ink.x + ink.width);
    }
    int leftPx = PANGO_PIXELS_FLOOR(left);
    int rightPx = PANGO_PIXELS_CEIL(right);
    return LineSpan{leftPx, std::max(0, rightPx - leftPx)};
}

}  // namespace

// DibSection ---------------------------------------------------------------

DibSection::DibSection(int width, int height)
    : width_(width), height_(height), pixels_(static_cast<size_t>(width) * height, kDibBlack) {}

std::unique_ptr<DibSection> DibSection::Create(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxDibDimension || height > kMaxDibDimension ||
        int64_t{width} * height > kMaxDibPixels) {
        return nullptr;
    }
    return std::unique_ptr<DibSection>(new DibSection(width, height));
}

uint32_t DibSection::PixelFromTop(int x, int y) const {
    assert(x >= 0 && x < width_ && y >= 0 && y < height_);
    return pixels_[static_cast<size_t>(height_ - 1 - y) * width_ + x];
}

void DibSection::SetPixelFromTop(int x, int y, uint32_t value) {
    assert(x >= 0 && x < width_ && y >= 0 && y < height_);
    pixels_[static_cast<size_t>(height_ - 1 - y) * width_ + x] = value;
}

// TextDrawContext ----------------------------------------------------------

struct TextDrawContext::Impl {
    GObjectPtr<PangoContext> context;
    FontDescriptionPtr font;
    int baseline = 0;  // pixels from a line's top to its baseline

    // A layout of one line of text (no CR or LF inside); wrapWidth > 0 wraps it.
    GObjectPtr<PangoLayout> Layout(std::wstring_view text, int wrapWidth) const {
        GObjectPtr<PangoLayout> layout(pango_layout_new(context.get()));
        pango_layout_set_font_description(layout.get(), font.get());
        pango_layout_set_alignment(layout.get(), PANGO_ALIGN_LEFT);
        if (wrapWidth > 0) {
            pango_layout_set_width(layout.get(),
                                   std::min(wrapWidth, kMaxLayoutWidthPixels) * PANGO_SCALE);
            pango_layout_set_wrap(layout.get(), PANGO_WRAP_WORD_CHAR);
            // A word broken between two characters is broken as an edit
            // control breaks it: without a hyphen that is not in the text.
            AttrListPtr attributes(pango_attr_list_new());
            pango_attr_list_insert(attributes.get(), pango_attr_insert_hyphens_new(FALSE));
            pango_layout_set_attributes(layout.get(), attributes.get());  // takes a reference
        }
        std::string utf8 = ToUtf8(text);
        pango_layout_set_text(layout.get(), utf8.data(), static_cast<int>(utf8.size()));
        return layout;
    }
};

TextDrawContext::TextDrawContext(std::unique_ptr<Impl> impl, int lineHeight)
    : impl_(std::move(impl)), lineHeight_(lineHeight) {}

TextDrawContext::~TextDrawContext() = default;

std::unique_ptr<TextDrawContext> TextDrawContext::Create(int cellHeight) {
    if (cellHeight <= 0 || cellHeight > kMaxDibDimension) {
        return nullptr;
    }
    double cellPerEm = CellPerEm();
    if (cellPerEm <= 0.0) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->context = MakeContext();
    if (!impl->context) {
        return nullptr;
    }
    // The font is asked for by the em size whose cell is the requested height.
    impl->font = MakeFontDescription(cellHeight / cellPerEm);
    FontMetricsPixels metrics;
    if (!LoadMetrics(impl->context.get(), impl->font.get(), &metrics)) {
        return nullptr;
    }
    // Whole-pixel rounding can leave the cell a pixel off the requested
    // height; the glyphs are then centred in the line's box.
    int ascent = PANGO_PIXELS(metrics.ascent);
    int cell = PANGO_PIXELS(metrics.ascent + metrics.descent);
    impl->baseline = ascent + (cellHeight - cell) / 2;
    return std::unique_ptr<TextDrawContext>(new TextDrawContext(std::move(impl), cellHeight));
}

TextExtent TextDrawContext::Measure(std::wstring_view text) const {
    TextExtent extent;
    int lines = 0;
    for (std::wstring_view line : SplitLines(text)) {
        GObjectPtr<PangoLayout> layout = impl_->Layout(line, 0);
        for (GSList* l = pango_layout_get_lines_readonly(layout.get()); l != nullptr; l = l->next) {
            LineSpan span = SpanOf(static_cast<PangoLayoutLine*>(l->data));
            extent.width = std::max(extent.width, span.width);
            ++lines;
        }
    }
    extent.height = static_cast<int>(std::min<int64_t>(int64_t{lines} * lineHeight_, INT32_MAX));
    return extent;
}

int TextDrawContext::CountWrappedRows(std::wstring_view text, int width) const {
    int rows = 0;
    for (std::wstring_view line : SplitLines(text)) {
        GObjectPtr<PangoLayout> layout = impl_->Layout(line, std::max(width, 1));
        rows += pango_layout_get_line_count(layout.get());
    }
    return rows;
}

void TextDrawContext::Draw(DibSection& target, std::wstring_view text, const TextRect& rect) const {
    int rectWidth = rect.right - rect.left;
    if (rectWidth <= 0 || rect.bottom <= rect.top) {
        return;
    }

    // Lay out first, so that only the band of rows the lines take is drawn.
    struct PlacedLine {
        PangoLayoutLine* line;  // owned by its layout in layouts
        int top;
    };
    std::vector<GObjectPtr<PangoLayout>> layouts;
    std::vector<PlacedLine> placed;
    int top = rect.top;
    bool full = false;
    for (std::wstring_view paragraph : SplitLines(text)) {
        layouts.push_back(impl_->Layout(paragraph, rectWidth));
        for (GSList* l = pango_layout_get_lines_readonly(layouts.back().get()); l != nullptr;
             l = l->next) {
            // Like an edit control, a line that does not fit entirely is left out.
            if (int64_t{top} + lineHeight_ > rect.bottom) {
                full = true;
                break;
            }
            placed.push_back(PlacedLine{static_cast<PangoLayoutLine*>(l->data), top});
            top += lineHeight_;
        }
        if (full) {
            break;
        }
    }

    int bandTop = std::max(rect.top, 0);
    int bandBottom = std::min(top, target.Height());
    if (placed.empty() || bandBottom <= bandTop) {
        return;
    }
    int bandHeight = bandBottom - bandTop;
    int width = target.Width();

    SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, bandHeight));
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
        return;
    }
    unsigned char* data = cairo_image_surface_get_data(surface.get());
    int stride = cairo_image_surface_get_stride(surface.get());
    auto surfaceRow = [&](int y) {
        return reinterpret_cast<uint32_t*>(data + static_cast<size_t>(y) * stride);
    };
    // The band starts as the bitmap holds it: only the lines' boxes are painted.
    for (int y = 0; y < bandHeight; ++y) {
        uint32_t* row = surfaceRow(y);
        for (int x = 0; x < width; ++x) {
            row[x] = target.PixelFromTop(x, bandTop + y);
        }
    }
    cairo_surface_mark_dirty(surface.get());

    {
        CairoPtr cr(cairo_create(surface.get()));
        cairo_translate(cr.get(), 0, -bandTop);
        for (const PlacedLine& p : placed) {
            LineSpan span = SpanOf(p.line);
            // Centred with integer division, as DT_CENTER places a line.
            int x = rect.left + (rectWidth - span.width) / 2;
            // Opaque background behind the line's box, then the text in white.
            cairo_set_source_rgb(cr.get(), 0, 0, 0);
            cairo_rectangle(cr.get(), x, p.top, span.width, lineHeight_);
            cairo_fill(cr.get());
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_move_to(cr.get(), x - span.left, p.top + impl_->baseline);
            pango_cairo_show_layout_line(cr.get(), p.line);
        }
    }
    cairo_surface_flush(surface.get());

    for (int y = 0; y < bandHeight; ++y) {
        const uint32_t* row = surfaceRow(y);
        for (int x = 0; x < width; ++x) {
            uint32_t v = row[x] & kRgbMask;
            uint32_t strongest = std::max({v >> 16, (v >> 8) & 0xFF, v & 0xFF});
            target.SetPixelFromTop(x, bandTop + y,
                                   strongest >= kInkThreshold ? kDibWhite : kDibBlack);
        }
    }
}

int TextDrawContext::CountMissingGlyphsForTesting(std::wstring_view text) const {
    int missing = 0;
    for (std::wstring_view line : SplitLines(text)) {
        GObjectPtr<PangoLayout> layout = impl_->Layout(line, 0);
        missing += pango_layout_get_unknown_glyphs_count(layout.get());
    }
    return missing;
}

std::string TextDrawContext::PrimaryFamilyForTesting() const {
    GObjectPtr<PangoFont> font(pango_context_load_font(impl_->context.get(), impl_->font.get()));
    if (!font) {
        return {};
    }
    FontDescriptionPtr desc(pango_font_describe(font.get()));
    const char* family = desc ? pango_font_description_get_family(desc.get()) : nullptr;
    return family != nullptr ? family : "";
}

}  // namespace vemora
