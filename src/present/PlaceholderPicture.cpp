#include "present/PlaceholderPicture.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "present/ColorConvert.h"
#include "present/FrameBufferPool.h"

namespace vemora {

namespace {

constexpr size_t kBytesPerPixel = 3;

bool IsUsable(const ResourceBitmap& bitmap) {
    return bitmap.bits != nullptr && bitmap.width > 0 && bitmap.height > 0 &&
           bitmap.stride >= size_t(bitmap.width) * kBytesPerPixel;
}

// A buffer borrowed from the pool for one scope.
class PooledBuffer {
public:
    PooledBuffer(FrameBufferPool& pool, uint32_t size) : pool_(pool), data_(pool.Acquire(size)) {}
    ~PooledBuffer() { pool_.Release(data_); }
    PooledBuffer(const PooledBuffer&) = delete;
    PooledBuffer& operator=(const PooledBuffer&) = delete;
    uint8_t* get() const { return data_; }

private:
    FrameBufferPool& pool_;
    uint8_t* data_;
};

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

uint32_t LoadPlaceholder(FrameBufferPool& pool, uint8_t** buffer, uint32_t* bufferSize,
                         int32_t* width, int32_t* height, int id) {
    // A library built without this picture shows none; the render tick asks again on
    // its next tick, which costs one table look-up. Nothing is logged: that would be a
    // message per tick.
    const ResourceBitmap* bitmap = FindBitmapResource(id);
    if (bitmap == nullptr) {
        return 0;
    }
    const size_t need = PlaceholderPictureBytes(*bitmap);
    // Rows of a multiple of 4 bytes (both built-in pictures) make this need * 2.
    const size_t workBytes = PlaceholderWorkBytes(*bitmap);
    constexpr size_t kMaxBytes = std::numeric_limits<uint32_t>::max();
    const bool even = bitmap->width % 2 == 0 && bitmap->height % 2 == 0;
    if (need == 0 || !even || need > kMaxBytes || workBytes > kMaxBytes) {
        return 0;
    }
    // Everything that can fail comes before the presentation buffer changes: a failed
    // load leaves the buffer, its size and the geometry as they were.
    PooledBuffer work(pool, static_cast<uint32_t>(workBytes));
    if (work.get() == nullptr) {
        return 0;
    }
    if (*buffer == nullptr || *bufferSize < need) {
        auto* grown = static_cast<uint8_t*>(std::calloc(need, 1));
        if (grown == nullptr) {
            return 0;
        }
        std::free(*buffer);
        *buffer = grown;
        *bufferSize = static_cast<uint32_t>(need);
    }
    // Cannot fail after the checks above; checked all the same.
    if (ConvertBitmapToI420(*bitmap, work.get(), workBytes, *buffer, *bufferSize) != need) {
        return 0;
    }
    *width = bitmap->width;
    *height = bitmap->height;
    return static_cast<uint32_t>(need);
}

}  // namespace vemora
