// The one layout of an I420 picture held in one buffer, as the engine packs,
// letterboxes, blends and converts pictures: the Y plane (width x height
// bytes, rows width apart), then U, then V (each a quarter of Y, rows
// width / 2 apart). Every plane offset and picture size is computed here.
#pragma once

#include <cstdint>

namespace vemora {

struct I420Layout {
    uint64_t lumaBytes = 0;    // the Y plane
    uint64_t chromaBytes = 0;  // each of U and V
    uint64_t uOffset = 0;      // U starts where Y ends
    uint64_t vOffset = 0;      // V: at lumaBytes * 5 / 4
    uint64_t totalBytes = 0;   // lumaBytes * 3 / 2
};

// The layout for width x height (a zero or negative size lays out nothing).
// 64-bit products: no size of a picture overflows them.
constexpr I420Layout I420LayoutOf(int64_t width, int64_t height) {
    I420Layout layout;
    if (width <= 0 || height <= 0) {
        return layout;
    }
    const auto luma = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
    layout.lumaBytes = luma;
    layout.chromaBytes = luma / 4;
    layout.uOffset = luma;
    layout.vOffset = (luma * 5) / 4;
    layout.totalBytes = (luma * 3) / 2;
    return layout;
}

}  // namespace vemora
