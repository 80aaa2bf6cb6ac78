// Encoding detection, line reading in every encoding, code pages and the
// small text helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "base/Text.h"
#include "platform/CodePage.h"
#include "subtitle/FormatSrtStream.h"

namespace vemora {
namespace {

using test::OpenStream;
using test::Utf16Bytes;
using test::WriteFile;

// A stream that only reads lines: Open places the reader after the mark.
class LineStream : public SubtitleStream {
public:
    using SubtitleStream::SubtitleStream;
    void Close() override { file.Close(); }
    bool GetNext(SubtitleEntry&, bool& atEnd) override {
        atEnd = true;
        return false;
    }
    void Seek(int32_t) override {}
    bool Open() override {
        if (!OpenFileForEncoding()) {
            return false;
        }
        PlaceAt(0);
        return true;
    }
    bool AtEnd() const { return file.Eof(); }
};

// Every line ReadLine gives until the file reports its end.
std::vector<std::string> ReadLines(LineStream& stream) {
    std::vector<std::string> lines;
    for (int guard = 0; guard < 10000 && !stream.AtEnd(); ++guard) {
        std::string line;
        stream.ReadLine(line);
        lines.push_back(line);
    }
    return lines;
}

// ---------------------------------------------------------------- detection

struct DetectCase {
    const char* name;
    std::string bytes;
    TextEncoding expected;
    bool bigEndian;
};

void PrintTo(const DetectCase& c, std::ostream* os) {
    *os << c.name;
}

class DetectEncodingTest : public ::testing::TestWithParam<DetectCase> {};

TEST_P(DetectEncodingTest, FindsTheEncoding) {
    const DetectCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "sample.srt", c.bytes);
    LineStream stream(test::Widen(path));
    stream.DetectEncoding();
    EXPECT_EQ(stream.GetEncoding(), c.expected);
    EXPECT_EQ(stream.IsBigEndianForTesting(), c.bigEndian);
}

INSTANTIATE_TEST_SUITE_P(
    Marks, DetectEncodingTest,
    ::testing::Values(
        DetectCase{"Utf16LittleEndianMark", Utf16Bytes(u"1\r\n", false, true), Utf16Bom, false},
        DetectCase{"Utf16BigEndianMark", Utf16Bytes(u"1\r\n", true, true), Utf16Bom, true},
        DetectCase{"Utf8Mark", "\xEF\xBB\xBFHello\n", Utf8Bom, false},
        DetectCase{"Utf8MarkCutShort",
                   "\xEF\xBB"
                   "Aplain text\n",
                   Ansi, false},
        DetectCase{"Utf8WithoutMark", "caf\xC3\xA9\n", Utf8NoBom, false},
        DetectCase{"PureAscii", "1\n00:00:01,000 --> 00:00:02,000\nHi\n", Ansi, false},
        DetectCase{"Utf16WithoutMarkCrLf", Utf16Bytes(u"1\r\nHi\r\n", false, false), Utf16NoBom,
                   false},
        // Without a CR the NUL bytes in every other place tell.
        DetectCase{"Utf16WithoutMarkLfOnly", Utf16Bytes(u"1\nHi\n", false, false), Utf16NoBom,
                   false},
        DetectCase{"EmptyFile", "", Ansi, false}, DetectCase{"OneByte", "A", Ansi, false},
        DetectCase{"EightBitStartingWithEmptyCrLfLine", "\r\n\xC4\xE3\xBA\xC3\r\n", Ansi, false},
        DetectCase{"CrAloneBeforeZero", std::string("\r\0x\n", 4), Utf16NoBom, false},
        DetectCase{"Utf32LittleEndianMark",
                   std::string("\xFF\xFE\0\0"
                               "1\0\0\0",
                               8),
                   Utf32Bom, false},
        DetectCase{"Utf32BigEndianMark",
                   std::string("\0\0\xFE\xFF\0\0\0"
                               "1",
                               8),
                   Utf32Bom, true},
        DetectCase{"Utf16BigEndianWithoutMark", Utf16Bytes(u"1\nHi\n", true, false), Utf16NoBom,
                   true},
        // A stray NUL does not make a file UTF-16.
        DetectCase{"FewNulsAreEightBit", std::string("abc\0def\nghi\n", 12), Ansi, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DetectEncoding, MissingFileIsAnsi) {
    LineStream stream(test::Widen(test::TestScratchDir() + "/missing.srt"));
    stream.DetectEncoding();
    EXPECT_EQ(stream.GetEncoding(), Ansi);
    EXPECT_FALSE(stream.Open());
}

TEST(IsTextUtf8, FollowsTheLeadBytes) {
    struct Case {
        std::string bytes;
        bool expected;
    };
    const Case cases[] = {
        {"", false},
        {"plain ascii", false},
        {"\xE4\xBD\xA0\xE5\xA5\xBD", true},          // 你好
        {"\xFF\x80\x80\x80\x80\x80\x80\x80", true},  // eight leading ones: seven more
        {"\xE4\xBD", false},                         // cut short
        {"\x80", false},                             // continuation without lead
        {"\xC3\x28", false},                         // lead without continuation
        {"\xC0\xAF", true},                          // overlong forms are not refused
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTextUtf8(reinterpret_cast<const uint8_t*>(c.bytes.data()),
                             static_cast<int64_t>(c.bytes.size())),
                  c.expected)
            << c.bytes;
    }
    EXPECT_FALSE(IsTextUtf8(nullptr, 5));
}

// ---------------------------------------------------------------- reading

struct ReadCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // UTF-8
};

void PrintTo(const ReadCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadLineTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadLineTest, GivesUtf8Lines) {
    const ReadCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "sample.txt", c.bytes);
    LineStream stream(test::Widen(path));
    stream.SetLegacyCodePage(kCodePageSimplifiedChinese);
    stream.DetectEncoding();
    ASSERT_TRUE(stream.Open());
    EXPECT_EQ(ReadLines(stream), c.lines);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, ReadLineTest,
    ::testing::Values(
        // UTF-16 with a mark starts after it; CR LF ends a line.
        ReadCase{"Utf16LittleEndian",
                 Utf16Bytes(u"你好\r\nworld\r\n", false, true),
                 {"你好", "world", ""}},
        // FE FF is read big-endian.
        ReadCase{"Utf16BigEndian", Utf16Bytes(u"你好\r\nworld", true, true), {"你好", "world"}},
        ReadCase{"Utf16WithoutMark", Utf16Bytes(u"ab\r\ncd\r\n", false, false), {"ab", "cd", ""}},
        // A lone CR ends the line, and the unit after it begins the next.
        ReadCase{"Utf16LoneCr", Utf16Bytes(u"ab\rXcd", false, true), {"ab", "Xcd"}},
        // LF alone ends a line as well.
        ReadCase{"Utf16LfOnly", Utf16Bytes(u"ab\ncd\n", false, true), {"ab", "cd", ""}},
        // Characters code page 936 lacks (Hangul, an emoji outside the BMP) are kept.
        ReadCase{"Utf16BeyondCodePage936", Utf16Bytes(u"한😀字\r\n", false, true), {"한😀字", ""}},
        ReadCase{"Utf16UnpairedSurrogate",
                 Utf16Bytes(u"a\xD800"
                            u"b",
                            false, true),
                 {"a\xEF\xBF\xBD"
                  "b"}},
        // An odd trailing byte adds nothing.
        ReadCase{"Utf16OddLength", Utf16Bytes(u"ab", false, true) + "x", {"ab"}},
        ReadCase{"Utf8MarkSkipped",
                 "\xEF\xBB\xBF"
                 "caf\xC3\xA9\r\nnext",
                 {"café", "next"}},
        ReadCase{"Utf8InvalidReplaced",
                 "\xEF\xBB\xBF"
                 "a\xFF"
                 "b\n",
                 {"a\xEF\xBF\xBD"
                  "b",
                  ""}},
        // CR LF and a lone CR each end a line.
        ReadCase{"TextModeCrLf", "one\r\ntwo\r\nth\rree\r\n", {"one", "two", "th", "ree", ""}},
        ReadCase{"EightBitGbk", "\xC4\xE3\xBA\xC3\r\n\xCA\xC0\xBD\xE7", {"你好", "世界"}},
        // A run of CRs before an LF is one line end; CRs without an LF are
        // each one.
        ReadCase{"CarriageReturnRuns", "a\r\r\nb\r\rc\r", {"a", "b", "", "c", ""}},
        ReadCase{"Utf16CarriageReturnRuns",
                 Utf16Bytes(u"a\r\r\nb\r\rc", false, true),
                 {"a", "b", "", "c"}},
        ReadCase{"Utf32Lines",
                 std::string("\xFF\xFE\0\0"
                             "a\0\0\0"
                             "\r\0\0\0"
                             "\n\0\0\0"
                             "\x00\xF6\x01\0",
                             20),
                 {"a", "😀"}},
        ReadCase{"EightBitUndefinedByte",
                 "a\x80\xFF"
                 "b\n",
                 {"a€\xEF\xBF\xBD"
                  "b",
                  ""}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadLine, Utf16AtTheEndReturnsFalseAndLeavesTheLine) {
    const std::string path =
        WriteFile(test::TestScratchDir(), "a.txt", Utf16Bytes(u"last\r\n", false, true));
    LineStream stream(test::Widen(path));
    stream.DetectEncoding();
    ASSERT_TRUE(stream.Open());
    std::string line;
    EXPECT_TRUE(stream.ReadLine(line));
    EXPECT_EQ(line, "last");
    line = "kept";
    EXPECT_FALSE(stream.ReadLine(line));
    EXPECT_EQ(line, "kept");
    EXPECT_TRUE(stream.AtEnd());
}

// A line longer than the bound is read to its end and kept only up to the
// bound; the line after it is read as usual. In every encoding.
TEST(ReadLine, LongLineKeepsTheBoundAndTheNextLineFollows) {
    const size_t longer = kMaxSubtitleLineBytes + 1000;
    const std::u16string wideLine(longer, u'a');
    const struct {
        const char* name;
        std::string bytes;
        size_t kept;
    } cases[] = {
        {"Utf8", "\xEF\xBB\xBF" + std::string(longer, 'a') + "\r\nnext\r\n", kMaxSubtitleLineBytes},
        {"EightBit", std::string(longer, 'a') + "\r\nnext\r\n", kMaxSubtitleLineBytes},
        // Two bytes a unit: as many bytes of the file are kept.
        {"Utf16", Utf16Bytes(wideLine + u"\r\nnext\r\n", false, true), kMaxSubtitleLineBytes / 2},
    };
    for (const auto& c : cases) {
        const std::string path = WriteFile(test::TestScratchDir(), "long.txt", c.bytes);
        LineStream stream(test::Widen(path));
        stream.DetectEncoding();
        ASSERT_TRUE(stream.Open()) << c.name;
        EXPECT_EQ(ReadLines(stream),
                  (std::vector<std::string>{std::string(c.kept, 'a'), "next", ""}))
            << c.name;
    }
}

// A stop flag raised while a line as long as the file is read ends the read
// within a few kilobytes, and the stream then reads as ended.
TEST(ReadLine, RaisedStopFlagEndsALongLineAtOnce) {
    const std::string path =
        WriteFile(test::TestScratchDir(), "unbroken.txt", "start\n" + std::string(1 << 22, 'x'));
    LineStream stream(test::Widen(path));
    stream.DetectEncoding();
    ASSERT_TRUE(stream.Open());
    std::atomic<uint8_t> stop{0};
    stream.SetStopFlag(&stop);
    std::string line;
    stream.ReadLine(line);
    EXPECT_EQ(line, "start");
    EXPECT_FALSE(stream.AtEnd());
    stop.store(1);
    EXPECT_TRUE(stream.AtEnd());
    stream.ReadLine(line);
    EXPECT_LE(line.size(), 4096u);
    EXPECT_TRUE(stream.AtEnd());
}

// ---------------------------------------------------------------- code pages

TEST(CodePage, LocaleNamesGiveTheirLegacyCodePage) {
    struct Case {
        const char* locale;
        int codePage;
    };
    const Case cases[] = {
        {"", 936},
        {"C", 936},
        {"POSIX", 936},
        {"C.UTF-8", 936},
        {"zh_CN.UTF-8", 936},
        {"zh_SG", 936},
        {"zh_TW.UTF-8", 950},
        {"zh_HK.BIG5-HKSCS", 950},
        {"ja_JP.UTF-8", 932},
        {"ko_KR.EUC-KR", 949},
        {"ru_RU.UTF-8", 1251},
        {"uk_UA", 1251},
        {"sr_RS@latin", 1250},
        {"pl_PL.ISO-8859-2", 1250},
        {"cs_CZ.UTF-8", 1250},
        {"el_GR.UTF-8", 1253},
        {"tr_TR.UTF-8", 1254},
        {"he_IL.UTF-8", 1255},
        {"ar_EG.UTF-8", 1256},
        {"lt_LT.UTF-8", 1257},
        {"vi_VN", 1258},
        {"th_TH.UTF-8", 874},
        {"en_US.UTF-8", 1252},
        {"de_DE@euro", 1252},
        {"fr", 1252},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LegacyCodePageForLocale(c.locale), c.codePage) << c.locale;
        EXPECT_NE(IconvNameForCodePage(c.codePage), nullptr) << c.codePage;
    }
}

TEST(CodePage, EveryLegacyCodePageDecodes) {
    for (int cp : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
        CodePageDecoder decoder(cp);
        EXPECT_TRUE(decoder.IsAvailable()) << cp;
        EXPECT_EQ(decoder.Decode("plain"), "plain") << cp;
    }
    EXPECT_EQ(CodePageDecoder(1251).Decode("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
    EXPECT_EQ(CodePageDecoder(932).Decode("\x82\xB1\x82\xF1"), "こん");
}

// Undefined and cut sequences: each becomes one replacement character and the
// text around it is kept. glibc's CP949 takes an undefined pair before it
// reports it, which once made the decoder skip a byte past the end of a line.
TEST(CodePage, UndefinedSequencesAreReplacedAndNothingElseIsLost) {
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        int codePage;
        const char* bytes;
        std::string text;
    };
    const Case cases[] = {
        {949, "\xA2\xE8", fffd},
        {949, "\xBE\xC8\xA2\xE8", "안" + fffd},
        {949,
         "a\xA2\xE8"
         "b",
         "a" + fffd + "b"},
        {949, "\xA2\xE8\xA2\xE8", fffd + fffd},
        {949, "\xA2\xE8\xBE\xC8", fffd + "안"},
        {949, "\xBE", fffd},
        {936, "\xC4\xE3\x81", "你" + fffd},
        {932, "\x82\xB1\x82", "こ" + fffd},
        {1253,
         "a\xAA"
         "b",
         "a" + fffd + "b"},
    };
    for (const Case& c : cases) {
        CodePageDecoder decoder(c.codePage);
        EXPECT_EQ(decoder.Decode(c.bytes), c.text) << c.codePage << " " << c.bytes;
    }
    // Every code page, every lead byte cut off at the end of a line.
    for (int cp : {874, 932, 936, 949, 950, 1250, 1251, 1252, 1253, 1254, 1255, 1256, 1257, 1258}) {
        CodePageDecoder decoder(cp);
        for (int lead = 0x80; lead <= 0xFF; ++lead) {
            for (int trail : {-1, 0x41, 0xA1, 0xE8, 0xFF}) {
                std::string bytes = "x";
                bytes.push_back(static_cast<char>(lead));
                if (trail >= 0) {
                    bytes.push_back(static_cast<char>(trail));
                }
                const std::string text = decoder.Decode(bytes);
                EXPECT_EQ(text.substr(0, 1), "x") << cp << " " << lead;
                EXPECT_EQ(SanitizeUtf8(text), text) << cp << " " << lead;
            }
        }
    }
}

TEST(CodePage, UnknownCodePageKeepsAsciiAndReplacesTheRest) {
    CodePageDecoder decoder(12345);
    EXPECT_FALSE(decoder.IsAvailable());
    EXPECT_EQ(decoder.Decode("a\xC4z"), "a\xEF\xBF\xBDz");
}

TEST(CodePage, UnicodeConversionsLoseNothing) {
    const std::string text = "a é 你 😀";
    EXPECT_EQ(Utf8ToWide(text), std::wstring(L"a é 你 😀"));
    EXPECT_EQ(WideToUtf8(Utf8ToWide(text)), text);
    EXPECT_EQ(SanitizeUtf8(text), text);
    // Ill-formed input: overlong, surrogate, cut sequence, stray continuation.
    EXPECT_EQ(SanitizeUtf8("\xC0\xAF|\xED\xA0\x80|\xE4\xBD|\x80"),
              "\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD|\xEF\xBF\xBD|"
              "\xEF\xBF\xBD");
    EXPECT_EQ(WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800))), "\xEF\xBF\xBD");
}

// File names: bytes that are not UTF-8 travel one per code point as
// U+DC00 + byte and come back as the same bytes; the wide form shown as
// UTF-8 (WideToUtf8) is well-formed, with U+FFFD for each such byte. The
// expected wide forms are those of Python's bytes.decode("utf-8",
// "surrogateescape").
TEST(FileName, BytesComeBackFromTheirWideForm) {
    struct Case {
        const char* what;
        std::string bytes;
        std::wstring wide;
        std::string shown;  // WideToUtf8 of the wide form
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    const Case cases[] = {
        {"ascii", "clip.mp4", L"clip.mp4", "clip.mp4"},
        {"utf8", "caf\xC3\xA9", L"caf\u00E9", "caf\xC3\xA9"},
        {"utf8 wide characters", "\xE7\x94\xB5\xE5\xBD\xB1\xF0\x9F\x98\x80",
         L"\u7535\u5F71\U0001F600", "\xE7\x94\xB5\xE5\xBD\xB1\xF0\x9F\x98\x80"},
        {"latin-1", "caf\xE9.mp4", L"caf\xDCE9.mp4", "caf" + r + ".mp4"},
        {"latin-1 twice", "\xE9t\xE9", L"\xDCE9t\xDCE9", r + "t" + r},
        {"latin-1 beside utf-8", "x\xE9\xC3\xA9x", L"x\xDCE9\u00E9x", "x" + r + "\xC3\xA9x"},
        {"cut at the end", "\xE4\xBD", L"\xDCE4\xDCBD", r + r},
        {"cut after a character", "\xE4\xBD\xA0\xE4", L"\u4F60\xDCE4", "\xE4\xBD\xA0" + r},
        {"overlong", "\xC0\xAF", L"\xDCC0\xDCAF", r + r},
        {"overlong three bytes", "\xE0\x80\x80", L"\xDCE0\xDC80\xDC80", r + r + r},
        {"encoded surrogate", "\xED\xA0\x80", L"\xDCED\xDCA0\xDC80", r + r + r},
        {"above U+10FFFF", "\xF4\x90\x80\x80", L"\xDCF4\xDC90\xDC80\xDC80", r + r + r + r},
        {"stray continuations", "\x80\xBF", L"\xDC80\xDCBF", r + r},
        {"never in utf-8", "\xFF\xFE", L"\xDCFF\xDCFE", r + r},
        // A real U+FFFD in a name is a character like any other.
        {"replacement character", r, L"\uFFFD", r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileNameToWide(c.bytes), c.wide);
        EXPECT_EQ(FileNameToBytes(c.wide), c.bytes);
        EXPECT_EQ(WideToUtf8(c.wide), c.shown);
        EXPECT_TRUE(IsCleanUtf8(WideToUtf8(c.wide)));
    }
}

// Wide paths that no file name decodes to: a lone surrogate outside
// U+DC80..U+DCFF and a value above U+10FFFF name no byte and become U+FFFD;
// carried bytes that make UTF-8 together are those bytes (and so read back
// as the character).
TEST(FileName, WidePathsNoNameDecodesTo) {
    struct Case {
        const char* what;
        std::wstring wide;
        std::string bytes;
    };
    const Case cases[] = {
        {"below the carried bytes", std::wstring(1, static_cast<wchar_t>(0xDC7F)), "\xEF\xBF\xBD"},
        {"high surrogate", L"a" + std::wstring(1, static_cast<wchar_t>(0xD800)), "a\xEF\xBF\xBD"},
        {"above U+10FFFF", std::wstring(1, static_cast<wchar_t>(0x110000)), "\xEF\xBF\xBD"},
        {"carried utf-8", L"\xDCC3\xDCA9", "\xC3\xA9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(FileNameToBytes(c.wide), c.bytes);
    }
    EXPECT_EQ(FileNameToWide(FileNameToBytes(L"\xDCC3\xDCA9")), L"\u00E9");
}

// A GBK-encoded Chinese SRT reads as the right characters under a Chinese
// locale and under the C locale, which falls back to code page 936.
TEST(CodePage, GbkSubRipReadsRightInChineseAndCLocales) {
    const std::string gbk =
        "1\r\n00:00:01,000 --> 00:00:02,000\r\n\xC4\xE3\xBA\xC3\xCA\xC0\xBD\xE7\r\n\r\n";
    const std::string path = WriteFile(test::TestScratchDir(), "gbk.srt", gbk);
    for (const char* locale : {"zh_CN.UTF-8", "C", "POSIX", ""}) {
        FormatSrtStream stream(test::Widen(path));
        stream.SetLegacyCodePage(LegacyCodePageForLocale(locale));
        stream.DetectEncoding();
        ASSERT_EQ(stream.GetEncoding(), Ansi);
        ASSERT_TRUE(stream.Open());
        const auto entries = test::ReadAll(stream);
        ASSERT_EQ(entries.size(), 1u) << locale;
        EXPECT_EQ(entries[0].text, "你好世界") << locale;
    }
    // A Western locale reads the same bytes as Latin letters: the code page
    // really comes from the locale.
    FormatSrtStream western(test::Widen(path));
    western.SetLegacyCodePage(LegacyCodePageForLocale("en_US.UTF-8"));
    western.DetectEncoding();
    western.Open();
    const auto entries = test::ReadAll(western);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, "ÄãºÃÊÀ½ç");
}

// ---------------------------------------------------------------- ToLowerAscii

TEST(ToLowerAscii, ChangesAToZOnly) {
    EXPECT_EQ(ToLowerAscii('A'), 'a');
    EXPECT_EQ(ToLowerAscii('Z'), 'z');
    EXPECT_EQ(ToLowerAscii('@'), '@');
    EXPECT_EQ(ToLowerAscii('['), '[');
    EXPECT_EQ(ToLowerAscii('a'), 'a');
    EXPECT_EQ(ToLowerAscii(static_cast<char>(0xC9)), static_cast<char>(0xC9));
    EXPECT_EQ(ToLowerAscii(L'Q'), L'q');
    EXPECT_EQ(ToLowerAscii(L'\u00C9'), L'\u00C9');  // É keeps its case
    EXPECT_EQ(ToLowerAscii(L'\u0410'), L'\u0410');  // Cyrillic А too
    EXPECT_EQ(ToLowerAscii(std::string_view("<SYNC Start=Ä>")), "<sync start=Ä>");
    EXPECT_EQ(ToLowerAscii(std::wstring_view(L"Movie.SRT")), L"movie.srt");
}

}  // namespace
}  // namespace vemora
