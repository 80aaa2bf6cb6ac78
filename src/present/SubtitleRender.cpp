#include "present/SubtitleRender.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavutil/mem.h>
}

#include "base/AssOverrides.h"

namespace vemora {

namespace {

constexpr double kFontRowsPerPictureRows = 18.0 / 240.0;
// The outline is a 18th of the font height.
constexpr int kFontHeightPerOutlinePixel = 18;
constexpr int kOpaqueAlpha = 255;
// Distances the outline step takes at once (one 128-bit register of 16-bit
// values).
constexpr int kDistanceLanes = 8;

// White as the renderer draws it (alpha byte 0) and what it becomes.
constexpr uint32_t kDrawnWhite = 0x00FFFFFFu;
constexpr uint32_t kOpaqueWhite = 0xFFFFFFFFu;

bool IsBreak(wchar_t c) {
    return c == L'\r' || c == L'\n';
}

// The line records of a text, as the wrapped layout splits it: a line ends at
// a CR or LF (not part of the line) or at the last character (part of it); a
// CR or LF right after a break belongs to that break. The records keep no
// count limit: every line of the text is drawn.
std::vector<SubtitleLineRecord> SplitLineRecords(std::wstring_view text) {
    std::vector<SubtitleLineRecord> records;
    size_t start = 0;
    for (size_t j = 0; j < text.size(); ++j) {
        if (IsBreak(text[j])) {
            records.push_back({std::wstring(text.substr(start, j - start)), 0, 0});
            if (j + 1 < text.size() && IsBreak(text[j + 1])) {
                ++j;
            }
            start = j + 1;
        } else if (j == text.size() - 1) {
            records.push_back({std::wstring(text.substr(start)), 0, 0});
        }
    }
    return records;
}

int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

bool Stopped(RenderStopFlag stop) {
    return stop != nullptr && stop->load(std::memory_order_relaxed) != 0;
}

std::unique_ptr<DibSection> Render(std::wstring_view text, int32_t maxWidth, int32_t fontHeight,
                                   RenderStopFlag stop) {
    if (text.empty() || fontHeight < 0) {
        return nullptr;
    }
    int fh = fontHeight == 0 ? kDefaultSubtitleFontHeight : fontHeight;
    std::unique_ptr<TextDrawContext> dc = TextDrawContext::Create(fh);
    if (!dc) {
        return nullptr;
    }
    // The text keeps within maxWidth together with its outline on both sides:
    // it is laid out for maxWidth less the outline and drawn that far in
    // from the bitmap's sides.
    const int outline = SubtitleOutlineWidth(fh);
    const int32_t textWidth = ClampToInt(int64_t{maxWidth} - 2 * int64_t{outline});
    SubtitleTextPlan plan = PlanSubtitleText(*dc, text, textWidth, stop);
    if (plan.width <= 0 || plan.height <= 0) {
        return nullptr;  // a bitmap of zero width or height: nothing is drawn
    }
    std::unique_ptr<DibSection> bitmap =
        DibSection::Create(ClampToInt(int64_t{plan.width} + 2 * outline),
                           ClampToInt(int64_t{plan.height} + 2 * outline));
    if (!bitmap) {
        return nullptr;
    }
    const int right = outline + plan.width;
    const int bottom = outline + plan.height;
    if (!plan.wrapped) {
        dc->Draw(*bitmap, text, TextRect{outline, outline, right, bottom});
    } else {
        for (const SubtitleLineRecord& line : plan.lines) {
            if (Stopped(stop)) {
                return nullptr;
            }
            dc->Draw(*bitmap, line.text, TextRect{outline, outline + line.top, right, bottom});
        }
    }
    DrawSubtitleOutline(*bitmap, outline);
    return bitmap;
}

// The distance loops of the outline, over rows of n values (a multiple of
// kDistanceLanes) in groups of that many, which the compiler turns into
// vector instructions.
//
// glyph = 1 where the row's pixel is a glyph's, else 0 (w pixels).
void FindGlyphs(uint8_t* __restrict glyph, const uint32_t* __restrict pixels, int w) {
    for (int x = 0; x < w; ++x) {
        glyph[x] = pixels[x] == kDibWhite ? 1 : 0;
    }
}
// distance = value.
void FillDistances(int16_t* __restrict distance, int16_t value, int n) {
    for (int x = 0; x < n; x += kDistanceLanes) {
        for (int k = 0; k < kDistanceLanes; ++k) {
            distance[x + k] = value;
        }
    }
}
// distance = glyph ? 0 : far.
void StartDistances(int16_t* __restrict distance, const uint8_t* __restrict glyph, int16_t far,
                    int n) {
    for (int x = 0; x < n; x += kDistanceLanes) {
        for (int k = 0; k < kDistanceLanes; ++k) {
            distance[x + k] = static_cast<int16_t>(far * (1 - glyph[x + k]));
        }
    }
}
// distance = min(distance, d2) where a glyph lies d to the left or right.
void NearerAt(int16_t* __restrict distance, const uint8_t* __restrict glyph, int d, int16_t far,
              int n) {
    const auto d2 = static_cast<int16_t>(d * d);
    for (int x = 0; x < n; x += kDistanceLanes) {
        for (int k = 0; k < kDistanceLanes; ++k) {
            const int near = glyph[x + k - d] | glyph[x + k + d];
            const auto candidate = static_cast<int16_t>(far + (d2 - far) * near);
            distance[x + k] = std::min(distance[x + k], candidate);
        }
    }
}
// nearest = min(nearest, row + rise).
void NearerFromRow(int16_t* __restrict nearest, const int16_t* __restrict row, int16_t rise,
                   int n) {
    for (int x = 0; x < n; x += kDistanceLanes) {
        for (int k = 0; k < kDistanceLanes; ++k) {
            nearest[x + k] = std::min(nearest[x + k], static_cast<int16_t>(row[x + k] + rise));
        }
    }
}

// The alpha the outline gives a background pixel whose nearest glyph pixel
// lies sqrt(d2) pixels away (centre to centre), for every d2 that can give
// one: full up to `width` pixels away, then falling to nothing over the next
// pixel, so that the outer edge is smooth.
std::vector<uint8_t> OutlineAlphaByDistance(int width) {
    const int reach = width + 1;
    std::vector<uint8_t> alpha(static_cast<size_t>(2 * reach * reach) + 1, 0);
    for (size_t d2 = 1; d2 < alpha.size(); ++d2) {
        const double coverage = std::clamp(reach - std::sqrt(static_cast<double>(d2)), 0.0, 1.0);
        alpha[d2] = static_cast<uint8_t>(std::lround(coverage * kOpaqueAlpha));
    }
    return alpha;
}

int32_t ClampLength(const wchar_t* text, int32_t length) {
    return text == nullptr ? 0 : std::max<int32_t>(length, 0);
}

uint32_t RgbToYuva(uint32_t e) {
    if (e == kDrawnWhite) {
        e = kOpaqueWhite;
    }
    const int32_t r = static_cast<int32_t>((e >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((e >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(e & 0xFF);
    const uint32_t a = e >> 24;
    // BT.601 studio range: Y 16..235, U and V 16..240. Right shifts of
    // negative values are arithmetic.
    const int32_t y = (16832 * r + 33024 * g + 6400 * b + 0x108000) >> 16;
    const int32_t u = ((-152 * r - 298 * g + 450 * b + 511) >> 10) + 128;
    const int32_t v = ((450 * r - 377 * g - 73 * b + 511) >> 10) + 128;
    return (a << 24) | ((static_cast<uint32_t>(y) & 0xFF) << 16) |
           ((static_cast<uint32_t>(u) & 0xFF) << 8) | (static_cast<uint32_t>(v) & 0xFF);
}

// Distance between two 0xAARRGGBB values, channel by channel.
int ColourDistance(uint32_t a, uint32_t b) {
    int d = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        d +=
            std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF));
    }
    return d;
}

// Index of pixel value p in the palette being built, adding it when new. A
// full palette (256 entries) gives the closest entry instead: the renderer
// never draws that many values, and no index may point past the palette.
uint8_t PaletteIndex(uint32_t* palette, int* count, uint32_t p, int* lastHit) {
    if (*lastHit >= 0 && palette[*lastHit] == p) {
        return static_cast<uint8_t>(*lastHit);
    }
    for (int i = 0; i < *count; ++i) {
        if (palette[i] == p) {
            *lastHit = i;
            return static_cast<uint8_t>(i);
        }
    }
    if (*count < kSubtitlePaletteEntries) {
        palette[*count] = p;
        *lastHit = (*count)++;
        return static_cast<uint8_t>(*lastHit);
    }
    int best = 0;
    for (int i = 1; i < *count; ++i) {
        if (ColourDistance(palette[i], p) < ColourDistance(palette[best], p)) {
            best = i;
        }
    }
    return static_cast<uint8_t>(best);
}

void FreeRectData(AVSubtitleRect* rect) {
    for (int i = 0; i < 4; ++i) {
        av_freep(&rect->data[i]);
        rect->linesize[i] = 0;
    }
}

}  // namespace

int SubtitleFontHeightFor(int paddedPictureHeight) {
    return static_cast<int>(paddedPictureHeight * kFontRowsPerPictureRows);
}

int SubtitleOutlineWidth(int32_t fontHeight) {
    const int32_t fh = fontHeight == 0 ? kDefaultSubtitleFontHeight : fontHeight;
    return std::clamp(fh / kFontHeightPerOutlinePixel, kMinSubtitleOutline, kMaxSubtitleOutline);
}

void DrawSubtitleOutline(DibSection& bitmap, int width) {
    width = std::clamp(width, 0, kMaxSubtitleOutline);
    if (width == 0) {
        return;
    }
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    // The squared distance from each pixel to its nearest glyph pixel, as far
    // as the outline reaches (reach pixels; farther counts as reach). First
    // along each row, the horizontal distance; then over the rows within
    // reach: the nearest glyph pixel of row y + dy lies at that row's
    // horizontal distance, so the squared distance is the least of
    // across(y + dy) + dy * dy. Only |dy| <= width can come nearer than
    // reach, so the rows' distances are kept for 2 * width + 1 rows at a
    // time. Squared distances up to 2 * reach * reach fit 16 bits; rows are
    // padded to whole groups of kDistanceLanes, worked on at once.
    const int reach = width + 1;
    const int16_t far = static_cast<int16_t>(reach * reach);
    const int rowLength = (w + kDistanceLanes - 1) / kDistanceLanes * kDistanceLanes;
    const int window = 2 * width + 1;
    std::vector<int16_t> across(static_cast<size_t>(rowLength) * window, far);
    auto* pixels = reinterpret_cast<uint32_t*>(bitmap.Bits());
    auto rowFromTop = [&](int y) { return pixels + static_cast<size_t>(h - 1 - y) * w; };
    auto acrossRow = [&](int y) {
        return across.data() + static_cast<size_t>(y % window) * rowLength;
    };
    // One row's glyph pixels as bytes (1 for a glyph), with width clear
    // bytes on either side, so that a look width pixels left or right never
    // leaves the row.
    std::vector<uint8_t> glyphs(static_cast<size_t>(rowLength + 2 * width), 0);
    uint8_t* glyph = glyphs.data() + width;
    auto measureRow = [&](int y) {
        FindGlyphs(glyph, rowFromTop(y), w);
        int16_t* row = acrossRow(y);
        StartDistances(row, glyph, far, rowLength);
        for (int d = 1; d <= width; ++d) {
            NearerAt(row, glyph, d, far, rowLength);
        }
    };
    // The pixel each squared distance gives: a glyph's stays white, the edge
    // is black at its alpha, beyond reach the background.
    const std::vector<uint8_t> alphaAt = OutlineAlphaByDistance(width);
    std::vector<uint32_t> pixelAt(static_cast<size_t>(far) + 1, kDibBlack);
    pixelAt[0] = kDibWhite;
    for (int d2 = 1; d2 < far; ++d2) {
        pixelAt[d2] = static_cast<uint32_t>(alphaAt[d2]) << 24;
    }
    std::vector<int16_t> nearest(static_cast<size_t>(rowLength));
    for (int y = 0; y < std::min(width, h); ++y) {
        measureRow(y);
    }
    for (int y = 0; y < h; ++y) {
        // Row y + width takes the place of row y - width - 1, which no later
        // row needs; rows are rewritten only once every row within reach
        // of them has been measured.
        if (y + width < h) {
            measureRow(y + width);
        }
        FillDistances(nearest.data(), far, rowLength);
        for (int r = std::max(0, y - width); r <= std::min(h - 1, y + width); ++r) {
            NearerFromRow(nearest.data(), acrossRow(r), static_cast<int16_t>((r - y) * (r - y)),
                          rowLength);
        }
        uint32_t* target = rowFromTop(y);
        for (int x = 0; x < w; ++x) {
            target[x] = pixelAt[nearest[x]];
        }
    }
}

std::wstring StripAssOverrides(const wchar_t* text, int32_t length) {
    const int32_t n = ClampLength(text, length);
    std::wstring out;
    out.reserve(static_cast<size_t>(n));
    bool keep = true;
    bool drawing = false;  // inside {\p1} ... {\p0}: a shape, not text
    int32_t blockStart = 0;
    bool stoppedAtFinalCr = false;
    int32_t i = 0;
    for (; i < n; ++i) {
        const wchar_t c = text[i];
        if (c == L'{') {
            keep = false;
            blockStart = i + 1;
        }
        if (keep && c != L'}' && !drawing) {
            // Only characters inside the text are looked at: i + 1 < n.
            const wchar_t following = i + 1 < n ? text[i + 1] : L'\0';
            const AssEscape escape = c == L'\\' ? AssEscapeFor(following) : AssEscape::None;
            if (escape != AssEscape::None) {
                if (escape == AssEscape::LineBreak) {
                    out.append(L"\r\n");
                } else {
                    out.push_back(static_cast<wchar_t>(kAssHardSpace));
                }
                ++i;  // the letter; the loop steps past it
                continue;
            }
            if ((i == n - 2 && c == L'\r' && following == L'\n') || (i == n - 1 && c == L'\r')) {
                stoppedAtFinalCr = true;
                break;
            }
            out.push_back(c);
        }
        if (c == L'}') {
            if (!keep) {
                const AssBlockTags tags = ReadAssBlockTags(text + blockStart, text + i);
                if (tags.drawingLevel >= 0) {
                    drawing = tags.drawingLevel > 0;
                }
            }
            keep = true;
        }
    }
    if (stoppedAtFinalCr && i > 0 && text[i - 1] == L' ' && !out.empty()) {
        out.pop_back();
    }
    return out;
}

SubtitleTextPlan PlanSubtitleText(const TextDrawContext& dc, std::wstring_view text,
                                  int32_t maxWidth, RenderStopFlag stop) {
    SubtitleTextPlan plan;
    const TextExtent whole = dc.Measure(text);
    if (whole.width <= maxWidth) {
        plan.width = whole.width;
        plan.height = whole.height;
        return plan;
    }
    plan.wrapped = true;
    plan.width = maxWidth;
    if (maxWidth <= 0) {
        return plan;  // no room at all: a bitmap of no width, nothing drawn
    }
    plan.lines = SplitLineRecords(text);
    int64_t rows = 0;
    for (SubtitleLineRecord& line : plan.lines) {
        if (Stopped(stop)) {
            return SubtitleTextPlan{};
        }
        // The rows a line really takes when wrapped to the width. Its width
        // divided by maxWidth would be one short whenever the words do not
        // pack, and the last row of text would fall off the bitmap.
        line.rows = line.text.empty() ? 0 : dc.CountWrappedRows(line.text, maxWidth);
        line.top = ClampToInt(rows * dc.LineHeight());
        rows += line.rows;
    }
    plan.height = ClampToInt(rows * dc.LineHeight());
    return plan;
}

std::unique_ptr<DibSection> RenderSubtitleText(const wchar_t* text, int32_t length,
                                               int32_t maxWidth, int32_t fontHeight,
                                               RenderStopFlag stop) {
    const int32_t n = ClampLength(text, length);
    return Render(std::wstring_view(text, static_cast<size_t>(n)), maxWidth, fontHeight, stop);
}

std::unique_ptr<DibSection> RenderEmbeddedSubtitleText(const wchar_t* text, int32_t length,
                                                       int32_t maxWidth, int32_t fontHeight,
                                                       RenderStopFlag stop) {
    const std::wstring cleaned = StripAssOverrides(text, length);
    if (!cleaned.empty() && cleaned.front() == kNoSubtitleMark) {
        return nullptr;
    }
    return Render(cleaned, maxWidth, fontHeight, stop);
}

bool BitmapToSubtitleRect(const DibSection& bitmap, AVSubtitleRect* rect) {
    if (rect == nullptr) {
        return false;
    }
    FreeRectData(rect);
    rect->nb_colors = 0;
    const int w = bitmap.Width();
    const int h = bitmap.Height();
    auto* indices = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h));
    auto* palette = static_cast<uint32_t*>(av_mallocz(kSubtitlePaletteBytes));
    if (indices == nullptr || palette == nullptr) {
        av_free(indices);
        av_free(palette);
        return false;
    }
    int count = 0;
    int lastHit = -1;
    // The bitmap is stored bottom row first; the rect's rows go top first.
    // Rows are read through their address: a call per pixel would cost more
    // than the conversion itself.
    const auto* pixels = reinterpret_cast<const uint32_t*>(bitmap.Bits());
    for (int r = 0; r < h; ++r) {
        const uint32_t* in = pixels + static_cast<size_t>(h - 1 - r) * w;
        uint8_t* out = indices + static_cast<size_t>(r) * w;
        for (int c = 0; c < w; ++c) {
            out[c] = PaletteIndex(palette, &count, in[c], &lastHit);
        }
    }
    for (int i = 0; i < count; ++i) {
        palette[i] = RgbToYuva(palette[i]);
    }
    rect->w = w;
    rect->h = h;
    rect->nb_colors = count;
    rect->type = SUBTITLE_BITMAP;
    rect->data[0] = indices;
    rect->linesize[0] = w;
    rect->data[1] = reinterpret_cast<uint8_t*>(palette);
    return true;
}

}  // namespace vemora
