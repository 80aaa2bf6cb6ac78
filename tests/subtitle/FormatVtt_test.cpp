// WebVTT parsing: timing lines and their line: setting, cue text, blocks and
// seeking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "platform/CodePage.h"
#include "subtitle/FormatVttStream.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

using test::OpenStream;
using test::ReadAll;
using test::WriteFile;

// Checks WebVTT reading in the same stages as a player meets it: the timing line with its
// settings, the text of a cue, whole files, the choice of parser by file name, and seeking. The
// line and text tests call free functions on literals. The file tests write bytes to a scratch
// directory, read them back through FormatVttStream and also count the lines logged on the way.
// The seek test uses generated cues whose number follows from their start time.
constexpr auto kBottom = SubtitlePlacement::Bottom;
constexpr auto kMiddle = SubtitlePlacement::Middle;
constexpr auto kTop = SubtitlePlacement::Top;

// Unlike SubRip milliseconds, the digits after the separator are a decimal fraction: ".5" is 500
// ms and ".25" is 250 ms, while the SubRip tests read ",5" as 5 ms.
TEST(VttTimingLine, ReadsTheTimesAndTheLineSetting) {
    struct Case {
        const char* line;
        bool accepted;
        int32_t startMs;
        int32_t endMs;
        SubtitlePlacement placement;
    };
    // The line setting is reduced to three placements. Line numbers 0 and 2 give the top and -1
    // the bottom; 10% is top, 50.5% middle and 90% bottom. A missing setting or "auto" means
    // bottom. An alignment after the comma, as in "2,start", does not change the result, and line:
    // is found after other settings too.
    const Case cases[] = {
        {"00:00:01.000 --> 00:00:04.000", true, 1000, 4000, kBottom},
        {"00:01.500 --> 00:02.250", true, 1500, 2250, kBottom},  // without hours
        {"100:00:00.000 --> 100:00:01.000", true, 360000000, 360001000, kBottom},
        {"00:00:01.000-->00:00:02.000", true, 1000, 2000, kBottom},
        {"00:00:01,000 --> 00:00:02,000", true, 1000, 2000, kBottom},
        {"00:00:01.5 --> 00:00:02.25", true, 1500, 2250, kBottom},
        {"00:00:01.000 --> 00:00:02.000 align:start size:50%", true, 1000, 2000, kBottom},
        {"00:00:01.000 --> 00:00:02.000 line:0", true, 1000, 2000, kTop},
        {"00:00:01.000 --> 00:00:02.000 line:2,start", true, 1000, 2000, kTop},
        {"00:00:01.000 --> 00:00:02.000 line:-1", true, 1000, 2000, kBottom},
        {"00:00:01.000 --> 00:00:02.000 line:10%", true, 1000, 2000, kTop},
        {"00:00:01.000 --> 00:00:02.000 line:50.5%", true, 1000, 2000, kMiddle},
        {"00:00:01.000 --> 00:00:02.000 position:10% line:90%,end", true, 1000, 2000, kBottom},
        {"00:00:01.000 --> 00:00:02.000 line:auto", true, 1000, 2000, kBottom},
        {"00:00:01 --> 00:00:02", false, 0, 0, kBottom},  // the fraction is required
        {"00:0:01.000 --> 00:00:02.000", false, 0, 0, kBottom},
        {"00:00:01.0000 --> 00:00:02.000", false, 0, 0, kBottom},
        {"00:00:01.000 -> 00:00:02.000", false, 0, 0, kBottom},
        {"00:00:01.000 --> bad", false, 0, 0, kBottom},
        {"", false, 0, 0, kBottom},
    };
    for (const Case& c : cases) {
        int32_t start = -1;
        int32_t end = -1;
        // Starts at a value that a single row expects, so in the other accepted rows the parser
        // must really write the placement, the default bottom included.
        SubtitlePlacement placement = kMiddle;
        EXPECT_EQ(ParseVttTimingLine(c.line, start, end, placement), c.accepted) << c.line;
        // Outputs are compared for accepted lines only; the test leaves open what a refused line
        // does to them.
        if (c.accepted) {
            EXPECT_EQ(start, c.startMs) << c.line;
            EXPECT_EQ(end, c.endMs) << c.line;
            EXPECT_EQ(placement, c.placement) << c.line;
        }
    }
}

// Works on a whole cue payload, so line breaks between its lines must survive the removal of tags.
TEST(CleanVttText, RemovesTagsAndTimestamps) {
    struct Case {
        const char* payload;
        const char* text;
    };
    // Most tags go and leave their content, but rt loses its content as well: the ruby row keeps
    // the two base characters and drops "kan" and "ji". Time stamps in angle brackets vanish
    // although they start with a digit, whereas "<3" and a stamp without its '>' remain as text.
    const Case cases[] = {
        {"<v Roger Bingham>We are in New York City</v>", "We are in New York City"},
        {"<v.loud Esme>It's a blue apple tree!", "It's a blue apple tree!"},
        {"<c.yellow.bg_blue>This is yellow text</c>", "This is yellow text"},
        {"<i>it</i> <b>bold</b> <u>under</u> <lang en-US>lang</lang>", "it bold under lang"},
        {"<ruby>漢<rt>kan</rt>字<rt>ji</rt></ruby>", "漢字"},
        {"Karaoke <00:00:01.500>timed <00:01.800>words", "Karaoke timed words"},
        {"&amp; &lt; &gt; &lrm;&rlm; &nbsp;", "& < > \u200E\u200F \xC2\xA0"},
        {"first\n<i>second</i>", "first\nsecond"},
        {"a < b <3 c", "a < b <3 c"},
        {"<00:00:01.500 not a stamp", "<00:00:01.500 not a stamp"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanVttText(c.payload), c.text) << c.payload;
    }
}

// One file with its expected cues and the number of log lines reading it may cause. The count is
// compared, not the wording.
struct VttCase {
    const char* name;
    std::string file;
    std::vector<SubtitleEntry> entries;
    size_t logLines;
};

// Looked up by GoogleTest through the parameter type, so failures show the case name.
void PrintTo(const VttCase& c, std::ostream* os) {
    *os << c.name;
}

class VttFileTest : public ::testing::TestWithParam<VttCase> {};

TEST_P(VttFileTest, GivesItsCues) {
    const VttCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "a.vtt", c.file);
    // Outlives the stream that reports to it, because locals are destroyed in reverse order.
    test::LogRecorder log;
    auto stream = OpenStream<FormatVttStream>(path, &log);
    EXPECT_EQ(ReadAll(*stream), c.entries);
    // Expecting 0 for good files catches needless messages; expecting 1 for the bad timing line
    // shows that a cue is not dropped in silence.
    EXPECT_EQ(log.lines.size(), c.logLines);
}

// Identifier lines such as "cue-2" do not reach the text, and header, NOTE, STYLE and REGION
// blocks give neither cues nor log lines. A file without the WEBVTT header is still read. The
// byte-order mark can share a literal with "WEBVTT" because 'W' is not a hex digit and ends the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Cues, VttFileTest,
    ::testing::Values(
        VttCase{"HeaderAndCues",
                "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n\n"
                "cue-2\n00:00:03.000 --> 00:00:04.000\ntwo\nlines\n",
                {{"one", 1000, 2000}, {"two\nlines", 3000, 4000}},
                0},
        VttCase{"HeaderWithMetadata",
                "\xEF\xBB\xBFWEBVTT Title\nKind: captions\nLanguage: en\n\n"
                "00:00:01.000 --> 00:00:02.000\none\n",
                {{"one", 1000, 2000}},
                0},
        VttCase{"BlocksPassedOver",
                "WEBVTT\n\nNOTE a comment\nthat goes on\n\n"
                "STYLE\n::cue { color: red }\n\nREGION\nid:r width:40%\n\n"
                "NOTE\n\n00:00:01.000 --> 00:00:02.000 region:r\nshown\n",
                {{"shown", 1000, 2000}},
                0},
        VttCase{"CrLfAndWhiteSpaceSeparators",
                "WEBVTT\r\n\r\n00:00:01.000 --> 00:00:02.000\r\none\r\n \r\n"
                "00:00:03.000 --> 00:00:04.000\r\ntwo\r\n",
                {{"one", 1000, 2000}, {"two", 3000, 4000}},
                0},
        VttCase{
            "NoBlankLineBeforeTheNextCue",
            "WEBVTT\n\n00:00:01.000 --> 00:00:02.000\none\n00:00:03.000 --> 00:00:04.000\ntwo\n",
            {{"one", 1000, 2000}, {"two", 3000, 4000}},
            0},
        VttCase{
            "BadTimingSkipsTheCueAndLogs",
            "WEBVTT\n\nid\n00:00:01 --> 00:00:02\nlost\n\n00:00:03.000 --> 00:00:04.000\nkept\n",
            {{"kept", 3000, 4000}},
            1},
        VttCase{"TopCue",
                "WEBVTT\n\n00:00:01.000 --> 00:00:02.000 line:0\n<i>up</i>\n",
                {{"up", 1000, 2000, kTop}},
                0},
        VttCase{
            "WithoutHeader", "00:00:01.000 --> 00:00:02.000\nbare\n", {{"bare", 1000, 2000}}, 0},
        VttCase{"Empty", "", {}, 0}, VttCase{"HeaderOnly", "WEBVTT\n", {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Detection goes by the extension in either case. No movie.vtt is written here, so both detection
// and creation must work without a file.
TEST(VttStream, IsTheParserOfVttFiles) {
    EXPECT_EQ(DetectSubtitleFormat(L"movie.vtt"), SubtitleFormatVtt);
    EXPECT_EQ(DetectSubtitleFormat(L"movie.VTT"), SubtitleFormatVtt);
    // The temporary returned by CreateSubtitleStream lives until the end of the full expression,
    // so the raw pointer is still valid when the cast looks at it.
    EXPECT_NE(
        dynamic_cast<FormatVttStream*>(CreateSubtitleStream(SubtitleFormatVtt, L"movie.vtt").get()),
        nullptr);
    EXPECT_STREQ(SubtitleFormatName(SubtitleFormatVtt), "vtt");
}

// Cues every 2 s from 1 s.
std::string GridVtt(int count) {
    std::string vtt = "WEBVTT\n\n";
    // One time line takes 30 characters with its line break and two-digit hours, well within the
    // buffer.
    char line[64];
    for (int i = 0; i < count; ++i) {
        const int start = 1000 + 2000 * i;
        const int end = start + 1500;
        std::snprintf(line, sizeof(line), "%02d:%02d:%02d.%03d --> %02d:%02d:%02d.%03d\n",
                      start / 3600000, start / 60000 % 60, start / 1000 % 60, start % 1000,
                      end / 3600000, end / 60000 % 60, end / 1000 % 60, end % 1000);
        // The identifier counts from 1 and the text from 0, so the cue starting at 49000 ms is
        // "cue 24" under identifier 25.
        vtt += std::to_string(i + 1) + "\n" + line + "cue " + std::to_string(i) + "\n\n";
    }
    return vtt;
}

TEST(VttSeek, ToZeroAndToATimeGiveAWholeCue) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.vtt", GridVtt(400));
    test::LogRecorder log;
    auto stream = OpenStream<FormatVttStream>(path, &log);
    SubtitleTable table;
    // Loading the 400 cues also takes the stream to its end, so the Seek(0) below has to recover
    // from there.
    ASSERT_EQ(LoadEntries(*stream, table), 400u);
    stream->Seek(0);
    SubtitleEntry entry;
    bool atEnd = false;
    ASSERT_TRUE(stream->GetNext(entry, atEnd));
    EXPECT_EQ(entry, (SubtitleEntry{"cue 0", 1000, 2500}));
    // Two targets, 401000 and 777000, fall exactly on a cue start; 50000 lies inside cue 24, which
    // runs from 49000 to 50500.
    for (int32_t target : {50000, 401000, 777000}) {
        stream->Seek(target);
        atEnd = false;
        // One GetNext call must succeed, with no retries as in the SubRip seek tests. ASSERT stops
        // here on failure, since entry would otherwise still hold the previous cue.
        ASSERT_TRUE(stream->GetNext(entry, atEnd)) << target;
        EXPECT_LE(entry.startMs, target) << target;
        EXPECT_LT(target - entry.startMs, 10000) << target;
        EXPECT_EQ(entry.text, "cue " + std::to_string((entry.startMs - 1000) / 2000)) << target;
    }
    // Adds one failure per logged line, so an unexpected message shows up with its text and not
    // just as a wrong count.
    for (const auto& line : log.lines) {
        ADD_FAILURE() << WideToUtf8(line.second);
    }
}

}  // namespace
}  // namespace vemora
