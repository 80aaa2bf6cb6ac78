// Subtitle files as they are found in the wild: the fixtures of
// tests/subtitle/fixtures/, each written the way real files bend the formats,
// read in the C locale (legacy code page 936, no language), one table per
// format.
#include <gtest/gtest.h>

#include <cctype>
#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "platform/CodePage.h"
#include "subtitle/FormatSmiStream.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

// Opens each fixture with the parser chosen for it and compares the encoding description, the
// entries and the log messages with what is written here. Read performs the whole sequence: detect
// the format, create the stream, configure it, detect the encoding, open, then read to the end.
// The WildFile tables hold one FixtureCase per file and share a single test body. The LegacyFile
// tests call Read directly, because their files are too long to list and only chosen entries and
// general properties are checked. An entry written without a placement has the default one.
constexpr auto kTop = SubtitlePlacement::Top;
constexpr auto kMiddle = SubtitlePlacement::Middle;

std::string FixturePath(const std::string& name) {
    return std::string(VEMORA_SOURCE_DIR) + "/tests/subtitle/fixtures/" + name;
}

struct Reading {
    std::string encoding;
    std::vector<SubtitleEntry> entries;  // in file order, as GetNext gives them
    // Message texts in the order they were logged; the sink's number argument is dropped.
    std::vector<std::wstring> log;
};

// Reads a fixture as the worker does, with the C locale's code page and
// language unless told otherwise.
Reading Read(const std::string& name, const std::string& language = "") {
    const std::wstring path = test::Widen(FixturePath(name));
    // The format decides which stream class is created, so it is detected before anything is known
    // about the encoding.
    std::unique_ptr<SubtitleStream> stream = CreateSubtitleStream(DetectSubtitleFormat(path), path);
    EXPECT_NE(stream, nullptr) << name;
    // EXPECT_NE does not leave the function, and ASSERT_NE cannot be used in one that returns a
    // value, hence the separate return.
    if (stream == nullptr) {
        return {};
    }
    Reading reading;
    // Installed before detection and opening, so that messages from those steps are recorded too.
    stream->SetLogSink(
        [&reading](uint32_t, const std::wstring& text) { reading.log.push_back(text); });
    // This gives 936, which is a starting point only: french_cp1252.srt still comes out as cp1252.
    stream->SetLegacyCodePage(LegacyCodePageForLocale("C"));
    // The cast gives null for the other formats, which have no language to choose.
    if (auto* smi = dynamic_cast<FormatSmiStream*>(stream.get())) {
        smi->SetPreferredLanguageForTesting(language);
    }
    stream->DetectEncoding();
    EXPECT_TRUE(stream->Open()) << name;
    reading.encoding = stream->DescribeEncoding();
    reading.entries = test::ReadAll(*stream);
    return reading;
}

// An empty log is an expectation as well: the stream must then have reported nothing.
struct FixtureCase {
    const char* file;
    const char* encoding;
    std::vector<SubtitleEntry> entries;
    std::vector<std::wstring> log;
};

// Found by GoogleTest through the argument's type; a failure then shows the file name and not a
// dump of the struct.
void PrintTo(const FixtureCase& c, std::ostream* os) {
    *os << c.file;
}

// GoogleTest accepts only letters, digits and underscores here, so "wild.srt" becomes "wild_srt".
// Two files of one table must not differ only in punctuation, or their names would collide.
std::string CaseName(const ::testing::TestParamInfo<FixtureCase>& info) {
    std::string name = info.param.file;
    for (char& c : name) {
        // The cast matters for bytes above 0x7F, since isalnum is undefined for negative values.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            c = '_';
        }
    }
    return name;
}

class WildFile : public ::testing::TestWithParam<FixtureCase> {};

// The three checks do not stop at a failure, so one run shows whether encoding, entries and log
// are wrong together.
TEST_P(WildFile, GivesWhatAViewerExpects) {
    const FixtureCase& c = GetParam();
    const Reading reading = Read(c.file);
    EXPECT_EQ(reading.encoding, c.encoding);
    EXPECT_EQ(reading.entries, c.entries);
    EXPECT_EQ(reading.log, c.log);
}

// Times are in milliseconds: 3605250 is 1 h 0 min 5 s 250 ms, and 360000000 is 100 h, which takes
// three hour digits. In times.srt the line with "->" for an arrow costs only its own entry: it is
// logged, and reading continues with the later ones.
INSTANTIATE_TEST_SUITE_P(
    Srt, WildFile,
    ::testing::Values(
        FixtureCase{"wild.srt",
                    "ascii",
                    {{"At the top", 1000, 2000, kTop},
                     {"Bold and italic", 3000, 4000},
                     {"Placed struck red", 5000, 6000},
                     {"spaced under empty low", 7000, 8000},
                     {"Tom & Jerry <3 'quoted' café 你… – —", 9000, 10000},
                     // Ended by a line holding one space, then by one holding a tab.
                     {"After a separator of one space", 11000, 12000},
                     {"I <3 you {laughs}", 13000, 14000},
                     {"Yellow\nsecond\nthird", 15000, 16000}},
                    {}},
        FixtureCase{"times.srt",
                    "ascii",
                    {{"No index, no hours", 1000, 2500},
                     {"No milliseconds", 3000, 4000},
                     {"One hour digit, a dot", 3605250, 3606000},
                     {"Three hour digits", 360000000, 360001000},
                     {"Back in step", 9000, 10000},
                     {"Missing blank line after me", 11000, 12000},
                     {"Next one", 13000, 14000}},
                    {L"FormatSrtStream::GetNext: not a time line: 00:00:07,000 -> 00:00:08,000"}}),
    CaseName);

// Shared by the files that differ only in encoding or line ends; the two hanzi show whether the
// decoding was right.
const std::vector<SubtitleEntry> kTwoEntries = {{"字幕 one", 1000, 2000}, {"second", 3000, 4000}};

// "(mark)" appears only where a byte order mark named the encoding. The other files have to be
// recognised by their content.
INSTANTIATE_TEST_SUITE_P(
    Encodings, WildFile,
    ::testing::Values(FixtureCase{"utf16le_nomark_lf.srt", "utf-16le", kTwoEntries, {}},
                      FixtureCase{"utf16be_nomark.srt", "utf-16be", kTwoEntries, {}},
                      FixtureCase{"utf32le_mark.srt", "utf-32le (mark)", kTwoEntries, {}},
                      FixtureCase{"utf32be_mark.srt", "utf-32be (mark)", kTwoEntries, {}},
                      FixtureCase{"cr_only.srt", "utf-8", kTwoEntries, {}},
                      FixtureCase{"utf16_cr_only.srt", "utf-16le (mark)", kTwoEntries, {}},
                      // CR CR LF is one line end, not a line end and a blank line.
                      FixtureCase{"cr_cr_lf.srt", "utf-8", kTwoEntries, {}}),
    CaseName);

// ASS counts in hundredths of a second, so the first start, 40 ms, is four of them. The bytes C2
// A0 are a no-break space, which must survive as such and not turn into a plain one.
INSTANTIATE_TEST_SUITE_P(Ass, WildFile,
                         ::testing::Values(FixtureCase{
                             "wild.ass",
                             "ascii",
                             {{"Karaoke", 40, 1500},
                              {"Top\xC2\xA0line", 2000, 3000, kTop},
                              {"After the shape", 4000, 5000},
                              {"Legacy top", 6000, 7000, kTop},
                              {"Middle\nTwo lines", 8000, 9000, kMiddle},
                              {"Styled, with commas, kept", 11000, 12000}},
                             {L"error: second line is not a time! it's: bad"}}),
                         CaseName);

// Each entry here ends where the next begins, and the last one, with nothing after it, runs for
// 5000 ms. The entries with empty text clear the screen; they are expected because this list comes
// straight from the parser.
INSTANTIATE_TEST_SUITE_P(Smi, WildFile,
                         ::testing::Values(FixtureCase{
                             "wild.smi",
                             "ascii",
                             {{"Fish & chips 'one' 你 … été ©", 1000, 2000},
                              {"", 2000, 3000},
                              {"First paragraph\nSecond paragraph", 3000, 4000},
                              {"Line one\nLine two", 4000, 5000},
                              {"", 5000, 6000},
                              // The compact last line, </body> and all.
                              {"Last words", 6000, 11000}},
                             {}}),
                         CaseName);

// The line with the bad end time is logged and its cue left out, while "Two\nlines" is still read.
// Angle brackets with no tag name between them are ordinary text.
INSTANTIATE_TEST_SUITE_P(
    Vtt, WildFile,
    ::testing::Values(FixtureCase{
        "wild.vtt",
        "utf-8",
        {{"Hello there", 1000, 2500},
         {"At the top, no hours", 3000, 4000, kTop},
         {"Middle & bold under", 5000, 6000, kMiddle},
         {"Karaoke timed words", 7000, 8000},
         {"漢字 <>", 9000, 10000},
         {"Two\nlines", 13000, 14000}},
        {L"FormatVttStream::GetNext: not a timing line: 00:00:11.000 --> bad"}}),
    CaseName);

// ---------------------------------------------------------------- legacy code pages

bool HasHanzi(const std::string& text) {
    for (wchar_t c : Utf8ToWide(text)) {
        // The main block of CJK ideographs; kana and Hangul lie outside it and do not count.
        if (c >= 0x4E00 && c <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

// A Windows-1252 file in the C locale, whose code page (936) would read its
// accented letters as hanzi.
TEST(LegacyFile, FrenchWindows1252ReadsRightInTheCLocale) {
    const Reading reading = Read("french_cp1252.srt");
    // The description has to say that the content, and not the locale, decided the code page.
    EXPECT_EQ(reading.encoding, "cp1252 (detected)");
    ASSERT_EQ(reading.entries.size(), 110u);
    EXPECT_EQ(reading.entries[0].text,
              "Bonjour, je m'appelle Hélène.\nNous avons mangé une crème brûlée délicieuse.");
    // Capitals are the hard case: É is the byte C9, and C9 with the V after it (56) is a valid
    // pair in code page 936, so a wrong choice would turn both letters into one hanzi.
    size_t events = 0;
    for (const SubtitleEntry& entry : reading.entries) {
        EXPECT_FALSE(HasHanzi(entry.text)) << entry.text;
        EXPECT_EQ(entry.text.find("\xEF\xBF\xBD"), std::string::npos) << entry.text;
        // Adds 1 for each entry with the phrase, so its position in the file does not matter.
        events += entry.text.find("ÉVÉNEMENTS IMPORTANTS DE L'ANNÉE") != std::string::npos;
    }
    EXPECT_GT(events, 0u);
}

// The counterpart to the French file: detection must not take real GBK text away from code page
// 936.
TEST(LegacyFile, GbkStillReadsRightInTheCLocale) {
    const Reading reading = Read("chinese_gbk.srt");
    ASSERT_EQ(reading.entries.size(), 40u);
    EXPECT_EQ(reading.entries[0].text, "你好，很高兴认识你。");
    EXPECT_EQ(reading.entries[9].text, "谢谢你的帮助，我很感激。");
}

// A CP949 SAMI with Korean and English paragraphs: the C locale names no
// language, so the first class used (Korean) is shown; an English user gets
// the English ones.
TEST(LegacyFile, KoreanCp949SamiReadsRightInTheCLocale) {
    const Reading korean = Read("korean_cp949.smi");
    EXPECT_EQ(korean.encoding, "cp949 (detected)");
    // Size and positions are checked on the table, not on the parser's list, which can also hold
    // empty entries, as wild.smi shows.
    SubtitleTable table;
    for (const SubtitleEntry& entry : korean.entries) {
        table.Add(entry);
    }
    ASSERT_EQ(table.Size(), 30u);
    EXPECT_EQ(table[0], (SubtitleEntry{"안녕하세요, 만나서 반갑습니다.", 1000, 3500}));
    EXPECT_EQ(table[14].text, "사랑해요, 엄마.");

    // The times equal those of the first Korean entry, so only the language of the paragraph has
    // changed.
    const Reading english = Read("korean_cp949.smi", "en");
    ASSERT_FALSE(english.entries.empty());
    EXPECT_EQ(english.entries[0], (SubtitleEntry{"Hello, nice to meet you.", 1000, 3500}));
}

}  // namespace
}  // namespace vemora
