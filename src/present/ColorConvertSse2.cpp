// SSE2 variant of ConvertRgb24ToI420: two 2x2 blocks (eight pixels) per step. Products are
// formed exactly with _mm_madd_epi16 (16 x 16 -> 32 bits, pairwise added), so every sum,
// the arithmetic shift and the clamp (two saturating packs) match the portable variant.
#include "present/ColorConvert.h"

#if VEMORA_X86

#include <emmintrin.h>

#include <cstring>

#include "present/ColorConvertPlan.h"

#define VEMORA_SSE2 __attribute__((target("sse2")))

namespace vemora {

namespace {

constexpr size_t kPixelsPerStep = 4;  // per row; two rows per step
constexpr size_t kBlocksPerStep = kPixelsPerStep / 2;
constexpr size_t kStepSourceBytes = kPixelsPerStep * 3;
constexpr size_t kLoadBytes = sizeof(__m128i);  // one load reads 4 bytes past the step
static_assert(kStepSourceBytes + 4 == kLoadBytes);

struct Sse2Constants {
    __m128i lumaWeights;  // words: wB wG wR 0, twice (pixel bytes are B G R)
    __m128i uWeights;
    __m128i vWeights;
    __m128i rounding;      // 32-bit 1 << (s - 1)
    __m128i shift;         // s, as a shift count
    __m128i lumaOffset;    // 32-bit c9
    __m128i chromaOffset;  // 32-bit c10 c10 c11 c11 (U of both blocks, then V)
    __m128i pixelMask;     // keeps the three colour bytes of each 32-bit pixel
    __m128i two;           // 16-bit 2, the rounding of the block average
};

VEMORA_SSE2 __m128i Weights(int16_t r, int16_t g, int16_t b) {
    return _mm_setr_epi16(b, g, r, 0, b, g, r, 0);
}

VEMORA_SSE2 Sse2Constants MakeConstants(const ColorCoefficients& c,
                                        const color_detail::ConvertPlan& plan) {
    Sse2Constants k;
    k.lumaWeights = Weights(c[kYFromR], c[kYFromG], c[kYFromB]);
    k.uWeights = Weights(c[kUFromR], c[kUFromG], c[kUFromB]);
    k.vWeights = Weights(c[kVFromR], c[kVFromG], c[kVFromB]);
    k.rounding = _mm_set1_epi32(plan.rounding);
    k.shift = _mm_cvtsi32_si128(plan.shift);
    k.lumaOffset = _mm_set1_epi32(c[kYOffset]);
    k.chromaOffset = _mm_setr_epi32(c[kUOffset], c[kUOffset], c[kVOffset], c[kVOffset]);
    k.pixelMask = _mm_set1_epi32(0x00FFFFFF);
    k.two = _mm_set1_epi16(2);
    return k;
}

// Four B G R pixels from 16 readable bytes, widened to 16-bit words:
// *first = B0 G0 R0 0 B1 G1 R1 0, *second = B2 G2 R2 0 B3 G3 R3 0.
VEMORA_SSE2 void LoadFourPixels(const uint8_t* p, const Sse2Constants& k, __m128i* first,
                                __m128i* second) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i p01 = _mm_unpacklo_epi32(bytes, _mm_srli_si128(bytes, 3));
    __m128i p23 = _mm_unpacklo_epi32(_mm_srli_si128(bytes, 6), _mm_srli_si128(bytes, 9));
    __m128i pixels = _mm_and_si128(_mm_unpacklo_epi64(p01, p23), k.pixelMask);
    __m128i zero = _mm_setzero_si128();
    *first = _mm_unpacklo_epi8(pixels, zero);
    *second = _mm_unpackhi_epi8(pixels, zero);
}

// Adds the two halves of each pair of 32-bit products: [a0+a1, a2+a3, b0+b1, b2+b3].
VEMORA_SSE2 __m128i AddPairs(__m128i a, __m128i b) {
    __m128 fa = _mm_castsi128_ps(a), fb = _mm_castsi128_ps(b);
    __m128i even = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(2, 0, 2, 0)));
    __m128i odd = _mm_castps_si128(_mm_shuffle_ps(fa, fb, _MM_SHUFFLE(3, 1, 3, 1)));
    return _mm_add_epi32(even, odd);
}

// ((sum + rounding) >> s) + offset on four 32-bit lanes.
VEMORA_SSE2 __m128i Scale(__m128i sums, __m128i offset, const Sse2Constants& k) {
    return _mm_add_epi32(_mm_sra_epi32(_mm_add_epi32(sums, k.rounding), k.shift), offset);
}

// Luma of four pixels, unclamped 32-bit lanes.
VEMORA_SSE2 __m128i Luma(__m128i first, __m128i second, const Sse2Constants& k) {
    __m128i sums =
        AddPairs(_mm_madd_epi16(first, k.lumaWeights), _mm_madd_epi16(second, k.lumaWeights));
    return Scale(sums, k.lumaOffset, k);
}

struct StepOutput {
    uint32_t lumaTop;     // four Y bytes of the top row, in memory order
    uint32_t lumaBottom;  // four Y bytes of the bottom row
    uint16_t u;           // U of both blocks
    uint16_t v;           // V of both blocks
};

// Converts two 2x2 blocks: four pixels of the top and the bottom row, 16 readable
// bytes at each pointer.
VEMORA_SSE2 StepOutput ConvertStep(const uint8_t* top, const uint8_t* bottom,
                                   const Sse2Constants& k) {
    __m128i top01, top23, bottom01, bottom23;
    LoadFourPixels(top, k, &top01, &top23);
    LoadFourPixels(bottom, k, &bottom01, &bottom23);

    // Clamping: signed saturation to 16 bits, then unsigned saturation to 0..255.
    __m128i luma16 = _mm_packs_epi32(Luma(top01, top23, k), Luma(bottom01, bottom23, k));
    __m128i luma8 = _mm_packus_epi16(luma16, luma16);

    // Channel sums of each block: the two rows, then the two columns.
    __m128i rows01 = _mm_add_epi16(top01, bottom01);
    __m128i rows23 = _mm_add_epi16(top23, bottom23);
    __m128i block0 = _mm_add_epi16(rows01, _mm_srli_si128(rows01, 8));
    __m128i block1 = _mm_add_epi16(rows23, _mm_srli_si128(rows23, 8));
    __m128i sums = _mm_unpacklo_epi64(block0, block1);  // B G R 0 of block 0, then block 1
    __m128i averages = _mm_srli_epi16(_mm_add_epi16(sums, k.two), 2);
    __m128i chroma = AddPairs(_mm_madd_epi16(averages, k.uWeights),
                              _mm_madd_epi16(averages, k.vWeights));  // U0 U1 V0 V1
    __m128i scaledChroma = Scale(chroma, k.chromaOffset, k);
    __m128i chroma16 = _mm_packs_epi32(scaledChroma, scaledChroma);
    __m128i chroma8 = _mm_packus_epi16(chroma16, chroma16);

    StepOutput out;
    out.lumaTop = static_cast<uint32_t>(_mm_cvtsi128_si32(luma8));
    out.lumaBottom = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(luma8, 4)));
    uint32_t uv = static_cast<uint32_t>(_mm_cvtsi128_si32(chroma8));
    // Little-endian lanes: the low two bytes are U0 U1, the next two V0 V1.
    std::memcpy(&out.u, reinterpret_cast<const uint8_t*>(&uv), 2);
    std::memcpy(&out.v, reinterpret_cast<const uint8_t*>(&uv) + 2, 2);
    return out;
}

}  // namespace

VEMORA_SSE2 void ConvertRgb24ToI420Sse2(const uint8_t* source, uint8_t* dst, int width, int height,
                                        const ColorCoefficients& coefficients,
                                        PlaneLocator locator) {
    color_detail::ConvertPlan plan;
    if (!color_detail::MakeConvertPlan(source, dst, width, height, coefficients, locator, &plan)) {
        return;
    }
    const Sse2Constants k = MakeConstants(coefficients, plan);
    for (size_t row = 0; row < plan.blockRows; ++row) {
        auto [top, bottom, yTop, yBottom, u, v] = color_detail::BlockRowOf(plan, row);

        // Full steps whose 16-byte loads stay inside the row's pixels.
        size_t block = 0;
        while (block + kBlocksPerStep <= plan.blockColumns &&
               block * 6 + kLoadBytes <= plan.rowBytes) {
            StepOutput out = ConvertStep(top + block * 6, bottom + block * 6, k);
            std::memcpy(yTop + 2 * block, &out.lumaTop, 4);
            std::memcpy(yBottom + 2 * block, &out.lumaBottom, 4);
            std::memcpy(u + block, &out.u, 2);
            std::memcpy(v + block, &out.v, 2);
            block += kBlocksPerStep;
        }

        // The last one or two blocks of the row go through the same step from a padded
        // copy, so no load reads past the row. At most two are left: the loop stops with
        // 6 * block + 16 > 3 * width, so width - 2 * block <= 5.
        size_t left = plan.blockColumns - block;
        if (left > 0) {
            uint8_t topCopy[kLoadBytes] = {};
            uint8_t bottomCopy[kLoadBytes] = {};
            std::memcpy(topCopy, top + block * 6, left * 6);
            std::memcpy(bottomCopy, bottom + block * 6, left * 6);
            StepOutput out = ConvertStep(topCopy, bottomCopy, k);
            std::memcpy(yTop + 2 * block, &out.lumaTop, 2 * left);
            std::memcpy(yBottom + 2 * block, &out.lumaBottom, 2 * left);
            std::memcpy(u + block, &out.u, left);
            std::memcpy(v + block, &out.v, left);
        }
    }
}

}  // namespace vemora

#endif  // VEMORA_X86
