// MMX variant of ConvertRgb24ToI420: one 2x2 block (four pixels) per step. Products are
// formed exactly with _mm_madd_pi16 (16 x 16 -> 32 bits, pairwise added), so every sum,
// the arithmetic shift and the clamp (two saturating packs) match the portable variant.
// The MMX registers alias the x87 stack: _mm_empty ends every call.
#include "present/ColorConvert.h"

#if VEMORA_X86

#include <mmintrin.h>

#include <cstring>

#include "present/ColorConvertPlan.h"

#define VEMORA_MMX __attribute__((target("mmx")))

namespace vemora {

namespace {

constexpr size_t kBlockSourceBytes = 6;       // two pixels of one row
constexpr size_t kLoadBytes = sizeof(__m64);  // one load reads 2 bytes past the block

struct MmxConstants {
    __m64 lumaWeights;  // words: wB wG wR 0 (pixel bytes are B G R)
    __m64 uWeights;
    __m64 vWeights;
    __m64 rounding;      // 32-bit 1 << (s - 1), twice
    __m64 shift;         // s, as a shift count
    __m64 lumaOffset;    // 32-bit c9, twice
    __m64 chromaOffset;  // 32-bit c10, c11
    __m64 two;           // 16-bit 2, the rounding of the block average
};

VEMORA_MMX __m64 Weights(int16_t r, int16_t g, int16_t b) {
    return _mm_setr_pi16(b, g, r, 0);
}

VEMORA_MMX MmxConstants MakeConstants(const ColorCoefficients& c,
                                      const color_detail::ConvertPlan& plan) {
    MmxConstants k;
    k.lumaWeights = Weights(c[kYFromR], c[kYFromG], c[kYFromB]);
    k.uWeights = Weights(c[kUFromR], c[kUFromG], c[kUFromB]);
    k.vWeights = Weights(c[kVFromR], c[kVFromG], c[kVFromB]);
    k.rounding = _mm_set1_pi32(plan.rounding);
    k.shift = _mm_cvtsi32_si64(plan.shift);
    k.lumaOffset = _mm_set1_pi32(c[kYOffset]);
    k.chromaOffset = _mm_setr_pi32(c[kUOffset], c[kVOffset]);
    k.two = _mm_set1_pi16(2);
    return k;
}

// Two B G R pixels from 8 readable bytes, widened to 16-bit words:
// *first = B0 G0 R0 (B1), *second = B1 G1 R1 (next byte); the fourth word is weighted 0.
VEMORA_MMX void LoadTwoPixels(const uint8_t* p, __m64* first, __m64* second) {
    __m64 bytes;
    std::memcpy(&bytes, p, sizeof(bytes));
    __m64 zero = _mm_setzero_si64();
    *first = _mm_unpacklo_pi8(bytes, zero);
    *second = _mm_unpacklo_pi8(_mm_srli_si64(bytes, 24), zero);
}

// Adds the two halves of each pair of 32-bit products: [a0+a1, b0+b1].
VEMORA_MMX __m64 AddPairs(__m64 a, __m64 b) {
    return _mm_add_pi32(_mm_unpacklo_pi32(a, b), _mm_unpackhi_pi32(a, b));
}

// ((sum + rounding) >> s) + offset on two 32-bit lanes.
VEMORA_MMX __m64 Scale(__m64 sums, __m64 offset, const MmxConstants& k) {
    return _mm_add_pi32(_mm_sra_pi32(_mm_add_pi32(sums, k.rounding), k.shift), offset);
}

VEMORA_MMX __m64 Luma(__m64 first, __m64 second, const MmxConstants& k) {
    __m64 sums =
        AddPairs(_mm_madd_pi16(first, k.lumaWeights), _mm_madd_pi16(second, k.lumaWeights));
    return Scale(sums, k.lumaOffset, k);
}

struct BlockOutput {
    uint8_t lumaTop[2];
    uint8_t lumaBottom[2];
    uint8_t u;
    uint8_t v;
};

// Converts one 2x2 block: two pixels of the top and the bottom row, 8 readable bytes at
// each pointer.
VEMORA_MMX BlockOutput ConvertBlock(const uint8_t* top, const uint8_t* bottom,
                                    const MmxConstants& k) {
    __m64 a, b, c, d;
    LoadTwoPixels(top, &a, &b);
    LoadTwoPixels(bottom, &c, &d);

    // Clamping: signed saturation to 16 bits, then unsigned saturation to 0..255.
    __m64 luma16 = _mm_packs_pi32(Luma(a, b, k), Luma(c, d, k));
    uint32_t luma = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(luma16, luma16)));

    // The fourth word of each sum is left over from the loads; its weight is 0.
    __m64 sums = _mm_add_pi16(_mm_add_pi16(a, b), _mm_add_pi16(c, d));
    __m64 averages = _mm_srli_pi16(_mm_add_pi16(sums, k.two), 2);
    __m64 chroma =
        AddPairs(_mm_madd_pi16(averages, k.uWeights), _mm_madd_pi16(averages, k.vWeights));  // U, V
    __m64 scaledChroma = Scale(chroma, k.chromaOffset, k);
    __m64 chroma16 = _mm_packs_pi32(scaledChroma, scaledChroma);
    uint32_t uv = static_cast<uint32_t>(_mm_cvtsi64_si32(_mm_packs_pu16(chroma16, chroma16)));

    // Little-endian lanes: bytes 0, 1 the top row, 2, 3 the bottom row; U then V.
    BlockOutput out;
    out.lumaTop[0] = static_cast<uint8_t>(luma);
    out.lumaTop[1] = static_cast<uint8_t>(luma >> 8);
    out.lumaBottom[0] = static_cast<uint8_t>(luma >> 16);
    out.lumaBottom[1] = static_cast<uint8_t>(luma >> 24);
    out.u = static_cast<uint8_t>(uv);
    out.v = static_cast<uint8_t>(uv >> 8);
    return out;
}

}  // namespace

VEMORA_MMX void ConvertRgb24ToI420Mmx(const uint8_t* source, uint8_t* dst, int width, int height,
                                      const ColorCoefficients& coefficients, PlaneLocator locator) {
    color_detail::ConvertPlan plan;
    if (!color_detail::MakeConvertPlan(source, dst, width, height, coefficients, locator, &plan)) {
        return;
    }
    const MmxConstants k = MakeConstants(coefficients, plan);
    for (size_t row = 0; row < plan.blockRows; ++row) {
        auto [top, bottom, yTop, yBottom, u, v] = color_detail::BlockRowOf(plan, row);
        for (size_t block = 0; block < plan.blockColumns; ++block) {
            size_t offset = block * kBlockSourceBytes;
            BlockOutput out;
            if (offset + kLoadBytes <= plan.rowBytes) {
                out = ConvertBlock(top + offset, bottom + offset, k);
            } else {
                // The row's last block, from a padded copy so that no load reads past it.
                uint8_t topCopy[kLoadBytes] = {};
                uint8_t bottomCopy[kLoadBytes] = {};
                std::memcpy(topCopy, top + offset, kBlockSourceBytes);
                std::memcpy(bottomCopy, bottom + offset, kBlockSourceBytes);
                out = ConvertBlock(topCopy, bottomCopy, k);
            }
            std::memcpy(yTop + 2 * block, out.lumaTop, 2);
            std::memcpy(yBottom + 2 * block, out.lumaBottom, 2);
            u[block] = out.u;
            v[block] = out.v;
        }
    }
    _mm_empty();
}

}  // namespace vemora

#endif  // VEMORA_X86
