// The engine's text drawing: a small stand-in for the GDI calls the subtitle
// renderer was designed around, built on Pango and Cairo.
//
// DibSection owns a 32-bit pixel block laid out as a bottom-up device-independent
// bitmap (row 0 in memory is the bottom row of the picture). TextDrawContext is a
// memory device context with the subtitle font selected: it measures text like
// DrawTextW with DT_CALCRECT and draws it like DrawTextW with DT_CENTER,
// DT_WORDBREAK and DT_EDITCONTROL, white on opaque black, without antialiasing,
// so every pixel it writes is exactly 0x00FFFFFF (text) or 0 (background).
//
// Threads: any thread may create and use its own TextDrawContext and DibSection;
// neither may be shared between threads without outside locking. Each context
// holds Pango objects of the calling thread's own font map, and the one-time
// font-system start-up is serialised internally, so two threads can draw at the
// same time without a lock of ours.
//
// Text is wchar_t (UTF-32 on this platform). The engine's 8-bit text is UTF-8:
// callers convert it to wchar_t before drawing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace vemora {

// Largest bitmap side the text layer creates; a request beyond it fails the way
// a bitmap section that cannot be created does.
inline constexpr int kMaxDibDimension = 16384;
// Largest pixel count of one bitmap (256 MiB of pixels).
inline constexpr int64_t kMaxDibPixels = int64_t{1} << 26;

// Pixel values the text layer writes (0x00RRGGBB, the top byte is always 0).
inline constexpr uint32_t kDibWhite = 0x00FFFFFFu;
inline constexpr uint32_t kDibBlack = 0x00000000u;

// A 32-bit bottom-up bitmap whose pixels start zeroed. Plain data, owned by
// whoever holds the unique_ptr.
class DibSection {
public:
    // Null when width or height is not positive or the size exceeds the limits.
    static std::unique_ptr<DibSection> Create(int width, int height);

    DibSection(const DibSection&) = delete;
    DibSection& operator=(const DibSection&) = delete;

    int Width() const { return width_; }
    int Height() const { return height_; }
    // Bytes from one row to the next in memory (always Width() * 4).
    int RowBytes() const { return width_ * 4; }
    // First byte of the bottom row; Height() * RowBytes() bytes in all.
    uint8_t* Bits() { return reinterpret_cast<uint8_t*>(pixels_.data()); }
    const uint8_t* Bits() const { return reinterpret_cast<const uint8_t*>(pixels_.data()); }

    // Pixel at column x of picture row y counted from the top. No bounds check
    // beyond the debug assertion; callers stay inside Width() x Height().
    uint32_t PixelFromTop(int x, int y) const;
    void SetPixelFromTop(int x, int y, uint32_t value);

private:
    DibSection(int width, int height);

    int width_;
    int height_;
    std::vector<uint32_t> pixels_;
};

// A rectangle in picture coordinates (top row 0), right and bottom exclusive.
struct TextRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Size of text as DT_CALCRECT reports it.
struct TextExtent {
    int width = 0;
    int height = 0;
};

// The subtitle font's families, in the order they are asked for.
inline constexpr const char* kSubtitleFontFamilies =
    "微软雅黑,WenQuanYi Micro Hei,Noto Sans CJK SC,sans-serif";
// Heavy weight, as GDI's FW_HEAVY.
inline constexpr int kSubtitleFontWeight = 900;

class TextDrawContext {
public:
    // A context with the subtitle font of the given cell height (ascent plus
    // descent) in pixels selected. Null when the height is not positive or
    // exceeds kMaxDibDimension, or the font system cannot give a font.
    static std::unique_ptr<TextDrawContext> Create(int cellHeight);
    ~TextDrawContext();

    TextDrawContext(const TextDrawContext&) = delete;
    TextDrawContext& operator=(const TextDrawContext&) = delete;

    // Every line is exactly this many pixels high.
    int LineHeight() const { return lineHeight_; }

    // DT_CALCRECT from a zero rectangle: the widest line's width and the line
    // count times LineHeight(). Lines end at CR LF, CR or LF; a break at the
    // very end does not open another line. Nothing is wrapped.
    TextExtent Measure(std::wstring_view text) const;

    // Rows the text takes when word-wrapped to width pixels (words that do not
    // fit alone are broken between characters, as an edit control does, with
    // no hyphen added).
    // Each line break of the text starts a new row; empty text takes 0 rows.
    int CountWrappedRows(std::wstring_view text, int width) const;

    // DrawTextW with DT_CENTER | DT_WORDBREAK | DT_EDITCONTROL into rect of
    // target: each line word-wrapped to the rect's width and centred in it,
    // one LineHeight() below the other from rect.top; a line that would not
    // fit entirely above rect.bottom is not drawn. Text white, background
    // black. Drawing outside the bitmap is clipped.
    void Draw(DibSection& target, std::wstring_view text, const TextRect& rect) const;

    // Characters of text that no installed font can show (drawn as boxes).
    // Tests only: they check that the fonts the engine relies on exist.
    int CountMissingGlyphsForTesting(std::wstring_view text) const;

    // The family of the font that the family list resolved to. Tests only.
    std::string PrimaryFamilyForTesting() const;

private:
    struct Impl;
    explicit TextDrawContext(std::unique_ptr<Impl> impl, int lineHeight);

    std::unique_ptr<Impl> impl_;
    int lineHeight_;
};

}  // namespace vemora
