// Which files the engine accepts by name, and which subtitle file beside a
// media file is chosen for it.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "SubtitleTestFiles.h"
#include "platform/CodePage.h"
#include "platform/Threads.h"
#include "subtitle/Discovery.h"
#include "subtitle/Subtitle.h"
#include "subtitle/SubtitleFormat.h"

namespace vemora {
namespace {

using test::Widen;
using test::WriteFile;

TEST(IsSupportedMediaFile, MatchesTheExtensionInsideTheList) {
    struct Case {
        const wchar_t* path;
        bool accepted;
    };
    const Case cases[] = {
        {L"clip.MP4", true},
        {L"clip.mp", true},  // occurs inside "*.mp3"
        {L"clip.tp", true},
        {L"clip.smi", true},
        {L"clip.webm", true},
        {L"/videos/Movie.MKV", true},
        {L"clip.", true},  // an empty extension counts as found
        {L"clip", false},
        {L"clip.txt", false},
        {L"clip.mp4.txt", false},      // only the last extension counts
        {L"/videos.mp4/clip", false},  // the folder's dot is not the name's
        {L"mp4", true},                // no dot: the whole name is compared
        {L"", true},                   // no name at all: empty, found
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsSupportedMediaFile(c.path), c.accepted) << "'" << WideToUtf8(c.path) << "'";
    }
}

// What a folder holds for one case: files, and folders named like files.
struct FolderCase {
    const char* name;
    const char* media;
    std::vector<const char*> files;
    std::vector<const char*> folders;
    const char* chosen;  // nullptr: no subtitle
};

void PrintTo(const FolderCase& c, std::ostream* os) {
    *os << c.name;
}

class FindExternalSubtitleCases : public ::testing::TestWithParam<FolderCase> {};

TEST_P(FindExternalSubtitleCases, ChoosesTheFileThatBelongs) {
    const FolderCase& c = GetParam();
    const std::string dir = test::TestScratchDir();
    WriteFile(dir, c.media, "not really a video");
    for (const char* file : c.files) {
        WriteFile(dir, file, "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    }
    for (const char* folder : c.folders) {
        std::filesystem::create_directory(dir + "/" + folder);
    }
    const std::wstring found = FindExternalSubtitlePath(Widen(dir + "/" + c.media));
    if (c.chosen == nullptr) {
        EXPECT_TRUE(found.empty()) << WideToUtf8(found);
    } else {
        EXPECT_EQ(found, Widen(dir + "/" + c.chosen));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Folders, FindExternalSubtitleCases,
    ::testing::Values(
        // Both sides are compared in lower case.
        FolderCase{"UpperCaseMedia", "Movie.MKV", {"movie.srt"}, {}, "movie.srt"},
        FolderCase{"UpperCaseSubtitle", "movie.mkv", {"MOVIE.ENG.SRT"}, {}, "MOVIE.ENG.SRT"},
        // The seven extension forms are exact: no mixed case, no upper-case SSA.
        FolderCase{"MixedCaseExtension", "movie.mkv", {"movie.Srt"}, {}, nullptr},
        FolderCase{"UpperCaseSsa", "movie.mkv", {"movie.SSA"}, {}, nullptr},
        FolderCase{
            "OtherExtensions", "movie.mkv", {"movie.txt", "movie.sub", "movie.idx"}, {}, nullptr},
        // A prefix test on the base name.
        FolderCase{"PrefixMatch", "movie.mkv", {"movie2.ass"}, {}, "movie2.ass"},
        FolderCase{"OtherBase", "movie.mkv", {"film.srt", "amovie.srt"}, {}, nullptr},
        // Longer than L + 3 characters: a.srt has 5 against 1 + 3.
        FolderCase{"ShortBase", "a.mkv", {"a.srt"}, {}, "a.srt"},
        FolderCase{"TooShort", "movie.mkv", {"mov.srt"}, {}, nullptr},
        // An empty base: every longer subtitle name begins with it, and the
        // length test alone refuses a bare "srt" (whose extension is itself).
        FolderCase{"EmptyBaseLengthTest", ".mkv", {"srt"}, {}, nullptr},
        FolderCase{"EmptyBaseTakesAny", ".mkv", {"x.srt"}, {}, "x.srt"},
        FolderCase{"FolderSkipped", "movie.mkv", {}, {"movie.srt"}, nullptr},
        FolderCase{
            "FolderSkippedFileTaken", "movie.mkv", {"movie.ass"}, {"movie.srt"}, "movie.ass"},
        // The media file itself is never its own subtitle.
        FolderCase{"NotItself", "movie.smi", {}, {}, nullptr},
        FolderCase{"NotItselfOtherTaken", "movie.smi", {"movie.srt"}, {}, "movie.srt"},
        // The choice among several: the same base first, then by name.
        FolderCase{"SameBaseBeforeLonger",
                   "movie.mkv",
                   {"movie.eng.srt", "movie2.ass", "movie.srt"},
                   {},
                   "movie.srt"},
        FolderCase{"SameBaseByName",
                   "movie.mkv",
                   {"movie.srt", "movie.ass", "movie.smi"},
                   {},
                   "movie.ass"},
        FolderCase{
            "LongerByName", "movie.mkv", {"movie.fr.srt", "movie.en.srt"}, {}, "movie.en.srt"},
        FolderCase{"NonAsciiNames",
                   "\xE7\x94\xB5\xE5\xBD\xB1.mkv",
                   {"\xE7\x94\xB5\xE5\xBD\xB1.\xE4\xB8\xAD\xE6\x96\x87.srt"},
                   {},
                   "\xE7\x94\xB5\xE5\xBD\xB1.\xE4\xB8\xAD\xE6\x96\x87.srt"},
        // WebVTT by the same rules.
        FolderCase{"WebVtt", "Movie.mp4", {"movie.en.vtt"}, {}, "movie.en.vtt"},
        FolderCase{"WebVttUpperCase", "movie.mp4", {"MOVIE.VTT"}, {}, "MOVIE.VTT"},
        FolderCase{"WebVttMixedCase", "movie.mp4", {"movie.Vtt"}, {}, nullptr},
        FolderCase{"EmptyFolder", "movie.mkv", {}, {}, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FindExternalSubtitle, TakesTheNineExtensionFormsExactly) {
    struct Case {
        const char* extension;
        bool taken;
    };
    const Case cases[] = {
        {"srt", true},  {"SRT", true},  {"ASS", true},  {"ass", true},  {"ssa", true},
        {"smi", true},  {"SMI", true},  {"SSA", false}, {"Srt", false}, {"sRT", false},
        {"Ass", false}, {"Smi", false}, {"sub", false}, {"txt", false}, {"vtt", true},
        {"VTT", true},  {"Vtt", false}, {"vTT", false},
    };
    for (const Case& c : cases) {
        const std::string dir = test::TestScratchDir();
        WriteFile(dir, "movie.mkv", "x");
        const std::string name = std::string("movie.") + c.extension;
        WriteFile(dir, name, "x");
        const std::wstring found = FindExternalSubtitlePath(Widen(dir + "/movie.mkv"));
        EXPECT_EQ(found, c.taken ? Widen(dir + "/" + name) : std::wstring()) << c.extension;
    }
}

TEST(FindExternalSubtitle, BareNameSearchesTheCurrentFolder) {
    const std::string dir = test::TestScratchDir();
    WriteFile(dir, "movie.mkv", "x");
    WriteFile(dir, "movie.srt", "x");
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(dir);
    const std::wstring found = FindExternalSubtitlePath(L"movie.mkv");
    std::unique_ptr<Subtitle> worker = FindExternalSubtitle(L"movie.mkv", nullptr);
    std::filesystem::current_path(before);
    EXPECT_EQ(found, L"movie.srt");
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Path(), L"movie.srt");
}

TEST(FindExternalSubtitle, NothingToSearch) {
    const std::string dir = test::TestScratchDir();
    WriteFile(dir, "movie.srt", "x");
    const std::string cases[] = {
        dir + "/missing/movie.mkv",  // no such folder
        dir + "/",                   // a folder, no file name
        dir + "/movie.srt/x.mkv",    // a file where the folder should be
    };
    for (const std::string& path : cases) {
        EXPECT_TRUE(FindExternalSubtitlePath(Widen(path)).empty()) << path;
        EXPECT_EQ(FindExternalSubtitle(Widen(path), nullptr), nullptr) << path;
    }
}

// Only regular files are candidates: opening a pipe would block the worker.
TEST(FindExternalSubtitle, SkipsPipesAndDanglingLinks) {
    const std::string dir = test::TestScratchDir();
    WriteFile(dir, "movie.mkv", "x");
    ASSERT_EQ(mkfifo((dir + "/movie.srt").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir + "/gone.ass", dir + "/movie.ass");
    EXPECT_TRUE(FindExternalSubtitlePath(Widen(dir + "/movie.mkv")).empty());

    // A link to a real file is a file.
    WriteFile(dir, "real.smi", "x");
    std::filesystem::create_symlink(dir + "/real.smi", dir + "/movie.smi");
    EXPECT_EQ(FindExternalSubtitlePath(Widen(dir + "/movie.mkv")), Widen(dir + "/movie.smi"));
}

// Names that are not UTF-8 (Latin-1 from an old archive, say) are listed by
// the bytes they have, carried as U+DC00 + byte, and compared as the other
// names are; the file chosen opens and reads. Each case's folder may itself
// have such a name.
TEST(FindExternalSubtitle, FindsAndReadsNamesThatAreNotUtf8) {
    // A name as the file system has it and as the host passes it.
    struct Name {
        const char* bytes;
        const wchar_t* wide;
    };
    struct Case {
        const char* what;
        Name folder;  // inside the scratch folder
        Name media;
        std::vector<const char*> files;
        const wchar_t* chosen;  // nullptr: no subtitle
    };
    const Name plain = {"plain", L"plain"};
    const Name latin1 = {"caf\xE9.mp4", L"caf\xDCE9.mp4"};
    const Case cases[] = {
        {"latin-1 media and subtitle", plain, latin1, {"caf\xE9.srt"}, L"caf\xDCE9.srt"},
        {"upper case around the byte",
         plain,
         {"CAF\xE9.MP4", L"CAF\xDCE9.MP4"},
         {"caf\xE9.SRT"},
         L"caf\xDCE9.SRT"},
        {"latin-1 in the subtitle name only",
         plain,
         {"movie.mkv", L"movie.mkv"},
         {"movie.\xE9t\xE9.srt"},
         L"movie.\xDCE9t\xDCE9.srt"},
        // The same letter in the other encoding is another name.
        {"latin-1 media, utf-8 subtitle", plain, latin1, {"caf\xC3\xA9.srt"}, nullptr},
        {"utf-8 media, latin-1 subtitle",
         plain,
         {"caf\xC3\xA9.mp4", L"caf\u00E9.mp4"},
         {"caf\xE9.srt"},
         nullptr},
        {"latin-1 folder",
         {"\xC4ltere", L"\xDCC4ltere"},
         latin1,
         {"caf\xE9.srt"},
         L"caf\xDCE9.srt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = test::TestScratchDir();
        const std::string folder = dir + "/" + c.folder.bytes;
        std::filesystem::create_directory(folder);
        WriteFile(folder, c.media.bytes, "not really a video");
        for (const char* file : c.files) {
            WriteFile(folder, file, "1\n00:00:01,000 --> 00:00:02,000\nFound\n");
        }
        const std::wstring wideFolder = Widen(dir) + L"/" + c.folder.wide + L"/";
        const std::wstring found = FindExternalSubtitlePath(wideFolder + c.media.wide);
        if (c.chosen == nullptr) {
            EXPECT_TRUE(found.empty()) << WideToUtf8(found);
            continue;
        }
        ASSERT_EQ(found, wideFolder + c.chosen);
        std::unique_ptr<SubtitleStream> stream = OpenSubtitleStream(found);
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(test::Texts(test::ReadAll(*stream)), std::vector<std::string>{"Found"});
    }
}

TEST(FindExternalSubtitle, GivesAWorkerForTheFileWithItsReceiver) {
    struct FullReceiver : SubtitleInterface {
        std::atomic<bool> asked{false};
        void OnSubtitle(SubtitleOverlay* item) override { ReleaseSubtitleOverlay(item); }
        bool CanAcceptSubtitle() override {
            asked.store(true);
            return false;
        }
    } receiver;
    const std::string dir = test::TestScratchDir();
    WriteFile(dir, "movie.mkv", "x");
    WriteFile(dir, "movie.srt", "1\n00:00:01,000 --> 00:00:02,000\nx\n");
    std::unique_ptr<Subtitle> worker = FindExternalSubtitle(Widen(dir + "/movie.mkv"), &receiver);
    ASSERT_NE(worker, nullptr);
    EXPECT_EQ(worker->Path(), Widen(dir + "/movie.srt"));
    // Created, not started.
    EXPECT_FALSE(worker->HasThread());
    EXPECT_EQ(worker->stopRequested.load(), 1);
    // Once started it asks the receiver it was given.
    ASSERT_EQ(worker->Start(), 0);
    for (int i = 0; i < 2000 && !receiver.asked.load(); ++i) {
        platform::SleepMs(5);
    }
    EXPECT_TRUE(receiver.asked.load());
    worker->Stop();
}

}  // namespace
}  // namespace vemora
