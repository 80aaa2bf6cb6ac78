// SAMI parsing: sync lines, entry text, the end of the body and seeking.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "base/Log.h"
#include "subtitle/FormatSmiStream.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

using test::OpenStream;
using test::ReadAll;
using test::WriteFile;

// Checks the SAMI reader, in which a caption has a start time but no end: it lasts until the next
// sync, or five seconds if none follows. The text cleaner and the style parser are called directly
// first. Whole files are then read through FormatSmiStream, either entry by entry, where empty
// entries that clear the screen are still visible, or through LoadEntries into a SubtitleTable,
// which drops those and sorts the rest. The final tests seek in a stream that has been read to its
// end and compare what follows with a first reading.
constexpr char kHead[] =
    "<SAMI>\n<HEAD>\n<TITLE>test</TITLE>\n<STYLE TYPE=\"text/css\">\n<!--\n"
    "P { margin-left:8pt; }\n.KRCC { Name:Korean; lang:ko-KR; }\n-->\n</STYLE>\n</HEAD>\n<BODY>\n";

// Wraps sync lines in a complete file. The closing body tag comes after them, so the last caption
// of a case is ended by the body and not by a sync.
std::string Body(const std::string& syncs) {
    return std::string(kHead) + syncs + "</BODY>\n</SAMI>\n";
}

TEST(CleanSmiText, RemovesMarkupAndTrims) {
    struct Case {
        const char* raw;
        const char* text;
    };
    // Tags go before entities are decoded, so &lt;tag&gt; survives as text. Each line is trimmed,
    // and empty lines are dropped at both ends but kept in the middle: "a<br><br>b" keeps its
    // blank line. A non-breaking space counts as blank when trimming, which makes a lone &nbsp;
    // empty, yet it stays between two letters. A '<' that opens no complete tag is left as it is.
    const Case cases[] = {
        {"<P Class=KRCC>Hello World", "Hello World"},
        {"<p class=krcc>First<br>Second", "First\nSecond"},
        {"one<BR/>two<br />three", "one\ntwo\nthree"},
        {"<font color=\"#ff0000\">Red</font> &amp; &lt;tag&gt; &quot;q&quot;", "Red & <tag> \"q\""},
        {"&NBSP;", ""},
        {"<P Class=KRCC>&nbsp;", ""},
        {"  spaced  <br>  out  ", "spaced\nout"},
        {"<br>middle<br><br>", "middle"},
        {"a<br><br>b", "a\n\nb"},
        {"a&nbsp;b",
         "a\xC2\xA0"
         "b"},
        {"x < y", "x < y"},
        {"unclosed <b", "unclosed <b"},
        // The common names count without their ';' too.
        {"&unknown; &amp", "&unknown; &"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CleanSmiText(c.raw), c.text) << c.raw;
    }
}

TEST(CleanSmiText, ParagraphsAreLinesOfTheirOwnAndCanBeChosen) {
    // The last paragraph has no class, so it belongs to every language and appears whichever class
    // is chosen.
    const char kTwoLanguages[] = "<P Class=ENCC>Hello<P Class=KRCC>안녕<P>both";
    EXPECT_EQ(CleanSmiText(kTwoLanguages), "Hello\n안녕\nboth");
    // The class is passed in lower case and matches whatever case the file uses; without one, all
    // paragraphs are kept.
    EXPECT_EQ(CleanSmiText(kTwoLanguages, "krcc"), "안녕\nboth");
    EXPECT_EQ(CleanSmiText(kTwoLanguages, "encc"), "Hello\nboth");
    // The closing tag ends the paragraph, so "after" has no class, is kept for any choice and
    // begins a new line.
    EXPECT_EQ(CleanSmiText("<p class=\"KRCC\">quoted</p> after", "krcc"), "quoted\nafter");
    // A paragraph that cleans to nothing leaves no blank line behind.
    EXPECT_EQ(CleanSmiText("<P Class=ENCC>&nbsp;<P Class=KRCC>text"), "text");
    // The comment is cut out alone, so the spaces on either side of it both remain.
    EXPECT_EQ(CleanSmiText("a <!-- note --> b"), "a  b");
}

TEST(SmiStyles, ReadsTheClassesAndTheirLanguages) {
    // Names come back in lower case and the language is cut at the hyphen, so ko-KR becomes ko.
    // The plain P rule names no class and is skipped, P.EnUsCc counts by the part after the dot,
    // and .AFTER stands outside the style block and is ignored.
    const std::vector<SmiClass> classes = ParseSmiStyles(
        "<HEAD><STYLE TYPE=\"text/css\"><!--\nP { margin-left:8pt; }\n"
        ".KRCC { Name:Korean; lang:ko-KR; SAMIType:CC; }\n"
        "P.EnUsCc {Name: English; lang: en-US;}\n.NOLANG { Name:x; }\n--></STYLE>"
        ".AFTER { lang:fr-FR; }");
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[0].name, "krcc");
    EXPECT_EQ(classes[0].language, "ko");
    EXPECT_EQ(classes[1].name, "enuscc");
    EXPECT_EQ(classes[1].language, "en");
    EXPECT_EQ(classes[2].name, "nolang");
    // A class without a language is still listed, with an empty one.
    EXPECT_EQ(classes[2].language, "");
    EXPECT_TRUE(ParseSmiStyles("<SAMI><BODY>.X { lang:en; }").empty());
}

// Which language a file of several shows: the user's when the file uses it,
// else the first class the file uses.
TEST(SmiStream, ShowsOneLanguage) {
    // English is declared first here while the bilingual body uses Korean first. The fallback to
    // Korean for a French user therefore shows that order of use decides, not order of
    // declaration.
    const std::string bothStyles =
        "<SAMI><HEAD><STYLE><!--\n.ENCC { lang:en-US; }\n.KRCC { lang:ko-KR; }\n--></STYLE>"
        "</HEAD><BODY>\n";
    const std::string bilingual = bothStyles +
                                  "<SYNC Start=1000><P Class=KRCC>안녕<P Class=ENCC>Hello\n"
                                  "<SYNC Start=2000><P Class=KRCC>&nbsp;<P Class=ENCC>&nbsp;\n";
    // Declares an English class that no caption uses. Choosing it for an English user would leave
    // the screen empty, so the Korean text has to be shown.
    const std::string koreanOnly =
        bothStyles + "<SYNC Start=1000><P Class=KRCC>안녕\n<SYNC Start=2000><P Class=KRCC>&nbsp;\n";
    // Without styles no class has a known language, so the first class used, ENCC, is shown even
    // to a Korean user. The choice holds for the whole file, as the second caption shows.
    const std::string noStyle =
        "<SAMI><BODY>\n<SYNC Start=1000><P Class=ENCC>Hello<P Class=KRCC>안녕\n"
        "<SYNC Start=2000><P Class=ENCC>Bye<P Class=KRCC>잘가\n<SYNC Start=3000>&nbsp;\n";
    struct Case {
        const char* name;
        // Points at one of the strings above, which outlive the table of cases.
        const std::string* file;
        const char* language;
        std::vector<std::string> texts;
    };
    const Case cases[] = {
        {"Korean user", &bilingual, "ko", {"안녕"}},
        {"English user", &bilingual, "en", {"Hello"}},
        {"C locale", &bilingual, "", {"안녕"}},
        {"French user", &bilingual, "fr", {"안녕"}},
        {"English user, Korean file", &koreanOnly, "en", {"안녕"}},
        {"No style block", &noStyle, "ko", {"Hello", "Bye"}},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile(test::TestScratchDir(), "a.smi", *c.file);
        // Built step by step instead of with OpenStream, so that the preferred language is already
        // set when Open runs.
        auto stream = std::make_unique<FormatSmiStream>(test::Widen(path));
        stream->SetPreferredLanguageForTesting(c.language);
        stream->DetectEncoding();
        stream->Open();
        SubtitleTable table;
        LoadEntries(*stream, table);
        // The table holds no entries for the &nbsp; syncs, so the bilingual file leaves a single
        // text.
        EXPECT_EQ(test::Texts(table.Entries()), c.texts) << c.name;
    }
}

// One file and the raw entries of the stream, including empty ones and ones whose end lies before
// their start, since nothing is dropped or sorted at this level.
struct SmiCase {
    const char* name;
    std::string file;
    std::vector<SubtitleEntry> entries;  // as GetNext returns them
};

void PrintTo(const SmiCase& c, std::ostream* os) {
    *os << c.name;
}

class SmiFileTest : public ::testing::TestWithParam<SmiCase> {};

TEST_P(SmiFileTest, GivesItsEntries) {
    const SmiCase& c = GetParam();
    const std::string path = WriteFile(test::TestScratchDir(), "a.smi", c.file);
    auto stream = OpenStream<FormatSmiStream>(path);
    EXPECT_EQ(ReadAll(*stream), c.entries);
}

// An empty caption between two syncs is returned, as with 3000 to 4000 in the first case, but an
// empty one after the last sync is not. A final caption ends 5000 ms after its start, so one
// starting at 2000 ends at 7000. A sync without a Start counts as time 0: the caption before it
// ends at 0, and its own runs from 0 to 900.
INSTANTIATE_TEST_SUITE_P(
    Syncs, SmiFileTest,
    ::testing::Values(
        // The common layout: the text on the sync line itself.
        SmiCase{"TextOnTheSyncLine",
                Body("<SYNC Start=1000><P Class=KRCC>Hello <B>World</B>\n"
                     "<SYNC Start=3000><P Class=KRCC>&nbsp;\n"
                     "<SYNC Start=4000><P Class=KRCC>Second<br>line\n"
                     "<SYNC Start=6000><P Class=KRCC>&nbsp;\n"),
                {{"Hello World", 1000, 3000}, {"", 3000, 4000}, {"Second\nline", 4000, 6000}}},
        // Text on the lines after the sync line: joined by a space, case kept.
        SmiCase{"TextOnFollowingLines",
                Body("<Sync Start=1000>\n<P Class=ENCC>\nFirst Line\n  Goes On  \n"
                     "<sync start=2500>\n<p>&nbsp;</p>\n"),
                {{"First Line Goes On", 1000, 2500}}},
        // No sync closes the caption after the last one: it lasts 5 s.
        SmiCase{"LastSyncShownForFiveSeconds",
                Body("<SYNC Start=1000><P>one\n<SYNC Start=2000><P>two\n"),
                {{"one", 1000, 2000}, {"two", 2000, 7000}}},
        // The sync tags before a </body> on its line are read; what follows
        // the end of the body is not.
        SmiCase{"BodyEndOnASyncLineEndsTheStreamAfterIt",
                std::string(kHead) + "<SYNC Start=1000><P>one\n<SYNC Start=2000><P>two</Body>\n"
                                     "<SYNC Start=3000><P>three\n<SYNC Start=4000>\n",
                {{"one", 1000, 2000}, {"two", 2000, 7000}}},
        SmiCase{"QuotedStart",
                Body("<SYNC Start=\"1000\"><P>quoted\n<SYNC Start='2000'><P>x\n"),
                {{"quoted", 1000, 2000}, {"x", 2000, 7000}}},
        SmiCase{"NoStartAttribute",
                Body("<SYNC Start=500><P>a\n<SYNC>b\n<SYNC Start=900><P>c\n"),
                {{"a", 500, 0}, {"b", 0, 900}, {"c", 900, 5900}}},
        // Sync times that run backwards: entries end before they start.
        SmiCase{"BackwardSyncTimes",
                Body("<SYNC Start=5000><P>late\n<SYNC Start=1000><P>early\n"
                     "<SYNC Start=3000><P>end\n"),
                {{"late", 5000, 1000}, {"early", 1000, 3000}, {"end", 3000, 8000}}},
        // Several syncs on one line.
        SmiCase{"SyncsOnOneLine",
                Body("<SYNC Start=100><P>a<SYNC Start=200><P>b<SYNC Start=300>\n"),
                {{"a", 100, 200}, {"b", 200, 300}}},
        SmiCase{"CrLfFile",
                "<SAMI>\r\n<BODY>\r\n<SYNC Start=10><P>crlf\r\n<SYNC Start=20>\r\n</BODY>\r\n",
                {{"crlf", 10, 20}}},
        SmiCase{"NoSyncLines", Body("<P>nothing timed\n"), {}}, SmiCase{"Empty", "", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The stream gives late from 5000 to 6000, a clear line, early from 1000 to 2000 and another clear
// line. Loading keeps the two with text and orders them by start, so early comes first although it
// is later in the file.
TEST(SmiStream, TableDropsClearLinesAndSortsBackwardTimes) {
    const std::string path = WriteFile(
        test::TestScratchDir(), "a.smi",
        Body("<SYNC Start=5000><P>late\n<SYNC Start=6000><P>&nbsp;\n"
             "<SYNC Start=1000><P>early\n<SYNC Start=2000><P>&nbsp;\n<SYNC Start=2500>\n"));
    auto stream = OpenStream<FormatSmiStream>(path);
    SubtitleTable table;
    ASSERT_EQ(LoadEntries(*stream, table), 2u);
    EXPECT_EQ(table[0], (SubtitleEntry{"early", 1000, 2000}));
    EXPECT_EQ(table[1], (SubtitleEntry{"late", 5000, 6000}));
}

TEST(SmiStream, Utf16WithMarkStartsAfterIt) {
    const std::u16string text =
        u"<SAMI><BODY>\r\n<SYNC Start=1000><P Class=KRCC>안녕하세요\r\n<SYNC "
        u"Start=2000><P>&nbsp;\r\n</BODY>\r\n";
    // Only the byte order differs between the two passes, and the entries must not.
    for (bool bigEndian : {false, true}) {
        const std::string path =
            WriteFile(test::TestScratchDir(), "a.smi", test::Utf16Bytes(text, bigEndian, true));
        auto stream = OpenStream<FormatSmiStream>(path);
        EXPECT_EQ(ReadAll(*stream), (std::vector<SubtitleEntry>{{"안녕하세요", 1000, 2000}}));
    }
}

// Syncs every 2 s from 1 s, each with its text on the sync line.
std::string GridSmi(int count) {
    std::string syncs;
    for (int i = 0; i < count; ++i) {
        // Entry i starts at 1000 + 2000 * i and ends where the next begins: entry 24 runs from
        // 49000 to 51000.
        syncs += "<SYNC Start=" + std::to_string(1000 + 2000 * i) + "><P Class=KRCC>entry " +
                 std::to_string(i) + "\n";
    }
    // Closes the last entry after 2 s like the others. Without this sync it would last five
    // seconds.
    syncs += "<SYNC Start=" + std::to_string(1000 + 2000 * count) + "><P Class=KRCC>&nbsp;\n";
    return Body(syncs);
}

TEST(SmiStream, ThousandsOfSyncsLoadCompletely) {
    constexpr int kCount = 3000;
    const std::string path = WriteFile(test::TestScratchDir(), "big.smi", GridSmi(kCount));
    auto stream = OpenStream<FormatSmiStream>(path);
    SubtitleTable table;
    // Stops the test on a short table, which the indexing below could not handle. The count also
    // shows that the closing sync adds no entry.
    ASSERT_EQ(LoadEntries(*stream, table), static_cast<size_t>(kCount));
    EXPECT_EQ(table[0], (SubtitleEntry{"entry 0", 1000, 3000}));
    EXPECT_EQ(table[kCount - 1].startMs, 1000 + 2000 * (kCount - 1));
    EXPECT_EQ(table[kCount - 1].endMs, 1000 + 2000 * kCount);
}

// Discards the end flag, so it is meant for places where an entry is known to follow.
SubtitleEntry Next(SubtitleStream& stream) {
    SubtitleEntry entry;
    bool atEnd = false;
    stream.GetNext(entry, atEnd);
    return entry;
}

TEST(SmiSeek, ToZeroAndToATimeGiveAWholeEntry) {
    const std::string path = WriteFile(test::TestScratchDir(), "a.smi", GridSmi(400));
    auto stream = OpenStream<FormatSmiStream>(path);
    // Reads to the end first, so that every seek below has to move backwards from there or from an
    // earlier target.
    ReadAll(*stream);
    stream->Seek(0);
    EXPECT_EQ(Next(*stream), (SubtitleEntry{"entry 0", 1000, 3000}));
    // 50000 falls inside entry 24, while 401000 and 777000 are exactly the starts of entries 200
    // and 388.
    for (int32_t target : {50000, 401000, 777000}) {
        stream->Seek(target);
        const SubtitleEntry entry = Next(*stream);
        EXPECT_LE(entry.startMs, target) << target;
        // A seek may land early, so that the caller reads forward to the target, but by less than
        // 10 s. For 50000 the earliest entry allowed is the one starting at 41000.
        EXPECT_LT(target - entry.startMs, 10000) << target;
        // Reverses the grid formula: a start of 49000 gives 48000 / 2000 = 24. Comparing the whole
        // entry with that index shows that reading resumed at the start of a sync, with text,
        // start and end belonging together.
        const int index = (entry.startMs - 1000) / 2000;
        EXPECT_EQ(entry, (SubtitleEntry{"entry " + std::to_string(index), entry.startMs,
                                        entry.startMs + 2000}))
            << target;
    }
}

// Found by fuzzing: a rewind kept the last sync time read, and the entries
// after it differed from those after Open. Files whose body ends on the first
// sync line, or before any, are the edge.
TEST(SmiSeek, RewindGivesTheEntriesOfOpenAgain) {
    struct Case {
        const char* file;
        std::vector<SubtitleEntry> entries;
    };
    // In the first file the body ends on the line of the first sync, so x lasts five seconds, from
    // 500 to 5500, and the later syncs are not read. The second has the same shape without text
    // and gives nothing. In the third the body ends before any sync.
    const Case cases[] = {
        {"<SYNC Start=500>x</BODY>\n<SYNC Start=1000>a\n<SYNC Start=2000>b\n", {{"x", 500, 5500}}},
        {"<SYNC Start=500></BODY>\n<SYNC Start=1000>a\n<SYNC Start=2000>b\n", {}},
        {"</BODY>\n<SYNC Start=1000>a\n<SYNC Start=2000>b\n", {}},
        {"<SYNC Start=700>a\n<SYNC Start=900>b\n", {{"a", 700, 900}, {"b", 900, 5900}}},
    };
    for (const Case& c : cases) {
        const std::string path = WriteFile(test::TestScratchDir(), "a.smi", c.file);
        auto stream = OpenStream<FormatSmiStream>(path);
        const std::vector<SubtitleEntry> first = ReadAll(*stream);
        // Checked against the expected list first; otherwise two equally wrong readings would pass
        // the comparison after the rewind.
        EXPECT_EQ(first, c.entries) << c.file;
        stream->Seek(0);
        EXPECT_EQ(ReadAll(*stream), first) << c.file;
    }
}

}  // namespace
}  // namespace vemora
