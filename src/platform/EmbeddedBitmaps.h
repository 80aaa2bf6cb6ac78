// The BMP file images built into the library. The definitions are generated at build time
// by resources/EmbedBitmaps.cmake; only BitmapResource.cpp reads them. Constant data.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vemora {

struct EmbeddedBitmap {
    int id;
    const uint8_t* data;  // a whole .bmp file
    size_t size;
};

extern const EmbeddedBitmap kEmbeddedBitmaps[];
extern const size_t kEmbeddedBitmapCount;

}  // namespace vemora
