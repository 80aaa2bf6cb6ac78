// Opening clips: which streams are chosen, what is reported about them, the
// refusals, and Close.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "RecordingListener.h"
#include "demux/Demuxer.h"
#include "demux/StreamRules.h"
#include "support/Paths.h"
#include "vemora/vemora.h"

namespace vemora {
namespace {

using test::MediaPath;
using test::Widen;

// One row of expectations for one clip. Rows in kClips are filled by position, so a field added,
// removed or moved here has to be matched in each row there.
struct ClipCase {
    const char* clip;
    int32_t width;
    int32_t height;
    // The rate as a whole number, next to the same rate as a double; both are 0 where no frame
    // rate is known, as for vfr.mkv and the audio-only clips.
    int32_t frameRate;
    double exactFrameRate;
    int32_t sampleRate;
    int32_t channels;
    // The start time in whole seconds, cut and not rounded, and the same time in milliseconds:
    // start_12s.mkv starts at 11977 ms, which gives 11.
    int64_t startTimeSec;
    int64_t startTimeMs;
    // Both flags are false for a clip with video and audio. A nonzero width does not rule out
    // audioOnly: cover.mp3 has 160 x 160 from its picture.
    bool videoOnly;
    bool audioOnly;
    // FFmpeg's decoder names, which can differ from the format's usual name: cover.mp3 gives
    // mp3float.
    const char* videoCodec;
    const char* audioCodec;
    bool subtitleOpen;
    // Milliseconds, or kDurationUnknown; the value expected in seconds is worked out from this
    // one.
    int32_t durationMs;
};

// GoogleTest finds this overload by argument-dependent lookup, so a failure shows the clip's name
// instead of a dump of the struct's bytes.
void PrintTo(const ClipCase& c, std::ostream* os) {
    *os << c.clip;
}

class InitClip : public ::testing::TestWithParam<ClipCase> {};

// Opens the clip once and holds three views of it against the row: the StreamInfo record, the
// single queries and the MediaInfo record.
TEST_P(InitClip, ReportsItsStreams) {
    const ClipCase& c = GetParam();
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(Widen(MediaPath(c.clip))), 0);

    StreamInfo info;
    ASSERT_EQ(demuxer.GetStreamInfo(&info), 0);
    EXPECT_EQ(info.width, c.width);
    EXPECT_EQ(info.height, c.height);
    EXPECT_EQ(info.frameRate, c.frameRate);
    EXPECT_NEAR(info.exactFrameRate, c.exactFrameRate, 1e-9);
    EXPECT_EQ(info.sampleRate, c.sampleRate);
    EXPECT_EQ(info.channels, c.channels);
    EXPECT_EQ(info.startTimeSec, c.startTimeSec);
    EXPECT_EQ(info.startTimeMs, c.startTimeMs);
    EXPECT_EQ(demuxer.IsVideoOnly(), c.videoOnly);
    EXPECT_EQ(demuxer.IsAudioOnly(), c.audioOnly);
    EXPECT_EQ(demuxer.IsSubtitleOpen(), c.subtitleOpen);
    EXPECT_EQ(demuxer.GetDurationMs(), c.durationMs);
    // Whole seconds by integer division: 2023 ms gives 2 and 500 ms gives 0. The unknown marker is
    // compared as it is, because dividing it would make a different value.
    EXPECT_EQ(demuxer.GetDuration(),
              c.durationMs == kDurationUnknown ? kDurationUnknown : c.durationMs / 1000);

    // The record's bytes: sizes, zero-padded names, the file's size.
    MediaInfo media;
    // Filled with a nonzero pattern first, so that a byte FillMediaInfo fails to write shows up in
    // the comparisons below.
    std::memset(&media, 0xAB, sizeof(media));
    ASSERT_EQ(demuxer.FillMediaInfo(&media), 0);
    EXPECT_EQ(media.videoWidth, static_cast<uint32_t>(c.width));
    EXPECT_EQ(media.videoHeight, static_cast<uint32_t>(c.height));
    // The expected names sit in zeroed 32-byte buffers and at most 31 bytes are copied, so a
    // terminator always remains. Comparing all 32 bytes also checks the padding: after "h264" the
    // other 28 must be zero.
    char video[32] = {};
    char audio[32] = {};
    std::strncpy(video, c.videoCodec, sizeof(video) - 1);
    std::strncpy(audio, c.audioCodec, sizeof(audio) - 1);
    EXPECT_EQ(std::memcmp(media.videoCodecName, video, 32), 0) << media.videoCodecName;
    EXPECT_EQ(std::memcmp(media.audioCodecName, audio, 32), 0) << media.audioCodecName;
    // Read from the disk at run time, so clips that are made again with another size need no
    // change in the table.
    EXPECT_EQ(media.fileSize, static_cast<int64_t>(std::filesystem::file_size(MediaPath(c.clip))));

    EXPECT_EQ(demuxer.Close(), 0);
}

// Sizes, rates and names as the clips are made by tests/media/make-media.sh
// and as FFmpeg 5.1 reports them.
const ClipCase kClips[] = {
    {"h264_aac.mp4", 320, 240, 25, 25, 44100, 2, 0, 0, false, false, "h264", "aac", false, 3000},
    {"h264_only.mp4", 320, 240, 25, 25, 0, 0, 0, 0, true, false, "h264", "", false, 2000},
    {"mpeg2_mp2.ts", 320, 240, 25, 25, 48000, 2, 13, 13389, false, false, "mpeg2video", "mp2",
     false, 6010},
    {"start_12s.mkv", 320, 240, 25, 25, 44100, 2, 11, 11977, false, false, "h264", "aac", false,
     15000},
    {"ass.mkv", 320, 240, 25, 25, 44100, 2, 0, 0, false, false, "h264", "aac", true, 2023},
    {"srt.mkv", 320, 240, 25, 25, 44100, 2, 0, 0, false, false, "h264", "aac", true, 2023},
    // The cover picture is an attached picture: the file is audio-only.
    {"cover.mp3", 160, 160, 0, 0, 44100, 2, 0, 25, false, true, "png", "mp3float", false, 2037},
    {"audio.flac", 0, 0, 0, 0, 44100, 2, 0, 0, false, true, "", "flac", false, 2000},
    {"pcm_48k.mkv", 160, 120, 25, 25, 48000, 2, 0, 0, false, false, "h264", "pcm_s16le", false,
     1000},
    {"aac_22050.mp4", 160, 120, 25, 25, 22050, 2, 0, 0, false, false, "h264", "aac", false, 1000},
    {"aac_mono.mp4", 160, 120, 25, 25, 44100, 1, 0, 0, false, false, "h264", "aac", false, 1000},
    {"aac_51.mp4", 160, 120, 25, 25, 44100, 6, 0, 0, false, false, "h264", "aac", false, 1000},
    {"aac_8ch.mp4", 160, 120, 25, 25, 44100, 8, 0, 0, false, false, "h264", "aac", false, 1000},
    {"size_640x240.mp4", 640, 240, 25, 25, 0, 0, 0, 0, true, false, "h264", "", false, 80},
    {"size_853x480.mkv", 853, 480, 25, 25, 0, 0, 0, 0, true, false, "ffv1", "", false, 200},
    {"size_4096x2304.mp4", 4096, 2304, 25, 25, 0, 0, 0, 0, true, false, "h264", "", false, 80},
    {"rate_3.mp4", 160, 120, 3, 3, 0, 0, 0, 0, true, false, "h264", "", false, 1000},
    {"rate_251.mp4", 160, 120, 251, 251, 0, 0, 0, 0, true, false, "h264", "", false, 1000},
    {"yuvj420p.mkv", 320, 240, 25, 25, 0, 0, 0, 0, true, false, "mjpeg", "", false, 1000},
    {"nv12.avi", 320, 240, 25, 25, 0, 0, 0, 0, true, false, "rawvideo", "", false, 400},
    // No average rate and a 1 ms base rate: no frame rate.
    {"vfr.mkv", 160, 120, 0, 0, 0, 0, 0, 0, true, false, "h264", "", false, 1968},
    {"short_0_5s.mp4", 160, 120, 10, 10, 0, 0, 0, 0, true, false, "h264", "", false, 500},
    // The container does not know the duration of a stream without packets.
    {"no_packets.avi", 320, 240, 25, 25, 0, 0, 0, 0, true, false, "mpeg4", "", false,
     kDurationUnknown},
};

// Test names may hold only letters, digits and underscores, so h264_aac.mp4 becomes h264_aac_mp4.
// They must also be unique: two clips differing only in punctuation would clash.
INSTANTIATE_TEST_SUITE_P(Clips, InitClip, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                             std::string name = info.param.clip;
                             for (char& ch : name) {
                                 // The cast matters where char is signed: isalnum is undefined for
                                 // negative values other than EOF.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Each refused input gets its own listener and demuxer, so messages and state from one case cannot
// reach the next.
TEST(InitRefusal, BrokenAndUnusableInputs) {
    struct Case {
        std::wstring path;
        const wchar_t* message;  // the one log message, or none
    };
    const Case cases[] = {
        {Widen(MediaPath("empty.mp4")), nullptr},
        {Widen(MediaPath("random.mkv")), nullptr},
        {Widen(MediaPath("truncated.mp4")), nullptr},
        {Widen(MediaPath("subtitle_only.mkv")), nullptr},  // neither video nor audio
        {Widen(MediaPath("missing.mp4")), nullptr},
        {L"", nullptr},
        {L"/" + std::wstring(1023, L'a'), nullptr},  // 1024 bytes and the zero
        {Widen(MediaPath("unknown_video.mkv")), L"Demuxer::OpenVideo: unsupported codec: 0"},
    };
    for (const Case& c : cases) {
        test::RecordingListener listener;
        // Locals are destroyed in reverse order: the demuxer goes first, then the capture, and
        // last the listener that the capture was given.
        test::LogCapture capture(listener);
        Demuxer demuxer;
        EXPECT_EQ(demuxer.Init(c.path), -1) << c.path.size();
        // Taken before the queries below, because the duration calls add messages of their own.
        std::vector<std::wstring> logs = listener.Logs();
        if (c.message == nullptr) {
            EXPECT_TRUE(logs.empty()) << logs.size() << " messages";
        } else {
            // Must be an ASSERT, since the next line reads the first element.
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0], c.message);
        }
        StreamInfo info;
        // A value the refused call has to overwrite: finding 0 afterwards shows that the record
        // was cleared and not just left alone.
        info.width = 7;
        EXPECT_EQ(demuxer.GetStreamInfo(&info), -1);
        EXPECT_EQ(info.width, 0);
        MediaInfo media;
        std::memset(&media, 0xAB, sizeof(media));
        EXPECT_EQ(demuxer.FillMediaInfo(&media), -1);
        const auto* bytes = reinterpret_cast<const unsigned char*>(&media);
        // Goes through the whole record, any padding included. The first nonzero byte ends the
        // test, and with it the remaining cases.
        for (size_t i = 0; i < sizeof(media); ++i) {
            ASSERT_EQ(bytes[i], 0) << i;
        }
        EXPECT_FALSE(demuxer.IsVideoOnly());
        EXPECT_FALSE(demuxer.IsAudioOnly());
        EXPECT_EQ(demuxer.GetDuration(), kDurationUnknown);
        EXPECT_EQ(demuxer.GetDurationMs(), kDurationUnknown);
        // Fetched again, as the two duration calls have each logged a line since. Only the last
        // two are compared, because a case with a message from Init has that one in front; the
        // size check keeps the index size - 2 from wrapping.
        logs = listener.Logs();
        ASSERT_GE(logs.size(), 2u);
        EXPECT_EQ(logs[logs.size() - 2], L"Demuxer::GetDuration error: av->context is null");
        EXPECT_EQ(logs.back(), L"Demuxer::GetDuration error: av->context is null");
    }
}

// Without a decoder for its subtitle track the file still opens; the track
// is ignored.
TEST(InitRefusal, MissingSubtitleDecoderIsNotFatal) {
    test::RecordingListener listener;
    test::LogCapture capture(listener);
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("unknown_subtitle.mkv"))), 0);
    EXPECT_FALSE(demuxer.IsSubtitleOpen());
    // Comparing the whole list also shows that nothing else was logged.
    EXPECT_EQ(listener.Logs(),
              std::vector<std::wstring>{L"Demuxer::OpenSubtitle: unsupported codec: 0"});
}

// The demuxer has an open file here, so the -1 comes from the null pointer and not from a lack of
// input.
TEST(InitRefusal, NullRecordsAreRefused) {
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("h264_aac.mp4"))), 0);
    EXPECT_EQ(demuxer.GetStreamInfo(nullptr), -1);
    EXPECT_EQ(demuxer.FillMediaInfo(nullptr), -1);
}

TEST(Close, TwiceIsHarmlessAndForgetsTheFile) {
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("cover.mp3"))), 0);
    // Checked before closing; otherwise the false expected after Close would prove nothing.
    ASSERT_TRUE(demuxer.IsAudioOnly());
    EXPECT_EQ(demuxer.Close(), 0);
    EXPECT_EQ(demuxer.Close(), 0);
    EXPECT_FALSE(demuxer.IsAudioOnly());
    EXPECT_FALSE(demuxer.IsVideoOnly());
    StreamInfo info;
    EXPECT_EQ(demuxer.GetStreamInfo(&info), -1);
    EXPECT_EQ(demuxer.GetDuration(), kDurationUnknown);

    // The same object is used again, now with a clip of the opposite kind, so a flag kept from the
    // first file would show.
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("h264_only.mp4"))), 0);
    EXPECT_TRUE(demuxer.IsVideoOnly());
    EXPECT_EQ(demuxer.Close(), 0);
    EXPECT_FALSE(demuxer.IsVideoOnly());
}

// Init is called again without Close in between. The second clip has no video, so a width of 0
// shows that the first clip's 320 is gone.
TEST(Close, InitOnAnOpenDemuxerReplacesItsInput) {
    Demuxer demuxer;
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("h264_aac.mp4"))), 0);
    ASSERT_EQ(demuxer.Init(Widen(MediaPath("audio.flac"))), 0);
    EXPECT_TRUE(demuxer.IsAudioOnly());
    StreamInfo info;
    ASSERT_EQ(demuxer.GetStreamInfo(&info), 0);
    EXPECT_EQ(info.width, 0);
    // A failing Init leaves nothing open.
    EXPECT_EQ(demuxer.Init(Widen(MediaPath("random.mkv"))), -1);
    // The refusal also shows that audio.flac, open until the failed Init, is no longer reported.
    EXPECT_EQ(demuxer.GetStreamInfo(&info), -1);
}

}  // namespace
}  // namespace vemora
