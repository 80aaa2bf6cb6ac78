#include "present/SubtitleRender.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavutil/mem.h>
}

#include "base/AssOverrides.h"

namespace vemora {

namespace {

constexpr double kFontRowsPerPictureRows = 18.0 / 240.0;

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

std::unique_ptr<DibSection> Render(std::wstring_view text, int32_t maxWidth, int32_t fontHeight) {
    if (text.empty() || fontHeight < 0) {
        return nullptr;
    }
    int fh = fontHeight == 0 ? kDefaultSubtitleFontHeight : fontHeight;
    std::unique_ptr<TextDrawContext> dc = TextDrawContext::Create(fh);
    if (!dc) {
        return nullptr;
    }
    SubtitleTextPlan plan = PlanSubtitleText(*dc, text, maxWidth);
    // A bitmap of zero width or height cannot be made: nothing is drawn.
    std::unique_ptr<DibSection> bitmap = DibSection::Create(plan.width, plan.height);
    if (!bitmap) {
        return nullptr;
    }
    if (!plan.wrapped) {
        dc->Draw(*bitmap, text, TextRect{0, 0, plan.width, plan.height});
        return bitmap;
    }
    for (const SubtitleLineRecord& line : plan.lines) {
        dc->Draw(*bitmap, line.text, TextRect{0, line.top, plan.width, plan.height});
    }
    return bitmap;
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
                                  int32_t maxWidth) {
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
                                               int32_t maxWidth, int32_t fontHeight) {
    const int32_t n = ClampLength(text, length);
    return Render(std::wstring_view(text, static_cast<size_t>(n)), maxWidth, fontHeight);
}

std::unique_ptr<DibSection> RenderEmbeddedSubtitleText(const wchar_t* text, int32_t length,
                                                       int32_t maxWidth, int32_t fontHeight) {
    const std::wstring cleaned = StripAssOverrides(text, length);
    if (!cleaned.empty() && cleaned.front() == kNoSubtitleMark) {
        return nullptr;
    }
    return Render(cleaned, maxWidth, fontHeight);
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
