// The entry table and the bisection by start time.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "SubtitleTestFiles.h"
#include "subtitle/FormatSrtStream.h"
#include "subtitle/SubtitleFormat.h"
#include "subtitle/SubtitleTable.h"

namespace vemora {
namespace {

// Checks the entry table, the bisection by start time and the loading of a file into a table.
// Entries go into a table in a chosen order, and the tests read back the order it keeps or the
// index it finds for a time. The bisection is also run without a table, through a probe callback
// that supplies each start time. The last tests create streams from a path's extension and load
// entries from them, on a missing file and with an early stop. Times are in milliseconds.
SubtitleEntry Entry(int32_t start, int32_t end, const char* text = "x") {
    return SubtitleEntry{text, start, end};
}

// Copies the start times in the table's own order without sorting them, so a comparison with the
// result tests the order itself.
std::vector<int32_t> Starts(const SubtitleTable& table) {
    std::vector<int32_t> starts;
    for (const SubtitleEntry& e : table.Entries()) {
        starts.push_back(e.startMs);
    }
    return starts;
}

TEST(SubtitleTable, KeepsEntriesInStartOrder) {
    struct Case {
        const char* name;
        std::vector<SubtitleEntry> added;
        std::vector<int32_t> starts;
    };
    const Case cases[] = {
        {"ascending", {Entry(1, 2), Entry(3, 4), Entry(5, 6)}, {1, 3, 5}},
        {"descending", {Entry(5, 6), Entry(3, 4), Entry(1, 2)}, {1, 3, 5}},
        {"mixed",
         {Entry(4, 5), Entry(9, 9), Entry(2, 3), Entry(7, 8), Entry(1, 1)},
         {1, 2, 4, 7, 9}},
        {"equal starts kept", {Entry(3, 4, "a"), Entry(3, 5, "b"), Entry(3, 6, "c")}, {3, 3, 3}},
        {"empty text dropped", {Entry(1, 2), Entry(2, 3, ""), Entry(4, 5)}, {1, 4}},
        {"end 0 kept", {Entry(1, 0), Entry(2, 0)}, {1, 2}},
        {"end before start kept", {Entry(5, 1), Entry(2, 9)}, {2, 5}},
    };
    for (const Case& c : cases) {
        SubtitleTable table;
        for (const SubtitleEntry& e : c.added) {
            table.Add(e);
        }
        EXPECT_EQ(Starts(table), c.starts) << c.name;
    }
}

TEST(SubtitleTable, EqualStartsKeepEveryEntry) {
    SubtitleTable table;
    for (const char* text : {"a", "b", "c"}) {
        table.Add(Entry(3, 4, text));
    }
    std::vector<std::string> texts = test::Texts(table.Entries());
    // Sorted before the comparison, so the test demands that all three texts survive and leaves
    // their order among equal starts open.
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"a", "b", "c"}));
}

// A table with an entry every step ms from first.
SubtitleTable Grid(int count, int32_t first, int32_t step) {
    SubtitleTable table;
    for (int i = 0; i < count; ++i) {
        // Each entry ends 1 ms before the next one starts: with first 1000 and step 2000, the
        // first runs from 1000 to 2999 and the second starts at 3000.
        table.Add(Entry(first + i * step, first + i * step + step - 1));
    }
    return table;
}

TEST(FindStartIndex, OverTableIndices) {
    struct Case {
        const char* name;
        SubtitleTable table;
        int32_t target;
        size_t expected;
    };
    const Case cases[] = {
        {"t = 0", Grid(100, 1000, 2000), 0, 0},
        {"t before the first", Grid(100, 50000, 2000), 1000, 0},
        {"single entry, t after it", Grid(1, 5000, 2000), 90000, 0},
        {"single entry, t before it", Grid(1, 5000, 2000), 10, 0},
        // Units 0..99 start every 2 s; 30 s lies 15 units in. The first probes
        // go 49, 24, 12 (start 24 s, 6 s before the target): that is the result
        // though unit 15 starts nearer.
        {"2 s grid, 30 s target", Grid(100, 0, 2000), 30000, 12},
        {"empty table", SubtitleTable(), 5000, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.table.FindIndex(c.target), c.expected) << c.name;
    }
}

TEST(FindStartIndex, AfterTheLastEntryLandsWithinFourOfIt) {
    for (int count : {2, 3, 7, 10, 64, 101, 1000}) {
        // Entries a minute apart: no probe is within 10 s of a target far past them.
        const SubtitleTable table = Grid(count, 60000, 60000);
        const size_t found = table.FindIndex(std::numeric_limits<int32_t>::max());
        EXPECT_LT(found, static_cast<size_t>(count)) << count;
        // The 4 is added to the left side because count - 1 - 4 would wrap around for small
        // unsigned counts. For 1000 entries the index must be at least 995; for 2 or 3 the bound
        // holds for every index.
        EXPECT_GE(found + 4, static_cast<size_t>(count - 1)) << count;
    }
}

TEST(FindStartIndex, StopsWhenAProbeFails) {
    int probes = 0;
    const auto found = FindStartIndex(1000, 5000, [&probes](uint64_t, int32_t&) {
        ++probes;
        // The start is left unset: a failed probe must end the search with no result and without a
        // second probe.
        return false;
    });
    EXPECT_FALSE(found.has_value());
    EXPECT_EQ(probes, 1);
}

TEST(FindStartIndex, FirstProbeWithinTenSecondsWins) {
    // Probed first at unit 50 (start 50 s); the target 55 s is 5 s later.
    const auto found = FindStartIndex(100, 55000, [](uint64_t unit, int32_t& s) {
        s = static_cast<int32_t>(unit * 1000);
        return true;
    });
    ASSERT_TRUE(found.has_value());
    // Unit 55 would match the target exactly, but the search ends at the first probe close enough
    // before it.
    EXPECT_EQ(*found, 50u);
}

TEST(LoadEntries, MissingFileGivesAnEmptyTableAndNoMessage) {
    // One recorder serves all three formats, so a message from any of them fails the final check.
    test::LogRecorder log;
    for (const char* name : {"missing.srt", "missing.ass", "missing.smi"}) {
        const std::wstring path = test::Widen(test::TestScratchDir() + "/" + name);
        auto stream = CreateSubtitleStream(DetectSubtitleFormat(path), path);
        ASSERT_NE(stream, nullptr) << name;
        stream->SetLogSink(log.Sink());
        stream->DetectEncoding();
        // Creating the stream succeeds without the file; only opening it fails. Loading from the
        // unopened stream must then end with 0 entries.
        EXPECT_FALSE(stream->Open()) << name;
        SubtitleTable table;
        EXPECT_EQ(LoadEntries(*stream, table), 0u) << name;
    }
    EXPECT_TRUE(log.lines.empty());
}

TEST(LoadEntries, StopsWhenAsked) {
    std::string srt;
    for (int i = 1; i <= 5; ++i) {
        srt += std::to_string(i) + "\n00:00:0" + std::to_string(i) + ",000 --> 00:00:0" +
               std::to_string(i) + ",500\nline\n\n";
    }
    const std::string path = test::WriteFile(test::TestScratchDir(), "a.srt", srt);
    auto stream = test::OpenStream<FormatSrtStream>(path);
    SubtitleTable table;
    int asked = 0;
    // The callback answers false twice and true on the third call, so loading ends with two of the
    // five entries.
    EXPECT_EQ(LoadEntries(*stream, table, [&asked] { return ++asked > 2; }), 2u);
}

TEST(SubtitleFormat, FromTheExtension) {
    struct Case {
        const wchar_t* path;
        SubtitleFormat format;
    };
    const Case cases[] = {
        {L"movie.srt", SubtitleFormatSrt},
        {L"/a/b/Movie.SRT", SubtitleFormatSrt},
        {L"movie.ass", SubtitleFormatAss},
        {L"movie.SsA", SubtitleFormatAss},
        {L"movie.smi", SubtitleFormatSmi},
        {L"movie.en.smi", SubtitleFormatSmi},
        {L"movie.txt", SubtitleFormatNone},
        {L"movie.", SubtitleFormatNone},
        {L"srt", SubtitleFormatSrt},
        {L"", SubtitleFormatNone},
        {L"movie.srt.bak", SubtitleFormatNone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectSubtitleFormat(c.path), c.format) << c.path;
    }
    EXPECT_EQ(CreateSubtitleStream(SubtitleFormatNone, L"x"), nullptr);
    EXPECT_EQ(OpenSubtitleStream(L"movie.txt"), nullptr);
}

}  // namespace
}  // namespace vemora
