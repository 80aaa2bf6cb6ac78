/*
 * Checks the RGB24 to I420 converters that the running processor supports, against worked YUV
 * values and against the portable converter. AvailableVariants pairs names with function pointers;
 * the parameterised tests run once for each pair, and the agreement test loops over the same list.
 * Pictures are filled in an RgbPicture and passed through Convert, whose output buffer is preset
 * to a marker byte so that stray writes show up as well as wrong values. The portable converter is
 * the reference in the comparisons, so its own results rest on the fixed colour cases. The last
 * tests cover how a variant is chosen from processor features.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "present/ColorConvert.h"

namespace vemora {
namespace {

using ConvertFunction = void (*)(const uint8_t*, uint8_t*, int, int, const ColorCoefficients&,
                                 PlaneLocator);

struct Variant {
    const char* name;
    ConvertFunction convert;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// Variant. Without it a parameter would be printed as raw bytes.
void PrintTo(const Variant& variant, std::ostream* os) {
    *os << variant.name;
}

// Every variant this processor can run, and the dispatching entry point.
std::vector<Variant> AvailableVariants() {
    std::vector<Variant> variants = {{"Portable", ConvertRgb24ToI420Portable},
                                     {"Dispatch", ConvertRgb24ToI420}};
#if VEMORA_X86
    // A variant is listed only if the processor reports its instruction set, since running an
    // unsupported instruction would end the whole test process.
    CpuFeatures cpu = QueryCpuFeatures();
    if (cpu.mmx) {
        variants.push_back({"Mmx", ConvertRgb24ToI420Mmx});
    }
    if (cpu.avx2) {
        variants.push_back({"Avx2", ConvertRgb24ToI420Avx2});
    }
    if (cpu.sse2) {
        variants.push_back({"Sse2", ConvertRgb24ToI420Sse2});
    }
#endif
    return variants;
}

struct Rgb {
    uint8_t r, g, b;
};

// A source picture in the converter's layout: B G R bytes, rows padded to 4 bytes.
struct RgbPicture {
    int width;
    int height;
    std::vector<uint8_t> bytes;

    RgbPicture(int w, int h) : width(w), height(h), bytes(Rgb24PictureBytes(w, h), 0) {}

    void Set(int x, int y, Rgb c) {
        // There is no bounds check, so x and y must lie inside the picture. In a picture 3 pixels
        // wide a row is 9 bytes padded to 12, so pixel (1, 1) starts at 12 + 3 = 15.
        uint8_t* p = bytes.data() + y * Rgb24RowStride(width) + x * 3;
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }
};

// None of the colour cases expects this value, so there a byte left unwritten cannot pass for a
// converted one. Random pictures can produce it, which is why those tests look for it only past
// the converted bytes.
constexpr uint8_t kUntouched = 0xA5;
// The guard is part of the allocation, so an overrun of up to 64 bytes lands in owned memory and
// can be seen by comparing.
constexpr size_t kGuardBytes = 64;

// Converts into a buffer of I420PictureBytes + guard bytes, all preset to kUntouched.
std::vector<uint8_t> Convert(ConvertFunction convert, const RgbPicture& picture,
                             const ColorCoefficients& table = kRgbToYuvCoefficients) {
    std::vector<uint8_t> out(I420PictureBytes(picture.width, picture.height) + kGuardBytes,
                             kUntouched);
    convert(picture.bytes.data(), out.data(), picture.width, picture.height, table,
            LocateI420Planes);
    return out;
}

// ---- Colour values of single 2x2 blocks ----

struct ColourCase {
    const char* name;
    std::array<Rgb, 4> pixels;  // top left, top right, bottom left, bottom right
    // Luma in the same order as pixels, which is also the order of a 2x2 Y plane.
    std::array<uint8_t, 4> y;
    uint8_t u;
    uint8_t v;
};

// Each channel is averaged over the block as (sum + 2) >> 2 before the chroma is computed. In
// MixedBlock red gives (255 + 2) >> 2 = 64, while green and blue give (510 + 2) >> 2 = 128.
const ColourCase kColourCases[] = {
    {"White",
     {{{255, 255, 255}, {255, 255, 255}, {255, 255, 255}, {255, 255, 255}}},
     {255, 255, 255, 255},
     128,
     128},
    {"Black", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}}, {0, 0, 0, 0}, 128, 128},
    // U is 256 before clamping.
    {"PureBlue",
     {{{0, 0, 255}, {0, 0, 255}, {0, 0, 255}, {0, 0, 255}}},
     {29, 29, 29, 29},
     255,
     107},
    {"PureRed", {{{255, 0, 0}, {255, 0, 0}, {255, 0, 0}, {255, 0, 0}}}, {76, 76, 76, 76}, 85, 255},
    // Average blue (0 + 0 + 0 + 1 + 2) >> 2 = 0: the block's chroma is that of black.
    {"AverageRoundsDown", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 1}}}, {0, 0, 0, 0}, 128, 128},
    // Average blue (0 + 0 + 2 + 2 + 2) >> 2 = 1: U = ((512 + 512) >> 10) + 128.
    {"AverageRoundsUp", {{{0, 0, 0}, {0, 0, 0}, {0, 0, 2}, {0, 0, 2}}}, {0, 0, 0, 0}, 129, 128},
    // Luma per pixel; chroma from the averages (64, 128, 128). V's sum is -32256, and
    // -32256 >> 10 is -32 (towards minus infinity), so V = 96, not 97.
    {"MixedBlock",
     {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {0, 255, 255}}},
     {76, 150, 29, 179},
     139,
     96},
};

class ConverterVariantTest : public testing::TestWithParam<Variant> {};

TEST_P(ConverterVariantTest, ColourCasesGiveTheirYuv) {
    for (const ColourCase& c : kColourCases) {
        SCOPED_TRACE(c.name);
        RgbPicture picture(2, 2);
        picture.Set(0, 0, c.pixels[0]);
        picture.Set(1, 0, c.pixels[1]);
        picture.Set(0, 1, c.pixels[2]);
        picture.Set(1, 1, c.pixels[3]);
        std::vector<uint8_t> out = Convert(GetParam().convert, picture);
        // Y plane 2x2, then U, then V.
        EXPECT_EQ(out[0], c.y[0]);
        EXPECT_EQ(out[1], c.y[1]);
        EXPECT_EQ(out[2], c.y[2]);
        EXPECT_EQ(out[3], c.y[3]);
        EXPECT_EQ(out[4], c.u);
        EXPECT_EQ(out[5], c.v);
        // A 2x2 picture takes 4 + 1 + 1 = 6 bytes, so index 6 is the first guard byte.
        EXPECT_EQ(out[6], kUntouched);
    }
}

TEST_P(ConverterVariantTest, PlanesOf480x360FillExactlyTheI420Picture) {
    constexpr int kWidth = 480, kHeight = 360;
    RgbPicture picture(kWidth, kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Pure blue gives a different value in each plane (29, 255, 107), so swapped or
            // shifted planes cannot go unnoticed.
            picture.Set(x, y, {0, 0, 255});
        }
    }
    std::vector<uint8_t> out = Convert(GetParam().convert, picture);
    // 480 * 360 = 172800 luma bytes, and 240 * 180 = 43200 for each chroma plane.
    constexpr size_t kLuma = 172800, kChroma = 43200;
    ASSERT_EQ(I420PictureBytes(kWidth, kHeight), kLuma + 2 * kChroma);
    for (size_t i = 0; i < out.size(); ++i) {
        uint8_t expected = i < kLuma                 ? 29
                           : i < kLuma + kChroma     ? 255
                           : i < kLuma + 2 * kChroma ? 107
                                                     : kUntouched;
        // ASSERT stops at the first wrong byte; EXPECT could report a failure for each of some
        // 259000 bytes.
        ASSERT_EQ(out[i], expected) << "byte " << i;
    }
}

TEST_P(ConverterVariantTest, BadArgumentsWriteNothing) {
    RgbPicture picture(4, 4);
    ColorCoefficients noShift = kRgbToYuvCoefficients;
    // Shifts 0 and 32 lie just outside the range 1 to 31, whose two ends the agreement test uses
    // as valid.
    noShift[kShift] = 0;
    ColorCoefficients hugeShift = kRgbToYuvCoefficients;
    hugeShift[kShift] = 32;
    struct Case {
        const char* name;
        bool nullSource, nullDst, nullLocator;
        int width, height;
        const ColorCoefficients* table;
    } cases[] = {
        {"NullSource", true, false, false, 4, 4, &kRgbToYuvCoefficients},
        {"NullDestination", false, true, false, 4, 4, &kRgbToYuvCoefficients},
        {"NullLocator", false, false, true, 4, 4, &kRgbToYuvCoefficients},
        {"ZeroHeight", false, false, false, 4, 0, &kRgbToYuvCoefficients},
        {"OneRow", false, false, false, 4, 1, &kRgbToYuvCoefficients},
        {"OneColumn", false, false, false, 1, 4, &kRgbToYuvCoefficients},
        {"NegativeWidth", false, false, false, -4, 4, &kRgbToYuvCoefficients},
        {"ShiftZero", false, false, false, 4, 4, &noShift},
        {"Shift32", false, false, false, 4, 4, &hugeShift},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A 4x4 picture needs 24 bytes, so a converter that went ahead regardless would still
        // write inside this buffer and be caught. In the NullDestination case the buffer is not
        // passed at all, and the test shows only that the call returns.
        std::vector<uint8_t> out(64, kUntouched);
        GetParam().convert(c.nullSource ? nullptr : picture.bytes.data(),
                           c.nullDst ? nullptr : out.data(), c.width, c.height, *c.table,
                           c.nullLocator ? nullptr : LocateI420Planes);
        EXPECT_EQ(out, std::vector<uint8_t>(64, kUntouched));
    }
}

// An odd width or height converts the even part as a w2 x h2 I420 picture: the same
// bytes as converting that part on its own, and nothing past them.
TEST_P(ConverterVariantTest, OddSizesConvertTheEvenPart) {
    const std::pair<int, int> sizes[] = {{3, 2}, {2, 3}, {7, 5}, {17, 9}, {33, 34}, {101, 63}};
    std::mt19937 random(7);
    for (auto [width, height] : sizes) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        RgbPicture full(width, height);
        // Clearing the lowest bit rounds down to even, so 101x63 becomes 100x62. The row strides
        // can differ too: 3 pixels take 12 bytes and 2 take 8, so the converter must step through
        // the source by the stride of the full width.
        RgbPicture even(width & ~1, height & ~1);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                // Braced initialisers are evaluated left to right, so the fixed seed gives the
                // same colours on every run. Pixels in the odd column or row get random colours
                // too, and would disturb the chroma if they were averaged in.
                Rgb c{uint8_t(random()), uint8_t(random()), uint8_t(random())};
                full.Set(x, y, c);
                if (x < even.width && y < even.height) {
                    even.Set(x, y, c);
                }
            }
        }
        std::vector<uint8_t> fromFull = Convert(GetParam().convert, full);
        std::vector<uint8_t> fromEven = Convert(ConvertRgb24ToI420Portable, even);
        size_t evenBytes = I420PictureBytes(even.width, even.height);
        // Must hold before std::equal, which would otherwise read past the end of fromFull.
        ASSERT_LE(evenBytes, fromFull.size());
        EXPECT_TRUE(std::equal(fromEven.begin(), fromEven.begin() + evenBytes, fromFull.begin()));
        // The planes are packed for the even size, so a 3x2 picture fills 6 bytes and everything
        // after them must still hold the marker.
        for (size_t i = evenBytes; i < fromFull.size(); ++i) {
            ASSERT_EQ(fromFull[i], kUntouched) << "byte " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Variants, ConverterVariantTest, testing::ValuesIn(AvailableVariants()),
                         [](const testing::TestParamInfo<Variant>& info) {
                             // The name becomes part of the test name, so it must be unique in the
                             // list and hold only letters, digits and underscores.
                             return std::string(info.param.name);
                         });

// ---- The variants agree byte for byte ----

TEST(ConverterVariants, AgreeOnRandomPictures) {
    // Besides the engine's table: extreme weights with the largest shift, and the
    // smallest shift, which drive the sums and the clamps to both ends.
    ColorCoefficients extreme = {32767,  -32768, 32767, -32768, 32767,  -32768, 12345,
                                 -23456, 30000,  -200,  300,    -32768, 31};
    ColorCoefficients smallShift = {3, 5, -2, -7, 1, 9, 4, -4, 2, 100, -50, 20, 1};
    const ColorCoefficients* tables[] = {&kRgbToYuvCoefficients, &extreme, &smallShift};
    const std::pair<int, int> sizes[] = {{2, 2},   {4, 2},   {6, 4},   {8, 8},     {10, 6},
                                         {16, 16}, {3, 3},   {5, 7},   {9, 2},     {31, 17},
                                         {64, 48}, {66, 10}, {99, 99}, {480, 360}, {32, 2},
                                         {34, 4},  {18, 2},  {50, 6},  {1920, 4}};
    std::vector<Variant> variants = AvailableVariants();
    std::mt19937 random(1234);
    for (const ColorCoefficients* table : tables) {
        for (auto [width, height] : sizes) {
            SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
            RgbPicture picture(width, height);
            // This fills the row padding as well, so a variant that takes padding for pixels
            // differs from the reference.
            for (uint8_t& byte : picture.bytes) {
                byte = uint8_t(random());
            }
            std::vector<uint8_t> expected = Convert(ConvertRgb24ToI420Portable, picture, *table);
            for (const Variant& variant : variants) {
                SCOPED_TRACE(variant.name);
                // The vectors include the guard bytes, so a variant that writes past the picture
                // fails here even if its pixels are right.
                EXPECT_EQ(Convert(variant.convert, picture, *table), expected);
            }
        }
    }
}

// ---- Choosing the variant ----

TEST(ConverterSelection, FollowsTheProcessorFeatures) {
    struct Case {
        bool mmx, sse2, avx2;
        ConverterVariant expected;
    } cases[] = {
#if VEMORA_X86
        {true, true, true, ConverterVariant::Avx2},
        {false, false, true, ConverterVariant::Avx2},
        {true, true, false, ConverterVariant::Sse2},
        {false, true, false, ConverterVariant::Sse2},
        {true, false, false, ConverterVariant::Mmx},
#else
        {true, true, true, ConverterVariant::Portable},
#endif
        {false, false, false, ConverterVariant::Portable},
    };
    // The widest set wins: AVX2 is chosen even when it is the only flag set, then SSE2 before MMX.
    // Outside x86 the flags make no difference and the portable converter is expected.
    for (const Case& c : cases) {
        CpuFeatures features;
        features.mmx = c.mmx;
        features.sse2 = c.sse2;
        features.avx2 = c.avx2;
        EXPECT_EQ(SelectConverterVariant(features), c.expected) << c.mmx << c.sse2 << c.avx2;
    }
}

TEST(ConverterSelection, RacingCallsAgreeOnTheProcessorsChoice) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so the elements never move and each thread writes only its
    // own.
    std::vector<ConverterVariant> seen(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // The index is captured by value because the loop goes on changing i while the threads
        // run.
        threads.emplace_back([&seen, i] { seen[i] = ActiveConverterVariant(); });
    }
    for (std::thread& t : threads) {
        // Joining makes the results visible to this thread before they are read; destroying a
        // thread that is still joinable would call std::terminate.
        t.join();
    }
    // Worked out separately from a fresh query, so the threads must agree with the processor's
    // features and not merely with one another.
    ConverterVariant expected = SelectConverterVariant(QueryCpuFeatures());
    for (ConverterVariant v : seen) {
        EXPECT_EQ(v, expected);
    }
}

}  // namespace
}  // namespace vemora
