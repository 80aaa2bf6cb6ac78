// Turning a built-in bitmap into an I420 still picture. The bitmap (bottom row first) is
// copied upright into a work buffer in the converter's source layout and converted with
// ConvertRgb24ToI420, the engine's coefficient table and the I420 plane locator straight
// into the destination. LoadPlaceholder does the whole of it for the presentation buffer.
//
// Stateless; any thread may call, the clock thread does. The caller owns the buffers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/BitmapResource.h"

namespace vemora {

class FrameBufferPool;

// Bytes of the I420 picture: (width * height * 3) / 2. 0 for an empty bitmap.
size_t PlaceholderPictureBytes(const ResourceBitmap& bitmap);

// Bytes of the upright work copy: Rgb24RowStride(width) * height. For the built-in
// pictures (rows of a multiple of 4 bytes) that is width * height * 3, twice
// PlaceholderPictureBytes; a width whose rows need padding needs a little more.
size_t PlaceholderWorkBytes(const ResourceBitmap& bitmap);

// Copies bitmap row height - 1 - i to work row i, rows Rgb24RowStride(width) apart (the
// padding bytes of each row are zeroed). False, with nothing written, when the bitmap
// is empty or malformed or workBytes is below PlaceholderWorkBytes.
bool FlipBitmapUpright(const ResourceBitmap& bitmap, uint8_t* work, size_t workBytes);

// Flips the bitmap into work and converts it into dst. Returns the picture's bytes
// (PlaceholderPictureBytes), or 0 with dst untouched when a buffer is missing or too
// small, or the bitmap is empty, malformed or of an odd width or height (the converter
// would leave part of such a picture unwritten).
size_t ConvertBitmapToI420(const ResourceBitmap& bitmap, uint8_t* work, size_t workBytes,
                           uint8_t* dst, size_t dstBytes);

// Puts the built-in picture `id` into a presentation buffer (std::malloc'd, owned by the
// caller): a buffer smaller than the picture, or none, is replaced by a zeroed one of the
// picture's size (the old one is freed with std::free once the new one exists); a larger
// one keeps its address and its size. The upright work copy comes from pool and goes
// back to it. On success *width and *height become the picture's and the result is its
// bytes, (width * height * 3) / 2.
//
// 0, with nothing changed, when the library has no such picture, when the bitmap cannot
// be converted whole (see ConvertBitmapToI420), or when memory or a work buffer is lacking.
uint32_t LoadPlaceholder(FrameBufferPool& pool, uint8_t** buffer, uint32_t* bufferSize,
                         int32_t* width, int32_t* height, int id);

}  // namespace vemora
