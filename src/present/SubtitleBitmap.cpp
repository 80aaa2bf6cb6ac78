#include "present/SubtitleBitmap.h"

#include <algorithm>
#include <vector>

extern "C" {
#include <libavutil/mem.h>
}

namespace vemora {

namespace {

constexpr int kMaxPaletteEntries = 256;
// The largest picture side and size the engine handles; a scaled rect beyond
// them could only come from a broken track.
constexpr int64_t kMaxRectSide = 16384;
constexpr int64_t kMaxRectPixels = int64_t{1} << 26;

// RGB to studio-range YUV in 16-bit fixed point: Y = 16 + 219/255 of the
// weighted sum, U and V = 128 + 224/255 of the colour differences. The U and
// V rows sum to 0, so greys keep U = V = 128 exactly.
struct Coefficients {
    int32_t y[3];
    int32_t u[3];
    int32_t v[3];
};
constexpr Coefficients kBt601 = {
    {16829, 33039, 6416}, {-9714, -19070, 28784}, {28784, -24103, -4681}};
constexpr Coefficients kBt709 = {
    {11966, 40254, 4064}, {-6596, -22188, 28784}, {28784, -26145, -2639}};
constexpr int32_t kFixedHalf = 1 << 15;

uint8_t ClampByte(int32_t v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// floor(a * b / c) for non-negative a, b and positive c, without overflow
// for the sizes that reach it.
int64_t Scale(int64_t a, int64_t b, int64_t c) {
    return a * b / c;
}

}  // namespace

uint32_t RgbaToOverlayYuva(uint32_t argb, SubtitleColourMatrix matrix) {
    const Coefficients& k = matrix == SubtitleColourMatrix::Bt709 ? kBt709 : kBt601;
    const int32_t r = static_cast<int32_t>((argb >> 16) & 0xFF);
    const int32_t g = static_cast<int32_t>((argb >> 8) & 0xFF);
    const int32_t b = static_cast<int32_t>(argb & 0xFF);
    // Right shifts of negative sums are arithmetic: rounding to nearest.
    const int32_t y = ((k.y[0] * r + k.y[1] * g + k.y[2] * b + kFixedHalf) >> 16) + 16;
    const int32_t u = ((k.u[0] * r + k.u[1] * g + k.u[2] * b + kFixedHalf) >> 16) + 128;
    const int32_t v = ((k.v[0] * r + k.v[1] * g + k.v[2] * b + kFixedHalf) >> 16) + 128;
    return (argb & 0xFF000000u) | (uint32_t{ClampByte(y)} << 16) | (uint32_t{ClampByte(u)} << 8) |
           ClampByte(v);
}

bool PlaceBitmapSubtitleRect(AVSubtitleRect* rect, const SubtitleCanvas& canvas,
                             SubtitleColourMatrix matrix) {
    if (rect == nullptr || rect->type != SUBTITLE_BITMAP || rect->data[0] == nullptr ||
        rect->data[1] == nullptr || rect->w <= 0 || rect->h <= 0 || rect->linesize[0] < rect->w) {
        return false;
    }
    if (canvas.width <= 0 || canvas.height <= 0 || canvas.pictureWidth <= 0 ||
        canvas.pictureHeight <= 0) {
        return false;
    }
    // The rect's span on the picture: from the edge its left (top) side
    // maps to, to the edge its right (bottom) side maps to. Positions left
    // of or above the canvas are kept at its edge.
    const int64_t x0 = std::max(rect->x, 0);
    const int64_t y0 = std::max(rect->y, 0);
    const int64_t left = Scale(x0, canvas.pictureWidth, canvas.width);
    const int64_t top = Scale(y0, canvas.pictureHeight, canvas.height);
    const int64_t right = Scale(x0 + rect->w, canvas.pictureWidth, canvas.width);
    const int64_t bottom = Scale(y0 + rect->h, canvas.pictureHeight, canvas.height);
    const int64_t w = std::max<int64_t>(right - left, 1);
    const int64_t h = std::max<int64_t>(bottom - top, 1);
    if (w > kMaxRectSide || h > kMaxRectSide || w * h > kMaxRectPixels ||
        top + canvas.pictureTop > kMaxRectSide) {
        return false;
    }

    const bool sameSize = w == rect->w && h == rect->h;
    uint8_t* pixels = nullptr;
    if (!sameSize || rect->linesize[0] != rect->w) {
        pixels = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w * h)));
        if (pixels == nullptr) {
            return false;
        }
        // The source column under each output column's centre.
        std::vector<int> sourceColumn(static_cast<size_t>(w));
        for (int64_t ox = 0; ox < w; ++ox) {
            const int64_t centre =
                Scale(2 * (left + ox) + 1, canvas.width, 2 * int64_t{canvas.pictureWidth});
            sourceColumn[static_cast<size_t>(ox)] =
                static_cast<int>(std::clamp<int64_t>(centre - x0, 0, rect->w - 1));
        }
        for (int64_t oy = 0; oy < h; ++oy) {
            const int64_t centre =
                Scale(2 * (top + oy) + 1, canvas.height, 2 * int64_t{canvas.pictureHeight});
            const int64_t sy = std::clamp<int64_t>(centre - y0, 0, rect->h - 1);
            const uint8_t* in = rect->data[0] + sy * rect->linesize[0];
            uint8_t* out = pixels + oy * w;
            for (int64_t ox = 0; ox < w; ++ox) {
                out[ox] = in[sourceColumn[static_cast<size_t>(ox)]];
            }
        }
    }

    auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
    const int colours = std::clamp(rect->nb_colors, 0, kMaxPaletteEntries);
    for (int i = 0; i < colours; ++i) {
        palette[i] = RgbaToOverlayYuva(palette[i], matrix);
    }
    rect->nb_colors = colours;
    if (pixels != nullptr) {
        av_free(rect->data[0]);
        rect->data[0] = pixels;
    }
    rect->w = static_cast<int>(w);
    rect->h = static_cast<int>(h);
    rect->linesize[0] = static_cast<int>(w);
    rect->x = static_cast<int>(left);
    rect->y = static_cast<int>(top + canvas.pictureTop);
    return true;
}

}  // namespace vemora
