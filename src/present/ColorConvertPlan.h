// The geometry and constants one conversion works with, worked out once and shared by
// the three converter variants so that they address the same bytes. Internal to the
// converter files; stateless.
#pragma once

#include <cstddef>
#include <cstdint>

#include "present/ColorConvert.h"

namespace vemora::color_detail {

struct ConvertPlan {
    const uint8_t* source = nullptr;
    size_t sourceStride = 0;  // bytes between source rows
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    size_t lumaStride = 0;    // w2: bytes between Y rows
    size_t chromaStride = 0;  // w2 / 2: bytes between U (and V) rows
    size_t blockColumns = 0;  // w2 / 2: 2x2 blocks per row pair
    size_t blockRows = 0;     // h2 / 2: row pairs
    size_t rowBytes = 0;      // width * 3: readable bytes of one source row
    int shift = 0;            // s
    int32_t rounding = 0;     // 1 << (s - 1)
};

// Where the row pair `row` of a plan reads and writes.
struct BlockRow {
    const uint8_t* top;
    const uint8_t* bottom;
    uint8_t* yTop;
    uint8_t* yBottom;
    uint8_t* u;
    uint8_t* v;
};
inline BlockRow BlockRowOf(const ConvertPlan& plan, size_t row) {
    const uint8_t* top = plan.source + 2 * row * plan.sourceStride;
    uint8_t* yTop = plan.y + 2 * row * plan.lumaStride;
    return BlockRow{top,
                    top + plan.sourceStride,
                    yTop,
                    yTop + plan.lumaStride,
                    plan.u + row * plan.chromaStride,
                    plan.v + row * plan.chromaStride};
}

// Fills plan; false when there is nothing to write (null pointers, a size below 2, a
// shift outside 1..31). The locator is asked only when the call goes ahead.
bool MakeConvertPlan(const uint8_t* source, uint8_t* dst, int width, int height,
                     const ColorCoefficients& coefficients, PlaneLocator locator,
                     ConvertPlan* plan);

}  // namespace vemora::color_detail
