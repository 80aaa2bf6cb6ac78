// The library's own bitmap resources: the built-in pictures, embedded at build time from
// the BMP files in resources/ and looked up by numeric id, as a Windows module's BITMAP
// resources would be.
//
// The table is built on first use and is immutable afterwards; any thread may call.
// The pixel rows belong to the library and live as long as the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemora {

// One uncompressed 24-bit bitmap.
struct ResourceBitmap {
    int id = 0;
    int width = 0;
    int height = 0;
    size_t stride = 0;              // bytes from one row to the next: width * 3 padded to 4
    const uint8_t* bits = nullptr;  // stride * height bytes, bottom row first, B G R per pixel
};

// Resource ids of the built-in pictures.
constexpr int kMusicNoteBitmapId = 111;  // 480 x 360 music note, for audio-only files
constexpr int kBlackBitmapId = 113;      // 640 x 480 black, before the first video picture

// The bitmap with this id, or null when the library has none.
const ResourceBitmap* FindBitmapResource(int id);

// Reads a BMP file image: file header, a BITMAPINFOHEADER (or a longer info header),
// 24 bits per pixel, uncompressed, bottom-up (positive height). On success fills the
// width, height, stride and bits (pointing into data) of *out and returns true; the id
// is the caller's to set. Anything else, a truncated or malformed file included, returns
// false and leaves *out unchanged.
bool ParseBitmap24(const uint8_t* data, size_t size, ResourceBitmap* out);

}  // namespace vemora
