// Subtitle blending: the luma and chroma blend over small pictures, clipping,
// the layout of an item's rects, and the retire rule of the overlay list.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "present/SubtitleBlend.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"

extern "C" {
#include <libavutil/mem.h>
}

namespace vemora {
namespace {

constexpr uint8_t kBaseY = 50;
constexpr uint8_t kBaseU = 60;
constexpr uint8_t kBaseV = 70;

// The palette the test rects use, by pattern character.
constexpr char kPatternChars[] = {'.', '#', 'a', 'b', 'h'};
constexpr uint32_t kTestPalette[] = {
    0x00108080u,  // '.' transparent
    0xFFEB8080u,  // '#' opaque white
    0xFFEBC850u,  // 'a' opaque, U 200, V 80
    0xFFEB64B4u,  // 'b' opaque, U 100, V 180
    0x80EB8080u,  // 'h' white at alpha 128
};

// An I420 picture of exactly width * height * 3 / 2 bytes (AddressSanitizer
// sees any write past it), every sample at its plane's base value.
struct Picture {
    Picture(int w, int h) : width(w), height(h), bytes(static_cast<size_t>(w) * h * 3 / 2, 0) {
        std::fill(bytes.begin(), bytes.begin() + w * h, kBaseY);
        const int chroma = (w / 2) * (h / 2);
        std::fill_n(bytes.begin() + w * h, chroma, kBaseU);
        std::fill_n(bytes.begin() + w * h * 5 / 4, chroma, kBaseV);
    }
    size_t YAt(int x, int y) const { return static_cast<size_t>(y) * width + x; }
    size_t UAt(int j, int k) const {
        return static_cast<size_t>(width) * height + k * (width / 2) + j;
    }
    size_t VAt(int j, int k) const {
        return static_cast<size_t>(width) * height * 5 / 4 + k * (width / 2) + j;
    }

    int width;
    int height;
    std::vector<uint8_t> bytes;
};

// Gives rect the pattern's pixels (rows of kPatternChars) and the test palette.
void FillRect(AVSubtitleRect* rect, const std::vector<std::string>& rows) {
    const int w = static_cast<int>(rows.front().size());
    const int h = static_cast<int>(rows.size());
    rect->w = w;
    rect->h = h;
    rect->type = SUBTITLE_BITMAP;
    rect->linesize[0] = w;
    rect->data[0] = static_cast<uint8_t*>(av_malloc(static_cast<size_t>(w) * h));
    rect->data[1] = static_cast<uint8_t*>(av_mallocz(kSubtitlePaletteBytes));
    rect->nb_colors = static_cast<int>(std::size(kTestPalette));
    std::copy(std::begin(kTestPalette), std::end(kTestPalette),
              reinterpret_cast<uint32_t*>(rect->data[1]));
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const char* c =
                std::find(std::begin(kPatternChars), std::end(kPatternChars), rows[y][x]);
            rect->data[0][y * w + x] = static_cast<uint8_t>(c - std::begin(kPatternChars));
        }
    }
}

// An item with one rect per pattern, each flagged for drawing.
SubtitleOverlayPtr MakeItem(double pts, uint32_t startMs, uint32_t endMs,
                            const std::vector<std::vector<std::string>>& patterns) {
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    item->pts = pts;
    item->sub.start_display_time = startMs;
    item->sub.end_display_time = endMs;
    EXPECT_TRUE(AllocateSubtitleRects(item.get(), static_cast<unsigned>(patterns.size())));
    for (size_t i = 0; i < patterns.size(); ++i) {
        FillRect(item->sub.rects[i], patterns[i]);
        item->draw[i] = 1;
    }
    return item;
}

// ---------------------------------------------------------------------------
// BlendSubtitleRect over small pictures: every sample not listed must keep its
// base value.

enum class Plane { Y, U, V };
struct Sample {
    Plane plane;
    int x;  // column in that plane
    int y;  // row in that plane
    uint8_t value;
};
struct BlendCase {
    const char* name;
    int width;
    int height;
    std::vector<std::string> rect;
    int x;
    int y;
    std::vector<Sample> changed;
};
// Test names carry the case name; the value printer would dump bytes.
void PrintTo(const BlendCase& c, std::ostream* os) {
    *os << c.name;
}

class BlendSubtitleRectTest : public testing::TestWithParam<BlendCase> {};

TEST_P(BlendSubtitleRectTest, ChangesExactlyTheCoveredSamples) {
    const BlendCase& c = GetParam();
    Picture picture(c.width, c.height);
    std::vector<uint8_t> expected = picture.bytes;
    for (const Sample& s : c.changed) {
        const size_t at = s.plane == Plane::Y   ? picture.YAt(s.x, s.y)
                          : s.plane == Plane::U ? picture.UAt(s.x, s.y)
                                                : picture.VAt(s.x, s.y);
        expected[at] = s.value;
    }
    SubtitleOverlayPtr item = MakeItem(0.0, 0, 0, {c.rect});
    AVSubtitleRect* rect = item->sub.rects[0];
    rect->x = c.x;
    rect->y = c.y;

    BlendSubtitleRect(I420PlanesOf(picture.bytes.data(), c.width, c.height), *rect, c.width,
                      c.height);
    EXPECT_EQ(picture.bytes, expected);
}

// Hand-computed values, blend(a, old, new, s) = ((old << s)(255 - a) + new a) / (255 << s):
//   lone opaque pixel:      alpha 255 >> 2 = 63, (U * 192 + u * 63) / 255
//   opaque pair:            alpha 510 >> 2 = 127, (2U * 128 + (u1 + u2) * 127) / 510
//   opaque 2x2 block:       alpha 255, the chroma sum / 4
INSTANTIATE_TEST_SUITE_P(
    Cases, BlendSubtitleRectTest,
    testing::Values(BlendCase{"FullOpaqueBlock",
                              4,
                              4,
                              {"##", "##"},
                              0,
                              0,
                              {{Plane::Y, 0, 0, 235},
                               {Plane::Y, 1, 0, 235},
                               {Plane::Y, 0, 1, 235},
                               {Plane::Y, 1, 1, 235},
                               {Plane::U, 0, 0, 128},
                               {Plane::V, 0, 0, 128}}},
                    // (60 * 192 + 128 * 63) / 255 = 76; (70 * 192 + 128 * 63) / 255 = 84
                    BlendCase{"LoneCornerPixel",
                              4,
                              4,
                              {"#"},
                              1,
                              1,
                              {{Plane::Y, 1, 1, 235}, {Plane::U, 0, 0, 76}, {Plane::V, 0, 0, 84}}},
                    // First row alone: a lone pixel (a), then the pair (b, #) with both
                    // pixels' chroma summed; then rows in pairs: the vertical pair (a, b)
                    // in the odd first column and the 2x2 block (#, b, b, #).
                    BlendCase{"OddXAndY",
                              4,
                              4,
                              {"ab#", "a#b", "bb#"},
                              1,
                              1,
                              {{Plane::Y, 1, 1, 235},
                               {Plane::Y, 2, 1, 235},
                               {Plane::Y, 3, 1, 235},
                               {Plane::Y, 1, 2, 235},
                               {Plane::Y, 2, 2, 235},
                               {Plane::Y, 3, 2, 235},
                               {Plane::Y, 1, 3, 235},
                               {Plane::Y, 2, 3, 235},
                               {Plane::Y, 3, 3, 235},
                               {Plane::U, 0, 0, 94},
                               {Plane::V, 0, 0, 72},
                               {Plane::U, 1, 0, 86},
                               {Plane::V, 1, 0, 111},
                               {Plane::U, 0, 1, 104},
                               {Plane::V, 0, 1, 99},
                               {Plane::U, 1, 1, 114},
                               {Plane::V, 1, 1, 154}}},
                    // A last single row: the horizontal pair (a, b).
                    BlendCase{"LastSingleRow",
                              4,
                              4,
                              {"##", "##", "ab"},
                              0,
                              0,
                              {{Plane::Y, 0, 0, 235},
                               {Plane::Y, 1, 0, 235},
                               {Plane::Y, 0, 1, 235},
                               {Plane::Y, 1, 1, 235},
                               {Plane::Y, 0, 2, 235},
                               {Plane::Y, 1, 2, 235},
                               {Plane::U, 0, 0, 128},
                               {Plane::V, 0, 0, 128},
                               {Plane::U, 0, 1, 104},
                               {Plane::V, 0, 1, 99}}},
                    // Moved to x 0 and cut at the picture's width: only "#.#." is drawn;
                    // each chroma block holds one opaque and one transparent pixel.
                    BlendCase{"WiderThanPicture",
                              4,
                              2,
                              {"#.#.##"},
                              -3,
                              0,
                              {{Plane::Y, 0, 0, 235},
                               {Plane::Y, 2, 0, 235},
                               {Plane::U, 0, 0, 76},
                               {Plane::V, 0, 0, 84},
                               {Plane::U, 1, 0, 76},
                               {Plane::V, 1, 0, 84}}},
                    BlendCase{"TallerThanPicture",
                              2,
                              2,
                              {"#", "#", "#"},
                              0,
                              -1,
                              {{Plane::Y, 0, 0, 235},
                               {Plane::Y, 0, 1, 235},
                               {Plane::U, 0, 0, 93},
                               {Plane::V, 0, 0, 98}}},
                    // Past the right and bottom edges: moved back inside, to (2, 1).
                    BlendCase{"PastTheEdges",
                              4,
                              2,
                              {"##"},
                              10,
                              5,
                              {{Plane::Y, 2, 1, 235},
                               {Plane::Y, 3, 1, 235},
                               {Plane::U, 1, 0, 93},
                               {Plane::V, 1, 0, 98}}},
                    BlendCase{"TransparentPixels", 4, 4, {"....", "...."}, 0, 0, {}},
                    // (50 * 127 + 235 * 128) / 255 = 142; chroma alpha 128 >> 2 = 32.
                    BlendCase{"HalfAlpha",
                              2,
                              2,
                              {"h"},
                              0,
                              0,
                              {{Plane::Y, 0, 0, 142}, {Plane::U, 0, 0, 68}, {Plane::V, 0, 0, 77}}},
                    // A 3 x 3 picture has one chroma sample; the last column and row get
                    // luma only, and nothing is written past the 13-byte picture.
                    BlendCase{"OddSizedPicture",
                              3,
                              3,
                              {"###", "###", "###"},
                              0,
                              0,
                              {{Plane::Y, 0, 0, 235},
                               {Plane::Y, 1, 0, 235},
                               {Plane::Y, 2, 0, 235},
                               {Plane::Y, 0, 1, 235},
                               {Plane::Y, 1, 1, 235},
                               {Plane::Y, 2, 1, 235},
                               {Plane::Y, 0, 2, 235},
                               {Plane::Y, 1, 2, 235},
                               {Plane::Y, 2, 2, 235},
                               {Plane::U, 0, 0, 128},
                               {Plane::V, 0, 0, 128}}}),
    [](const testing::TestParamInfo<BlendCase>& info) { return std::string(info.param.name); });

TEST(BlendSubtitleRectTest, MalformedRectsDrawNothing) {
    Picture picture(4, 4);
    const std::vector<uint8_t> before = picture.bytes;
    const I420Planes planes = I420PlanesOf(picture.bytes.data(), 4, 4);

    AVSubtitleRect empty = {};
    BlendSubtitleRect(planes, empty, 4, 4);  // no index or palette block

    SubtitleOverlayPtr item = MakeItem(0.0, 0, 0, {{"##", "##"}});
    AVSubtitleRect* rect = item->sub.rects[0];
    rect->linesize[0] = 1;  // rows shorter than the width
    BlendSubtitleRect(planes, *rect, 4, 4);
    rect->linesize[0] = 2;
    BlendSubtitleRect(planes, *rect, 0, 4);  // a picture without width
    EXPECT_EQ(picture.bytes, before);
}

// The blend rule written out sample by sample, with no shortcut: every luma
// sample of the drawn area and every chroma block it touches, the block's
// drawn pixels summed. The engine's blend takes shortcuts (whole blocks,
// runs of background); it must give these bytes exactly.
void ReferenceBlend(std::vector<uint8_t>& picture, int width, int height,
                    const AVSubtitleRect& rect) {
    const int dw = std::clamp(rect.w, 0, width);
    const int dh = std::clamp(rect.h, 0, height);
    const int dx = std::clamp(rect.x, 0, width - dw);
    const int dy = std::clamp(rect.y, 0, height - dh);
    const auto* palette = reinterpret_cast<const uint32_t*>(rect.data[1]);
    auto entry = [&](int x, int y) -> uint32_t {  // picture coordinates
        if (x < dx || x >= dx + dw || y < dy || y >= dy + dh) {
            return 0;
        }
        const uint8_t i = rect.data[0][(y - dy) * rect.linesize[0] + (x - dx)];
        return i < rect.nb_colors ? palette[i] : 0;
    };
    auto blend = [](int a, int old, int value, int s) {
        return ((old << s) * (255 - a) + value * a) / (255 << s);
    };
    for (int y = dy; y < dy + dh; ++y) {
        for (int x = dx; x < dx + dw; ++x) {
            const uint32_t e = entry(x, y);
            uint8_t& luma = picture[static_cast<size_t>(y) * width + x];
            luma = static_cast<uint8_t>(blend(e >> 24, luma, (e >> 16) & 0xFF, 0));
        }
    }
    // The planes where I420PlanesOf puts them (V at width * height * 5 / 4).
    const size_t uPlane = static_cast<size_t>(width) * height;
    const size_t vPlane = uPlane * 5 / 4;
    for (int k = 0; k < height / 2; ++k) {
        for (int j = 0; j < width / 2; ++j) {
            int n = 0, sumA = 0, sumU = 0, sumV = 0;
            for (int y = 2 * k; y < 2 * k + 2; ++y) {
                for (int x = 2 * j; x < 2 * j + 2; ++x) {
                    if (x >= dx && x < dx + dw && y >= dy && y < dy + dh) {
                        const uint32_t e = entry(x, y);
                        ++n;
                        sumA += e >> 24;
                        sumU += (e >> 8) & 0xFF;
                        sumV += e & 0xFF;
                    }
                }
            }
            if (n == 0) {
                continue;
            }
            const int shift = n == 4 ? 2 : (n == 2 ? 1 : 0);
            uint8_t& u = picture[uPlane + static_cast<size_t>(k) * (width / 2) + j];
            uint8_t& v = picture[vPlane + static_cast<size_t>(k) * (width / 2) + j];
            u = static_cast<uint8_t>(blend(sumA >> 2, u, sumU, shift));
            v = static_cast<uint8_t>(blend(sumA >> 2, v, sumV, shift));
        }
    }
}

TEST(BlendSubtitleRectTest, MatchesTheRuleSampleBySample) {
    std::mt19937 random(20240611);
    auto uniform = [&](int lo, int hi) {
        return std::uniform_int_distribution<int>(lo, hi)(random);
    };
    for (int round = 0; round < 3000; ++round) {
        const int width = uniform(1, 48);
        const int height = uniform(1, 24);
        std::vector<uint8_t> picture(static_cast<size_t>(width) * height * 3 / 2);
        for (uint8_t& b : picture) {
            b = static_cast<uint8_t>(uniform(0, 255));
        }
        std::vector<uint8_t> expected = picture;

        SubtitleOverlayPtr item = MakeSubtitleOverlay();
        ASSERT_TRUE(AllocateSubtitleRects(item.get(), 1));
        AVSubtitleRect* rect = item->sub.rects[0];
        rect->w = uniform(1, 56);
        rect->h = uniform(1, 28);
        rect->x = uniform(-8, 56);
        rect->y = uniform(-8, 28);
        rect->linesize[0] = rect->w + uniform(0, 3);
        rect->nb_colors = uniform(0, 8) == 0 ? uniform(0, 256) : uniform(1, 4);
        rect->data[0] = static_cast<uint8_t*>(av_malloc(rect->linesize[0] * rect->h));
        rect->data[1] = static_cast<uint8_t*>(av_malloc(kSubtitlePaletteBytes));
        auto* palette = reinterpret_cast<uint32_t*>(rect->data[1]);
        for (int i = 0; i < kSubtitlePaletteEntries; ++i) {
            const uint32_t alpha = i == 0 ? 0 : (uniform(0, 2) == 0 ? 255 : uniform(0, 255));
            palette[i] = (alpha << 24) | static_cast<uint32_t>(uniform(0, 0xFFFFFF));
        }
        // Text-like rows: long runs of the background (index 0) with strokes
        // of other indices, some past the used entries.
        for (int i = 0; i < rect->linesize[0] * rect->h; ++i) {
            rect->data[0][i] = uniform(0, 3) == 0 ? static_cast<uint8_t>(uniform(0, 5)) : 0;
        }
        if (uniform(0, 3) == 0) {
            std::fill_n(rect->data[0], rect->linesize[0] * rect->h, 0);
        }

        ReferenceBlend(expected, width, height, *rect);
        BlendSubtitleRect(I420PlanesOf(picture.data(), width, height), *rect, width, height);
        ASSERT_EQ(picture, expected)
            << "round " << round << ": picture " << width << "x" << height << ", rect " << rect->w
            << "x" << rect->h << " at " << rect->x << "," << rect->y;
    }
}

// ---------------------------------------------------------------------------
// Layout of an item's rects.

struct RectSize {
    int w;
    int h;
    bool drawn;
};
struct Position {
    int x;
    int y;
};
struct LayoutCase {
    const char* name;
    int width;
    int height;
    std::vector<RectSize> rects;
    std::vector<Position> expected;
    OverlayPlacement placement = OverlayPlacement::Bottom;
};
void PrintTo(const LayoutCase& c, std::ostream* os) {
    *os << c.name;
}

class LayoutSubtitleRectsTest : public testing::TestWithParam<LayoutCase> {};

TEST_P(LayoutSubtitleRectsTest, CentresAndStacksAtTheirPlace) {
    const LayoutCase& c = GetParam();
    SubtitleOverlayPtr item = MakeSubtitleOverlay();
    item->placement = c.placement;
    ASSERT_TRUE(AllocateSubtitleRects(item.get(), static_cast<unsigned>(c.rects.size())));
    for (size_t i = 0; i < c.rects.size(); ++i) {
        item->sub.rects[i]->w = c.rects[i].w;
        item->sub.rects[i]->h = c.rects[i].h;
        item->sub.rects[i]->x = -1234;
        item->sub.rects[i]->y = -1234;
        item->draw[i] = c.rects[i].drawn ? 1 : 0;
    }
    LayoutSubtitleRects(*item, c.width, c.height);
    for (size_t i = 0; i < c.rects.size(); ++i) {
        EXPECT_EQ(item->sub.rects[i]->x, c.expected[i].x) << i;
        EXPECT_EQ(item->sub.rects[i]->y, c.expected[i].y) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LayoutSubtitleRectsTest,
    testing::Values(LayoutCase{"OneRect", 640, 480, {{300, 50, true}}, {{170, 390}}},
                    LayoutCase{"TwoRectsStacked",
                               640,
                               480,
                               {{100, 50, true}, {200, 40, true}},
                               {{270, 480 - 130}, {220, 480 - 80}}},
                    LayoutCase{"UndrawnRectIsLeftAlone",
                               640,
                               480,
                               {{100, 50, true}, {80, 70, false}, {200, 40, true}},
                               {{270, 480 - 130}, {-1234, -1234}, {220, 480 - 80}}},
                    // (640 - 701) / 2 truncates toward zero.
                    LayoutCase{"WiderThanPicture", 640, 480, {{701, 30, true}}, {{-30, 410}}},
                    // The bottom rule mirrored: the first rect 40 rows below the top.
                    LayoutCase{"Top",
                               640,
                               480,
                               {{100, 50, true}, {80, 70, false}, {200, 40, true}},
                               {{270, 40}, {-1234, -1234}, {220, 90}},
                               OverlayPlacement::Top},
                    // The stack of 90 rows centred: its top at (480 - 90) / 2.
                    LayoutCase{"Middle",
                               640,
                               480,
                               {{100, 50, true}, {200, 40, true}},
                               {{270, 195}, {220, 245}},
                               OverlayPlacement::Middle},
                    LayoutCase{"MiddleOddRemainder",
                               640,
                               481,
                               {{300, 51, true}},
                               {{170, 215}},
                               OverlayPlacement::Middle},
                    // A bitmap track's rects stay where the track put them.
                    LayoutCase{"AsPlaced",
                               640,
                               480,
                               {{100, 50, true}, {200, 40, true}},
                               {{-1234, -1234}, {-1234, -1234}},
                               OverlayPlacement::AsPlaced}),
    [](const testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// OverlaySubtitles: which items are drawn, where, and when they retire.

constexpr int kListWidth = 64;
constexpr int kListHeight = 160;
constexpr int kLineRows = 4;  // every test item is one opaque line of 8 x 4
constexpr int kLineColumns = 8;
constexpr int kLineX = (kListWidth - kLineColumns) / 2;
// Where the lines of a place land: the first at its place, each later one
// the next line up (bottom, middle) or down (top).
constexpr int kBottom = kListHeight - kSubtitleBottomMargin - kLineRows;  // 116
constexpr int kTop = kSubtitleTopMargin;                                  // 40
constexpr int kMiddle = (kListHeight - kLineRows) / 2;                    // 78
constexpr int kUp = -kLineRows;
constexpr int kDown = kLineRows;
constexpr uint32_t kForever = 0xFFFFFFFFu;  // a bitmap set without an end of its own

struct ListItem {
    double pts;
    uint32_t startMs;
    uint32_t endMs;
    OverlayPlacement placement = OverlayPlacement::Bottom;
    int placedY = 0;  // a bitmap track's own row (AsPlaced)
};
// Item i of the case is drawn with its top row at y.
struct Drawn {
    size_t item;
    int y;
};
struct ListStep {
    double t;
    std::vector<Drawn> drawn;  // every item on the picture; the others nowhere
    size_t listed;             // items left in the list afterwards
};
struct ListCase {
    const char* name;
    std::vector<ListItem> items;
    std::vector<ListStep> steps;
};
void PrintTo(const ListCase& c, std::ostream* os) {
    *os << c.name;
}

// Item i's line is opaque at luma 100 + 10 i, so that each is told apart.
uint8_t LumaOfItem(size_t i) {
    return static_cast<uint8_t>(100 + 10 * i);
}

SubtitleOverlayPtr MakeLine(const ListItem& times, size_t i) {
    SubtitleOverlayPtr item = MakeItem(times.pts, times.startMs, times.endMs,
                                       {std::vector<std::string>(kLineRows, "########")});
    item->placement = times.placement;
    uint32_t* palette = reinterpret_cast<uint32_t*>(item->sub.rects[0]->data[1]);
    palette[1] = 0xFF008080u | (uint32_t{LumaOfItem(i)} << 16);
    item->sub.rects[0]->x = kLineX;
    item->sub.rects[0]->y = times.placedY;
    return item;
}

class OverlaySubtitlesTest : public testing::TestWithParam<ListCase> {};

// The pictures of a time line, each checked row by row: exactly the current
// items are drawn, each where the case says, and nothing else changes.
TEST_P(OverlaySubtitlesTest, DrawsEveryCurrentItemInItsPlace) {
    const ListCase& c = GetParam();
    SubtitleOverlayList overlays;
    for (size_t i = 0; i < c.items.size(); ++i) {
        overlays.push_back(MakeLine(c.items[i], i));
    }
    for (const ListStep& step : c.steps) {
        SCOPED_TRACE(testing::Message() << "t=" << step.t);
        Picture picture(kListWidth, kListHeight);
        OverlaySubtitles(overlays, picture.bytes.data(), kListWidth, kListHeight, step.t);
        Picture expected(kListWidth, kListHeight);
        for (const Drawn& d : step.drawn) {
            for (int y = d.y; y < d.y + kLineRows; ++y) {
                for (int x = kLineX; x < kLineX + kLineColumns; ++x) {
                    expected.bytes[expected.YAt(x, y)] = LumaOfItem(d.item);
                }
                for (int j = kLineX / 2; j < (kLineX + kLineColumns) / 2; ++j) {
                    expected.bytes[expected.UAt(j, y / 2)] = 128;
                    expected.bytes[expected.VAt(j, y / 2)] = 128;
                }
            }
        }
        for (int y = 0; y < kListHeight; ++y) {
            const auto row = picture.bytes.begin() + picture.YAt(0, y);
            const auto want = expected.bytes.begin() + expected.YAt(0, y);
            EXPECT_TRUE(std::equal(row, row + kListWidth, want)) << "luma row " << y;
        }
        EXPECT_EQ(picture.bytes, expected.bytes);
        EXPECT_EQ(overlays.size(), step.listed);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlaySubtitlesTest,
    testing::Values(
        // Shown on every picture of [start, end): from a picture at its start
        // on, and not on a picture at its end.
        ListCase{"OneItemOverItsWindow",
                 {{10.0, 0, 500}, {20.0, 0, 500}},
                 {{9.99, {}, 2},
                  {10.0, {{0, kBottom}}, 2},
                  {10.499, {{0, kBottom}}, 2},
                  {10.5, {}, 1},
                  {20.0, {{1, kBottom}}, 1},
                  {20.5, {}, 0}}},
        // A long entry with a short one inside it: both while the inner one
        // lasts, the outer one below, where it was; then the outer one alone.
        ListCase{"Nested",
                 {{0.5, 0, 2500}, {1.0, 0, 1000}},
                 {{0.5, {{0, kBottom}}, 2},
                  {1.0, {{0, kBottom}, {1, kBottom + kUp}}, 2},
                  {1.5, {{0, kBottom}, {1, kBottom + kUp}}, 2},
                  {2.0, {{0, kBottom}}, 1},
                  {2.5, {{0, kBottom}}, 1},
                  {3.0, {}, 0}}},
        // The earlier one ends first: the later keeps its place above, and a
        // third that comes meanwhile takes the free place at the bottom.
        ListCase{"Overlapping",
                 {{1.0, 0, 1000}, {1.5, 0, 1000}, {2.2, 0, 500}},
                 {{1.2, {{0, kBottom}}, 3},
                  {1.5, {{0, kBottom}, {1, kBottom + kUp}}, 3},
                  {2.0, {{1, kBottom + kUp}}, 2},
                  {2.2, {{1, kBottom + kUp}, {2, kBottom}}, 2},
                  {2.5, {{2, kBottom}}, 1},
                  {2.7, {}, 0}}},
        ListCase{"BackToBack",
                 {{1.0, 0, 500}, {1.5, 0, 500}, {2.0, 0, 500}},
                 {{1.0, {{0, kBottom}}, 3},
                  {1.5, {{1, kBottom}}, 2},
                  {1.96, {{1, kBottom}}, 2},
                  {2.0, {{2, kBottom}}, 1},
                  {2.5, {}, 0}}},
        // Two speakers and a sign at once: stacked upwards in list order.
        ListCase{"Simultaneous",
                 {{1.0, 0, 1000}, {1.0, 0, 1000}, {1.0, 0, 1000}},
                 {{0.5, {}, 3},
                  {1.0, {{0, kBottom}, {1, kBottom + kUp}, {2, kBottom + 2 * kUp}}, 3},
                  {2.0, {}, 0}}},
        // Lines at the top grow downwards, in the middle upwards; lines at
        // different places do not move one another.
        ListCase{"Places",
                 {{1.0, 0, 1000, OverlayPlacement::Top},
                  {1.0, 0, 1000, OverlayPlacement::Bottom},
                  {1.2, 0, 1000, OverlayPlacement::Top},
                  {1.2, 0, 1000, OverlayPlacement::Middle},
                  {1.4, 0, 1000, OverlayPlacement::Middle}},
                 {{1.0, {{0, kTop}, {1, kBottom}}, 5},
                  {1.4,
                   {{0, kTop}, {1, kBottom}, {2, kTop + kDown}, {3, kMiddle}, {4, kMiddle + kUp}},
                   5},
                  {2.0, {{2, kTop + kDown}, {3, kMiddle}, {4, kMiddle + kUp}}, 3}}},
        // A bitmap track's sets stay where the track put them, and each is
        // replaced by the next from that one's start (a set without an end
        // of its own lasts until then); a set with an end leaves at it.
        ListCase{"BitmapSetsReplaceOneAnother",
                 {{1.0, 0, kForever, OverlayPlacement::AsPlaced, 10},
                  {2.0, 0, kForever, OverlayPlacement::AsPlaced, 70},
                  {3.0, 200, 500, OverlayPlacement::AsPlaced, 20}},
                 {{1.5, {{0, 10}}, 3},
                  {2.0, {{1, 70}}, 2},
                  {3.1, {{1, 70}}, 2},
                  {3.2, {{2, 20}}, 1},
                  {3.5, {}, 0}}},
        // The window counts from the base time: 10.0 + 0.2 s to 10.5 s.
        ListCase{"LateStart", {{10.0, 200, 500}}, {{10.1, {}, 1}, {10.2, {{0, kBottom}}, 1}}},
        // Ends that binary fractions cannot hold exactly, met by a picture
        // time computed as a frame count over the frame rate: 0.3 and 0.7 s,
        // 1.0 + 0.8 s at picture 45 of 25 a second.
        ListCase{"ExactEndsInDecimal",
                 {{0.0, 0, 300}, {0.0, 0, 700}, {1.0, 0, 800}},
                 {{0.2, {{0, kBottom}, {1, kBottom + kUp}}, 3},
                  {0.1 * 3, {{1, kBottom + kUp}}, 2},
                  {0.7, {}, 1},
                  {44 / 25.0, {{2, kBottom}}, 1},
                  {45 / 25.0, {}, 0}}},
        // After a long pause or a seek: everything over leaves at once, and
        // what is current is drawn behind it.
        ListCase{"EveryItemThatIsOverLeavesAtOnce",
                 {{1.0, 0, 100}, {2.0, 0, 100}, {9.9, 0, 500}, {11.0, 0, 500}},
                 {{10.0, {{2, kBottom}}, 2}, {10.4, {}, 1}}},
        ListCase{"EmptyList", {}, {{1.0, {}, 0}}}),
    [](const testing::TestParamInfo<ListCase>& info) { return std::string(info.param.name); });

// The place an item took when it came is kept while it is shown, also on a
// picture of another size; an item waiting for its time is not marked shown.
TEST(OverlaySubtitlesTest, KeepsAnItemsPlaceAndMarksWhatIsShown) {
    SubtitleOverlayList overlays;
    overlays.push_back(MakeLine({1.0, 0, 2000}, 0));
    overlays.push_back(MakeLine({1.5, 0, 2000}, 1));
    overlays.push_back(MakeLine({5.0, 0, 2000}, 2));
    std::vector<SubtitleOverlay*> current;
    CurrentSubtitles(overlays, kListWidth, kListHeight, 1.6, &current);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[1]->sub.rects[0]->y, kBottom + kUp);
    EXPECT_TRUE(overlays[0]->shown);
    EXPECT_TRUE(overlays[1]->shown);
    EXPECT_FALSE(overlays[2]->shown);

    CurrentSubtitles(overlays, kListWidth, 2 * kListHeight, 1.7, &current);
    ASSERT_EQ(current.size(), 2u);
    EXPECT_EQ(current[0]->sub.rects[0]->y, 2 * kListHeight - kSubtitleBottomMargin - kLineRows);
    EXPECT_EQ(current[1]->sub.rects[0]->y,
              2 * kListHeight - kSubtitleBottomMargin - kLineRows + kUp);
}

// A track that puts very many events on screen at once: the first
// kMaxDrawnSubtitles are drawn, the others wait.
TEST(OverlaySubtitlesTest, DrawsABoundedNumberOfItemsAtOnce) {
    SubtitleOverlayList overlays;
    for (size_t i = 0; i < kMaxDrawnSubtitles + 8; ++i) {
        overlays.push_back(MakeLine({1.0, 0, 1000}, 0));
    }
    std::vector<SubtitleOverlay*> current;
    CurrentSubtitles(overlays, kListWidth, kListHeight, 1.5, &current);
    ASSERT_EQ(current.size(), kMaxDrawnSubtitles);
    for (size_t i = 0; i < overlays.size(); ++i) {
        EXPECT_EQ(overlays[i]->shown, i < kMaxDrawnSubtitles) << i;
    }
    EXPECT_EQ(current.back(), overlays[kMaxDrawnSubtitles - 1].get());
}

TEST(OverlaySubtitlesTest, RenderedTextLandsNearTheBottom) {
    constexpr int kWidth = 640;
    constexpr int kHeight = 480;
    const std::wstring text = L"字幕 Subtitle";
    auto bitmap = RenderSubtitleText(text.data(), static_cast<int32_t>(text.size()), kWidth,
                                     SubtitleFontHeightFor(kHeight));
    ASSERT_NE(bitmap, nullptr);
    SubtitleOverlayList overlays;
    overlays.push_back(MakeSubtitleOverlay());
    SubtitleOverlay& item = *overlays.back();
    item.pts = 1.0;
    item.sub.end_display_time = 1000;
    ASSERT_TRUE(AllocateSubtitleRects(&item, 1));
    ASSERT_TRUE(BitmapToSubtitleRect(*bitmap, item.sub.rects[0]));
    item.draw[0] = 1;

    Picture picture(kWidth, kHeight);
    OverlaySubtitles(overlays, picture.bytes.data(), kWidth, kHeight, 1.5);

    // Glyphs white, their outline black at its alpha over the picture.
    const int left = (kWidth - bitmap->Width()) / 2;
    const int top = kHeight - kSubtitleBottomMargin - bitmap->Height();
    int white = 0;
    int black = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const bool inside =
                x >= left && x < left + bitmap->Width() && y >= top && y < top + bitmap->Height();
            const uint32_t drawn = inside ? bitmap->PixelFromTop(x - left, y - top) : kDibBlack;
            const int alpha = static_cast<int>(drawn >> 24);
            const int expected =
                drawn == kDibWhite ? 235 : (kBaseY * (255 - alpha) + 16 * alpha) / 255;
            ASSERT_EQ(picture.bytes[picture.YAt(x, y)], expected) << x << "," << y;
            white += drawn == kDibWhite ? 1 : 0;
            black += alpha == 255 ? 1 : 0;
        }
    }
    EXPECT_GT(white, 0);
    EXPECT_GT(black, 0);
}

}  // namespace
}  // namespace vemora
