// Damaged files: every parser reaches the end of whatever it is given, and
// seeks inside damaged files come back, without reading past any buffer.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

// Feeds damaged, oversized and unreadable input to the subtitle parsers and checks that they still
// come to an end. Short samples in several formats and encodings are altered at random, written to
// disk, loaded, and then read again after several seeks. Further tests cover an entry longer than
// the size bound, a stop flag raised before reading starts, and a folder in place of a file. Much
// of the checking is implicit: an endless loop or a crash would show as a failed run.
constexpr char kSrt[] =
    "\xEF\xBB\xBF"
    "1\r\n00:00:01,000 --> 00:00:02,000\r\n<font color=red>a</font><br>b\r\n\r\n"
    "2\r\n00:00:03,000 --> 00:00:04,000\r\n<i>c</i>\r\n\r\n";
// The second line holds "c}d{e", braces in the wrong order, so unpaired braces are present even
// before any damage.
constexpr char kAss[] =
    "[Script Info]\n[Events]\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, "
    "MarginV, Effect, Text\nDialogue: 0,0:00:01.00,0:00:02.00,Default,,0,0,0,,{\\b1}a\\Nb\n"
    "Dialogue: 0,0:00:03.00,0:00:04.00,Default,,0,0,0,,c}d{e\n[Fonts]\n";
// Holds an entry with nothing but a non-breaking space and one whose text starts on the line after
// its tag.
constexpr char kSmi[] =
    "<SAMI><BODY>\n<SYNC Start=1000><P Class=KRCC>a<br>b\n<SYNC Start=2000><P>&nbsp;\n"
    "<SYNC Start=3000>\nc &amp; d\n<SYNC Start=4000>\n</BODY>\n";

constexpr char kVtt[] =
    "WEBVTT\n\nNOTE x\n\n1\n00:00:01.000 --> 00:00:02.000 line:0\n<v A>a</v> &amp; <c.x>b</c>\n\n"
    "00:03.000 --> 00:04.000\n<ruby>c<rt>d</rt></ruby> <00:00:03.500>e\n";

// Writes each character as four bytes, lowest first: U+5B57 becomes 57 5B 00 00.
std::string Utf32LittleEndianWithMark(std::u32string_view text) {
    // The length 4 is needed because the mark contains zero bytes. Without it the string would end
    // after FF FE, which is the UTF-16 mark.
    std::string out("\xFF\xFE\0\0", 4);
    for (char32_t c : text) {
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((c >> shift) & 0xFF));
        }
    }
    return out;
}

// base with some bytes replaced, some dropped and the end cut off.
std::string Damage(const std::string& base, std::mt19937& rng) {
    std::string out = base;
    const int edits = 1 + static_cast<int>(rng() % 6);
    // An erase can empty the string, and the remainder by out.size() below would then divide by
    // zero, hence the second condition.
    for (int k = 0; k < edits && !out.empty(); ++k) {
        const size_t at = rng() % out.size();
        switch (rng() % 3) {
            case 0:
                out[at] = static_cast<char>(rng() & 0xFF);
                break;
            case 1:
                // Erasing may ask for more than is left; std::string cuts the count at the end.
                // The position is below size(), so it does not throw.
                out.erase(at, 1 + rng() % 8);
                break;
            default:
                // The literal has 14 characters plus its terminator, so indices 0 to 14 are valid
                // and a zero byte comes up for two of the 15.
                out.insert(at, 1, "\r\n<>{}\\:,.0\xFF\xFE\0"[rng() % 15]);
                break;
        }
    }
    if (rng() % 4 == 0) {
        // The new length lies between 0 and the full size. Adding 1 also keeps the divisor above
        // zero when out is already empty.
        out.resize(rng() % (out.size() + 1));
    }
    return out;
}

TEST(DamagedFiles, EveryParserReachesTheEnd) {
    const std::string dir = test::TestScratchDir();
    // The standard defines the output of mt19937, so the seed gives the same sequence on every
    // platform. The samples share one generator, so adding or reordering them changes the damage
    // done to the others.
    std::mt19937 rng(20240611);  // fixed: the same files every run
    struct Sample {
        const char* name;
        std::string bytes;
    };
    // The extension chooses the parser, so damage reaches the content but not the choice of
    // format.
    const Sample samples[] = {
        {"a.srt", kSrt},
        {"a.ass", kAss},
        {"a.smi", kSmi},
        {"a.vtt", kVtt},
        {"w.vtt", test::Utf16Bytes(u"WEBVTT\n\n00:01.000 --> 00:02.000\n字\n", false, false)},
        {"u.srt", Utf32LittleEndianWithMark(U"1\r\n00:00:01,000 --> 00:00:02,000\r\n字\r\n")},
        {"w.srt", test::Utf16Bytes(u"1\r\n00:00:01,000 --> 00:00:02,000\r\n字\r\n", false, true)},
        {"w.smi", test::Utf16Bytes(u"<SYNC Start=1><P>字\r\n<SYNC Start=2>\r\n", true, true)},
    };
    // Makes 300 x 8 = 2400 damaged files, overwriting the same eight names in each round.
    for (int round = 0; round < 300; ++round) {
        for (const Sample& sample : samples) {
            const std::string path = test::WriteFile(dir, sample.name, Damage(sample.bytes, rng));
            test::LogRecorder log;
            const std::wstring wide = test::Widen(path);
            auto stream = CreateSubtitleStream(DetectSubtitleFormat(wide), wide);
            ASSERT_NE(stream, nullptr);
            stream->SetLogSink(log.Sink());
            stream->DetectEncoding();
            // The result is not checked; the calls below have to come back whether or not the file
            // opened.
            stream->Open();
            SubtitleTable table;
            LoadEntries(*stream, table);
            // 1 << 30 ms is about 298 hours, far beyond the times in the undamaged samples. Each
            // seek is followed by a full read, which must also finish.
            for (int32_t ms : {0, 1500, 3500, 1 << 30}) {
                stream->Seek(ms);
                test::ReadAll(*stream);
            }
            for (const SubtitleEntry& entry : table.Entries()) {
                // However the bytes were damaged, an entry without text must not reach the table.
                EXPECT_FALSE(entry.text.empty());
            }
        }
    }
}

// An entry whose text lines run on far beyond the entry bound keeps about
// the bound (the line that crosses it is the last one kept); the rest is read
// and left out, and the entry after it comes whole.
TEST(DamagedFiles, EntryTextStopsGrowingAtTheBound) {
    std::string lines;
    // Builds lines of 16 bytes up to four times the bound, so most of the text has to be left out.
    while (lines.size() < 4 * kMaxSubtitleEntryBytes) {
        lines += "a line of words\n";
    }
    const struct {
        const char* name;
        std::string bytes;
        std::string nextText;
    } cases[] = {
        {"long.srt",
         "1\n00:00:01,000 --> 00:00:02,000\n" + lines +
             "\n2\n00:00:03,000 --> 00:00:04,000\nnext\n",
         "next"},
        {"long.smi",
         "<SAMI><BODY>\n<SYNC Start=1000><P>\n" + lines + "<SYNC Start=3000><P>next\n" +
             "<SYNC Start=4000>\n</BODY>\n",
         "next"},
    };
    for (const auto& c : cases) {
        const std::string path = test::WriteFile(test::TestScratchDir(), c.name, c.bytes);
        auto stream = OpenSubtitleStream(test::Widen(path));
        ASSERT_NE(stream, nullptr) << c.name;
        const std::vector<SubtitleEntry> entries = test::ReadAll(*stream);
        // ASSERT, because entries[0] and entries[1] are read below.
        ASSERT_GE(entries.size(), 2u) << c.name;
        // The margin of 32 bytes is two of the 16-byte lines, enough for the line that crosses the
        // bound and for line breaks counted or trimmed.
        EXPECT_GE(entries[0].text.size(), kMaxSubtitleEntryBytes - 32) << c.name;
        EXPECT_LE(entries[0].text.size(), kMaxSubtitleEntryBytes + 32) << c.name;
        // rfind with position 0 tests for a prefix: the beginning of the text is what must be
        // kept.
        EXPECT_EQ(entries[0].text.rfind("a line of words", 0), 0u) << c.name;
        EXPECT_EQ(entries[1].text, c.nextText) << c.name;
    }
}

// A raised stop flag ends every parser within a few kilobytes, whatever the
// file still holds: detection, Open and GetNext all find the end at once.
TEST(DamagedFiles, RaisedStopFlagEndsEveryParserAtOnce) {
    // Two extremes for a reading loop: four MiB of empty lines, and a single line of four MiB
    // without a break.
    const std::string feeds(4 * 1024 * 1024, '\n');
    const std::string unbroken(4 * 1024 * 1024, 'x');
    const struct {
        const char* name;
        // A reference avoids copying four MiB per row; feeds and unbroken are declared above and
        // outlive the array.
        const std::string& bytes;
    } cases[] = {{"feeds.srt", feeds},
                 {"unbroken.srt", unbroken},
                 {"feeds.ass", feeds},
                 {"unbroken.smi", unbroken}};
    for (const auto& c : cases) {
        const std::string path = test::WriteFile(test::TestScratchDir(), c.name, c.bytes);
        const std::wstring wide = test::Widen(path);
        auto stream = CreateSubtitleStream(DetectSubtitleFormat(wide), wide);
        ASSERT_NE(stream, nullptr) << c.name;
        const std::atomic<uint8_t> stop{1};
        // Set before DetectEncoding, so that detection, which reads the file too, already sees the
        // raised flag.
        stream->SetStopFlag(&stop);
        stream->DetectEncoding();
        stream->Open();
        SubtitleEntry entry;
        bool atEnd = false;
        // A single call has to give both answers, no entry and the end reached, without retries.
        EXPECT_FALSE(stream->GetNext(entry, atEnd)) << c.name;
        EXPECT_TRUE(atEnd) << c.name;
    }
}

// The format comes from the name, so a stream is created even for a folder. On Linux a folder can
// often be opened for reading and fails at the first read, so the test asks for zero entries and
// not for a failed Open.
TEST(DamagedFiles, FolderInPlaceOfAFileGivesNothing) {
    const std::string dir = test::TestScratchDir();
    for (const char* name : {"folder.srt", "folder.ass", "folder.smi", "folder.vtt"}) {
        std::filesystem::create_directory(dir + "/" + name);
        auto stream = OpenSubtitleStream(test::Widen(dir + "/" + name));
        ASSERT_NE(stream, nullptr) << name;
        SubtitleTable table;
        EXPECT_EQ(LoadEntries(*stream, table), 0u) << name;
    }
}

}  // namespace
}  // namespace vemora
