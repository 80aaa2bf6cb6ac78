// SubStation Alpha parsing: times, text cleaning, field positions and events.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "base/Log.h"
#include "subtitle/FormatAssStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

using test::OpenStream;
using test::ReadAll;
using test::WriteFile;

// Checks the SubStation Alpha reader from its parts up to whole files. The time and text helpers
// are called directly with tables of cases. Scripts are then written to a scratch file, opened as
// a FormatAssStream and read to the end, and the entries and logged errors are compared with the
// expected ones. The last tests look at the field positions taken from the Format line, at
// seeking, at UTF-16 input and at loading into a SubtitleTable. Most scripts start with this
// header, whose last line is the Format line, so Dialogue lines can be appended directly.
constexpr char kHeader[] =
    "[Script Info]\n"
    "Title: test\n"
    "ScriptType: v4.00+\n"
    "\n"
    "[V4+ Styles]\n"
    "Format: Name, Fontname, Fontsize, PrimaryColour, Bold, Alignment, MarginV, Encoding\n"
    "Style: Default,Arial,20,&H00FFFFFF,0,2,10,1\n"
    "\n"
    "[Events]\n"
    "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, Text\n";

// A colon in the second place decides whether a piece is a time. Beyond that the parser is
// lenient: places that hold no digits, or lie past the end, count as 0, so "x:yy:zz.ww" is
// accepted as 0 while "garbage" and "0" are refused.
TEST(AssTime, ParsesTheFixedPlaces) {
    struct Case {
        const char* piece;
        bool accepted;
        int32_t ms;
    };
    // 1:02:03.04 is 3600000 + 120000 + 3000 + 40 = 3723040 ms. A single digit after the point is
    // tenths, so 0:1:2.5 gives 60000 + 2000 + 500 = 62500. Spaces around the piece are ignored.
    // Ten hours are refused because the second character is then a digit instead of the colon.
    const Case cases[] = {
        {"0:00:01.50", true, 1500},
        {"1:02:03.04", true, 3723040},
        {"0:00:00.00", true, 0},
        {"9:59:59.99", true, 35999990},
        {"10:00:00.00", false, 0},  // two-digit hours
        {"0:00:01", true, 1000},    // hundredths beyond the end are 0
        {"0:", true, 0},
        {"x:yy:zz.ww", true, 0},
        {"garbage", false, 0},
        {"", false, 0},
        {"0", false, 0},
        // One or two digits for the minutes and the seconds.
        {"0:0:0.04", true, 40},
        {"0:1:2.5", true, 62500},
        {"0:05:3", true, 303000},
        {" 0:00:01.50 ", true, 1500},
        {"0:00:01.505", true, 1500},  // hundredths: the first two digits
    };
    for (const Case& c : cases) {
        // Starts at a value no case expects, so the check below also proves that a refused piece
        // sets the result to 0 instead of leaving it untouched.
        int32_t ms = -1;
        EXPECT_EQ(ParseAssTime(c.piece, ms), c.accepted) << c.piece;
        EXPECT_EQ(ms, c.ms) << c.piece;
    }
}

TEST(CleanAssText, DropsOverridesAndKeepsLineBreaks) {
    struct Case {
        const char* text;
        const char* clean;
    };
    // Braces behave like a signed depth, and text is kept only at depth 0. In "{a{b}c}text" the
    // depth goes 1, 2, 1, 0, so only "text" stays; in "x}hidden{y}z" it goes -1, 0, -1, which
    // keeps x and y. A backslash before any other character is dropped by itself, so two
    // backslashes and N still give a line break. The non-breaking space literal is split because b
    // is a hex digit and would otherwise join the \xA0 escape.
    const Case cases[] = {
        {"{\\i1}Hello{\\i0}\\Nworld", "Hello\nworld"},
        {"a\\nb", "a\nb"},
        {"a\\hb",
         "a\xC2\xA0"
         "b"},  // non-breaking space
        {"{a{b}c}text", "text"},
        {"before}hidden{after", "beforeafter"},
        {"x}hidden{y}z", "xy"},
        {"back\\slash", "backslash"},
        {"trailing\\", "trailing"},
        {"\\\\N", "\n"},
        {"{\\N}shown", "shown"},
        {"Hello, world", "Hello, world"},
        {"", ""},
        // Drawing commands are a shape, not text, at any non-zero level.
        {"{\\p1}m 0 0 l 100 0 100 100{\\p0}after", "after"},
        {"before{\\p2}m 0 0 l 1 1", "before"},
        {"{\\pos(1,2)\\pbo3}text", "text"},  // \pos and \pbo are not \p
        {"{\\p1}m 0 0{\\p0\\i1}x\\Ny", "x\ny"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanAssText(c.text), c.clean) << c.text;
    }
}

// The first alignment override in the text wins, and one out of range counts as none. Tags that
// merely start with the same letter, such as \alpha, must not be taken for \a.
TEST(CleanAssText, KeepsTheAlignmentAsAPlacement) {
    struct Case {
        const char* text;
        int alignment;
    };
    // Legacy \a numbers are converted to the \an ones: 1 to 3 are the bottom row, adding 4 means
    // top and adding 8 means middle. So \a5 is 4 + 1, top left, which is 7, and \a9 is 8 + 1,
    // middle left, which is 4.
    const Case cases[] = {
        {"{\\an8}top", 8},       {"{\\an2}x{\\an8}y", 2}, {"{\\fs20\\an7}x", 7},
        {"{\\a5}legacy top", 7}, {"{\\a9}legacy mid", 4}, {"{\\a2}", 2},
        {"{\\alpha&H80&}x", 0},  {"{\\an0}x", 0},         {"{\\an10}x", 0},
        {"no override", 0},
    };
    for (const Case& c : cases) {
        // 0 stands for no usable alignment.
        int alignment = 0;
        CleanAssText(c.text, &alignment);
        EXPECT_EQ(alignment, c.alignment) << c.text;
    }
    // The numbers are laid out like a numeric keypad, with 7 to 9 at the top and 1 to 3 at the
    // bottom. 0 has to fall back to the bottom, since that is what text without an override
    // reports.
    EXPECT_EQ(PlacementForAlignment(8), SubtitlePlacement::Top);
    EXPECT_EQ(PlacementForAlignment(5), SubtitlePlacement::Middle);
    EXPECT_EQ(PlacementForAlignment(1), SubtitlePlacement::Bottom);
    EXPECT_EQ(PlacementForAlignment(0), SubtitlePlacement::Bottom);
}

// One script with what reading it must give. Entries are listed in the order the stream returns
// them, and log messages in the order they are written. An entry listed without a placement
// expects the default one.
struct AssCase {
    // Also used as the suffix of the test name, so it must be unique among the cases and hold only
    // letters, digits and underscores.
    const char* name;
    std::string file;
    std::vector<SubtitleEntry> entries;
    std::vector<std::wstring> log;  // level 1 lines
};

// GoogleTest finds this through argument lookup, so it must stay in the namespace of AssCase.
// Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const AssCase& c, std::ostream* os) {
    *os << c.name;
}

class AssFileTest : public ::testing::TestWithParam<AssCase> {};

TEST_P(AssFileTest, GivesItsDialogues) {
    const AssCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "a.ass", c.file);
    // Declared before the stream and so destroyed after it, which keeps the pointer passed to
    // OpenStream valid for as long as the stream lives.
    test::LogRecorder log;
    auto stream = OpenStream<FormatAssStream>(path, &log);
    EXPECT_EQ(ReadAll(*stream), c.entries);
    std::vector<std::wstring> logged;
    for (const auto& [level, text] : log.lines) {
        // The level is checked here, so a case lists texts alone. A message at another level fails
        // the test even if its text is expected.
        EXPECT_EQ(level, LogError);
        logged.push_back(text);
    }
    // Compared for clean scripts as well: an empty list asserts that nothing was logged.
    EXPECT_EQ(logged, c.log);
}

// Places the lines directly after the Format line, inside the [Events] section. Each line needs
// its own line break.
std::string Events(const std::string& lines) {
    return std::string(kHeader) + lines;
}

// Text is the last field and takes the rest of the line, so its commas survive. Positions follow
// the Format line: with Layer, End, Style, Start, Text the second piece is the end and the fourth
// the start, giving 3000 to 4000. Start and end are parsed separately, so a line with two bad
// times logs two messages and one with a bad start logs one, and both lines are dropped. A new
// section header ends the events, which is why the Dialogue line under [Fonts] gives no entry.
INSTANTIATE_TEST_SUITE_P(
    Events, AssFileTest,
    ::testing::Values(
        AssCase{"DialogueLine",
                Events("Dialogue: 0,0:00:01.50,0:00:04.00,Default,,0,0,0,,Hello, world\n"),
                {{"Hello, world", 1500, 4000}},
                {}},
        AssCase{"LineBreakCodes",
                Events("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\i1}Hello{\\i0}"
                       "\\Nworld\n"
                       "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,a\\nb\\hc\n"),
                {{"Hello\nworld", 1000, 2000},
                 {"a\nb\xC2\xA0"
                  "c",
                  3000, 4000}},
                {}},
        AssCase{"TwoDigitHoursDroppedAndLogged",
                Events("Dialogue: 0,10:00:00.00,10:00:01.00,Default,,0,0,0,,late\n"
                       "Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,fine\n"),
                {{"fine", 1000, 2000}},
                // One message per bad time.
                {L"error: second line is not a time! it's: 10:00:00.00",
                 L"error: second line is not a time! it's: 10:00:01.00"}},
        AssCase{"MalformedStartWithValidEnd",
                Events("Dialogue: 0,bad,0:00:02.00,Default,,0,0,0,,text\n"),
                {},
                {L"error: second line is not a time! it's: bad"}},
        AssCase{"ZeroLengthAtZeroSkipped",
                Events("Dialogue: 0,0:00:00.00,0:00:00.00,Default,,0,0,0,,never\n"),
                {},
                {}},
        AssCase{"CommentNotReturned",
                Events("Comment: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,note\n"
                       "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,said\n"),
                {{"said", 3000, 4000}},
                {}},
        AssCase{"CrLfAndBlankLines",
                "[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                "Effect, Text\r\n\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,crlf\r\n",
                {{"crlf", 1000, 2000}},
                {}},
        AssCase{"SsaMarkedForm",
                "[Events]\nFormat: Marked, Start, End, Style, Name, MarginL, MarginR, MarginV, "
                "Effect, Text\nDialogue: Marked=0,0:00:05.00,0:00:06.00,*Default,NTP,0000,0000,"
                "0000,!Effect,ssa text\n",
                {{"ssa text", 5000, 6000}},
                {}},
        // The fields in the order the Format line names them, the first one
        // included.
        AssCase{"FormatStartingWithStart",
                "[Events]\nFormat: Start, End, Style, Text\n"
                "Dialogue: 0:00:01.00,0:00:02.00,Default,first field\n",
                {{"first field", 1000, 2000}},
                {}},
        AssCase{"LaterFormatLineFillsAMissingField",
                "[Events]\nFormat: Layer, Start, Stop, Style, Name, MarginL, MarginR, MarginV, "
                "Effect, Text\n"
                "Format: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
                "Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,filled\n",
                {{"filled", 1000, 2000}},
                {}},
        AssCase{"FieldsInAnotherOrder",
                "[Events]\nFormat: Layer, End, Style, Start, Text\n"
                "Dialogue: 0,0:00:04.00,Default,0:00:03.00,swapped, and commas\n",
                {{"swapped, and commas", 3000, 4000}},
                {}},
        AssCase{"KaraokeTimes",
                Events("Dialogue: 0,0:0:0.04,0:0:1.5,Default,,0,0,0,,{\\k4}Ka{\\k8}ra\n"),
                {{"Kara", 40, 1500}},
                {}},
        AssCase{"NoEventsSection", "[Script Info]\nTitle: none\n", {}, {}},
        AssCase{"NoFormatLine",
                "[Events]\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,unformatted\n",
                {},
                {}},
        AssCase{"RealLookingScriptWithFonts",
                Events("Dialogue: 0,0:00:01.00,0:00:03.00,Default,,0,0,0,,{\\an8}top\n"
                       "Dialogue: 1,0:00:02.00,0:00:04.00,Default,Bob,0,0,0,,{\\pos(10,20)}"
                       "Hi, {\\b1}Bob{\\b0}\n"
                       "\n"
                       "[Fonts]\n"
                       "fontname: font.ttf\n"
                       "M3<5:+N*<.>\n"
                       "Dialogue: 0,0:00:09.00,0:00:10.00,Default,,0,0,0,,not an event\n"
                       "\n"
                       "[Graphics]\n"
                       "filename: logo.png\n"),
                {{"top", 1000, 3000, SubtitlePlacement::Top}, {"Hi, Bob", 2000, 4000}},
                {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Positions count from 0, so Layer is 0 and Text, the tenth name, is 9. The script has no Dialogue
// line and no entry is requested, so opening the stream must already have read the Format line.
TEST(AssStream, FieldPositionsOfTheStandardFormatLine) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.ass", kHeader);
    auto stream = OpenStream<FormatAssStream>(path);
    EXPECT_EQ(stream->GetStartFieldForTesting(), 1);
    EXPECT_EQ(stream->GetEndFieldForTesting(), 2);
    EXPECT_EQ(stream->GetTextFieldForTesting(), 9);
}

TEST(AssStream, SeekLeavesTheReaderWhereItIs) {
    const std::string path =
        WriteFile(test::TestScratchDir(), "a.ass",
                  Events("Dialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,one\n"
                         "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,two\n"));
    auto stream = OpenStream<FormatAssStream>(path);
    // Brings the reader to the end of the file, the position both seeks below must leave
    // unchanged.
    auto first = ReadAll(*stream);
    ASSERT_EQ(first.size(), 2u);
    // One target lies before the first event and one after the last. Seeking to 0 does not rewind
    // this stream, so a caller wanting the events again has to open a new one.
    for (int32_t ms : {0, 5000}) {
        stream->Seek(ms);
        EXPECT_TRUE(ReadAll(*stream).empty());
    }
}

TEST(AssStream, Utf16ScriptReadsRight) {
    const std::u16string text =
        u"[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, Effect, "
        u"Text\r\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,中文\\N한국어\r\n";
    // Both byte orders must give the same entry, with the text converted to UTF-8 and the \N code
    // turned into a line break.
    for (bool bigEndian : {false, true}) {
        const std::string path =
            WriteFile(test::TestScratchDir(), "a.ass", test::Utf16Bytes(text, bigEndian, true));
        auto stream = OpenStream<FormatAssStream>(path);
        EXPECT_EQ(ReadAll(*stream), (std::vector<SubtitleEntry>{{"中文\n한국어", 1000, 2000}}));
    }
}

TEST(AssStream, ThousandsOfEventsLoadCompletely) {
    constexpr int kCount = 4000;
    std::string script = kHeader;
    char line[160];
    for (int i = 0; i < kCount; ++i) {
        // All times are multiples of 100 ms, so writing them in hundredths loses nothing. For i =
        // 59 the line runs from 59500 to 60300, written 0:00:59.50 and 0:01:00.30. The last event
        // ends at 1:06:40.30; a much larger kCount would reach ten hours, where the reader drops
        // events.
        const int start = 500 + 1000 * i;  // 0:00:00.50 onwards, one a second
        const int end = start + 800;
        std::snprintf(line, sizeof(line),
                      "Dialogue: 0,%d:%02d:%02d.%02d,%d:%02d:%02d.%02d,Default,,0,0,0,,event %d\n",
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000 / 10,
                      end / 3600000, end / 60000 % 60, end / 1000 % 60, end % 1000 / 10, i);
        script += line;
    }
    const std::string path = WriteFile(test::TestScratchDir(), "big.ass", script);
    auto stream = OpenStream<FormatAssStream>(path);
    SubtitleTable table;
    // An assertion that stops the test, because the lines below index the table and need it to be
    // full.
    ASSERT_EQ(LoadEntries(*stream, table), static_cast<size_t>(kCount));
    EXPECT_EQ(table[0].startMs, 500);
    EXPECT_EQ(table[0].text, "event 0");
    EXPECT_EQ(table[kCount - 1].startMs, 500 + 1000 * (kCount - 1));
    // 1300 is the first start, 500, plus the length of 800.
    EXPECT_EQ(table[kCount - 1].endMs, 1300 + 1000 * (kCount - 1));
}

}  // namespace
}  // namespace vemora
