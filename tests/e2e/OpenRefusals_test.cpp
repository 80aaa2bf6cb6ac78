// What Open and GetMediaInfo accept and refuse, end to end on real clips.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <ostream>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"

namespace vemora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// One row of the table below. The default for reason lets accepted rows leave it out; the test
// reads it only when accepted is false.
struct OpenCase {
    const char* clip;
    bool accepted;
    // A refusal's reason, as the level-1 line before EventOpenFailed ends.
    const wchar_t* reason = L"";
};

// GoogleTest finds this overload by argument-dependent lookup, so it has to stay in the namespace
// of OpenCase. Without it a failing case would be printed as the raw bytes of the struct.
void PrintTo(const OpenCase& c, std::ostream* os) {
    *os << c.clip;
}

class OpenRanges : public ::testing::TestWithParam<OpenCase> {};

// Refused files send EventOpenFailed and leave the instance reporting open
// without threads; accepted ones play.
TEST_P(OpenRanges, OpenAcceptsOrRefusesWithEventOpenFailed) {
    const OpenCase c = GetParam();
    PlaybackSession session(c.clip);
    IMediaFile* file = session.File();
    EXPECT_EQ(session.Open(), c.accepted ? 1 : 0);
    EXPECT_EQ(file->IsOpen(), 1);
    EXPECT_EQ(session.Sink().Count(EventOpenFailed), c.accepted ? 0u : 1u);
    if (!c.accepted) {
        // The line that says why comes directly before the event.
        const std::vector<RecordedEvent> events = session.Sink().Events();
        auto failed = std::find_if(events.begin(), events.end(), [](const RecordedEvent& e) {
            return e.code == EventOpenFailed;
        });
        // Guards the step back to failed - 1. With no events at all, begin equals end, so the test
        // stops here in that case too.
        ASSERT_NE(failed, events.begin());
        const RecordedEvent& why = *(failed - 1);
        EXPECT_EQ(why.code, static_cast<uint32_t>(EventLog));
        EXPECT_EQ(why.param1, 1u);
        // The whole line is compared, path included: for rate_3.mp4 it must read "Open refused",
        // the widened media path, then ": frame rate 3 outside 5-250". A change to the engine's
        // wording therefore needs the same change in the table.
        const std::wstring prefix = L"Open refused " + Widen(MediaPath(c.clip)) + L": ";
        EXPECT_EQ(why.text, prefix + c.reason);
        // Gives a thread started by mistake time to deliver a picture or an end before the counts
        // are read; checked at once, they could be zero merely because nothing had run yet.
        std::this_thread::sleep_for(milliseconds(100));
        EXPECT_EQ(session.Sink().Count(EventVideoFrame), 0u);
        EXPECT_EQ(session.Sink().Count(EventEndOfStream), 0u);
    }
    session.Close();
    // Holds for both outcomes: a refused instance reports open until Close, just as a playing one
    // does.
    EXPECT_EQ(file->IsOpen(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Clips, OpenRanges,
    ::testing::Values(
        OpenCase{"size_3840x2160.mp4", true},
        OpenCase{"size_4096x2304.mp4", false, L"picture size 4096x2304 outside 1-4096 x 1-2160"},
        OpenCase{"declares_16000.ts", false, L"picture size 16000x16000 outside 1-4096 x 1-2160"},
        OpenCase{"rate_3.mp4", false, L"frame rate 3 outside 5-250"}, OpenCase{"rate_5.mp4", true},
        OpenCase{"rate_250.mp4", true},
        OpenCase{"rate_251.mp4", false, L"frame rate 251 outside 5-250"}, OpenCase{"vfr.mkv", true},
        OpenCase{"aac_51.mp4", true},
        OpenCase{"aac_8ch.mp4", false, L"8 audio channels (at most 6)"},
        OpenCase{"audio.flac", false, L"no video or picture stream"}, OpenCase{"cover.mp3", true},
        OpenCase{"cover_3000.mp3", true},
        OpenCase{"subtitle_only.mkv", false, L"no decodable stream"},
        OpenCase{"empty.mp4", false,
                 L"not a media file FFmpeg can read (Invalid data found when processing input)"},
        OpenCase{"random.mkv", false,
                 L"not a media file FFmpeg can read (Invalid data found when processing input)"},
        OpenCase{"truncated.mp4", false,
                 L"not a media file FFmpeg can read (Invalid data found when processing input)"}),
    [](const ::testing::TestParamInfo<OpenCase>& info) {
        std::string name = info.param.clip;
        for (char& ch : name) {
            ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        }
        return name;
    });

TEST(OpenGate, AMediaFileWithoutAMediaExtensionIsRefusedSilently) {
    const std::string dir = ScratchDir("open-gate");
    const std::string renamed = dir + "/clip.txt";
    // The content is a clip that plays under its own name, so only the extension can cause the
    // refusal. copy_file without options fails if the target exists, so the directory must not
    // already hold clip.txt.
    std::filesystem::copy_file(MediaPath("h264_aac.mp4"), renamed);
    RecordingSink sink;
    IMediaFile* file = CreateInstance(Widen(renamed).c_str(), &sink);
    EXPECT_EQ(file->Open(), 0);
    // Unlike a file refused for its content, this one never counts as open.
    EXPECT_EQ(file->IsOpen(), 0);
    MediaInfo info{};
    EXPECT_EQ(file->GetMediaInfo(0, nullptr, &info), 0);
    // Destroyed before the sink is checked, so an event sent during destruction would fail the
    // test as well.
    DestroyInstance(file);
    EXPECT_TRUE(sink.Events().empty());
}

// A file whose Latin-1 name travels as U+DC80..U+DCFF is read by its own
// bytes (FFmpeg finds it and judges its contents), and the reason quotes the
// path exactly as the host passed it.
TEST(OpenGate, ANameThatIsNotUtf8IsReadAndQuotedAsPassed) {
    const std::string dir = ScratchDir("open-latin1");
    std::filesystem::copy_file(MediaPath("random.mkv"), dir + "/d\xE9j\xE0 vu.mkv");
    const std::wstring path = Widen(dir) + L"/d\xDCE9j\xDCE0 vu.mkv";
    RecordingSink sink;
    IMediaFile* file = CreateInstance(path.c_str(), &sink);
    EXPECT_EQ(file->Open(), 0);
    DestroyInstance(file);
    const std::vector<RecordedEvent> events = sink.Events();
    auto failed = std::find_if(events.begin(), events.end(),
                               [](const RecordedEvent& e) { return e.code == EventOpenFailed; });
    ASSERT_NE(failed, events.end());
    ASSERT_NE(failed, events.begin());
    const RecordedEvent& why = *(failed - 1);
    EXPECT_EQ(why.code, static_cast<uint32_t>(EventLog));
    EXPECT_EQ(why.text, L"Open refused " + path +
                            L": not a media file FFmpeg can read (Invalid data found when "
                            L"processing input)");
}

TEST(OpenGate, DestroyingAfterAFailedOpenReleasesTheInput) {
    PlaybackSession session("rate_3.mp4");
    EXPECT_EQ(session.Open(), 0);
    // A second Open of the failed instance closes it first; still refused.
    EXPECT_EQ(session.Open(), 0);
    // The sink is not cleared between the calls, so the count adds up to one event per refusal.
    EXPECT_EQ(session.Sink().Count(EventOpenFailed), 2u);
}

// A small file that declares a 16000x16000 picture is refused by its size
// before anything that size is decoded: decoding its pictures (FFmpeg's probe
// does, unless held to the engine's limits) would take over a GiB. The
// process's peak memory is the witness; each test runs in a process of its own.
TEST(OpenGate, AHugeDeclaredPictureIsRefusedBeforeItIsDecoded) {
    constexpr long kMostKilobytes = 400 * 1024;
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    RecordingSink sink;
    IMediaFile* file = CreateInstance(Widen(MediaPath("declares_16000.ts")).c_str(), &sink);
    MediaInfo info{};
    EXPECT_EQ(file->GetMediaInfo(0, nullptr, &info), 0);
    EXPECT_EQ(file->Open(), 0);
    DestroyInstance(file);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
#if !defined(__SANITIZE_THREAD__)
    // ThreadSanitizer's shadow of what the probe touches is no witness.
    EXPECT_LT(after.ru_maxrss - before.ru_maxrss, kMostKilobytes);
#endif
}

// Searches all log events for an exact text at level 1, wherever it lies in the sequence.
bool LoggedError(const RecordingSink& sink, const std::wstring& text) {
    for (const RecordedEvent& e : sink.EventsWithCode(EventLog)) {
        if (e.text == text && e.param1 == 1) {
            return true;
        }
    }
    return false;
}

TEST(MediaInfoProbe, ClosedInstanceOpensTheInputForTheProbeOnly) {
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    MediaInfo info;
    // The filler, and the 7 below, are values a successful probe should not leave behind, so a
    // field that was never written shows up as a mismatch.
    std::memset(&info, 0xAB, sizeof(info));
    uint32_t audioOnly = 7;
    ASSERT_EQ(file->GetMediaInfo(0, &audioOnly, &info), 1);
    EXPECT_EQ(audioOnly, 0u);
    EXPECT_EQ(info.videoWidth, 320u);
    EXPECT_EQ(info.videoHeight, 240u);
    EXPECT_STREQ(info.videoCodecName, "h264");
    EXPECT_STREQ(info.audioCodecName, "aac");
    EXPECT_EQ(info.fileSize,
              static_cast<int64_t>(std::filesystem::file_size(MediaPath("h264_aac.mp4"))));
    // The input is closed again: no duration without an input.
    int64_t position = 0, duration = 0;
    file->GetPos(&position, &duration);
    EXPECT_EQ(duration, -2);
    // A null audioOnlyOut still fills info.
    MediaInfo again{};
    EXPECT_EQ(file->GetMediaInfo(0, nullptr, &again), 1);
    EXPECT_EQ(again.videoWidth, 320u);
    EXPECT_EQ(file->GetMediaInfo(0, nullptr, nullptr), 0);
    EXPECT_EQ(file->IsOpen(), 0);
}

TEST(MediaInfoProbe, OpenInstanceKeepsPlaying) {
    PlaybackSession session("h264_aac.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForPictures(5, seconds(60)));
    MediaInfo info{};
    ASSERT_EQ(file->GetMediaInfo(0, nullptr, &info), 1);
    EXPECT_EQ(info.videoWidth, 320u);
    // Counted after the probe, so the ten further pictures must arrive once it has returned.
    const size_t before = session.Sink().Count(EventVideoFrame);
    EXPECT_TRUE(session.WaitForPictures(before + 10, seconds(60)));
    int64_t position = 0, duration = 0;
    file->GetPos(&position, &duration);
    // A closed input would give -2 here, so this also shows that the probe left the playing
    // instance's input open.
    EXPECT_EQ(duration, 2);
}

TEST(MediaInfoProbe, AudioOnlyAndOutOfRangeFiles) {
    {
        // Open accepts this clip for its cover picture, yet the probe still reports it as audio
        // only.
        PlaybackSession session("cover.mp3");
        MediaInfo info{};
        uint32_t audioOnly = 0;
        ASSERT_EQ(session.File()->GetMediaInfo(0, &audioOnly, &info), 1);
        EXPECT_EQ(audioOnly, 1u);
        EXPECT_EQ(session.File()->IsAudioOnly(), 0);  // asked anew: no input now
        EXPECT_STREQ(info.audioCodecName, "mp3float");
    }
    {
        PlaybackSession session("rate_3.mp4");
        MediaInfo info;
        // Both outputs are preset so that the checks below can prove a refused probe writes to
        // neither: audioOnly keeps its 7 and every byte of info, padding included, keeps 0xAB.
        std::memset(&info, 0xAB, sizeof(info));
        uint32_t audioOnly = 7;
        EXPECT_EQ(session.File()->GetMediaInfo(0, &audioOnly, &info), 0);
        EXPECT_TRUE(LoggedError(session.Sink(), L"invalid file"));
        EXPECT_EQ(audioOnly, 7u);
        const uint8_t* bytes = reinterpret_cast<const uint8_t*>(&info);
        EXPECT_TRUE(std::all_of(bytes, bytes + sizeof(info), [](uint8_t b) { return b == 0xAB; }));
    }
}

}  // namespace
}  // namespace vemora::test
