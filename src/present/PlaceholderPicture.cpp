#include "present/PlaceholderPicture.h"

#include <cstring>

#include "present/ColorConvert.h"

namespace vemora {

namespace {

constexpr size_t kBytesPerPixel = 3;

bool IsUsable(const ResourceBitmap& bitmap) {
    return bitmap.bits != nullptr && bitmap.width > 0 && bitmap.height > 0 &&
           bitmap.stride >= size_t(bitmap.width) * kBytesPerPixel;
}

}  // namespace

size_t PlaceholderPictureBytes(const ResourceBitmap& bitmap) {
    return IsUsable(bitmap) ? I420PictureBytes(bitmap.width, bitmap.height) : 0;
}

size_t PlaceholderWorkBytes(const ResourceBitmap& bitmap) {
    return IsUsable(bitmap) ? Rgb24PictureBytes(bitmap.width, bitmap.height) : 0;
}

bool FlipBitmapUpright(const ResourceBitmap& bitmap, uint8_t* work, size_t workBytes) {
    if (!IsUsable(bitmap) || work == nullptr || workBytes < PlaceholderWorkBytes(bitmap)) {
        return false;
    }
    size_t rowBytes = size_t(bitmap.width) * kBytesPerPixel;
    size_t workStride = Rgb24RowStride(bitmap.width);
    size_t height = size_t(bitmap.height);
    for (size_t i = 0; i < height; ++i) {
        uint8_t* to = work + i * workStride;
        std::memcpy(to, bitmap.bits + (height - 1 - i) * bitmap.stride, rowBytes);
        std::memset(to + rowBytes, 0, workStride - rowBytes);
    }
    return true;
}

size_t ConvertBitmapToI420(const ResourceBitmap& bitmap, uint8_t* work, size_t workBytes,
                           uint8_t* dst, size_t dstBytes) {
    // The converter fills the even part of a picture only. An odd-sized bitmap would leave
    // bytes of the reported picture unwritten, under a geometry that does not describe
    // them, so it is refused; the built-in pictures are even.
    size_t need = PlaceholderPictureBytes(bitmap);
    bool even = bitmap.width % 2 == 0 && bitmap.height % 2 == 0;
    if (need == 0 || !even || dst == nullptr || dstBytes < need ||
        !FlipBitmapUpright(bitmap, work, workBytes)) {
        return 0;
    }
    ConvertRgb24ToI420(work, dst, bitmap.width, bitmap.height, kRgbToYuvCoefficients,
                       LocateI420Planes);
    return need;
}

}  // namespace vemora
