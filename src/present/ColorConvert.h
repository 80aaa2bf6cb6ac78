// RGB to I420 colour conversion for the still pictures.
//
// ConvertRgb24ToI420 turns a 24-bit picture (blue, green, red bytes per pixel, rows top
// to bottom, each row padded to a multiple of 4 bytes) into planar YUV 4:2:0. It is
// table-driven: the colour matrix, offsets and fixed-point shift come in a table of
// thirteen 16-bit numbers, and a PlaneLocator places the three output planes. The
// engine uses one table (kRgbToYuvCoefficients) and one plane order (LocateI420Planes).
//
// Four variants give byte-identical output: portable, MMX, SSE2 and AVX2 (the last
// three only in x86 builds). The dispatching entry point picks the fastest one the processor
// supports on its first call and keeps that choice for the process.
//
// Every function here is stateless apart from that one process-wide choice and may be
// called from any thread; concurrent calls on distinct destinations are safe.
//
// Odd sizes: the converted picture is the even part, w2 x h2 with w2 = width and
// h2 = height each with the lowest bit cleared; the last column of an odd width and the
// last row of an odd height are not converted. The output is then a proper w2 x h2 I420
// picture: Y rows are w2 bytes apart and U and V rows w2 / 2 (= width / 2) bytes apart,
// so the Y plane ends exactly where the locator puts U. (Y rows a full odd width apart
// would run into the U plane.) For even sizes w2 = width and nothing changes. Source rows
// are always Rgb24RowStride(width) bytes apart, the full width included.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/CpuFeatures.h"

namespace vemora {

constexpr size_t kColorCoefficientCount = 13;

// Indices into a coefficient table.
enum ColorCoefficient : size_t {
    kYFromR = 0,
    kYFromG = 1,
    kYFromB = 2,
    kUFromR = 3,
    kUFromG = 4,
    kUFromB = 5,
    kVFromR = 6,
    kVFromG = 7,
    kVFromB = 8,
    kYOffset = 9,
    kUOffset = 10,
    kVOffset = 11,
    kShift = 12,  // fixed-point bits s; a table is used only when 1 <= s <= 31
};

using ColorCoefficients = std::array<int16_t, kColorCoefficientCount>;

// ITU-R BT.601 in Q10 with full-range luma (the JPEG/JFIF form):
// Y = 0.299 R + 0.587 G + 0.114 B, U = -0.1687 R - 0.3313 G + 0.5 B + 128,
// V = 0.5 R - 0.4187 G - 0.0813 B + 128.
inline constexpr ColorCoefficients kRgbToYuvCoefficients = {
    306,  601,  117,  // Y
    -173, -339, 512,  // U
    512,  -429, -83,  // V
    0,    128,  128,  // offsets
    10,               // shift
};

// Places the three planes of a width x height picture inside dst.
using PlaneLocator = void (*)(uint8_t* dst, uint8_t** y, uint8_t** u, uint8_t** v, int width,
                              int height);

// The I420 order, with w2 and h2 the sizes with their lowest bit cleared:
// Y = dst, U = dst + w2*h2, V = dst + w2*h2*5/4.
void LocateI420Planes(uint8_t* dst, uint8_t** y, uint8_t** u, uint8_t** v, int width, int height);

// Bytes from one source row to the next: ((width * 24 + 31) / 32) * 4. 0 for width <= 0.
size_t Rgb24RowStride(int width);

// Bytes a source picture occupies: Rgb24RowStride(width) * height. 0 for empty sizes.
size_t Rgb24PictureBytes(int width, int height);

// Bytes the destination must hold: width * height * 3 / 2. 0 for empty sizes.
size_t I420PictureBytes(int width, int height);

// Converts source (Rgb24PictureBytes(width, height) readable bytes) into dst
// (I420PictureBytes(width, height) writable bytes for the I420 locator). Writes nothing
// when a pointer is null, a size is below 2, or the table's shift is outside 1..31.
void ConvertRgb24ToI420(const uint8_t* source, uint8_t* dst, int width, int height,
                        const ColorCoefficients& coefficients, PlaneLocator locator);

// The variants behind ConvertRgb24ToI420, callable on their own (tests, benchmarks).
// Each has the same contract; MMX and SSE2 need a processor that has them.
void ConvertRgb24ToI420Portable(const uint8_t* source, uint8_t* dst, int width, int height,
                                const ColorCoefficients& coefficients, PlaneLocator locator);
#if VEMORA_X86
void ConvertRgb24ToI420Mmx(const uint8_t* source, uint8_t* dst, int width, int height,
                           const ColorCoefficients& coefficients, PlaneLocator locator);
void ConvertRgb24ToI420Sse2(const uint8_t* source, uint8_t* dst, int width, int height,
                            const ColorCoefficients& coefficients, PlaneLocator locator);
void ConvertRgb24ToI420Avx2(const uint8_t* source, uint8_t* dst, int width, int height,
                            const ColorCoefficients& coefficients, PlaneLocator locator);
#endif

enum class ConverterVariant : int {
    Portable = 1,
    Mmx = 2,
    Sse2 = 3,
    Avx2 = 4,
};

// The choice rule: AVX2 when the processor (and the system) has it, otherwise SSE2,
// otherwise MMX, otherwise portable.
// A non-x86 build always answers Portable.
ConverterVariant SelectConverterVariant(const CpuFeatures& features);

// The variant ConvertRgb24ToI420 uses in this process; the first call (of either
// function) reads the processor and records the choice.
ConverterVariant ActiveConverterVariant();

}  // namespace vemora
