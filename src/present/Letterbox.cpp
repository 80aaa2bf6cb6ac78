/*
 * Works out how tall a canvas of the same width a picture needs and writes the picture into it
 * with black bars. PaddedHeight picks the canvas height and LetterboxTop derives the picture's
 * first row from it. The two writers take both numbers, one reading a packed I420 picture, the
 * other strided planes.
 */
#include "present/Letterbox.h"

#include <cstddef>
#include <cstring>

#include "present/I420Layout.h"

namespace vemora {

namespace {

// Y is black at 0, U and V are neutral at 0x80.
constexpr uint8_t kBlackLuma = 0x00;
constexpr uint8_t kNeutralChroma = 0x80;

}  // namespace

// The result is never below height: a height that passes a test is under the limit, and rounding
// that limit down to even still leaves it at or above height. At width 640, 272 rows become 360.
int32_t PaddedHeight(int32_t width, int32_t height) {
    // Widths are at most 4096 once a file is open; 64-bit products keep any
    // other value from overflowing.
    const int64_t w = width;
    const int64_t sixteenByNine = (w * 9) / 16;
    if (height < sixteenByNine) {
        return static_cast<int32_t>(sixteenByNine & ~int64_t{1});
    }
    // Only heights strictly between 14:9 and 4:3 grow to 4:3. At width 640 that is 412 to 479, so
    // 432 becomes 480 while 400 stays.
    const int64_t fourByThree = (w * 3) / 4;
    const int64_t fourteenByNine = (w * 9) / 14;
    if (height < fourByThree && height > fourteenByNine) {
        return static_cast<int32_t>(fourByThree & ~int64_t{1});
    }
    return height;
}

int32_t LetterboxTop(int32_t width, int32_t height) {
    const int32_t padded = PaddedHeight(width, height);
    // An even top keeps the chroma bar, top / 2 rows, in step with the luma bar: 350 rows in 360
    // give 5, rounded to 4, which leaves 6 below.
    return padded > height ? ((padded - height) / 2) & ~int32_t{1} : 0;
}

// Needs top + height <= padded, or the unsigned lengths of the lower bars wrap around.
void WriteLetterboxed(uint8_t* dest, const uint8_t* picture, int32_t width, int32_t height,
                      int32_t padded, int32_t top) {
    const I420Layout canvas = I420LayoutOf(width, padded);
    const I420Layout shown = I420LayoutOf(width, height);
    const I420Layout above = I420LayoutOf(width, top);  // the bars above the picture
    const uint64_t luma = shown.lumaBytes;
    const uint64_t chroma = shown.chromaBytes;
    const uint64_t lumaAt = above.lumaBytes;
    const uint64_t uAt = canvas.uOffset + above.chromaBytes;
    const uint64_t vAt = canvas.vOffset + above.chromaBytes;

    std::memset(dest, kBlackLuma, lumaAt);
    std::memcpy(dest + lumaAt, picture, luma);
    std::memset(dest + lumaAt + luma, kBlackLuma, canvas.lumaBytes - lumaAt - luma);

    std::memset(dest + canvas.uOffset, kNeutralChroma, uAt - canvas.uOffset);
    std::memcpy(dest + uAt, picture + shown.uOffset, chroma);
    // One fill covers the bar below U and the bar above V, which are adjacent.
    std::memset(dest + uAt + chroma, kNeutralChroma, vAt - uAt - chroma);
    std::memcpy(dest + vAt, picture + shown.vOffset, chroma);
    std::memset(dest + vAt + chroma, kNeutralChroma, canvas.totalBytes - vAt - chroma);
}

void WriteLetterboxedPlanes(uint8_t* dest, const DecodedPicture& picture, int32_t padded,
                            int32_t top) {
    const auto w = static_cast<uint64_t>(picture.width);
    const auto h = static_cast<uint64_t>(picture.height);
    const I420Layout canvas = I420LayoutOf(picture.width, padded);
    const uint64_t cw = w / 2;
    const uint64_t ch = h / 2;
    const auto chromaRows = static_cast<uint64_t>(padded / 2);
    const auto lumaTop = static_cast<uint64_t>(top);
    const uint64_t chromaTop = lumaTop / 2;

    std::memset(dest, kBlackLuma, lumaTop * w);
    for (uint64_t row = 0; row < h; ++row) {
        std::memcpy(dest + (lumaTop + row) * w,
                    picture.data[0] + static_cast<ptrdiff_t>(row) * picture.linesize[0], w);
    }
    std::memset(dest + (lumaTop + h) * w, kBlackLuma, canvas.lumaBytes - (lumaTop + h) * w);
    for (int plane = 1; plane <= 2; ++plane) {
        uint8_t* c = dest + (plane == 1 ? canvas.uOffset : canvas.vOffset);
        std::memset(c, kNeutralChroma, chromaTop * cw);
        for (uint64_t row = 0; row < ch; ++row) {
            std::memcpy(c + (chromaTop + row) * cw,
                        picture.data[plane] + static_cast<ptrdiff_t>(row) * picture.linesize[plane],
                        cw);
        }
        // Counted from the canvas rows, so the chroma row an odd height drops is filled too.
        std::memset(c + (chromaTop + ch) * cw, kNeutralChroma, (chromaRows - chromaTop - ch) * cw);
    }
}

}  // namespace vemora
