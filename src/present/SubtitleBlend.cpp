#include "present/SubtitleBlend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "present/I420Layout.h"

namespace vemora {

namespace {

constexpr double kMillisecondsPerSecond = 1000.0;
constexpr int kMaxPaletteEntries = 256;
constexpr int kOpaque = 255;
// Source pixels tested at once for a run of background (one 64-bit load).
constexpr int kRunPixels = 8;
constexpr uint64_t kByteLanes = 0x0101010101010101ull;

// ((old << s) * (255 - alpha) + value * alpha) / (255 << s), truncating.
inline int Blend(int alpha, int old, int value, int shift) {
    return ((old << shift) * (kOpaque - alpha) + value * alpha) / (kOpaque << shift);
}

inline int ClampToInt(int64_t v) {
    return static_cast<int>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
}

inline int Alpha(uint32_t e) {
    return static_cast<int>(e >> 24);
}
inline int LumaOf(uint32_t e) {
    return static_cast<int>((e >> 16) & 0xFF);
}
inline int UOf(uint32_t e) {
    return static_cast<int>((e >> 8) & 0xFF);
}
inline int VOf(uint32_t e) {
    return static_cast<int>(e & 0xFF);
}

// The palette split into its four channels, one byte per index. An index
// past the used entries gets zeros: a transparent pixel, as the blend counts
// it. Filled once per rect, it turns every pixel's lookup into plain loads.
struct PaletteTables {
    PaletteTables(const uint32_t* palette, int colours) {
        for (int i = 0; i < kMaxPaletteEntries; ++i) {
            const uint32_t e = i < colours ? palette[i] : 0u;
            alpha[i] = static_cast<uint8_t>(Alpha(e));
            y[i] = static_cast<uint8_t>(LumaOf(e));
            u[i] = static_cast<uint8_t>(UOf(e));
            v[i] = static_cast<uint8_t>(VOf(e));
        }
    }
    // True when the kRunPixels indices at p are all one index of alpha 0: a
    // piece of the background that leaves the picture as it is.
    bool TransparentRun(const uint8_t* p) const {
        uint64_t run;
        std::memcpy(&run, p, sizeof run);
        return alpha[p[0]] == 0 && run == p[0] * kByteLanes;
    }

    // True when the n indices at p are all one index of alpha 0: a row of
    // the background, as most of a track's full-canvas picture is.
    bool TransparentRow(const uint8_t* p, int n) const {
        if (alpha[p[0]] != 0) {
            return false;
        }
        const uint64_t pattern = p[0] * kByteLanes;
        uint64_t differ = 0;
        int c = 0;
        for (; c + kRunPixels <= n; c += kRunPixels) {
            uint64_t run;
            std::memcpy(&run, p + c, sizeof run);
            differ |= run ^ pattern;
        }
        for (; c < n; ++c) {
            differ |= p[c] ^ p[0];
        }
        return differ == 0;
    }

    uint8_t alpha[kMaxPaletteEntries];
    uint8_t y[kMaxPaletteEntries];
    uint8_t u[kMaxPaletteEntries];
    uint8_t v[kMaxPaletteEntries];
};

// Calls fn(rect) for every rect of the item that is flagged and present.
template <typename Fn>
void ForEachDrawnRect(SubtitleOverlay& item, Fn fn) {
    if (item.sub.rects == nullptr) {
        return;
    }
    const unsigned count = std::min(item.sub.num_rects, kMaxOverlayRects);
    for (unsigned i = 0; i < count; ++i) {
        if (item.draw[i] != 0 && item.sub.rects[i] != nullptr) {
            fn(*item.sub.rects[i]);
        }
    }
}

double StartOf(const SubtitleOverlay& item) {
    return item.pts + SubtitleDisplaySeconds(item.sub.start_display_time);
}
double EndOf(const SubtitleOverlay& item) {
    return item.pts + SubtitleDisplaySeconds(item.sub.end_display_time);
}
bool HasBegun(const SubtitleOverlay& item, double t) {
    return t >= StartOf(item) - kSubtitleTimeSlack;
}
bool HasEnded(const SubtitleOverlay& item, double t) {
    return t >= EndOf(item) - kSubtitleTimeSlack;
}

// Removes (and so releases) every item that is over at time t: its end has
// come, or it is a bitmap track's display set and a later one of the track
// has begun (a set lasts until the next, which for PGS is the set that
// clears the screen: an item without rects). Empty slots go too.
void RetireOverlays(SubtitleOverlayList& overlays, double t) {
    const SubtitleOverlay* latestBitmap = nullptr;  // the last begun, in list order
    for (const SubtitleOverlayPtr& item : overlays) {
        if (item && item->placement == OverlayPlacement::AsPlaced && HasBegun(*item, t)) {
            latestBitmap = item.get();
        }
    }
    std::erase_if(overlays, [&](const SubtitleOverlayPtr& item) {
        if (item == nullptr || HasEnded(*item, t)) {
            return true;
        }
        return item->placement == OverlayPlacement::AsPlaced && item.get() != latestBitmap &&
               HasBegun(*item, t);
    });
}

// The rows an item's drawn rects take, [top, bottom); empty (top == bottom)
// for an item that draws nothing.
struct RowSpan {
    int64_t top = 0;
    int64_t bottom = 0;
    bool Empty() const { return bottom <= top; }
};

RowSpan SpanOf(SubtitleOverlay& item) {
    RowSpan span;
    bool any = false;
    ForEachDrawnRect(item, [&](AVSubtitleRect& rect) {
        const int64_t top = rect.y;
        const int64_t bottom = top + std::max(rect.h, 0);
        span.top = any ? std::min(span.top, top) : top;
        span.bottom = any ? std::max(span.bottom, bottom) : bottom;
        any = true;
    });
    return span;
}

void ShiftRects(SubtitleOverlay& item, int64_t rows) {
    if (rows != 0) {
        ForEachDrawnRect(item, [&](AVSubtitleRect& rect) { rect.y = ClampToInt(rect.y + rows); });
    }
}

// Lines that stack: every placement but a bitmap track's.
bool Stacks(const SubtitleOverlay& item) {
    return item.placement != OverlayPlacement::AsPlaced;
}

// The shift that moves a stack of `span` clear of every stacking item of
// `current` already shown: up for the bottom and middle places, down for the
// top. Each step clears one span and moves away from it, so the walk ends
// after at most one step per item.
int64_t ShiftClear(const RowSpan& span, bool down, const SubtitleOverlay* self,
                   const std::vector<SubtitleOverlay*>& current) {
    int64_t shift = 0;
    bool moved = true;
    for (size_t pass = 0; moved && pass <= current.size(); ++pass) {
        moved = false;
        for (SubtitleOverlay* other : current) {
            if (other == self || !other->shown || !Stacks(*other)) {
                continue;
            }
            const RowSpan taken = SpanOf(*other);
            if (taken.Empty() || span.top + shift >= taken.bottom ||
                span.bottom + shift <= taken.top) {
                continue;
            }
            shift = down ? taken.bottom - span.top : taken.top - span.bottom;
            moved = true;
        }
    }
    return shift;
}

// Places the current items: each at its place, those shown already moved as
// they were when they came, then each newcomer, in list order, clear of all
// placed before it.
void PlaceCurrent(const std::vector<SubtitleOverlay*>& current, int width, int height) {
    for (SubtitleOverlay* item : current) {
        LayoutSubtitleRects(*item, width, height);
        if (item->shown) {
            ShiftRects(*item, item->shift);
        }
    }
    for (SubtitleOverlay* item : current) {
        if (item->shown) {
            continue;
        }
        const RowSpan span = SpanOf(*item);
        if (Stacks(*item) && !span.Empty()) {
            const bool down = item->placement == OverlayPlacement::Top;
            const int64_t shift = ShiftClear(span, down, item, current);
            ShiftRects(*item, shift);
            item->shift = ClampToInt(shift);
        }
        item->shown = true;
    }
}

}  // namespace

I420Planes I420PlanesOf(uint8_t* picture, int width, int height) {
    I420Planes planes;
    if (picture == nullptr || width <= 0 || height <= 0) {
        return planes;
    }
    const I420Layout layout = I420LayoutOf(width, height);
    planes.data[0] = picture;
    planes.data[1] = picture + layout.uOffset;
    planes.data[2] = picture + layout.vOffset;
    planes.linesize[0] = width;
    planes.linesize[1] = width / 2;
    planes.linesize[2] = width / 2;
    return planes;
}

double SubtitleDisplaySeconds(uint32_t milliseconds) {
    return static_cast<double>(milliseconds) / kMillisecondsPerSecond;
}

void BlendSubtitleRect(const I420Planes& planes, const AVSubtitleRect& rect, int width,
                       int height) {
    if (planes.data[0] == nullptr || width <= 0 || height <= 0) {
        return;
    }
    if (rect.data[0] == nullptr || rect.data[1] == nullptr || rect.w <= 0 || rect.h <= 0 ||
        rect.linesize[0] < rect.w) {
        return;
    }
    // Clipping: the rect is moved inside the picture.
    const int dw = std::clamp(rect.w, 0, width);
    const int dh = std::clamp(rect.h, 0, height);
    const int dx = std::clamp(rect.x, 0, width - dw);
    const int dy = std::clamp(rect.y, 0, height - dh);

    const uint8_t* indices = rect.data[0];
    const int stride = rect.linesize[0];
    const PaletteTables tables(reinterpret_cast<const uint32_t*>(rect.data[1]),
                               std::clamp(rect.nb_colors, 0, kMaxPaletteEntries));
    // Index of source pixel (r, c) of the drawn area.
    auto index = [&](int r, int c) -> uint8_t {
        return indices[static_cast<size_t>(r) * stride + c];
    };

    // Rows of nothing but background leave the picture as it is: they are
    // skipped whole, in the chroma pass too.
    std::vector<uint8_t> transparentRow(static_cast<size_t>(dh));
    for (int r = 0; r < dh; ++r) {
        transparentRow[r] = tables.TransparentRow(indices + static_cast<size_t>(r) * stride, dw);
    }

    // Luma, pixel by pixel. Runs of the background, most of a subtitle's
    // rect, are skipped whole; an opaque pixel takes its entry's value and a
    // transparent one keeps the sample's, which is what the blend gives them.
    for (int r = 0; r < dh; ++r) {
        if (transparentRow[r]) {
            continue;
        }
        const uint8_t* source = indices + static_cast<size_t>(r) * stride;
        uint8_t* luma = planes.data[0] + static_cast<size_t>(dy + r) * planes.linesize[0] + dx;
        int c = 0;
        while (c < dw) {
            if (c + kRunPixels <= dw && tables.TransparentRun(source + c)) {
                c += kRunPixels;
                continue;
            }
            const int end = std::min(c + kRunPixels, dw);
            for (; c < end; ++c) {
                const uint8_t i = source[c];
                const int alpha = tables.alpha[i];
                if (alpha == kOpaque) {
                    luma[c] = tables.y[i];
                } else if (alpha != 0) {
                    luma[c] = static_cast<uint8_t>(Blend(alpha, luma[c], tables.y[i], 0));
                }
            }
        }
    }

    if (planes.data[1] == nullptr || planes.data[2] == nullptr) {
        return;
    }
    // Chroma, one sample per 2x2 block of luma. The drawn pixels of a block
    // are 4, a pair at an edge (2) or a corner pixel (1); the block's pixels
    // outside the drawn area count as transparent, so the alpha is always the
    // sum over the block divided by four. Going block by block groups the
    // pixels exactly as a walk that takes an odd first row or column alone.
    const int chromaRows = height / 2;
    const int chromaCols = width / 2;
    const int firstRow = dy / 2;
    const int lastRow = std::min((dy + dh - 1) / 2, chromaRows - 1);
    const int firstCol = dx / 2;
    const int lastCol = std::min((dx + dw - 1) / 2, chromaCols - 1);
    // Blocks whose four pixels all lie in the drawn area: columns
    // [fullColBegin, fullColEnd) of rows that are full too.
    const int fullColBegin = (dx + 1) / 2;
    const int fullColEnd = std::max(fullColBegin, std::min((dx + dw) / 2, lastCol + 1));
    for (int k = firstRow; k <= lastRow; ++k) {
        const int rowBegin = std::max(2 * k, dy);
        const int rowEnd = std::min(2 * k + 2, dy + dh);
        if (transparentRow[rowBegin - dy] && transparentRow[rowEnd - 1 - dy]) {
            continue;
        }
        uint8_t* uRow = planes.data[1] + static_cast<size_t>(k) * planes.linesize[1];
        uint8_t* vRow = planes.data[2] + static_cast<size_t>(k) * planes.linesize[2];
        // Any block, the drawn part of it counted pixel by pixel.
        auto partialBlock = [&](int j) {
            const int colBegin = std::max(2 * j, dx);
            const int colEnd = std::min(2 * j + 2, dx + dw);
            int n = 0;
            int sumA = 0;
            int sumU = 0;
            int sumV = 0;
            for (int y = rowBegin; y < rowEnd; ++y) {
                for (int x = colBegin; x < colEnd; ++x) {
                    const uint8_t i = index(y - dy, x - dx);
                    ++n;
                    sumA += tables.alpha[i];
                    sumU += tables.u[i];
                    sumV += tables.v[i];
                }
            }
            if (sumA == 0) {
                return;  // the blend would give the sample back unchanged
            }
            const int alpha = sumA >> 2;
            const int shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
            uRow[j] = static_cast<uint8_t>(Blend(alpha, uRow[j], sumU, shift));
            vRow[j] = static_cast<uint8_t>(Blend(alpha, vRow[j], sumV, shift));
        };
        if (rowEnd - rowBegin < 2) {
            for (int j = firstCol; j <= lastCol; ++j) {
                partialBlock(j);
            }
            continue;
        }
        for (int j = firstCol; j < std::min(fullColBegin, lastCol + 1); ++j) {
            partialBlock(j);
        }
        // The bulk of a subtitle: whole blocks, four pixels each (shift 2).
        // A fully transparent block blends back to its own value here too.
        const uint8_t* top = indices + static_cast<size_t>(rowBegin - dy) * stride;
        const uint8_t* bottom = top + stride;
        for (int j = fullColBegin; j < fullColEnd; ++j) {
            const int c = 2 * j - dx;
            if (j + kRunPixels / 2 <= fullColEnd && tables.TransparentRun(top + c) &&
                tables.TransparentRun(bottom + c)) {
                j += kRunPixels / 2 - 1;  // kRunPixels / 2 blocks with nothing to draw
                continue;
            }  // column of the block's left pixels in the rect
            const uint8_t i0 = top[c];
            const uint8_t i1 = top[c + 1];
            const uint8_t i2 = bottom[c];
            const uint8_t i3 = bottom[c + 1];
            const int sumA =
                tables.alpha[i0] + tables.alpha[i1] + tables.alpha[i2] + tables.alpha[i3];
            if (sumA == 0) {
                continue;  // the blend would give the sample back unchanged
            }
            const int sumU = tables.u[i0] + tables.u[i1] + tables.u[i2] + tables.u[i3];
            const int sumV = tables.v[i0] + tables.v[i1] + tables.v[i2] + tables.v[i3];
            if (sumA == 4 * kOpaque) {
                // Opaque throughout: the blend is the mean, sum * 255 / 1020.
                uRow[j] = static_cast<uint8_t>(sumU >> 2);
                vRow[j] = static_cast<uint8_t>(sumV >> 2);
                continue;
            }
            uRow[j] = static_cast<uint8_t>(Blend(sumA >> 2, uRow[j], sumU, 2));
            vRow[j] = static_cast<uint8_t>(Blend(sumA >> 2, vRow[j], sumV, 2));
        }
        for (int j = fullColEnd; j <= lastCol; ++j) {
            partialBlock(j);
        }
    }
}

void LayoutSubtitleRects(SubtitleOverlay& item, int width, int height) {
    if (item.placement == OverlayPlacement::AsPlaced) {
        return;
    }
    // 64-bit sums, so that no rect size can overflow the arithmetic.
    int64_t stack = 0;
    ForEachDrawnRect(item, [&](AVSubtitleRect& rect) { stack += rect.h; });
    int64_t top = 0;
    switch (item.placement) {
        case OverlayPlacement::Top:
            top = kSubtitleTopMargin;
            break;
        case OverlayPlacement::Middle:
            top = (int64_t{height} - stack) / 2;
            break;
        default:
            top = int64_t{height} - kSubtitleBottomMargin - stack;
            break;
    }
    ForEachDrawnRect(item, [&](AVSubtitleRect& rect) {
        rect.x = ClampToInt((int64_t{width} - rect.w) / 2);
        rect.y = ClampToInt(top);
        top += rect.h;
    });
}

void CurrentSubtitles(SubtitleOverlayList& overlays, int width, int height, double t,
                      std::vector<SubtitleOverlay*>* current) {
    current->clear();
    RetireOverlays(overlays, t);
    for (SubtitleOverlayPtr& item : overlays) {
        if (HasBegun(*item, t) && current->size() < kMaxDrawnSubtitles) {
            current->push_back(item.get());
        } else {
            item->shown = false;  // not yet (or no longer, after a step back)
            item->shift = 0;
        }
    }
    PlaceCurrent(*current, width, height);
}

void DrawSubtitles(const std::vector<SubtitleOverlay*>& items, uint8_t* picture, int width,
                   int height) {
    const I420Planes planes = I420PlanesOf(picture, width, height);
    for (SubtitleOverlay* item : items) {
        ForEachDrawnRect(
            *item, [&](AVSubtitleRect& rect) { BlendSubtitleRect(planes, rect, width, height); });
    }
}

void OverlaySubtitles(SubtitleOverlayList& overlays, uint8_t* picture, int width, int height,
                      double t) {
    std::vector<SubtitleOverlay*> current;
    CurrentSubtitles(overlays, width, height, t, &current);
    DrawSubtitles(current, picture, width, height);
}

}  // namespace vemora
