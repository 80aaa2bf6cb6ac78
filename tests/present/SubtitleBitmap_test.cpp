// Bitmap subtitle rects as FFmpeg's decoders give them, turned into overlay
// rects: the palette from RGBA to YUVA with either matrix, and the pixels
// and place from the track's canvas onto the picture.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "present/SubtitleBitmap.h"
#include "present/SubtitleOverlay.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vemora {
namespace {

// Both colours are packed with alpha in the top byte, followed by R, G, B or by Y, U, V. Red601
// shows it: 0xFF515AF0 is alpha 255, Y 81, U 90, V 240.
struct ColourCase {
    const char* name;
    uint32_t argb;
    SubtitleColourMatrix matrix;
    uint32_t yuva;
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const ColourCase& c, std::ostream* os) {
    *os << c.name;
}

class PaletteColours : public testing::TestWithParam<ColourCase> {};

TEST_P(PaletteColours, AreStudioRangeYuvWithTheirAlpha) {
    const ColourCase& c = GetParam();
    EXPECT_EQ(RgbaToOverlayYuva(c.argb, c.matrix), c.yuva) << std::hex << c.argb;
}

constexpr SubtitleColourMatrix k601 = SubtitleColourMatrix::Bt601;
constexpr SubtitleColourMatrix k709 = SubtitleColourMatrix::Bt709;

// Reference values: Y = 16 + 219 Kr R + ..., U and V = 128 + 224 times the
// colour differences, for R, G and B at 0 or 1, rounded.
INSTANTIATE_TEST_SUITE_P(
    Cases, PaletteColours,
    testing::Values(ColourCase{"White601", 0xFFFFFFFFu, k601, 0xFFEB8080u},
                    ColourCase{"Black601", 0xFF000000u, k601, 0xFF108080u},
                    ColourCase{"TransparentKeepsNoAlpha", 0x00000000u, k601, 0x00108080u},
                    ColourCase{"HalfGreyHalfAlpha", 0x80808080u, k601, 0x807E8080u},
                    ColourCase{"Red601", 0xFFFF0000u, k601, 0xFF515AF0u},
                    ColourCase{"Yellow601", 0x80FFFF00u, k601, 0x80D21092u},
                    ColourCase{"White709", 0xFFFFFFFFu, k709, 0xFFEB8080u},
                    ColourCase{"Black709", 0xFF000000u, k709, 0xFF108080u},
                    ColourCase{"Red709", 0xFFFF0000u, k709, 0xFF3F66F0u},
                    ColourCase{"Green709", 0xFF00FF00u, k709, 0xFFAD2A1Au},
                    ColourCase{"Blue709", 0xFF0000FFu, k709, 0xFF20F076u}),
    [](const testing::TestParamInfo<ColourCase>& info) { return std::string(info.param.name); });

// A decoder's rect: w x h index pixels (rows `stride` apart) whose value is
// its column + 10 * its row, and a palette of 256 opaque greys (index i is
// grey i).
struct DecodedRect {
    DecodedRect(int x, int y, int w, int h, int stride = 0) {
        // The item exists already, as member initialisers run before this body. A constructor
        // cannot use ASSERT, hence EXPECT.
        EXPECT_TRUE(AllocateSubtitleRects(item.get(), 1));
        rect = item->sub.rects[0];
        // A stride of 0 stands for rows without padding.
        stride = stride == 0 ? w : stride;
        rect->type = SUBTITLE_BITMAP;
        rect->x = x;
        rect->y = y;
        rect->w = w;
        rect->h = h;
        rect->linesize[0] = stride;
        rect->nb_colors = 256;
        // Allocated with FFmpeg's functions because the blocks are released with them, as the
        // cases that call av_freep do. The zero fill also covers any row padding.
        rect->data[0] = static_cast<uint8_t*>(av_mallocz(static_cast<size_t>(stride) * h));
        // 256 entries of four bytes.
        rect->data[1] = static_cast<uint8_t*>(av_mallocz(1024));
        for (int r = 0; r < h; ++r) {
            for (int c = 0; c < w; ++c) {
                rect->data[0][r * stride + c] = static_cast<uint8_t>(c + 10 * r);
            }
        }
        auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
        for (uint32_t i = 0; i < 256; ++i) {
            // Multiplying by 0x010101 repeats the index in R, G and B: entry 200 is 0xFFC8C8C8.
            palette[i] = 0xFF000000u | i * 0x010101u;
        }
    }
    // Reads through the rect's present row size and pixels, so it also works after
    // PlaceBitmapSubtitleRect has replaced them.
    uint8_t At(int c, int r) const { return rect->data[0][r * rect->linesize[0] + c]; }

    // Owns the rect; the pointer below is only borrowed from it.
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    AVSubtitleRect* rect = nullptr;
};

TEST(PlaceBitmapRect, SameSizeCanvasKeepsPixelsAndMovesByTheLetterbox) {
    DecodedRect d(30, 40, 6, 3);
    const uint8_t* before = d.rect->data[0];
    // The first two numbers are the canvas size and the next two the picture's. The last is added
    // to the row, taking y from 40 to 70.
    ASSERT_TRUE(PlaceBitmapSubtitleRect(d.rect, {320, 120, 320, 120, 30}, k601));
    EXPECT_EQ(d.rect->data[0], before);  // nothing to scale
    EXPECT_EQ(d.rect->x, 30);
    EXPECT_EQ(d.rect->y, 70);
    EXPECT_EQ(d.rect->w, 6);
    EXPECT_EQ(d.rect->h, 3);
    EXPECT_EQ(d.At(5, 2), 25);
    // Grey 200 through BT.601: Y 16 + 200 * 219 / 255.
    EXPECT_EQ(reinterpret_cast<uint32_t*>(d.rect->data[1])[200], 0xFFBC8080u);
}

TEST(PlaceBitmapRect, HalfSizeCanvasTakesEveryOtherPixel) {
    // 1920x1080 onto 960x540: the pixel under each output centre is the
    // second of each pair.
    DecodedRect d(100, 50, 8, 4);
    ASSERT_TRUE(PlaceBitmapSubtitleRect(d.rect, {1920, 1080, 960, 540, 0}, k709));
    EXPECT_EQ(d.rect->x, 50);
    EXPECT_EQ(d.rect->y, 25);
    ASSERT_EQ(d.rect->w, 4);
    ASSERT_EQ(d.rect->h, 2);
    EXPECT_EQ(d.rect->linesize[0], 4);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 4; ++c) {
            // The centre of output column 0 is 0.5, which falls at 1.0 on the canvas and so in
            // source column 1. Output (3, 1) takes source (7, 3), whose value is 37.
            EXPECT_EQ(d.At(c, r), (2 * c + 1) + 10 * (2 * r + 1)) << c << "," << r;
        }
    }
}

TEST(PlaceBitmapRect, DoubleSizeCanvasRepeatsEachPixel) {
    DecodedRect d(3, 2, 3, 2);
    ASSERT_TRUE(PlaceBitmapSubtitleRect(d.rect, {160, 120, 320, 240, 0}, k601));
    EXPECT_EQ(d.rect->x, 6);
    EXPECT_EQ(d.rect->y, 4);
    ASSERT_EQ(d.rect->w, 6);
    ASSERT_EQ(d.rect->h, 4);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 6; ++c) {
            // Integer division gives source columns 0, 0, 1, 1, 2, 2. The last output pixel (5, 3)
            // thus shows source (2, 1), value 12.
            EXPECT_EQ(d.At(c, r), c / 2 + 10 * (r / 2)) << c << "," << r;
        }
    }
}

TEST(PlaceBitmapRect, RowsWiderThanTheRectArePacked) {
    DecodedRect d(0, 0, 5, 2, 16);
    ASSERT_TRUE(PlaceBitmapSubtitleRect(d.rect, {64, 64, 64, 64, 0}, k601));
    // Nothing is scaled here, yet the 16-byte rows come out at 5 bytes. Only rows that are packed
    // already may keep their block, as in the same-size test.
    EXPECT_EQ(d.rect->linesize[0], 5);
    EXPECT_EQ(d.At(4, 1), 14);
}

TEST(PlaceBitmapRect, ATinyRectKeepsAPixel) {
    DecodedRect d(10, 10, 1, 1);
    // At a sixth of the size the rect would shrink to nothing, so width and height are held at one
    // pixel or more.
    ASSERT_TRUE(PlaceBitmapSubtitleRect(d.rect, {1920, 1080, 320, 180, 0}, k601));
    EXPECT_EQ(d.rect->w, 1);
    EXPECT_EQ(d.rect->h, 1);
}

TEST(PlaceBitmapRect, RefusesWhatItCannotPlaceAndLeavesTheRect) {
    struct Case {
        const char* name;
        // Breaks one property of a rect that is otherwise good; the canvas cases leave the rect
        // alone and pass a bad canvas.
        void (*spoil)(AVSubtitleRect*);
        SubtitleCanvas canvas;
    };
    const SubtitleCanvas fine = {640, 480, 320, 240, 0};
    // ShortRows has 3 bytes for 6 pixels. The last case would enlarge the 6 x 3 rect 4096 times,
    // to 24576 x 12288.
    const Case cases[] = {
        {"TextRect", [](AVSubtitleRect* r) { r->type = SUBTITLE_ASS; }, fine},
        {"NoPixels", [](AVSubtitleRect* r) { av_freep(&r->data[0]); }, fine},
        {"NoPalette", [](AVSubtitleRect* r) { av_freep(&r->data[1]); }, fine},
        {"NoWidth", [](AVSubtitleRect* r) { r->w = 0; }, fine},
        {"ShortRows", [](AVSubtitleRect* r) { r->linesize[0] = 3; }, fine},
        {"NoCanvas", [](AVSubtitleRect*) {}, {0, 0, 320, 240, 0}},
        {"NoPicture", [](AVSubtitleRect*) {}, {640, 480, 0, 240, 0}},
        {"LargerThanAnyPicture", [](AVSubtitleRect*) {}, {1, 1, 4096, 4096, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DecodedRect d(4, 4, 6, 3);
        c.spoil(d.rect);
        // Taken after the spoiling, so it holds the state the call must preserve. It copies the
        // pointers and not the blocks, and owns nothing.
        const AVSubtitleRect before = *d.rect;
        EXPECT_FALSE(PlaceBitmapSubtitleRect(d.rect, c.canvas, k601));
        EXPECT_EQ(d.rect->x, before.x);
        EXPECT_EQ(d.rect->w, before.w);
        EXPECT_EQ(d.rect->data[0], before.data[0]);
        // The NoPalette case has no entries to look at. In the others grey 200 must still be RGB,
        // which shows that the palette was not converted before the refusal.
        if (d.rect->data[1] != nullptr) {
            EXPECT_EQ(reinterpret_cast<uint32_t*>(d.rect->data[1])[200], 0xFFC8C8C8u);
        }
    }
}

}  // namespace
}  // namespace vemora
