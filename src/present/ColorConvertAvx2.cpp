// AVX2 variant of ConvertRgb24ToI420: eight 2x2 blocks (sixteen pixels of two rows) per
// step. Byte shuffles (vpshufb, the 256-bit form of SSSE3's pshufb) spread each pixel's
// bytes into 16-bit words, R and G in one pair and B alone in another, so that
// _mm256_madd_epi16 forms every product exactly (16 x 16 -> 32 bits) and adds the pairs:
// the sums, the arithmetic shift and the clamp (two saturating packs) are the portable
// variant's for any table of thirteen 16-bit coefficients.
#include "present/ColorConvert.h"

#if VEMORA_X86

#include <immintrin.h>

#include <cstring>

#include "present/ColorConvertPlan.h"

#define VEMORA_AVX2 __attribute__((target("avx2")))

namespace vemora {

namespace {

constexpr size_t kPixelsPerStep = 16;  // per row; two rows per step
constexpr size_t kBlocksPerStep = kPixelsPerStep / 2;
constexpr size_t kStepSourceBytes = kPixelsPerStep * 3;
// The four 16-byte loads of a row start 0, 12, 24 and 36 bytes in: the last reads 4
// bytes past the step's 48.
constexpr size_t kLoadReach = 36 + 16;
static_assert(kStepSourceBytes + 4 == kLoadReach);

struct Avx2Constants {
    __m256i rgMask;         // per 128-bit lane: the words R G of pixels 0..3 of the lane
    __m256i bMask;          // per lane: the words B 0 of pixels 0..3
    __m256i lumaRg, lumaB;  // 32-bit lanes: (wR | wG << 16), (wB)
    __m256i uRg, uB;
    __m256i vRg, vB;
    __m256i rounding;    // 32-bit 1 << (s - 1)
    __m128i shift;       // s, as a shift count
    __m256i lumaOffset;  // 32-bit c9
    __m256i uOffset;     // 32-bit c10
    __m256i vOffset;     // 32-bit c11
    __m256i two;         // 16-bit 2, the rounding of the block average
    __m256i order;       // dword order that undoes the lane split of the packs
};

VEMORA_AVX2 __m256i WordPair(int16_t low, int16_t high) {
    const uint32_t pair = static_cast<uint32_t>(static_cast<uint16_t>(low)) |
                          (static_cast<uint32_t>(static_cast<uint16_t>(high)) << 16);
    return _mm256_set1_epi32(static_cast<int32_t>(pair));
}

VEMORA_AVX2 Avx2Constants MakeConstants(const ColorCoefficients& c,
                                        const color_detail::ConvertPlan& plan) {
    Avx2Constants k;
    // Pixel i of a lane starts at byte 3i: B, G, R. 0x80 writes a zero byte.
    const char z = static_cast<char>(0x80);
    k.rgMask = _mm256_setr_epi8(2, z, 1, z, 5, z, 4, z, 8, z, 7, z, 11, z, 10, z,  //
                                2, z, 1, z, 5, z, 4, z, 8, z, 7, z, 11, z, 10, z);
    k.bMask = _mm256_setr_epi8(0, z, z, z, 3, z, z, z, 6, z, z, z, 9, z, z, z,  //
                               0, z, z, z, 3, z, z, z, 6, z, z, z, 9, z, z, z);
    k.lumaRg = WordPair(c[kYFromR], c[kYFromG]);
    k.lumaB = WordPair(c[kYFromB], 0);
    k.uRg = WordPair(c[kUFromR], c[kUFromG]);
    k.uB = WordPair(c[kUFromB], 0);
    k.vRg = WordPair(c[kVFromR], c[kVFromG]);
    k.vB = WordPair(c[kVFromB], 0);
    k.rounding = _mm256_set1_epi32(plan.rounding);
    k.shift = _mm_cvtsi32_si128(plan.shift);
    k.lumaOffset = _mm256_set1_epi32(c[kYOffset]);
    k.uOffset = _mm256_set1_epi32(c[kUOffset]);
    k.vOffset = _mm256_set1_epi32(c[kVOffset]);
    k.two = _mm256_set1_epi16(2);
    k.order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    return k;
}

// Eight pixels in two lanes: pixels 0..3 of p in the low lane, 4..7 (12 bytes on) in
// the high one; 28 readable bytes.
VEMORA_AVX2 __m256i LoadEightPixels(const uint8_t* p) {
    const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12));
    return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// ((sum + rounding) >> s) + offset on eight 32-bit lanes.
VEMORA_AVX2 __m256i Scale(__m256i sums, __m256i offset, const Avx2Constants& k) {
    return _mm256_add_epi32(_mm256_sra_epi32(_mm256_add_epi32(sums, k.rounding), k.shift), offset);
}

// wR R + wG G + wB B of each pair of words, exact on 32 bits.
VEMORA_AVX2 __m256i Weigh(__m256i rg, __m256i b, __m256i weightsRg, __m256i weightsB) {
    return _mm256_add_epi32(_mm256_madd_epi16(rg, weightsRg), _mm256_madd_epi16(b, weightsB));
}

// One group of eight pixels of both rows: their luma (unclamped 32-bit lanes, pixel
// order) and the U and V of its four blocks (in 32-bit lanes 0 and 2 of each 128-bit
// lane; lanes 1 and 3 hold nothing of use).
struct GroupOutput {
    __m256i lumaTop, lumaBottom;
    __m256i u, v;
};

VEMORA_AVX2 GroupOutput ConvertGroup(const uint8_t* top, const uint8_t* bottom,
                                     const Avx2Constants& k) {
    const __m256i topPixels = LoadEightPixels(top);
    const __m256i bottomPixels = LoadEightPixels(bottom);
    const __m256i topRg = _mm256_shuffle_epi8(topPixels, k.rgMask);
    const __m256i topB = _mm256_shuffle_epi8(topPixels, k.bMask);
    const __m256i bottomRg = _mm256_shuffle_epi8(bottomPixels, k.rgMask);
    const __m256i bottomB = _mm256_shuffle_epi8(bottomPixels, k.bMask);

    GroupOutput out;
    out.lumaTop = Scale(Weigh(topRg, topB, k.lumaRg, k.lumaB), k.lumaOffset, k);
    out.lumaBottom = Scale(Weigh(bottomRg, bottomB, k.lumaRg, k.lumaB), k.lumaOffset, k);

    // Channel sums of each block: the two rows, then the two columns (the pixels of a
    // block are neighbouring 32-bit lanes, 2j and 2j + 1), then the rounded average.
    const __m256i rowsRg = _mm256_add_epi16(topRg, bottomRg);
    const __m256i rowsB = _mm256_add_epi16(topB, bottomB);
    const __m256i blocksRg = _mm256_add_epi16(rowsRg, _mm256_srli_si256(rowsRg, 4));
    const __m256i blocksB = _mm256_add_epi16(rowsB, _mm256_srli_si256(rowsB, 4));
    const __m256i averageRg = _mm256_srli_epi16(_mm256_add_epi16(blocksRg, k.two), 2);
    const __m256i averageB = _mm256_srli_epi16(_mm256_add_epi16(blocksB, k.two), 2);
    out.u = Scale(Weigh(averageRg, averageB, k.uRg, k.uB), k.uOffset, k);
    out.v = Scale(Weigh(averageRg, averageB, k.vRg, k.vB), k.vOffset, k);
    return out;
}

// The chroma of two groups (blocks 0..3 and 4..7, two per 128-bit lane at 32-bit lanes
// 0 and 2) in block order in the eight 32-bit lanes.
VEMORA_AVX2 __m256i BlocksInOrder(__m256i first, __m256i second) {
    const __m256i a = _mm256_shuffle_epi32(first, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i b = _mm256_shuffle_epi32(second, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256i low = _mm256_permute2x128_si256(a, b, 0x20);   // blocks 0 1 | 4 5
    const __m256i high = _mm256_permute2x128_si256(a, b, 0x31);  // blocks 2 3 | 6 7
    return _mm256_unpacklo_epi64(low, high);                     // blocks 0..3 | 4..7
}

struct StepOutput {
    uint8_t lumaTop[kPixelsPerStep];
    uint8_t lumaBottom[kPixelsPerStep];
    uint8_t u[kBlocksPerStep];
    uint8_t v[kBlocksPerStep];
};

// Converts eight 2x2 blocks: sixteen pixels of the top and the bottom row, kLoadReach
// readable bytes at each pointer.
VEMORA_AVX2 void ConvertStep(const uint8_t* top, const uint8_t* bottom, const Avx2Constants& k,
                             StepOutput* out) {
    const GroupOutput first = ConvertGroup(top, bottom, k);
    const GroupOutput second = ConvertGroup(top + 24, bottom + 24, k);

    // Clamping: signed saturation to 16 bits, then unsigned saturation to 0..255. The
    // packs work per 128-bit lane; `order` puts the 32-bit groups of four bytes back
    // in pixel order: top 0..15, then bottom 0..15.
    const __m256i top16 = _mm256_packs_epi32(first.lumaTop, second.lumaTop);
    const __m256i bottom16 = _mm256_packs_epi32(first.lumaBottom, second.lumaBottom);
    const __m256i luma8 =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(top16, bottom16), k.order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->lumaTop), _mm256_castsi256_si128(luma8));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out->lumaBottom),
                     _mm256_extracti128_si256(luma8, 1));

    const __m256i u = BlocksInOrder(first.u, second.u);
    const __m256i v = BlocksInOrder(first.v, second.v);
    const __m256i chroma16 = _mm256_packs_epi32(u, v);  // U0..3 V0..3 | U4..7 V4..7
    const __m256i chroma8 =
        _mm256_permutevar8x32_epi32(_mm256_packus_epi16(chroma16, chroma16), k.order);
    const __m128i uv = _mm256_castsi256_si128(chroma8);  // U0..7, then V0..7
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out->u), uv);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out->v), _mm_srli_si128(uv, 8));
}

}  // namespace

VEMORA_AVX2 void ConvertRgb24ToI420Avx2(const uint8_t* source, uint8_t* dst, int width, int height,
                                        const ColorCoefficients& coefficients,
                                        PlaneLocator locator) {
    color_detail::ConvertPlan plan;
    if (!color_detail::MakeConvertPlan(source, dst, width, height, coefficients, locator, &plan)) {
        return;
    }
    const Avx2Constants k = MakeConstants(coefficients, plan);
    StepOutput out;
    for (size_t row = 0; row < plan.blockRows; ++row) {
        auto [top, bottom, yTop, yBottom, u, v] = color_detail::BlockRowOf(plan, row);

        // Full steps whose loads stay inside the row's pixels.
        size_t block = 0;
        while (block + kBlocksPerStep <= plan.blockColumns &&
               block * 6 + kLoadReach <= plan.rowBytes) {
            ConvertStep(top + block * 6, bottom + block * 6, k, &out);
            std::memcpy(yTop + 2 * block, out.lumaTop, kPixelsPerStep);
            std::memcpy(yBottom + 2 * block, out.lumaBottom, kPixelsPerStep);
            std::memcpy(u + block, out.u, kBlocksPerStep);
            std::memcpy(v + block, out.v, kBlocksPerStep);
            block += kBlocksPerStep;
        }

        // The last blocks of the row (at most eight: the loop stops with fewer than
        // eight left, or with 6 * block + 52 > 3 * width, which leaves at most eight)
        // go through the same step from a padded copy, so no load reads past the row.
        const size_t left = plan.blockColumns - block;
        if (left > 0) {
            uint8_t topCopy[kLoadReach] = {};
            uint8_t bottomCopy[kLoadReach] = {};
            std::memcpy(topCopy, top + block * 6, left * 6);
            std::memcpy(bottomCopy, bottom + block * 6, left * 6);
            ConvertStep(topCopy, bottomCopy, k, &out);
            std::memcpy(yTop + 2 * block, out.lumaTop, 2 * left);
            std::memcpy(yBottom + 2 * block, out.lumaBottom, 2 * left);
            std::memcpy(u + block, out.u, left);
            std::memcpy(v + block, out.v, left);
        }
    }
}

}  // namespace vemora

#endif  // VEMORA_X86
