/*
 * Follows the built-in still pictures from lookup by id, through their pixels and their conversion
 * to I420, to the load into a presentation buffer that may have to grow. The reader for BMP file
 * images is checked beside them on a tiny file built in memory. One table of corner colours and
 * one average serve both the RGB and the I420 checks, the latter with wider tolerances.
 * ConvertResource links the later parts: its bytes are examined directly and then serve as the
 * expected result when a picture is loaded into a buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/BitmapResource.h"
#include "present/ColorConvert.h"
#include "present/FrameBufferPool.h"
#include "present/PlaceholderPicture.h"

namespace vemora {
namespace {

// Doubles, so that sums over a whole picture and the unrounded results of YuvToRgb fit without
// clipping.
struct Rgb {
    double r, g, b;
};

// Pixel (x, y), y counted from the top, of a bottom-up bitmap.
Rgb PixelAt(const ResourceBitmap& bitmap, int x, int y) {
    // Top row 0 is the last stored row. In the 480 x 360 note, pixel (479, 0) starts at 359 * 1440
    // + 479 * 3 = 518397, three bytes before the end of the pixels.
    const uint8_t* p = bitmap.bits + size_t(bitmap.height - 1 - y) * bitmap.stride + x * 3;
    // Each pixel is stored blue, green, red, so the order is reversed here.
    return {double(p[2]), double(p[1]), double(p[0])};
}

// The bitmap needs at least one pixel, since the sums are divided by width times height.
Rgb AverageOf(const ResourceBitmap& bitmap) {
    Rgb sum{0, 0, 0};
    for (int y = 0; y < bitmap.height; ++y) {
        for (int x = 0; x < bitmap.width; ++x) {
            Rgb p = PixelAt(bitmap, x, y);
            sum.r += p.r;
            sum.g += p.g;
            sum.b += p.b;
        }
    }
    double n = double(bitmap.width) * bitmap.height;
    return {sum.r / n, sum.g / n, sum.b / n};
}

// The three checks do not stop the test, so a wrong colour is reported with every channel that is
// off.
void ExpectNear(Rgb actual, Rgb expected, double tolerance, const std::string& what) {
    EXPECT_NEAR(actual.r, expected.r, tolerance) << what << " red";
    EXPECT_NEAR(actual.g, expected.g, tolerance) << what << " green";
    EXPECT_NEAR(actual.b, expected.b, tolerance) << what << " blue";
}

// The music note's described colours.
constexpr int kNoteWidth = 480, kNoteHeight = 360;
// The row y counts from the top, as both PixelAt and I420Picture::At take it.
struct Corner {
    const char* name;
    int x, y;
    Rgb colour;
};
const Corner kCorners[] = {
    {"top left", 0, 0, {41, 49, 62}},
    {"top right", kNoteWidth - 1, 0, {74, 74, 86}},
    {"bottom left", 0, kNoteHeight - 1, {37, 43, 59}},
    {"bottom right", kNoteWidth - 1, kNoteHeight - 1, {61, 67, 83}},
};
constexpr Rgb kNoteAverage = {73, 79, 94};

// ---- Looking the pictures up ----

TEST(BitmapResources, BuiltInPicturesAreFoundById) {
    struct Case {
        int id, width, height;
        // The strides are exactly three bytes a pixel (480 * 3 = 1440, 640 * 3 = 1920); both are
        // multiples of four, so these rows have no padding.
        size_t stride;
    } cases[] = {{kMusicNoteBitmapId, 480, 360, 1440}, {kBlackBitmapId, 640, 480, 1920}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const ResourceBitmap* bitmap = FindBitmapResource(c.id);
        // Must stop the test here, because the lines below dereference the pointer.
        ASSERT_NE(bitmap, nullptr);
        EXPECT_EQ(bitmap->id, c.id);
        EXPECT_EQ(bitmap->width, c.width);
        EXPECT_EQ(bitmap->height, c.height);
        EXPECT_EQ(bitmap->stride, c.stride);
        EXPECT_NE(bitmap->bits, nullptr);
    }
    // Compares pointers, not contents: a second lookup must give the same object and not a new
    // copy.
    EXPECT_EQ(FindBitmapResource(kMusicNoteBitmapId), FindBitmapResource(kMusicNoteBitmapId));
}

TEST(BitmapResources, MissingIdGivesNull) {
    for (int id : {0, -1, 110, 112, 114, 1000}) {
        EXPECT_EQ(FindBitmapResource(id), nullptr) << id;
    }
}

// ---- What the pictures show ----

TEST(BuiltInPictures, BlackIsBlack) {
    const ResourceBitmap* black = FindBitmapResource(kBlackBitmapId);
    ASSERT_NE(black, nullptr);
    // Stride times height is 1920 * 480 = 921600 bytes, so every stored byte is looked at, not
    // just a sample of pixels.
    const uint8_t* end = black->bits + black->stride * black->height;
    EXPECT_TRUE(std::all_of(black->bits, end, [](uint8_t b) { return b == 0; }));
}

TEST(BuiltInPictures, MusicNoteHasTheDescribedColours) {
    const ResourceBitmap* note = FindBitmapResource(kMusicNoteBitmapId);
    ASSERT_NE(note, nullptr);
    // The right corners also catch a picture read upside down: red is 74 at the top and 61 at the
    // bottom, much further apart than the tolerance of 3.
    for (const Corner& corner : kCorners) {
        ExpectNear(PixelAt(*note, corner.x, corner.y), corner.colour, 3, corner.name);
    }
    ExpectNear(AverageOf(*note), kNoteAverage, 1, "average");

    // A fine texture: the background is not a smooth ramp.
    std::set<int> levels;
    // The 8 x 8 patch lies well away from the note, whose box starts at column 214, so its 64
    // pixels are background only.
    for (int y = 40; y < 48; ++y) {
        for (int x = 40; x < 48; ++x) {
            levels.insert(int(PixelAt(*note, x, y).b));
        }
    }
    EXPECT_GE(levels.size(), 4u);
}

TEST(BuiltInPictures, MusicNoteIsWhiteInItsBox) {
    const ResourceBitmap* note = FindBitmapResource(kMusicNoteBitmapId);
    ASSERT_NE(note, nullptr);
    constexpr double kWhiteish = 200;
    // The bounds start inside out, so the first white pixel sets all four. With no white pixel
    // they stay at 480, -1, 360 and -1, and the checks below fail.
    int left = note->width, right = -1, top = note->height, bottom = -1, count = 0;
    for (int y = 0; y < note->height; ++y) {
        for (int x = 0; x < note->width; ++x) {
            Rgb p = PixelAt(*note, x, y);
            // The darkest channel decides, so a bright but coloured pixel does not count as white.
            if (std::min({p.r, p.g, p.b}) > kWhiteish) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
                ++count;
            }
        }
    }
    // Columns 214 to 265, rows 152 to 207, give or take an edge pixel.
    EXPECT_NEAR(left, 214, 1);
    EXPECT_NEAR(right, 265, 1);
    EXPECT_NEAR(top, 152, 1);
    EXPECT_NEAR(bottom, 207, 1);
    // Two heads, two stems and a beam fill a good part of the 52 x 56 box, not all of it.
    EXPECT_GT(count, 52 * 56 / 5);
    EXPECT_LT(count, 52 * 56 * 7 / 10);
}

// ---- Reading BMP file images ----

// A valid 3 x 2 bitmap: 9-byte rows padded to 12.
std::vector<uint8_t> SmallBmp() {
    // A 14-byte file header and a 40-byte info header, then two rows of 12 bytes. The zero fill
    // matters, as fields that are not set below rely on it.
    std::vector<uint8_t> bmp(54 + 24, 0);
    auto put16 = [&](size_t at, uint32_t v) {
        bmp[at] = uint8_t(v);
        bmp[at + 1] = uint8_t(v >> 8);
    };
    // Writes the low half first, which together with put16 gives the little-endian order of BMP
    // fields on any host.
    auto put32 = [&](size_t at, uint32_t v) {
        put16(at, v & 0xFFFF);
        put16(at + 2, v >> 16);
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, uint32_t(bmp.size()));
    // Offset of the pixels from the start of the file, directly behind the two headers.
    put32(10, 54);
    put32(14, 40);
    put32(18, 3);
    put32(22, 2);
    put16(26, 1);
    put16(28, 24);
    // The size of the pixels. The compression field at 30, just before it, keeps its 0, which
    // means uncompressed.
    put32(34, 24);
    for (size_t i = 54; i < bmp.size(); ++i) {
        bmp[i] = uint8_t(i);
    }
    return bmp;
}

TEST(ParseBitmap24, ReadsAValidFile) {
    std::vector<uint8_t> bmp = SmallBmp();
    ResourceBitmap bitmap;
    ASSERT_TRUE(ParseBitmap24(bmp.data(), bmp.size(), &bitmap));
    EXPECT_EQ(bitmap.width, 3);
    EXPECT_EQ(bitmap.height, 2);
    EXPECT_EQ(bitmap.stride, 12u);
    // The result points into the caller's bytes instead of owning a copy, so bmp has to outlive
    // bitmap.
    EXPECT_EQ(bitmap.bits, bmp.data() + 54);
}

TEST(ParseBitmap24, RefusesMalformedFiles) {
    // A case either overwrites one field or cuts the file. Width 0 writes nothing, which is how
    // the two cut cases leave the headers valid.
    struct Case {
        const char* name;
        size_t at;      // byte to change, as a little-endian 32-bit or 16-bit value
        int64_t value;  // new value
        int width;      // 2 or 4 bytes
        size_t cutTo;   // or 0: keep the whole file
    } cases[] = {
        {"NoInfoHeader", 0, 0, 0, 53},
        {"PixelsCutShort", 0, 0, 0, 54 + 23},
        {"NotBm", 0, 'B' | ('A' << 8), 2, 0},
        {"CoreHeader", 14, 12, 4, 0},
        {"InfoHeaderPastTheEnd", 14, 4000, 4, 0},
        {"ZeroWidth", 18, 0, 4, 0},
        {"TopDown", 22, -2, 4, 0},
        {"HugeHeight", 22, 0x7FFFFFFF, 4, 0},
        {"TwoPlanes", 26, 2, 2, 0},
        {"ThirtyTwoBits", 28, 32, 2, 0},
        {"Compressed", 30, 1, 4, 0},
        {"PixelsBeforeHeader", 10, 20, 4, 0},
        {"PixelsPastTheEnd", 10, 4000, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh valid file, so the one change is the sole reason for a
        // refusal.
        std::vector<uint8_t> bmp = SmallBmp();
        for (int i = 0; i < c.width; ++i) {
            // The conversion to unsigned gives negative values their two's complement bytes: -2 in
            // four bytes becomes FE FF FF FF, a negative height.
            bmp[c.at + i] = uint8_t(uint64_t(c.value) >> (8 * i));
        }
        if (c.cutTo != 0) {
            bmp.resize(c.cutTo);
        }
        ResourceBitmap bitmap;
        // A marker that no parsed file here would give; finding it afterwards shows that a refusal
        // leaves the width alone.
        bitmap.width = 77;
        EXPECT_FALSE(ParseBitmap24(bmp.data(), bmp.size(), &bitmap));
        EXPECT_EQ(bitmap.width, 77);
    }
    ResourceBitmap bitmap;
    // The size of 100 would be enough for a whole small file, so the null pointer itself has to be
    // the reason for the refusal.
    EXPECT_FALSE(ParseBitmap24(nullptr, 100, &bitmap));
}

// ---- Still pictures in I420 ----

// Full-range BT.601 back to RGB.
Rgb YuvToRgb(double y, double u, double v) {
    // Nothing is clamped or rounded, so a result may lie slightly outside 0 to 255. With u and v
    // at 128 all three channels equal y.
    return {y + 1.402 * (v - 128), y - 0.344136 * (u - 128) - 0.714136 * (v - 128),
            y + 1.772 * (u - 128)};
}

// The planes follow one another without row padding: Y, then U, then V, the last two at half size
// each way. At therefore needs an even width and height.
struct I420Picture {
    int width, height;
    std::vector<uint8_t> bytes;
    Rgb At(int x, int y) const {
        size_t luma = size_t(width) * height;
        // Four pixels share one chroma sample, and V lies a quarter of the luma size behind U. For
        // pixel (479, 359) of the note, U is at 172800 + 179 * 240 + 239 = 215999 and V at 259199,
        // the last byte.
        size_t chroma = luma + size_t(y / 2) * (width / 2) + x / 2;
        return YuvToRgb(bytes[size_t(y) * width + x], bytes[chroma], bytes[chroma + luma / 4]);
    }
};

I420Picture ConvertResource(int id) {
    const ResourceBitmap* bitmap = FindBitmapResource(id);
    EXPECT_NE(bitmap, nullptr);
    // GoogleTest's ASSERT macros need a function returning void, so the failure is recorded above
    // and an empty picture returned. The size checks of the PlaceholderPicture tests then stop
    // them.
    if (bitmap == nullptr) {
        return {0, 0, {}};
    }
    std::vector<uint8_t> work(PlaceholderWorkBytes(*bitmap));
    // Filled with 0x55 and not 0, so that luma bytes the conversion skipped cannot pass for black.
    I420Picture picture{bitmap->width, bitmap->height,
                        std::vector<uint8_t>(PlaceholderPictureBytes(*bitmap), 0x55)};
    size_t written = ConvertBitmapToI420(*bitmap, work.data(), work.size(), picture.bytes.data(),
                                         picture.bytes.size());
    EXPECT_EQ(written, picture.bytes.size());
    return picture;
}

TEST(PlaceholderPicture, BlackIs460800BytesOfBlackI420) {
    I420Picture black = ConvertResource(kBlackBitmapId);
    ASSERT_EQ(black.bytes.size(), 460800u);
    constexpr size_t kLuma = 640 * 480;
    for (size_t i = 0; i < black.bytes.size(); ++i) {
        // Full range puts black at luma 0, where studio range would give 16; 128 is neutral
        // chroma. The sizes add up as 307200 + 2 * 76800 = 460800.
        ASSERT_EQ(black.bytes[i], i < kLuma ? 0 : 128) << "byte " << i;
    }
}

TEST(PlaceholderPicture, MusicNoteKeepsItsColoursThroughI420) {
    I420Picture note = ConvertResource(kMusicNoteBitmapId);
    ASSERT_EQ(note.bytes.size(), 259200u);
    for (const Corner& corner : kCorners) {
        // One more than the bitmap's own tolerance of 3, since rounding to bytes and the chroma
        // shared by 2 x 2 pixels shift colours a little.
        ExpectNear(note.At(corner.x, corner.y), corner.colour, 4, corner.name);
    }
    Rgb sum{0, 0, 0};
    for (int y = 0; y < note.height; ++y) {
        for (int x = 0; x < note.width; ++x) {
            Rgb p = note.At(x, y);
            sum.r += p.r;
            sum.g += p.g;
            sum.b += p.b;
        }
    }
    double n = double(note.width) * note.height;
    ExpectNear({sum.r / n, sum.g / n, sum.b / n}, kNoteAverage, 2, "average");
}

// A 6 x 4 bitmap, red in its top half and blue in its bottom half; its 18-byte rows are
// padded to 20 in the bitmap and in the work copy.
struct TwoBandBitmap {
    static constexpr int kWidth = 6, kHeight = 4;
    static constexpr size_t kStride = 20;
    // The two padding bytes of each row keep 0xEE, which makes them recognisable if they are
    // copied along.
    std::vector<uint8_t> bits = std::vector<uint8_t>(kStride * kHeight, 0xEE);
    ResourceBitmap bitmap;

    TwoBandBitmap() {
        for (int row = 0; row < kHeight; ++row) {  // row 0 is the bottom one
            bool top = row >= kHeight / 2;
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = bits.data() + row * kStride + x * 3;
                p[0] = top ? 0 : 255;  // blue
                p[1] = 0;              // green
                p[2] = top ? 255 : 0;  // red
            }
        }
        bitmap.width = kWidth;
        bitmap.height = kHeight;
        bitmap.stride = kStride;
        // Points into this object's own vector. The altered ResourceBitmap copies made in the
        // tests share these pixels, so the TwoBandBitmap must outlive them.
        bitmap.bits = bits.data();
    }
};

TEST(PlaceholderPicture, FlipsTheBitmapUpright) {
    TwoBandBitmap source;
    ASSERT_EQ(PlaceholderWorkBytes(source.bitmap), 80u);
    std::vector<uint8_t> work(80);
    std::vector<uint8_t> out(PlaceholderPictureBytes(source.bitmap));
    ASSERT_EQ(ConvertBitmapToI420(source.bitmap, work.data(), work.size(), out.data(), out.size()),
              36u);
    // Y: two red rows, then two blue rows; U and V: the red row pair, then the blue one.
    std::vector<uint8_t> expected;
    // Full-range BT.601. Red gives Y 0.299 * 255 = 76 and U 128 - 0.1687 * 255 = 85, while V comes
    // to 255.5 and is held at 255. Blue gives 29, 255 and 107 in the same way. Without the flip
    // the blue values would come first in each plane.
    expected.insert(expected.end(), 12, 76);
    expected.insert(expected.end(), 12, 29);
    expected.insert(expected.end(), 3, 85);
    expected.insert(expected.end(), 3, 255);
    expected.insert(expected.end(), 3, 255);
    expected.insert(expected.end(), 3, 107);
    EXPECT_EQ(out, expected);
    // The work copy's row padding is zeroed, not copied from the bitmap.
    EXPECT_EQ(work[18], 0);
    EXPECT_EQ(work[19], 0);
}

TEST(PlaceholderPicture, RefusesWhatItCannotConvertWhole) {
    TwoBandBitmap good;
    ResourceBitmap oddWidth = good.bitmap;
    // I420 halves both dimensions for chroma, so an odd width has no whole number of chroma
    // columns.
    oddWidth.width = 5;
    ResourceBitmap noBits = good.bitmap;
    noBits.bits = nullptr;
    ResourceBitmap shortRows = good.bitmap;
    // One byte less than the 18 that six pixels take.
    shortRows.stride = 17;
    struct Case {
        const char* name;
        const ResourceBitmap* bitmap;
        size_t workBytes;
        size_t dstBytes;
    } cases[] = {
        // Twice the picture's bytes is not enough where rows are padded.
        {"WorkWithoutRowPadding", &good.bitmap, 72, 36},
        {"NoWork", &good.bitmap, 0, 36},
        {"SmallDestination", &good.bitmap, 80, 35},
        {"OddWidth", &oddWidth, 80, 36},
        {"NoPixels", &noBits, 80, 36},
        {"RowsShorterThanPixels", &shortRows, 80, 36},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both buffers have their full size whatever size the case passes on, so a conversion that
        // ignored the limit would show up in the comparison below and not as a stray write.
        std::vector<uint8_t> work(80, 0x11);
        std::vector<uint8_t> out(36, 0x22);
        uint8_t* workPointer = c.workBytes == 0 ? nullptr : work.data();
        EXPECT_EQ(ConvertBitmapToI420(*c.bitmap, workPointer, c.workBytes, out.data(), c.dstBytes),
                  0u);
        EXPECT_EQ(out, std::vector<uint8_t>(36, 0x22));
    }
}

// ---- Loading a still into the presentation buffer ----

// A presentation buffer as the clock holds it: std::malloc'd, freed with std::free.
struct PresentationBuffer {
    static constexpr uint8_t kFill = 0x77;
    uint8_t* data = nullptr;
    uint32_t size = 0;
    // Start values that no built-in picture has, so it is visible whether a load set them.
    int32_t width = 7, height = 9;

    explicit PresentationBuffer(uint32_t bytes) : size(bytes) {
        // A size of 0 leaves data null, which is the state before any buffer has been made.
        if (bytes > 0) {
            data = static_cast<uint8_t*>(std::malloc(bytes));
            std::memset(data, kFill, bytes);
        }
    }
    // Frees whatever data points to at the end, which may be a buffer that LoadPlaceholder put
    // there. That one must therefore come from std::malloc too.
    ~PresentationBuffer() { std::free(data); }
    PresentationBuffer(const PresentationBuffer&) = delete;
    PresentationBuffer& operator=(const PresentationBuffer&) = delete;
};

TEST(LoadPlaceholder, ConvertsIntoTheBufferGrowingOnlyASmallerOne) {
    // 116,046 bytes: the buffer configured for 320 x 240 pictures, ((w+1)(h+1)3)/2;
    // 585,058 bytes: the one for 720 x 540.
    struct Case {
        const char* name;
        int id;
        uint32_t startBytes;
        // True where the start size already holds the picture, 259200 bytes for the note and
        // 460800 for the black one.
        bool keepsBuffer;
    } cases[] = {
        {"NoBuffer", kBlackBitmapId, 0, false},
        {"SmallerBuffer", kMusicNoteBitmapId, 116046, false},
        {"ExactBuffer", kMusicNoteBitmapId, 259200, true},
        {"LargerBuffer", kBlackBitmapId, 585058, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const I420Picture expected = ConvertResource(c.id);
        const uint32_t pictureBytes = uint32_t(expected.bytes.size());
        // A new pool for each case, so that the counts at the end tell of this load alone.
        FrameBufferPool pool;
        PresentationBuffer buffer(c.startBytes);
        // Kept for comparing addresses only; once the buffer has been replaced it must not be
        // dereferenced.
        uint8_t* const before = buffer.data;
        ASSERT_EQ(
            LoadPlaceholder(pool, &buffer.data, &buffer.size, &buffer.width, &buffer.height, c.id),
            pictureBytes);
        EXPECT_EQ(buffer.width, expected.width);
        EXPECT_EQ(buffer.height, expected.height);
        // When the buffer grows only its size is checked, since an allocator may well give the
        // same address again.
        if (c.keepsBuffer) {
            EXPECT_EQ(buffer.data, before);
            EXPECT_EQ(buffer.size, c.startBytes);
        } else {
            EXPECT_EQ(buffer.size, pictureBytes);
        }
        ASSERT_NE(buffer.data, nullptr);
        EXPECT_TRUE(std::equal(expected.bytes.begin(), expected.bytes.end(), buffer.data));
        // Past the picture a larger buffer is left as it was.
        EXPECT_TRUE(std::all_of(buffer.data + pictureBytes, buffer.data + buffer.size,
                                [](uint8_t b) { return b == PresentationBuffer::kFill; }));
        // The work copy went back to the pool.
        EXPECT_EQ(pool.InUseCountForTesting(), 0u);
        EXPECT_EQ(pool.FreeCount(), 1u);
    }
}

TEST(LoadPlaceholder, MissingPictureGivesZeroAndChangesNothing) {
    for (int id : {0, 112, 1000}) {
        SCOPED_TRACE(id);
        FrameBufferPool pool;
        PresentationBuffer buffer(100);
        uint8_t* const before = buffer.data;
        EXPECT_EQ(
            LoadPlaceholder(pool, &buffer.data, &buffer.size, &buffer.width, &buffer.height, id),
            0u);
        EXPECT_EQ(buffer.data, before);
        EXPECT_EQ(buffer.size, 100u);
        EXPECT_EQ(buffer.width, 7);
        EXPECT_EQ(buffer.height, 9);
        EXPECT_TRUE(std::all_of(buffer.data, buffer.data + buffer.size,
                                [](uint8_t b) { return b == PresentationBuffer::kFill; }));
        // Not even a free buffer is left behind, so a missing picture is noticed before the pool
        // is asked for a work copy.
        EXPECT_EQ(pool.InUseCountForTesting() + pool.FreeCount(), 0u);
    }
}

}  // namespace
}  // namespace vemora
