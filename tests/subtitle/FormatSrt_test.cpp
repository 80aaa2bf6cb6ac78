// SubRip parsing: time lines, tags, blocks and seeking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "base/Log.h"
#include "subtitle/FormatSrtStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

using test::OpenStream;
using test::ReadAll;
using test::WriteFile;

// Checks SubRip reading from single lines up to whole files. Tables of literal lines go first
// through the time-line and tag functions, which need no file. The file tests write literal bytes
// to a scratch directory, open them with OpenStream and compare what ReadAll returns with the
// expected entries. The seek tests use a regular grid of blocks, so the text of an entry found
// after Seek can be worked out from its start time. Expected log lines are compared word for word,
// so rewording a message in the stream breaks these tests.
struct TimeLineCase {
    const char* line;
    bool accepted;
    int32_t startMs;
    int32_t endMs;
};

// Runs both functions in sequence, the shape test first and the parser after it. Times come out in
// milliseconds: 01:02:03,456 is 3600000 + 120000 + 3000 + 456 = 3723456.
TEST(SrtTimeLine, AcceptsTheShapesSubRipUses) {
    const TimeLineCase cases[] = {
        {"00:00:01,000 --> 00:00:04,000", true, 1000, 4000},
        {"01:02:03,456 --> 01:02:04,000", true, 3723456, 3724000},
        {"00:00:01.000 --> 00:00:02.000", true, 1000, 2000},
        // ':' before the milliseconds.
        {"00:00:01:500 --> 00:00:02:500", true, 1500, 2500},
        // No spaces around the arrow: 27 characters.
        {"00:00:01,000-->00:00:02,000", true, 1000, 2000},
        // Extra white space and a run of separators.
        {"00:00:01,,000   -->\t00:00:02.:000", true, 1000, 2000},
        // "05" counts milliseconds, not a fraction.
        {"00:00:01,05 --> 00:00:02,500", true, 1005, 2500},
        // 27 characters still pass the length test.
        {"00:00:01,05 --> 00:00:02,50", true, 1005, 2050},
        // 26 characters do not.
        {"00:00:01,5 --> 00:00:02,50", false, 0, 0},
        {"0:0:1.5 --> 0:0:2.5", false, 0, 0},
        // Anything after the tenth number is ignored.
        {"00:00:01,000 --> 00:00:02,000 X1:10 X2:20", true, 1000, 2000},
        // Huge hours clamp instead of overflowing.
        {"999999:0:0,0 --> 00:00:02,000", true, INT32_MAX, 2000},
    };
    for (const TimeLineCase& c : cases) {
        // The shape test gates the parser. If it refuses the line, && skips the parse and both
        // times keep their -1.
        const bool shape = LooksLikeSrtTimeLine(c.line);
        // No row expects -1, so an accepted line whose times were not written fails the comparison
        // below.
        int32_t start = -1;
        int32_t end = -1;
        const bool parsed = shape && ParseSrtTimeLine(c.line, start, end);
        EXPECT_EQ(parsed, c.accepted) << c.line;
        // Times are compared only when the line was expected to parse and did. A wrong verdict is
        // thus reported once, without two more failures about times nobody wrote.
        if (c.accepted && parsed) {
            EXPECT_EQ(start, c.startMs) << c.line;
            EXPECT_EQ(end, c.endMs) << c.line;
        }
    }
    int32_t s = 0, e = 0;
    // Shape passes, pattern does not: fewer than ten fields.
    EXPECT_TRUE(LooksLikeSrtTimeLine("00:00:01,000 --> garbage garbage"));
    EXPECT_FALSE(ParseSrtTimeLine("00:00:01,000 --> garbage garbage", s, e));
    // Seven numbers instead of eight: the start has milliseconds and the end has none.
    EXPECT_FALSE(ParseSrtTimeLine("00:00:01,000 --> 00:00:02", s, e));
}

// Calls ParseSrtTimeLine without the shape test, so its length limit does not apply. "00:00:01,5
// --> 00:00:02,50" has 26 characters and is refused in the table above, yet parses here as 1005 to
// 2050.
TEST(SrtTimeLine, AcceptsTheFormsRealFilesUse) {
    // With two fields the first one is minutes, so "00:02" gives 2000. Settings after the end time
    // are ignored if white space comes before them, as in "02,000 line:0", but a letter directly
    // on the milliseconds, as in "04,000x", refuses the whole line.
    const TimeLineCase cases[] = {
        {"00:02,000 --> 00:04,000", true, 2000, 4000},      // no hours
        {"00:00:02 --> 00:00:04", true, 2000, 4000},        // no milliseconds
        {"00:02 --> 00:04", true, 2000, 4000},              // neither
        {"0:00:02.500 --> 0:00:04.000", true, 2500, 4000},  // one hour digit, '.'
        {"100:00:00,000 --> 100:00:01,000", true, 360000000, 360001000},
        {"00:00:01,5 --> 00:00:02,50", true, 1005, 2050},  // milliseconds as written
        {"  00:01,000   -->   00:02,000  X1:1", true, 1000, 2000},
        {"00:00:01,000 --> 00:00:02,000 line:0", true, 1000, 2000},
        // Not time lines.
        {"0:0:1.5 --> 0:0:2.5", false, 0, 0},        // one-digit minutes
        {"00:00:01,000 --> 00:00:02", false, 0, 0},  // only one side with milliseconds
        {"00:00:01,000 -> 00:00:02,000", false, 0, 0},
        {"1000:00:00,000 --> 1000:00:01,000", false, 0, 0},  // four hour digits
        {"00:02,000 --> 00:04,000x", false, 0, 0},
        {"00:02,000", false, 0, 0},
        {"Chapter 1: 00:02", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const TimeLineCase& c : cases) {
        int32_t start = -1;
        int32_t end = -1;
        EXPECT_EQ(ParseSrtTimeLine(c.line, start, end), c.accepted) << c.line;
        // What a refused line leaves in start and end is not checked, so callers should rely on
        // the return value and not on the two outputs.
        if (c.accepted) {
            EXPECT_EQ(start, c.startMs) << c.line;
            EXPECT_EQ(end, c.endMs) << c.line;
        }
    }
}

TEST(StripSrtTags, RemovesWholeTagsInAnyCase) {
    struct Case {
        const char* line;
        const char* text;
    };
    // The rows mark where a tag ends and plain text begins. An unclosed "<font" stays as text, but
    // an unclosed font tag with an attribute takes the rest of the line with it. A '<' followed by
    // white space is text in "a < b > c", br tags turn into line breaks, and a carriage return at
    // the end is dropped.
    const Case cases[] = {
        {"<b>bold</b> <i>it</i> <u>under</u>", "bold it under"},
        {"<B>Bold</B> <I>It</I> <U>U</U>", "Bold It U"},
        {"<font color=\"#ffff00\">Yellow</font>", "Yellow"},
        {"<FONT face=\"Arial\" size=\"22\" color=\"#00ff00\">Green</FONT> end", "Green end"},
        {"<font>Hello</font>", "Hello"},
        {"<font color=red cut at the end", ""},
        {"<font color=red>closed", "closed"},
        {"one<br>two<BR/>three<br />four", "one\ntwo\nthree\nfour"},
        {"a < b > c", "a < b > c"},
        // Every tag goes, known or not.
        {"<bold> gone", " gone"},
        {"5 <fontx> 6", "5  6"},
        {"line\r", "line"},
        {"<", "<"},
        {"<font", "<font"},
        {"</", "</"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StripSrtTags(c.line), c.text) << c.line;
    }
}

// Uses the optional second argument, through which an alignment override in the line is reported
// next to the stripped text.
TEST(StripSrtTags, RemovesTheMarkupRealFilesCarry) {
    struct Case {
        const char* line;
        const char* text;
        int alignment;
    };
    // The older {\a6} is reported as 8, the same value as {\an8}. An override block that is not
    // closed stays in the text and sets no alignment, and braces without a backslash are plain
    // text. "&lt;i&gt;" has to come out as a visible "<i>", so decoded entities must not be
    // stripped as tags afterwards.
    const Case cases[] = {
        {"{\\an8}Top", "Top", 8},
        {"{\\an1}{\\an9}first wins", "first wins", 1},
        {"{\\a6}legacy", "legacy", 8},
        {"{\\b1}bold{\\b0} {\\i1}it{\\i0} {\\pos(10,20)}there", "bold it there", 0},
        {"<s>struck</s> <span style=\"x\">span</span> <sub>low</sub>", "struck span low", 0},
        {"<b >b</b > < u>u</ u> <i/>i </xyz>", "b u i ", 0},
        {"I <3 you {laughs} a < b", "I <3 you {laughs} a < b", 0},
        {"{\\an8 never closed", "{\\an8 never closed", 0},
        {"&amp; &lt;i&gt; &#39;q&#39; caf&eacute; &#x4F60;", "& <i> 'q' café 你", 0},
        {"one<br>two<br clear=all>three", "one\ntwo\nthree", 0},
    };
    for (const Case& c : cases) {
        // Starting from 0 lets a row expect 0 when the line holds no alignment, whether or not the
        // function writes the output in that case.
        int alignment = 0;
        EXPECT_EQ(StripSrtTags(c.line, &alignment), c.text) << c.line;
        EXPECT_EQ(alignment, c.alignment) << c.line;
    }
}

// One file given as raw bytes, with the entries it must yield in reading order. Rows that leave
// out the placement expect the default one of SubtitleEntry.
struct FileCase {
    const char* name;
    std::string file;
    std::vector<SubtitleEntry> entries;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FileCase. Without it a failure would print the parameter in a far less readable form.
void PrintTo(const FileCase& c, std::ostream* os) {
    *os << c.name;
}

class SrtFileTest : public ::testing::TestWithParam<FileCase> {};

// Runs once for each FileCase below. Comparing the whole vector checks the number and order of the
// entries along with their contents, so an extra entry fails as surely as a missing one.
TEST_P(SrtFileTest, GivesItsBlocks) {
    const FileCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt", c.file);
    auto stream = OpenStream<FormatSrtStream>(path);
    EXPECT_EQ(ReadAll(*stream), c.entries);
}

// The second block has a line break after its text but no blank line, so the end of the file has
// to close it.
const char kTwoBlocks[] =
    "1\n00:00:01,000 --> 00:00:02,000\nfirst\nsecond line\n\n"
    "2\n00:00:03,000 --> 00:00:04,000\n<i>third</i>\n";

// The lambda at the end turns each case name into part of the test name, so names must be unique
// and hold only letters, digits and underscores. The byte-order mark stands in a literal of its
// own because a hex escape takes in all hex digits that follow: "\xBF1" would be read as one
// escape too large for a char.
INSTANTIATE_TEST_SUITE_P(
    Blocks, SrtFileTest,
    ::testing::Values(
        FileCase{"FinalBlockWithLineBreak",
                 kTwoBlocks,
                 {{"first\nsecond line", 1000, 2000}, {"third", 3000, 4000}}},
        FileCase{"FinalBlockWithoutLineBreak",
                 "1\n00:00:01,000 --> 00:00:02,000\nonly\nlast words",
                 {{"only\nlast words", 1000, 2000}}},
        FileCase{"FinalBlockWithBlankLine",
                 "1\n00:00:01,000 --> 00:00:02,000\nonly\n\n",
                 {{"only", 1000, 2000}}},
        FileCase{"CrLfFile",
                 "1\r\n00:00:01,000 --> 00:00:02,000\r\nfirst\r\nsecond\r\n\r\n"
                 "2\r\n00:00:03,000 --> 00:00:04,000\r\nthird\r\n\r\n",
                 {{"first\nsecond", 1000, 2000}, {"third", 3000, 4000}}},
        FileCase{"IndexWithTrailingSpace",
                 "1 \n00:00:01,000 --> 00:00:02,000\nspaced\n\n",
                 {{"spaced", 1000, 2000}}},
        // Only tags on the second line end the block early; the third line is
        // read as a failed index line and the next block still comes.
        FileCase{"BlockEndsEarly",
                 "1\n00:00:01,000 --> 00:00:02,000\nshown\n<i></i>\nlost\n\n"
                 "2\n00:00:03,000 --> 00:00:04,000\nnext\n\n",
                 {{"shown", 1000, 2000}, {"next", 3000, 4000}}},
        // Digits alone right after a block that ended early start a new block.
        FileCase{"DigitsAfterEarlyEnd",
                 "1\n00:00:01,000 --> 00:00:02,000\nshown\n<b></b>\n7\n"
                 "00:00:05,000 --> 00:00:06,000\nafter\n",
                 {{"shown", 1000, 2000}, {"after", 5000, 6000}}},
        FileCase{"BadTimeLineSkipsTheBlock",
                 "1\n0:0:1.5 --> 0:0:2.5\nhidden\n\n2\n00:00:03,000 --> 00:00:04,000\nok\n\n",
                 {{"ok", 3000, 4000}}},
        FileCase{"TimeLineNotMatchingThePattern",
                 "1\n00:00:01,000 --> xx:00:02,000 garbage\nhidden\n\n"
                 "2\n00:00:03,000 --> 00:00:04,000\nok\n\n",
                 {{"ok", 3000, 4000}}},
        FileCase{"BlankLinesBetweenBlocks",
                 "\n\n1\n00:00:01,000 --> 00:00:02,000\na\n\n\n\n2\n00:00:03,000 --> "
                 "00:00:04,000\nb\n\n\n",
                 {{"a", 1000, 2000}, {"b", 3000, 4000}}},
        FileCase{"Utf8MarkBeforeTheFirstIndex",
                 "\xEF\xBB\xBF"
                 "1\n00:00:01,000 --> 00:00:02,000\ncafé\n\n",
                 {{"café", 1000, 2000}}},
        FileCase{"EndsInsideTheTimeLine", "1\n00:00:01,000 --> 00:00:02,0", {}},
        FileCase{"EndsAfterTheIndex", "1\n", {}}, FileCase{"Empty", "", {}},
        FileCase{"Garbage", "\x01\x02<<<>>>\n\n\xFF\xFE\xFD", {}},
        // A line of white space only ends a block as an empty one does.
        FileCase{"WhiteSpaceSeparators",
                 "1\n00:00:01,000 --> 00:00:02,000\na\n \n2\n00:00:03,000 --> 00:00:04,000\nb\n"
                 "\t \n3\n00:00:05,000 --> 00:00:06,000\nc\n",
                 {{"a", 1000, 2000}, {"b", 3000, 4000}, {"c", 5000, 6000}}},
        // A time line after a blank line or at the start begins a block.
        FileCase{"NoIndexLines",
                 "00:00:01,000 --> 00:00:02,000\na\n\n00:00:03,000 --> 00:00:04,000\nb\n",
                 {{"a", 1000, 2000}, {"b", 3000, 4000}}},
        // A time line inside the text begins the next block; the index line
        // above it is not text.
        FileCase{"NoBlankLineBetweenBlocks",
                 "1\n00:00:01,000 --> 00:00:02,000\na\n2\n00:00:03,000 --> 00:00:04,000\nb\n"
                 "00:00:05,000 --> 00:00:06,000\nc\n",
                 {{"a", 1000, 2000}, {"b", 3000, 4000}, {"c", 5000, 6000}}},
        // A file pasted onto the end of another, its byte-order mark and all.
        FileCase{"PastedFileWithMark",
                 "1\n00:00:01,000 --> 00:00:02,000\na\n\n"
                 "\xEF\xBB\xBF"
                 "1\n00:00:03,000 --> 00:00:04,000\nb\n",
                 {{"a", 1000, 2000}, {"b", 3000, 4000}}},
        // Two index lines: the second one counts.
        FileCase{"RepeatedIndex", "1\n2\n00:00:01,000 --> 00:00:02,000\na\n", {{"a", 1000, 2000}}},
        FileCase{"AlignmentBecomesThePlacement",
                 "1\n00:00:01,000 --> 00:00:02,000\nfirst\n{\\an8}second\n\n"
                 "2\n00:00:03,000 --> 00:00:04,000\n{\\an5}mid\n",
                 {{"first\nsecond", 1000, 2000, SubtitlePlacement::Top},
                  {"mid", 3000, 4000, SubtitlePlacement::Middle}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The same text is written in both byte orders and must give one identical UTF-8 entry, so line
// splitting has to work on decoded characters and not on single bytes.
TEST(SrtFile, Utf16WithMarkInEitherByteOrder) {
    const std::u16string text = u"1\r\n00:00:01,000 --> 00:00:02,000\r\n字幕\r\n\r\n";
    for (bool bigEndian : {false, true}) {
        const std::string path =
            WriteFile(test::TestScratchDir(), "a.srt", test::Utf16Bytes(text, bigEndian, true));
        auto stream = OpenStream<FormatSrtStream>(path);
        EXPECT_EQ(ReadAll(*stream), (std::vector<SubtitleEntry>{{"字幕", 1000, 2000}}))
            << bigEndian;
    }
}

// A file of blocks every 2 s from 1 s: block i starts at 1000 + 2000 i.
std::string GridSrt(int count) {
    std::string srt;
    // A time line of this form has 29 characters while the hours keep two digits, so it fits with
    // room for the terminator.
    char line[64];
    for (int i = 0; i < count; ++i) {
        // For i = 1800 the start is 3601000 ms, which the divisions below split into 01:00:01,000.
        // Each block lasts 1500 ms, leaving a gap of 500 ms before the next.
        const int start = 1000 + 2000 * i;
        const int end = start + 1500;
        std::snprintf(line, sizeof(line), "%02d:%02d:%02d,%03d --> %02d:%02d:%02d,%03d",
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000,
                      end / 3600000, end / 60000 % 60, end / 1000 % 60, end % 1000);
        // Index lines count from 1 but the text counts from 0, so the text number equals (startMs
        // - 1000) / 2000. The seek tests depend on that relation.
        srt += std::to_string(i + 1) + "\r\n" + line + "\r\nsubtitle " + std::to_string(i) +
               "\r\n\r\n";
    }
    return srt;
}

TEST(SrtFile, ThousandsOfBlocksLoadCompletely) {
    constexpr int kCount = 5000;
    const std::string path = WriteFile(test::TestScratchDir(), "big.srt", GridSrt(kCount));
    auto stream = OpenStream<FormatSrtStream>(path);
    SubtitleTable table;
    // Must be an ASSERT: the lines below index up to kCount - 1 and need a full table.
    ASSERT_EQ(LoadEntries(*stream, table), static_cast<size_t>(kCount));
    EXPECT_EQ(table[0].startMs, 1000);
    EXPECT_EQ(table[0].text, "subtitle 0");
    // The last block, i = 4999, runs from 9999000 to 10000500 ms, so the hour field is in use as
    // well.
    EXPECT_EQ(table[kCount - 1].startMs, 1000 + 2000 * (kCount - 1));
    EXPECT_EQ(table[kCount - 1].endMs, 2500 + 2000 * (kCount - 1));
}

// Reads up to the next entry. GetNext may return false without being at the end, for instance
// after a block it refuses, so one call is not enough. At the end of the file the entry is
// returned without a successful read.
SubtitleEntry Next(SubtitleStream& stream) {
    SubtitleEntry entry;
    // Bounds the loop, so a stream that neither yields an entry nor reports its end fails the test
    // instead of hanging it.
    for (int guard = 0; guard < 1000; ++guard) {
        bool atEnd = false;
        if (stream.GetNext(entry, atEnd) || atEnd) {
            break;
        }
    }
    return entry;
}

TEST(SrtSeek, ToZeroRewinds) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt", GridSrt(50));
    auto stream = OpenStream<FormatSrtStream>(path);
    Next(*stream);
    Next(*stream);
    // Draining the stream first means Seek(0) has to undo the end-of-file state as well as the
    // position.
    ReadAll(*stream);  // to the end
    stream->Seek(0);
    EXPECT_EQ(Next(*stream).startMs, 1000);
}

TEST(SrtSeek, ToZeroSkipsTheMark) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt",
                                       "\xEF\xBB\xBF"
                                       "1\n00:00:01,000 --> 00:00:02,000\nx\n\n");
    auto stream = OpenStream<FormatSrtStream>(path);
    ReadAll(*stream);
    // The mark was passed over when the file was first read. Going back to the start meets it
    // again, and the first block must still be found.
    stream->Seek(0);
    EXPECT_EQ(Next(*stream).startMs, 1000);
}

// Seek may land a little early but not late. On the 2 s grid a distance under 10000 ms allows five
// blocks: for 61000 the start may be 53000, 55000, 57000, 59000 or 61000.
TEST(SrtSeek, ToATimeFindsAnEntryShortlyBeforeIt) {
    for (bool utf16 : {false, true}) {
        std::string bytes = GridSrt(500);
        if (utf16) {
            // Copies each byte into one char16_t, which is correct because GridSrt writes nothing
            // but ASCII.
            std::u16string wide(bytes.begin(), bytes.end());
            bytes = test::Utf16Bytes(wide, false, true);
        }
        const std::string path = WriteFile(test::TestScratchDir(), "a.srt", bytes);
        // Declared before the stream so that it is destroyed after it, as the stream reports to
        // this recorder.
        test::LogRecorder log;
        auto stream = OpenStream<FormatSrtStream>(path, &log);
        // The seeks share one stream, so each starts from where the previous read stopped. The
        // grid ends at 999000 ms, so the three targets lie inside the file.
        for (int32_t target : {61000, 300000, 777000}) {
            stream->Seek(target);
            const SubtitleEntry entry = Next(*stream);
            EXPECT_LE(entry.startMs, target) << target << " utf16 " << utf16;
            EXPECT_LT(target - entry.startMs, 10000) << target << " utf16 " << utf16;
            // Deriving the number from the start time shows that time and text belong to the same
            // block, which would not hold if the seek had resumed halfway through one.
            EXPECT_EQ(entry.text, "subtitle " + std::to_string((entry.startMs - 1000) / 2000));
        }
        EXPECT_TRUE(log.lines.empty());
    }
}

TEST(SrtSeek, FailedProbeLogsAndStops) {
    // One block at the start and a long tail of text without blocks: a probe
    // past the block finds no further entry and reaches the end.
    std::string srt = "1\n00:00:01,000 --> 00:00:02,000\nearly\n\n";
    // 200 lines of 36 bytes add 7200 bytes behind the single short block, giving the search room
    // to probe past it.
    for (int i = 0; i < 200; ++i) {
        srt += "trailing words that are not a block\n";
    }
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt", srt);
    test::LogRecorder log;
    auto stream = OpenStream<FormatSrtStream>(path, &log);
    stream->Seek(500000);
    // The order counts as well as the wording: the message about the end of the file comes first,
    // then the general one.
    const std::vector<std::pair<uint32_t, std::wstring>> expected = {
        {LogError, L"get next  shibai  EFOF"}, {LogError, L"get next  shibai"}};
    EXPECT_EQ(log.lines, expected);
    // The stream stays where the probe left it: at the end.
    EXPECT_TRUE(ReadAll(*stream).empty());
}

// The first block has a stray word after its end time and is still accepted. The second is refused
// as a whole, and its text line "bad 2" must not be logged as a further error.
TEST(SrtFile, MalformedTimeLineIsLoggedOncePerBlock) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.srt",
                                       "1\n00:00:01,000 --> 00:00:02,000 extra\nbad 1\nmore\n\n"
                                       "2\nnot a time\nbad 2\n\n"
                                       "3\n00:00:03,000 --> 00:00:04,000\ngood\n");
    test::LogRecorder log;
    auto stream = OpenStream<FormatSrtStream>(path, &log);
    EXPECT_EQ(ReadAll(*stream),
              (std::vector<SubtitleEntry>{{"bad 1\nmore", 1000, 2000}, {"good", 3000, 4000}}));
    // The message quotes the refused line, so the test also fixes which line gets the blame.
    const std::vector<std::pair<uint32_t, std::wstring>> expected = {
        {LogError, L"FormatSrtStream::GetNext: not a time line: not a time"}};
    EXPECT_EQ(log.lines, expected);
}

// Nothing here creates none.srt, so detection runs on a missing file before Open fails.
TEST(SrtStream, UnopenedStreamReportsTheEnd) {
    FormatSrtStream stream(test::Widen(test::TestScratchDir() + "/none.srt"));
    stream.DetectEncoding();
    EXPECT_FALSE(stream.Open());
    SubtitleEntry entry;
    bool atEnd = false;
    EXPECT_FALSE(stream.GetNext(entry, atEnd));
    // Reading loops stop on atEnd. If a stream that failed to open left it false, they would go on
    // calling GetNext.
    EXPECT_TRUE(atEnd);
}

}  // namespace
}  // namespace vemora
