/*
 * Parses the BMP images built into the library and serves them by id. The first lookup builds a
 * table from those images, and later lookups search the same table. Pixels are not copied: each
 * entry points into the embedded image it was parsed from, and callers receive pointers into the
 * table, so neither may change once built.
 */
#include "platform/BitmapResource.h"

#include <vector>

#include "platform/EmbeddedBitmaps.h"

namespace vemora {

namespace {

constexpr size_t kFileHeaderBytes = 14;
constexpr size_t kInfoHeaderMinBytes = 40;  // BITMAPINFOHEADER
constexpr uint16_t kBmpMagic = 0x4D42;      // "BM"
constexpr uint16_t kBitsPerPixel = 24;
constexpr uint32_t kUncompressed = 0;  // BI_RGB
// Larger sides are refused: they keep every size computation far from overflow.
constexpr int32_t kMaxSide = 1 << 15;

// BMP fields are little-endian. Assembling them from bytes works for any alignment and host byte
// order.
uint16_t Read16(const uint8_t* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

uint32_t Read32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Built once from the embedded file images; entries that do not parse are left out.
const std::vector<ResourceBitmap>& Table() {
    // A function-local static is initialised once, even when several threads make the first call
    // together.
    static const std::vector<ResourceBitmap> table = [] {
        std::vector<ResourceBitmap> bitmaps;
        for (size_t i = 0; i < kEmbeddedBitmapCount; ++i) {
            ResourceBitmap bitmap;
            if (ParseBitmap24(kEmbeddedBitmaps[i].data, kEmbeddedBitmaps[i].size, &bitmap)) {
                bitmap.id = kEmbeddedBitmaps[i].id;
                bitmaps.push_back(bitmap);
            }
        }
        return bitmaps;
    }();
    return table;
}

}  // namespace

bool ParseBitmap24(const uint8_t* data, size_t size, ResourceBitmap* out) {
    if (data == nullptr || out == nullptr || size < kFileHeaderBytes + kInfoHeaderMinBytes) {
        return false;
    }
    const uint8_t* info = data + kFileHeaderBytes;
    uint32_t pixelOffset = Read32(data + 10);
    uint32_t infoBytes = Read32(info);
    int32_t width = int32_t(Read32(info + 4));
    int32_t height = int32_t(Read32(info + 8));
    // The subtraction from size cannot wrap, because the length check above guarantees at least 54
    // bytes.
    if (Read16(data) != kBmpMagic || infoBytes < kInfoHeaderMinBytes ||
        infoBytes > size - kFileHeaderBytes || Read16(info + 12) != 1 ||
        Read16(info + 14) != kBitsPerPixel || Read32(info + 16) != kUncompressed) {
        return false;
    }
    // A negative height would mean top-down rows; the resources are bottom-up.
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) {
        return false;
    }
    // Rounds a row up to a multiple of 4: width 5 needs 15 bytes and occupies 16.
    size_t stride = (size_t(width) * 3 + 3) & ~size_t(3);
    size_t pixelBytes = stride * size_t(height);
    // The offset is compared with size before it is subtracted, so the remaining length cannot
    // wrap. Pixels must also start after both headers.
    if (pixelOffset < kFileHeaderBytes + infoBytes || pixelOffset > size ||
        size - pixelOffset < pixelBytes) {
        return false;
    }
    out->width = width;
    out->height = height;
    out->stride = stride;
    out->bits = data + pixelOffset;
    return true;
}

const ResourceBitmap* FindBitmapResource(int id) {
    for (const ResourceBitmap& bitmap : Table()) {
        // If two entries shared an id, the first one embedded would win.
        if (bitmap.id == id) {
            return &bitmap;
        }
    }
    return nullptr;
}

}  // namespace vemora
