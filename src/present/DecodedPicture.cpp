/*
 * Copies the three planes row by row through one advancing write pointer, so stride padding drops
 * out and whatever the pointer has not reached is cleared at the end.
 */
#include "present/DecodedPicture.h"

#include <cstddef>
#include <cstring>

namespace vemora {

void PackDecodedPicture(const DecodedPicture& picture, uint8_t* dest, uint32_t size) {
    const size_t w = picture.width > 0 ? static_cast<size_t>(picture.width) : 0;
    const size_t h = picture.height > 0 ? static_cast<size_t>(picture.height) : 0;
    uint8_t* out = dest;
    for (size_t row = 0; row < h; ++row) {
        // The row number is made signed so that a negative stride steps backwards instead of
        // wrapping.
        std::memcpy(out, picture.data[0] + static_cast<ptrdiff_t>(row) * picture.linesize[0], w);
        out += w;
    }
    for (int plane = 1; plane <= 2; ++plane) {
        for (size_t row = 0; row < h / 2; ++row) {
            std::memcpy(out,
                        picture.data[plane] + static_cast<ptrdiff_t>(row) * picture.linesize[plane],
                        w / 2);
            out += w / 2;
        }
    }
    // A 3x3 picture packs 9 + 1 + 1 = 11 bytes, so a size of 13 leaves two to clear.
    const size_t packed = static_cast<size_t>(out - dest);
    if (size > packed) {
        std::memset(out, 0, size - packed);
    }
}

}  // namespace vemora
