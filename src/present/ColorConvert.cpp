/*
 * Turns packed 24-bit rows into three 8-bit planes, one 2x2 pixel block at a time, and picks which
 * converter variant does it. ConvertRgb24ToI420 asks ActiveConverterVariant for the process-wide
 * choice and forwards its arguments unchanged. The portable converter first has MakeConvertPlan
 * check the arguments and work out strides, block counts and plane pointers, then walks the blocks
 * using only that plan. The size helpers let a caller allocate both buffers beforehand. The cached
 * variant is the only state kept between calls.
 */
#include "present/ColorConvert.h"

#include <atomic>

#include "present/ColorConvertPlan.h"
#include "present/I420Layout.h"

namespace vemora {

namespace {

// A shift of 0 would make the rounding term shift by -1, and 32 would reach the width of the
// 32-bit sum; both are undefined in C++.
constexpr int kMinShift = 1;
constexpr int kMaxShift = 31;
constexpr size_t kBytesPerPixel = 3;

// Channel order inside a source pixel.
constexpr size_t kBlue = 0;
constexpr size_t kGreen = 1;
constexpr size_t kRed = 2;

// Clears the lowest bit, so 5 gives 4. A negative size would become a huge count, so callers must
// reject it first.
size_t EvenPart(int size) {
    return static_cast<size_t>(size) & ~static_cast<size_t>(1);
}

uint8_t Clamp255(int32_t value) {
    return static_cast<uint8_t>(value < 0 ? 0 : (value > 255 ? 255 : value));
}

// One output sample: ((w0*R + w1*G + w2*B + rounding) >> s) + offset, clamped to 0..255.
// The sum is a signed 32-bit value and >> is an arithmetic shift (towards minus infinity).
uint8_t Weigh(const int16_t* weights, int32_t r, int32_t g, int32_t b, int16_t offset,
              const color_detail::ConvertPlan& plan) {
    // Cannot overflow: three products of a 16-bit weight and a byte stay near 25 million in total,
    // and the rounding term is at most 2^30.
    int32_t sum = weights[0] * r + weights[1] * g + weights[2] * b + plan.rounding;
    // The clamp is needed even with the standard table: pure blue gives U = ((512 * 255 + 512) >>
    // 10) + 128 = 256, stored as 255.
    return Clamp255((sum >> plan.shift) + offset);
}

// 0 = not chosen yet, otherwise a ConverterVariant. Every racing first call computes the
// same choice from the same processor, so relaxed loads and stores suffice: the value
// carries no other data with it.
std::atomic<int> g_converterVariant{0};

}  // namespace

void LocateI420Planes(uint8_t* dst, uint8_t** y, uint8_t** u, uint8_t** v, int width, int height) {
    // The planes of the even part: the converters leave an odd last column
    // and row out.
    const I420Layout layout = I420LayoutOf(width & ~1, height & ~1);
    *y = dst;
    *u = dst + layout.uOffset;
    *v = dst + layout.vOffset;
}

size_t Rgb24RowStride(int width) {
    if (width <= 0) {
        return 0;
    }
    // Rounds the row's bits up to whole 32-bit words: width 5 is 120 bits, (120 + 31) / 32 = 4
    // words, so 16 bytes for 15 bytes of pixels.
    return (static_cast<size_t>(width) * 24 + 31) / 32 * 4;
}

size_t Rgb24PictureBytes(int width, int height) {
    if (height <= 0) {
        return 0;
    }
    return Rgb24RowStride(width) * static_cast<size_t>(height);
}

size_t I420PictureBytes(int width, int height) {
    // Takes the full sizes, whereas LocateI420Planes lays out only the even part.
    return static_cast<size_t>(I420LayoutOf(width, height).totalBytes);
}

namespace color_detail {

bool MakeConvertPlan(const uint8_t* source, uint8_t* dst, int width, int height,
                     const ColorCoefficients& coefficients, PlaneLocator locator,
                     ConvertPlan* plan) {
    int shift = coefficients[kShift];
    // Checked before anything is computed, so the locator is never called with a null dst or a
    // size below 2. After a false return the plan must not be used.
    if (source == nullptr || dst == nullptr || locator == nullptr || width < 2 || height < 2 ||
        shift < kMinShift || shift > kMaxShift) {
        return false;
    }
    size_t w2 = EvenPart(width);
    size_t h2 = EvenPart(height);
    plan->source = source;
    plan->sourceStride = Rgb24RowStride(width);
    plan->lumaStride = w2;
    plan->chromaStride = w2 / 2;
    plan->blockColumns = w2 / 2;
    plan->blockRows = h2 / 2;
    // Pixel bytes without the row padding. The AVX2 loop compares its load reach with this to stay
    // inside the row.
    plan->rowBytes = static_cast<size_t>(width) * kBytesPerPixel;
    plan->shift = shift;
    plan->rounding = static_cast<int32_t>(1u << (shift - 1));
    // The locator receives the original sizes, so it must drop an odd column or row itself to
    // agree with the even strides above.
    locator(dst, &plan->y, &plan->u, &plan->v, width, height);
    return plan->y != nullptr && plan->u != nullptr && plan->v != nullptr;
}

}  // namespace color_detail

void ConvertRgb24ToI420Portable(const uint8_t* source, uint8_t* dst, int width, int height,
                                const ColorCoefficients& coefficients, PlaneLocator locator) {
    color_detail::ConvertPlan plan;
    if (!color_detail::MakeConvertPlan(source, dst, width, height, coefficients, locator, &plan)) {
        return;
    }
    const int16_t* c = coefficients.data();
    for (size_t k = 0; k < plan.blockRows; ++k) {
        const uint8_t* top = plan.source + 2 * k * plan.sourceStride;
        const uint8_t* bottom = top + plan.sourceStride;
        uint8_t* yTop = plan.y + 2 * k * plan.lumaStride;
        uint8_t* yBottom = yTop + plan.lumaStride;
        uint8_t* u = plan.u + k * plan.chromaStride;
        uint8_t* v = plan.v + k * plan.chromaStride;
        for (size_t j = 0; j < plan.blockColumns; ++j) {
            // A block is two pixels, or 6 source bytes, wide: block 1 reads from bytes 6 and 9 of
            // both rows and writes luma columns 2 and 3.
            const uint8_t* pixels[4] = {top + 6 * j, top + 6 * j + 3, bottom + 6 * j,
                                        bottom + 6 * j + 3};
            uint8_t* lumaOut[4] = {yTop + 2 * j, yTop + 2 * j + 1, yBottom + 2 * j,
                                   yBottom + 2 * j + 1};
            int32_t sumR = 0, sumG = 0, sumB = 0;
            for (int p = 0; p < 4; ++p) {
                int32_t r = pixels[p][kRed], g = pixels[p][kGreen], b = pixels[p][kBlue];
                *lumaOut[p] = Weigh(c + kYFromR, r, g, b, c[kYOffset], plan);
                sumR += r;
                sumG += g;
                sumB += b;
            }
            // Rounded averages of the 2x2 block.
            int32_t r = (sumR + 2) >> 2, g = (sumG + 2) >> 2, b = (sumB + 2) >> 2;
            // Chroma is weighed once from the averaged colour, not averaged from four chroma
            // values. The AVX2 variant works in the same order, and changing it here would break
            // the byte-identical output.
            u[j] = Weigh(c + kUFromR, r, g, b, c[kUOffset], plan);
            v[j] = Weigh(c + kVFromR, r, g, b, c[kVOffset], plan);
        }
    }
}

ConverterVariant SelectConverterVariant(const CpuFeatures& features) {
#if VEMORA_X86
    // Tested from the widest instruction set down, because a processor with AVX2 normally reports
    // the older sets too.
    if (features.avx2) {
        return ConverterVariant::Avx2;
    }
    if (features.sse2) {
        return ConverterVariant::Sse2;
    }
    if (features.mmx) {
        return ConverterVariant::Mmx;
    }
#else
    (void)features;
#endif
    return ConverterVariant::Portable;
}

ConverterVariant ActiveConverterVariant() {
    int chosen = g_converterVariant.load(std::memory_order_relaxed);
    if (chosen == 0) {
        chosen = static_cast<int>(SelectConverterVariant(QueryCpuFeatures()));
        g_converterVariant.store(chosen, std::memory_order_relaxed);
    }
    return static_cast<ConverterVariant>(chosen);
}

void ConvertRgb24ToI420(const uint8_t* source, uint8_t* dst, int width, int height,
                        const ColorCoefficients& coefficients, PlaneLocator locator) {
    switch (ActiveConverterVariant()) {
#if VEMORA_X86
        case ConverterVariant::Avx2:
            ConvertRgb24ToI420Avx2(source, dst, width, height, coefficients, locator);
            return;
        case ConverterVariant::Sse2:
            ConvertRgb24ToI420Sse2(source, dst, width, height, coefficients, locator);
            return;
        case ConverterVariant::Mmx:
            ConvertRgb24ToI420Mmx(source, dst, width, height, coefficients, locator);
            return;
#endif
        default:
            ConvertRgb24ToI420Portable(source, dst, width, height, coefficients, locator);
            return;
    }
}

}  // namespace vemora
