// Subtitle text rendering: cleaning of embedded text, the one-piece and the
// wrapped layouts, real glyphs, the outline round them, the bitmap-to-rect
// conversion, and drawing on two threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/TextDraw.h"
#include "present/SubtitleOverlay.h"
#include "present/SubtitleRender.h"

namespace vemora {
namespace {

constexpr int kFontHeight = 36;
constexpr int kWideEnough = 1280;
constexpr uint32_t kTransparentBlack = 0x00108080u;  // A 0, Y 16, U 128, V 128
constexpr uint32_t kOpaqueWhite = 0xFFEB8080u;       // A 255, Y 235, U 128, V 128
// The outline round text drawn at kFontHeight: 36 / 18.
constexpr int kOutline = 2;

std::unique_ptr<DibSection> Plain(const std::wstring& text, int maxWidth = kWideEnough,
                                  int fontHeight = kFontHeight) {
    return RenderSubtitleText(text.data(), static_cast<int32_t>(text.size()), maxWidth, fontHeight);
}

std::unique_ptr<DibSection> Embedded(const std::wstring& text, int maxWidth = kWideEnough,
                                     int fontHeight = kFontHeight) {
    return RenderEmbeddedSubtitleText(text.data(), static_cast<int32_t>(text.size()), maxWidth,
                                      fontHeight);
}

// The text of a bitmap width pixels wide, drawn outlined within it.
std::unique_ptr<DibSection> Within(const std::wstring& text, int width,
                                   int fontHeight = kFontHeight) {
    return Plain(text, width + 2 * SubtitleOutlineWidth(fontHeight), fontHeight);
}

// The glyph layer of an outlined bitmap: the outline's margin cut off on each
// side and every pixel that is not a glyph's made background, which is the
// text as it was laid out before the outline was drawn round it.
std::unique_ptr<DibSection> Glyphs(const DibSection& outlined, int outline = kOutline) {
    auto out = DibSection::Create(outlined.Width() - 2 * outline, outlined.Height() - 2 * outline);
    if (!out) {
        return nullptr;
    }
    for (int y = 0; y < out->Height(); ++y) {
        for (int x = 0; x < out->Width(); ++x) {
            if (outlined.PixelFromTop(x + outline, y + outline) == kDibWhite) {
                out->SetPixelFromTop(x, y, kDibWhite);
            }
        }
    }
    return out;
}

bool SamePixels(const DibSection& a, const DibSection& b) {
    if (a.Width() != b.Width() || a.Height() != b.Height()) {
        return false;
    }
    return std::equal(a.Bits(), a.Bits() + static_cast<size_t>(a.RowBytes()) * a.Height(),
                      b.Bits());
}

// A black bitmap of the given size with each piece pasted at its offset.
struct Piece {
    const DibSection* bitmap;
    int x;
    int y;
};
std::unique_ptr<DibSection> Compose(int width, int height, const std::vector<Piece>& pieces) {
    auto out = DibSection::Create(width, height);
    for (const Piece& p : pieces) {
        for (int y = 0; y < p.bitmap->Height(); ++y) {
            for (int x = 0; x < p.bitmap->Width(); ++x) {
                out->SetPixelFromTop(p.x + x, p.y + y, p.bitmap->PixelFromTop(x, y));
            }
        }
    }
    return out;
}

int InkInRows(const DibSection& d, int top, int bottom) {
    int ink = 0;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < d.Width(); ++x) {
            ink += d.PixelFromTop(x, y) == kDibWhite ? 1 : 0;
        }
    }
    return ink;
}

std::set<uint32_t> PixelValues(const DibSection& d) {
    std::set<uint32_t> values;
    for (int y = 0; y < d.Height(); ++y) {
        for (int x = 0; x < d.Width(); ++x) {
            values.insert(d.PixelFromTop(x, y));
        }
    }
    return values;
}

// ---------------------------------------------------------------------------
// Cleaning of embedded event text.

struct StripCase {
    const char* name;
    std::wstring in;
    std::wstring out;
};
// Test names carry the case name; the value printer would dump bytes.
void PrintTo(const StripCase& c, std::ostream* os) {
    *os << c.name;
}

class StripAssOverridesTest : public testing::TestWithParam<StripCase> {};

TEST_P(StripAssOverridesTest, Cleans) {
    const StripCase& c = GetParam();
    // An exact-size heap copy without terminator: nothing past length is read.
    std::vector<wchar_t> exact(c.in.begin(), c.in.end());
    EXPECT_EQ(StripAssOverrides(exact.data(), static_cast<int32_t>(exact.size())), c.out);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StripAssOverridesTest,
    testing::Values(StripCase{"OverrideAndBreak", L"{\\i1}Hello\\NWorld", L"Hello\r\nWorld"},
                    StripCase{"LowerCaseBreak", L"a\\nb", L"a\r\nb"},
                    StripCase{"SeveralBlocks", L"{\\an8}{\\c&H00FF00&}Text{\\r}", L"Text"},
                    StripCase{"FinalSpaceCrLf", L"Hello \r\n", L"Hello"},
                    StripCase{"FinalCr", L"Hello\r", L"Hello"},
                    StripCase{"FinalSpaceCr", L"Hello \r", L"Hello"},
                    StripCase{"OnlyOneSpaceGoes", L"Hello  \r\n", L"Hello "},
                    StripCase{"FinalLfStays", L"Hello\n", L"Hello\n"},
                    StripCase{"InnerCrLfStays", L"a\r\nb", L"a\r\nb"},
                    StripCase{"TrailingBackslash", L"back\\", L"back\\"},
                    StripCase{"UnclosedBlock", L"open {brace", L"open "},
                    StripCase{"StrayClosingBrace", L"}x}", L"x"},
                    // The codes the file reader shares: \h, and drawings dropped.
                    StripCase{"HardSpace", L"a\\hb", L"a\u00A0b"},
                    StripCase{"Drawing", L"{\\p1}m 0 0 l 100 0{\\p0}After", L"After"},
                    StripCase{"DrawingToTheEnd", L"Before{\\p3}m 0 0 l 1 1", L"Before"},
                    StripCase{"PosIsNotADrawing", L"{\\pos(1,2)}Text", L"Text"},
                    StripCase{"Empty", L"", L""}),
    [](const testing::TestParamInfo<StripCase>& info) { return std::string(info.param.name); });

TEST(StripAssOverridesTest, NullOrNegativeLengthGivesNothing) {
    EXPECT_EQ(StripAssOverrides(nullptr, 5), L"");
    EXPECT_EQ(StripAssOverrides(L"abc", -1), L"");
}

// ---------------------------------------------------------------------------
// Results without a bitmap.

struct NoBitmapCase {
    const char* name;
    bool embedded;
    std::wstring text;
    int maxWidth;
    int fontHeight;
};
void PrintTo(const NoBitmapCase& c, std::ostream* os) {
    *os << c.name;
}

class NoBitmapTest : public testing::TestWithParam<NoBitmapCase> {};

TEST_P(NoBitmapTest, GivesNull) {
    const NoBitmapCase& c = GetParam();
    auto bitmap = c.embedded ? Embedded(c.text, c.maxWidth, c.fontHeight)
                             : Plain(c.text, c.maxWidth, c.fontHeight);
    EXPECT_EQ(bitmap, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NoBitmapTest,
    testing::Values(
        NoBitmapCase{"BlackSquareFirst", true, L"\u25A0 Hello", kWideEnough, kFontHeight},
        NoBitmapCase{"BlackSquareAfterOverride", true, L"{\\an8}\u25A0x", kWideEnough, kFontHeight},
        NoBitmapCase{"EmptyText", false, L"", kWideEnough, kFontHeight},
        NoBitmapCase{"OnlyOverrides", true, L"{\\i1}{\\b1}", kWideEnough, kFontHeight},
        NoBitmapCase{"OnlyLineBreak", false, L"\r\n", kWideEnough, kFontHeight},
        NoBitmapCase{"NoWidthToWrapIn", false, L"Hello", 0, kFontHeight},
        NoBitmapCase{"NegativeWidth", false, L"Hello", -5, kFontHeight},
        NoBitmapCase{"NegativeFontHeight", false, L"Hello", kWideEnough, -36},
        NoBitmapCase{"FontTallerThanAnyBitmap", false, L"Hello", kWideEnough,
                     kMaxDibDimension + 1}),
    [](const testing::TestParamInfo<NoBitmapCase>& info) { return std::string(info.param.name); });

TEST(RenderSubtitleTextTest, NullTextGivesNull) {
    EXPECT_EQ(RenderSubtitleText(nullptr, 4, kWideEnough, kFontHeight), nullptr);
    EXPECT_EQ(RenderEmbeddedSubtitleText(nullptr, 4, kWideEnough, kFontHeight), nullptr);
}

TEST(RenderSubtitleTextTest, ExternalTextIsDrawnUnchanged) {
    // The black square and override braces only mean something in embedded text.
    auto square = Plain(L"\u25A0");
    ASSERT_NE(square, nullptr);
    EXPECT_GT(InkInRows(*square, 0, square->Height()), 0);

    auto braces = Plain(L"{x}");
    auto x = Plain(L"x");
    ASSERT_NE(braces, nullptr);
    ASSERT_NE(x, nullptr);
    EXPECT_GT(braces->Width(), x->Width());
}

// ---------------------------------------------------------------------------
// The one-piece layout.

struct TwoLineCase {
    const char* name;
    std::wstring first;
    std::wstring second;
};
void PrintTo(const TwoLineCase& c, std::ostream* os) {
    *os << c.name;
}

class CentredLinesTest : public testing::TestWithParam<TwoLineCase> {};

// Each line is drawn centred in the measured width, the second one font height
// below the first: the bitmap is exactly the two lines drawn alone, pasted at
// (width - line width) / 2.
TEST_P(CentredLinesTest, EmbeddedBreakGivesTwoCentredLines) {
    const TwoLineCase& c = GetParam();
    auto both = Glyphs(*Embedded(L"{\\b1}" + c.first + L"\\N" + c.second));
    auto first = Glyphs(*Embedded(c.first));
    auto second = Glyphs(*Embedded(c.second));
    ASSERT_NE(both, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);

    const int width = std::max(first->Width(), second->Width());
    EXPECT_EQ(both->Width(), width);
    EXPECT_EQ(both->Height(), 2 * kFontHeight);
    auto expected = Compose(width, 2 * kFontHeight,
                            {{first.get(), (width - first->Width()) / 2, 0},
                             {second.get(), (width - second->Width()) / 2, kFontHeight}});
    EXPECT_TRUE(SamePixels(*both, *expected));
    EXPECT_GT(InkInRows(*both, 0, kFontHeight), 0);
    EXPECT_GT(InkInRows(*both, kFontHeight, 2 * kFontHeight), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CentredLinesTest,
    testing::Values(TwoLineCase{"HelloWorld", L"Hello", L"World"},
                    TwoLineCase{"NarrowUnderWide", L"WWWWWWWW", L"i"},
                    TwoLineCase{"WideUnderNarrow", L"i", L"WWWWWWWW"},
                    TwoLineCase{"ChineseAndLatin", L"你好，世界", L"Hello, world"}),
    [](const testing::TestParamInfo<TwoLineCase>& info) { return std::string(info.param.name); });

TEST(RenderSubtitleTextTest, FinalSpaceAndLineBreakAreNotDrawn) {
    auto cleaned = Embedded(L"Hello \r\n");
    auto hello = Embedded(L"Hello");
    ASSERT_NE(cleaned, nullptr);
    ASSERT_NE(hello, nullptr);
    EXPECT_TRUE(SamePixels(*cleaned, *hello));
    EXPECT_EQ(cleaned->Height(), kFontHeight + 2 * kOutline);

    // Drawn unchanged, the space widens the text; the final break adds no line.
    auto raw = Plain(L"Hello \r\n");
    ASSERT_NE(raw, nullptr);
    EXPECT_GT(raw->Width(), hello->Width());
    EXPECT_EQ(raw->Height(), kFontHeight + 2 * kOutline);
}

TEST(RenderSubtitleTextTest, FontHeightZeroMeansSixty) {
    auto zero = Plain(L"Hello", kWideEnough, 0);
    auto sixty = Plain(L"Hello", kWideEnough, kDefaultSubtitleFontHeight);
    ASSERT_NE(zero, nullptr);
    ASSERT_NE(sixty, nullptr);
    EXPECT_EQ(zero->Height(), 60 + 2 * SubtitleOutlineWidth(60));
    EXPECT_TRUE(SamePixels(*zero, *sixty));
}

TEST(RenderSubtitleTextTest, NarrowLinesAreDrawnInOnePieceHoweverMany) {
    auto dc = TextDrawContext::Create(kFontHeight);
    ASSERT_NE(dc, nullptr);
    std::wstring text;
    for (int i = 0; i < 12; ++i) {
        text += L"line " + std::to_wstring(i) + L"\r\n";
    }
    text += L"\r\nlast";  // an empty line in one piece is a line of its own
    SubtitleTextPlan plan = PlanSubtitleText(*dc, text, kWideEnough);
    EXPECT_FALSE(plan.wrapped);
    EXPECT_EQ(plan.height, 14 * kFontHeight);
    EXPECT_EQ(plan.width, dc->Measure(text).width);

    auto bitmap = Glyphs(*Plain(text));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Height(), 14 * kFontHeight);
    EXPECT_GT(InkInRows(*bitmap, 13 * kFontHeight, 14 * kFontHeight), 0);
    EXPECT_EQ(InkInRows(*bitmap, 12 * kFontHeight, 13 * kFontHeight), 0);
}

TEST(TextDrawContextTest, LineHeightIsTheFontHeight) {
    for (int fh : {18, 36, 54, 60}) {
        auto dc = TextDrawContext::Create(fh);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(dc->LineHeight(), fh);
        EXPECT_EQ(dc->Measure(L"A\r\nB\nC\rD").height, 4 * fh) << fh;
        auto outlined = Plain(L"字幕", kWideEnough, fh);
        ASSERT_NE(outlined, nullptr);
        auto glyph = Glyphs(*outlined, SubtitleOutlineWidth(fh));
        EXPECT_EQ(glyph->Height(), fh);
        // The glyphs fill most of the cell: the font was sized to it.
        int top = fh;
        int bottom = -1;
        for (int y = 0; y < fh; ++y) {
            if (InkInRows(*glyph, y, y + 1) > 0) {
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
        EXPECT_GE(bottom - top + 1, fh * 6 / 10) << fh;
    }
}

// ---------------------------------------------------------------------------
// The wrapped layout.

class WrappedLayoutTest : public testing::Test {
protected:
    void SetUp() override {
        dc_ = TextDrawContext::Create(kFontHeight);
        ASSERT_NE(dc_, nullptr);
        // A line of short words about one and a half widths long: two rows.
        long_ = L"one two three four five six seven eight nine ten eleven twelve";
        maxWidth_ = dc_->Measure(long_).width * 2 / 3;
        ASSERT_EQ(dc_->CountWrappedRows(long_, maxWidth_), 2);
    }

    std::unique_ptr<TextDrawContext> dc_;
    std::wstring long_;
    int maxWidth_ = 0;
};

TEST_F(WrappedLayoutTest, LineTopsFollowTheRowsAbove) {
    struct Case {
        const char* name;
        std::wstring tail;  // appended to the two-row line
        std::vector<int> rows;
    };
    const Case cases[] = {
        {"TwoThenOne", L"\r\nshort", {2, 1}},
        {"TwoOneOne", L"\r\na\r\nb", {2, 1, 1}},
        {"EmptyLineTakesNoHeight", L"\r\n\r\nshort", {2, 0, 1}},
        {"LfCrIsOneBreak", L"\n\rshort", {2, 1}},
        {"CrCrIsOneBreak", L"\r\rshort", {2, 1}},
        {"LfLfIsOneBreak", L"\n\nshort", {2, 1}},
        {"ThreeBreaksGiveTwoEmptyLines", L"\r\n\r\n\r\nshort", {2, 0, 0, 1}},
        {"FinalBreakOpensNoLine", L"\r\nshort\r\n", {2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SubtitleTextPlan plan = PlanSubtitleText(*dc_, long_ + c.tail, maxWidth_);
        ASSERT_TRUE(plan.wrapped);
        ASSERT_EQ(plan.lines.size(), c.rows.size());
        int rowsAbove = 0;
        for (size_t i = 0; i < c.rows.size(); ++i) {
            EXPECT_EQ(plan.lines[i].rows, c.rows[i]) << i;
            EXPECT_EQ(plan.lines[i].top, rowsAbove * kFontHeight) << i;
            rowsAbove += c.rows[i];
        }
        EXPECT_EQ(plan.width, maxWidth_);
        EXPECT_EQ(plan.height, rowsAbove * kFontHeight);
    }
}

TEST_F(WrappedLayoutTest, ShortLineIsDrawnCentredBelowTheWrappedOne) {
    auto bitmap = Glyphs(*Within(long_ + L"\r\nshort", maxWidth_));
    auto shortLine = Glyphs(*Plain(L"short"));
    auto longLine = Glyphs(*Within(long_, maxWidth_));
    ASSERT_NE(bitmap, nullptr);
    ASSERT_NE(shortLine, nullptr);
    ASSERT_NE(longLine, nullptr);
    EXPECT_EQ(bitmap->Width(), maxWidth_);
    EXPECT_EQ(bitmap->Height(), 3 * kFontHeight);
    EXPECT_EQ(longLine->Height(), 2 * kFontHeight);

    auto expected =
        Compose(maxWidth_, 3 * kFontHeight,
                {{longLine.get(), 0, 0},
                 {shortLine.get(), (maxWidth_ - shortLine->Width()) / 2, 2 * kFontHeight}});
    EXPECT_TRUE(SamePixels(*bitmap, *expected));
    EXPECT_GT(InkInRows(*bitmap, 0, kFontHeight), 0);
    EXPECT_GT(InkInRows(*bitmap, kFontHeight, 2 * kFontHeight), 0);
}

TEST_F(WrappedLayoutTest, EveryRowOfWordsThatDoNotPackIsKept) {
    // Three words, each wider than half the width: one word per row. Width
    // over maxWidth, rounded up, would count two rows and lose the third.
    const std::wstring word = L"WWWW";
    const int wordWidth = dc_->Measure(word).width;
    const int maxWidth = wordWidth * 8 / 5;
    const std::wstring line = word + L" " + word + L" " + word;
    const int naiveRows = (dc_->Measure(line).width + maxWidth - 1) / maxWidth;
    ASSERT_EQ(naiveRows, 2);

    auto bitmap = Glyphs(*Within(line + L"\r\nx", maxWidth));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Height(), 4 * kFontHeight);
    for (int row = 0; row < 4; ++row) {
        EXPECT_GT(InkInRows(*bitmap, row * kFontHeight, (row + 1) * kFontHeight), 0) << row;
    }
}

TEST_F(WrappedLayoutTest, MoreThanTenLinesAreAllDrawn) {
    std::wstring text = long_;
    for (int i = 0; i < 12; ++i) {
        text += L"\r\nline " + std::to_wstring(i);
    }
    SubtitleTextPlan plan = PlanSubtitleText(*dc_, text, maxWidth_);
    ASSERT_TRUE(plan.wrapped);
    EXPECT_EQ(plan.lines.size(), 13u);

    auto bitmap = Glyphs(*Within(text, maxWidth_));
    ASSERT_NE(bitmap, nullptr);
    EXPECT_EQ(bitmap->Height(), 14 * kFontHeight);
    for (int row = 0; row < 14; ++row) {
        EXPECT_GT(InkInRows(*bitmap, row * kFontHeight, (row + 1) * kFontHeight), 0) << row;
    }
}

// A raised stop flag gives up a text laid out line by line: nothing is drawn
// (never a part). A text drawn in one piece has no lines to stop between. A
// flag that stays down changes nothing.
TEST_F(WrappedLayoutTest, RaisedStopFlagGivesUpBetweenLines) {
    const std::wstring wrapped = long_ + L"\r\nshort";
    const std::atomic<uint8_t> raised{1};
    const std::atomic<uint8_t> down{0};
    const auto render = [&](const std::wstring& text, const std::atomic<uint8_t>* stop) {
        return RenderSubtitleText(text.data(), static_cast<int32_t>(text.size()), maxWidth_,
                                  kFontHeight, stop);
    };
    EXPECT_EQ(render(wrapped, &raised), nullptr);
    EXPECT_EQ(RenderEmbeddedSubtitleText(wrapped.data(), static_cast<int32_t>(wrapped.size()),
                                         maxWidth_, kFontHeight, &raised),
              nullptr);
    const SubtitleTextPlan plan = PlanSubtitleText(*dc_, wrapped, maxWidth_, &raised);
    EXPECT_TRUE(plan.lines.empty());
    EXPECT_EQ(plan.height, 0);

    auto withFlagDown = render(wrapped, &down);
    auto withoutFlag = render(wrapped, nullptr);
    ASSERT_NE(withFlagDown, nullptr);
    ASSERT_NE(withoutFlag, nullptr);
    EXPECT_TRUE(SamePixels(*withFlagDown, *withoutFlag));
    EXPECT_NE(render(L"short", &raised), nullptr);
}

// ---------------------------------------------------------------------------
// Real glyphs, non-antialiased.

struct GlyphCase {
    const char* name;
    std::wstring text;
};
void PrintTo(const GlyphCase& c, std::ostream* os) {
    *os << c.name;
}

class RealGlyphsTest : public testing::TestWithParam<GlyphCase> {};

TEST_P(RealGlyphsTest, DrawsEveryCharacterWhiteOnBlack) {
    const GlyphCase& c = GetParam();
    auto dc = TextDrawContext::Create(kFontHeight);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(dc->CountMissingGlyphsForTesting(c.text), 0);

    auto bitmap = Plain(c.text);
    ASSERT_NE(bitmap, nullptr);
    // The glyphs themselves are exactly white: no antialiasing grey in them.
    EXPECT_EQ(PixelValues(*Glyphs(*bitmap)), (std::set<uint32_t>{kDibBlack, kDibWhite}));
    // Around them only the outline's black, at some alpha.
    for (uint32_t value : PixelValues(*bitmap)) {
        EXPECT_TRUE(value == kDibWhite || (value & 0x00FFFFFFu) == 0) << std::hex << value;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, RealGlyphsTest,
                         testing::Values(GlyphCase{"Chinese", L"今天天气很好，我们去公园散步。"},
                                         GlyphCase{"Traditional", L"電影字幕測試"},
                                         GlyphCase{"Latin", L"The quick brown fox, 1234567890!"},
                                         GlyphCase{"Mixed", L"第1集：Hello 世界 (2024)"}),
                         [](const testing::TestParamInfo<GlyphCase>& info) {
                             return std::string(info.param.name);
                         });

// A word too long for the width is broken between two characters without a
// hyphen: the rows hold the same glyphs as the one unbroken line, no more.
TEST(TextDrawContextTest, BreakingInsideAWordAddsNoHyphen) {
    auto dc = TextDrawContext::Create(kFontHeight);
    ASSERT_NE(dc, nullptr);
    const std::wstring word = L"evenlongerwordthanthelinecanhold";
    const int width = dc->Measure(word).width * 2 / 3;
    ASSERT_EQ(dc->CountWrappedRows(word, width), 2);

    auto one = DibSection::Create(dc->Measure(word).width, kFontHeight);
    auto two = DibSection::Create(width, 2 * kFontHeight);
    dc->Draw(*one, word, TextRect{0, 0, one->Width(), one->Height()});
    dc->Draw(*two, word, TextRect{0, 0, two->Width(), two->Height()});
    EXPECT_GT(InkInRows(*two, kFontHeight, 2 * kFontHeight), 0);
    EXPECT_EQ(InkInRows(*two, 0, two->Height()), InkInRows(*one, 0, one->Height()));
}

TEST(TextDrawContextTest, FamilyListResolvesToAChineseFont) {
    auto dc = TextDrawContext::Create(kFontHeight);
    ASSERT_NE(dc, nullptr);
    const std::set<std::string> chinese = {"微软雅黑", "WenQuanYi Micro Hei", "Noto Sans CJK SC"};
    EXPECT_TRUE(chinese.count(dc->PrimaryFamilyForTesting())) << dc->PrimaryFamilyForTesting();
}

// ---------------------------------------------------------------------------
// The outline.

TEST(SubtitleOutlineTest, IsAnEighteenthOfTheFontHeightAndAtLeastTwo) {
    const std::pair<int, int> cases[] = {{18, 2}, {36, 2}, {54, 3}, {81, 4}, {0, 3}, {180, 10}};
    for (auto [fontHeight, width] : cases) {
        EXPECT_EQ(SubtitleOutlineWidth(fontHeight), width) << fontHeight;
    }
}

// The alpha the outline gives a background pixel at this distance from the
// nearest glyph pixel: opaque up to the width, fading over one more pixel.
uint32_t EdgeAlpha(double distance, int width) {
    return static_cast<uint32_t>(std::lround(std::clamp(width + 1.0 - distance, 0.0, 1.0) * 255.0));
}

// A copy of text with a margin of `margin` pixels round it, outlined.
std::unique_ptr<DibSection> Outlined(const DibSection& text, int margin, int width) {
    auto out = DibSection::Create(text.Width() + 2 * margin, text.Height() + 2 * margin);
    for (int y = 0; y < text.Height(); ++y) {
        for (int x = 0; x < text.Width(); ++x) {
            out->SetPixelFromTop(x + margin, y + margin, text.PixelFromTop(x, y));
        }
    }
    DrawSubtitleOutline(*out, width);
    return out;
}

// Every pixel of the outlined bitmap against the distance to its nearest
// glyph pixel, found by trying them all: the glyphs unchanged, the edge black
// at the alpha of that distance, the rest background.
void ExpectOutlineOf(const DibSection& text, int width) {
    auto outlined = Outlined(text, width, width);
    ASSERT_NE(outlined, nullptr);
    std::vector<std::pair<int, int>> ink;
    for (int y = 0; y < text.Height(); ++y) {
        for (int x = 0; x < text.Width(); ++x) {
            if (text.PixelFromTop(x, y) == kDibWhite) {
                ink.emplace_back(x + width, y + width);
            }
        }
    }
    for (int y = 0; y < outlined->Height(); ++y) {
        for (int x = 0; x < outlined->Width(); ++x) {
            double nearest = 1e9;
            for (auto [ix, iy] : ink) {
                nearest = std::min(nearest, std::hypot(x - ix, y - iy));
            }
            const uint32_t expected = nearest == 0.0 ? kDibWhite : EdgeAlpha(nearest, width) << 24;
            ASSERT_EQ(outlined->PixelFromTop(x, y), expected) << x << "," << y;
        }
    }
}

TEST(SubtitleOutlineTest, OneGlyphPixelGetsARoundEdge) {
    auto dot = DibSection::Create(1, 1);
    dot->SetPixelFromTop(0, 0, kDibWhite);
    ExpectOutlineOf(*dot, 2);
    auto outlined = Outlined(*dot, 2, 2);
    // Opaque two pixels straight out, faded on the diagonal corners.
    EXPECT_EQ(outlined->PixelFromTop(0, 2), 0xFF000000u);
    EXPECT_EQ(outlined->PixelFromTop(1, 1), 0xFF000000u);
    EXPECT_EQ(outlined->PixelFromTop(0, 0), EdgeAlpha(std::hypot(2, 2), 2) << 24);
    EXPECT_LT(outlined->PixelFromTop(0, 0) >> 24, 255u);
}

TEST(SubtitleOutlineTest, FollowsTheGlyphShapes) {
    for (int width : {2, 3, 4}) {
        SCOPED_TRACE(width);
        auto text = Plain(L"Ag字", kWideEnough, 18);  // small, so the brute force is quick
        ASSERT_NE(text, nullptr);
        ExpectOutlineOf(*Glyphs(*text, SubtitleOutlineWidth(18)), width);
    }
}

TEST(SubtitleOutlineTest, WidthZeroChangesNothing) {
    auto glyphs = Glyphs(*Plain(L"x"));
    auto copy = Outlined(*glyphs, 0, 0);
    EXPECT_TRUE(SamePixels(*copy, *glyphs));
}

// A glyph at a side of the bitmap keeps the part of its outline inside.
TEST(SubtitleOutlineTest, IsCutAtTheBitmapsSides) {
    auto corner = DibSection::Create(3, 3);
    corner->SetPixelFromTop(0, 0, kDibWhite);
    DrawSubtitleOutline(*corner, 2);
    EXPECT_EQ(corner->PixelFromTop(0, 0), kDibWhite);
    EXPECT_EQ(corner->PixelFromTop(2, 0), 0xFF000000u);
    EXPECT_EQ(corner->PixelFromTop(0, 2), 0xFF000000u);
    EXPECT_EQ(corner->PixelFromTop(2, 2), EdgeAlpha(std::hypot(2, 2), 2) << 24);
}

// Rendered text is its glyph layer with the outline round it, and stays
// within maxWidth however it wraps: nothing of it is cut at the picture's
// sides.
TEST(SubtitleOutlineTest, RenderedTextIsOutlinedWithinTheWidth) {
    const std::wstring texts[] = {
        L"Short",
        L"A rather long subtitle line that has to be wrapped across the picture width",
        L"averyveryverylongwordwithoutanyspacethatmustbebrokensomewhere",
    };
    constexpr int kMaxWidth = 320;
    for (const std::wstring& text : texts) {
        auto bitmap = Plain(text, kMaxWidth);
        ASSERT_NE(bitmap, nullptr);
        EXPECT_LE(bitmap->Width(), kMaxWidth);
        EXPECT_TRUE(SamePixels(*bitmap, *Outlined(*Glyphs(*bitmap), kOutline, kOutline)));
        // The margin holds the edge only.
        for (int y = 0; y < bitmap->Height(); ++y) {
            EXPECT_NE(bitmap->PixelFromTop(0, y), kDibWhite);
            EXPECT_NE(bitmap->PixelFromTop(bitmap->Width() - 1, y), kDibWhite);
        }
    }
}

// ---------------------------------------------------------------------------
// Bitmap to palettised rect.

class BitmapToRectTest : public testing::Test {
protected:
    void SetUp() override {
        item_ = MakeSubtitleOverlay();
        ASSERT_TRUE(AllocateSubtitleRects(item_.get(), 1));
        rect_ = item_->sub.rects[0];
    }
    const uint32_t* Palette() const { return reinterpret_cast<const uint32_t*>(rect_->data[1]); }
    uint8_t Index(int x, int y) const { return rect_->data[0][y * rect_->linesize[0] + x]; }

    SubtitleOverlayPtr item_;
    AVSubtitleRect* rect_ = nullptr;
};

// Text becomes opaque white, the background transparent and the outline
// black (Y 16) at the alpha it was drawn with.
TEST_F(BitmapToRectTest, RenderedTextGivesTransparentWhiteAndBlackEdge) {
    auto bitmap = Plain(L"Hello 字幕");
    ASSERT_NE(bitmap, nullptr);
    rect_->x = 7;
    rect_->y = 9;
    ASSERT_TRUE(BitmapToSubtitleRect(*bitmap, rect_));
    EXPECT_EQ(rect_->x, 7);
    EXPECT_EQ(rect_->y, 9);
    EXPECT_EQ(rect_->w, bitmap->Width());
    EXPECT_EQ(rect_->h, bitmap->Height());
    EXPECT_EQ(rect_->linesize[0], bitmap->Width());
    EXPECT_EQ(rect_->type, SUBTITLE_BITMAP);
    // Transparent, white, opaque black and a few levels of the smooth edge.
    EXPECT_GE(rect_->nb_colors, 3);
    EXPECT_LE(rect_->nb_colors, 8);
    EXPECT_EQ(Palette()[0], kTransparentBlack);  // the top-left pixel is background
    EXPECT_EQ(Index(0, 0), 0);
    bool opaqueBlack = false;
    for (int y = 0; y < bitmap->Height(); ++y) {
        for (int x = 0; x < bitmap->Width(); ++x) {
            const uint32_t drawn = bitmap->PixelFromTop(x, y);
            const uint32_t entry = Palette()[Index(x, y)];
            const uint32_t expected = drawn == kDibWhite ? kOpaqueWhite : (drawn | 0x108080u);
            ASSERT_EQ(entry, expected) << x << "," << y;
            opaqueBlack = opaqueBlack || entry == 0xFF108080u;
        }
    }
    EXPECT_TRUE(opaqueBlack);
}

TEST_F(BitmapToRectTest, PaletteIsBuiltInOrderFromTheTopRow) {
    // Top row red, blue; bottom row white, red. Stored bottom row first.
    auto bitmap = DibSection::Create(2, 2);
    bitmap->SetPixelFromTop(0, 0, 0x00FF0000u);
    bitmap->SetPixelFromTop(1, 0, 0x000000FFu);
    bitmap->SetPixelFromTop(0, 1, 0x00FFFFFFu);
    bitmap->SetPixelFromTop(1, 1, 0x00FF0000u);
    ASSERT_EQ(reinterpret_cast<const uint32_t*>(bitmap->Bits())[0], 0x00FFFFFFu);
    ASSERT_TRUE(BitmapToSubtitleRect(*bitmap, rect_));
    ASSERT_EQ(rect_->nb_colors, 3);
    // BT.601 studio range; only the drawn white becomes opaque.
    EXPECT_EQ(Palette()[0], 0x00515AF0u);  // red: Y 81, U 90, V 240
    EXPECT_EQ(Palette()[1], 0x0029F06Eu);  // blue: Y 41, U 240, V 110
    EXPECT_EQ(Palette()[2], kOpaqueWhite);
    EXPECT_EQ(Index(0, 0), 0);
    EXPECT_EQ(Index(1, 0), 1);
    EXPECT_EQ(Index(0, 1), 2);
    EXPECT_EQ(Index(1, 1), 0);
}

TEST_F(BitmapToRectTest, MoreThan256ValuesMapToTheClosestEntry) {
    constexpr int kValues = 300;
    auto bitmap = DibSection::Create(kValues, 1);
    for (int x = 0; x < kValues; ++x) {
        bitmap->SetPixelFromTop(x, 0, static_cast<uint32_t>(x));  // 0x000000 .. 0x00012B
    }
    ASSERT_TRUE(BitmapToSubtitleRect(*bitmap, rect_));
    EXPECT_EQ(rect_->nb_colors, kSubtitlePaletteEntries);
    for (int x = 0; x < kValues; ++x) {
        // 0x0001bb is closest to 0x0000bb, one step of green away.
        EXPECT_EQ(Index(x, 0), x & 0xFF) << x;
    }
}

TEST_F(BitmapToRectTest, ReplacesBlocksTheRectHeld) {
    auto first = Plain(L"first");
    auto second = Plain(L"second line");
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(BitmapToSubtitleRect(*first, rect_));
    ASSERT_TRUE(BitmapToSubtitleRect(*second, rect_));  // LeakSanitizer checks the first
    EXPECT_EQ(rect_->w, second->Width());
}

// ---------------------------------------------------------------------------
// Two threads at once.

TEST(RenderSubtitleTextTest, TwoThreadsDrawTheSameAsOne) {
    const std::vector<std::wstring> texts = {
        L"你好，世界！\\NHello World",
        L"{\\i1}第二行字幕{\\i0}",
        L"A rather long subtitle line that has to be wrapped across the picture width",
        L"Short",
    };
    constexpr int kMaxWidth = 320;
    std::vector<std::unique_ptr<DibSection>> reference;
    for (const std::wstring& t : texts) {
        reference.push_back(Embedded(t, kMaxWidth));
        ASSERT_NE(reference.back(), nullptr);
    }
    constexpr int kRounds = 12;
    auto worker = [&](size_t offset, int* mismatches) {
        for (int round = 0; round < kRounds; ++round) {
            const size_t i = (offset + static_cast<size_t>(round)) % texts.size();
            auto bitmap = Embedded(texts[i], kMaxWidth);
            if (bitmap == nullptr || !SamePixels(*bitmap, *reference[i])) {
                ++*mismatches;
            }
        }
    };
    int mismatchesA = 0;
    int mismatchesB = 0;
    std::thread a(worker, 0, &mismatchesA);
    std::thread b(worker, 1, &mismatchesB);
    a.join();
    b.join();
    EXPECT_EQ(mismatchesA, 0);
    EXPECT_EQ(mismatchesB, 0);
}

TEST(SubtitleFontHeightTest, EighteenPixelsPer240Rows) {
    EXPECT_EQ(SubtitleFontHeightFor(720), 54);
    EXPECT_EQ(SubtitleFontHeightFor(480), 36);
    EXPECT_EQ(SubtitleFontHeightFor(360), 27);
    EXPECT_EQ(SubtitleFontHeightFor(0), 0);
}

}  // namespace
}  // namespace vemora
