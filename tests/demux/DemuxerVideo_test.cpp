// The decode loop with its video path: every picture of a clip, in order and
// in I420, the end of the input, stop, pause and unusual pictures.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "TestSession.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::EventKind;
using test::FfmpegDecode;
using test::Picture;
using test::RecordingListener;
using test::Session;

bool Ended(const RecordingListener& l) {
    return l.CountLocked(EventKind::EndOfInput) > 0;
}

struct OracleCase {
    const char* clip;
    int32_t width;
    int32_t height;
    // What the ffmpeg tool is asked for besides the plain YUV 4:2:0 output.
    const char* filter = "";
};

void PrintTo(const OracleCase& c, std::ostream* os) {
    *os << c.clip;
}

class PicturesMatchFfmpeg : public ::testing::TestWithParam<OracleCase> {};

// Every picture the loop hands over equals, byte for byte and in number, what
// the ffmpeg tool decodes from the same clip; the last pictures, which the
// decoder holds back until it is drained, included.
TEST_P(PicturesMatchFfmpeg, AllPicturesInOrder) {
    const OracleCase& c = GetParam();
    std::vector<uint8_t> expected =
        FfmpegDecode(c.clip, std::string("-map 0:v:0 -fps_mode passthrough ") + c.filter +
                                 " -pix_fmt yuv420p -f rawvideo");
    const size_t frameBytes = static_cast<size_t>(c.width) * c.height * 3 / 2;
    ASSERT_GT(expected.size(), 0u);
    ASSERT_EQ(expected.size() % frameBytes, 0u);

    Session s(true);
    ASSERT_TRUE(s.Open(c.clip));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    s.demuxer.Stop();

    std::vector<Picture> pictures = s.listener.Pictures();
    ASSERT_EQ(pictures.size(), expected.size() / frameBytes);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        ASSERT_EQ(p.width, c.width);
        ASSERT_EQ(p.height, c.height);
        ASSERT_EQ(p.size, frameBytes);
        ASSERT_EQ(std::memcmp(p.bytes.data(), expected.data() + i * frameBytes, frameBytes), 0)
            << "picture " << i;
        if (i > 0) {
            EXPECT_GT(p.pts, pictures[i - 1].pts) << "picture " << i;
        }
    }
    for (int32_t format : s.listener.PixelFormats()) {
        EXPECT_EQ(format, 0);
    }
    EXPECT_EQ(s.listener.Count(EventKind::EndOfInput), 1u);
}

const OracleCase kOracleClips[] = {
    {"h264_aac.mp4", 320, 240},
    {"h264_only.mp4", 320, 240},
    {"mpeg2_mp2.ts", 320, 240},
    {"size_640x240.mp4", 640, 240},
    {"size_720x480.mp4", 720, 480},
    {"size_3840x2160.mp4", 3840, 2160},
    {"vfr.mkv", 160, 120},
    // Converted by the bicubic scaler, as the ffmpeg tool converts them.
    {"yuvj420p.mkv", 320, 240},
    {"nv12.avi", 320, 240},
    // Full range in the yuv420p format itself: brought to limited range too.
    {"full_range_vp9.webm", 320, 240, "-vf scale=out_range=tv"},
};

INSTANTIATE_TEST_SUITE_P(Clips, PicturesMatchFfmpeg, ::testing::ValuesIn(kOracleClips),
                         [](const ::testing::TestParamInfo<OracleCase>& info) {
                             std::string name = info.param.clip;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// An odd width: rows of 853 luma and 426 chroma bytes packed back to back,
// inside a buffer of the full 4:2:0 size (614,400 bytes).
TEST(VideoPath, OddWidthPacksTruncatedChromaRows) {
    constexpr int w = 853;
    constexpr int h = 480;
    constexpr size_t oracleChromaWidth = (w + 1) / 2;
    constexpr size_t oracleFrame = w * h + 2 * oracleChromaWidth * (h / 2);
    std::vector<uint8_t> expected =
        FfmpegDecode("size_853x480.mkv", "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo");
    ASSERT_EQ(expected.size() % oracleFrame, 0u);

    Session s(true);
    ASSERT_TRUE(s.Open("size_853x480.mkv"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    std::vector<Picture> pictures = s.listener.Pictures();
    ASSERT_EQ(pictures.size(), expected.size() / oracleFrame);
    for (size_t i = 0; i < pictures.size(); ++i) {
        const Picture& p = pictures[i];
        ASSERT_EQ(p.width, w);
        ASSERT_EQ(p.size, 614400u);
        const uint8_t* oracle = expected.data() + i * oracleFrame;
        ASSERT_EQ(std::memcmp(p.bytes.data(), oracle, w * h), 0);
        const uint8_t* packed = p.bytes.data() + w * h;
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* source = oracle + w * h + plane * oracleChromaWidth * (h / 2);
            for (int row = 0; row < h / 2; ++row) {
                ASSERT_EQ(std::memcmp(packed, source + row * oracleChromaWidth, w / 2), 0)
                    << "plane " << plane + 1 << " row " << row;
                packed += w / 2;
            }
        }
    }
}

// Packing by itself, from planes with padded strides into a buffer that still
// holds an earlier picture (as a recycled pool buffer does): every row lands
// back to back, and the bytes the truncated chroma rows leave over are 0.
TEST(VideoPath, PackingWritesEveryByteOfTheBuffer) {
    constexpr int w = 5, h = 3, stride = 16;
    std::vector<uint8_t> planes[3];
    for (int plane = 0; plane < 3; ++plane) {
        planes[plane].assign(stride * h, 0);
        for (size_t i = 0; i < planes[plane].size(); ++i) {
            planes[plane][i] = static_cast<uint8_t>(plane * 64 + i % stride + 1);
        }
    }
    DecodedPicture picture;
    for (int plane = 0; plane < 3; ++plane) {
        picture.data[plane] = planes[plane].data();
        picture.linesize[plane] = stride;
    }
    picture.width = w;
    picture.height = h;
    constexpr uint32_t size = w * h + 2 * 3 * 2;  // the full 4:2:0 size of 5x3
    std::vector<uint8_t> dest(size, 0xEE);
    PackDecodedPicture(picture, dest.data(), size);

    const std::vector<uint8_t> expected = {
        1,   2,   3, 4, 5, 1, 2, 3, 4, 5, 1, 2, 3, 4, 5,  // Y: 3 rows of 5
        65,  66,                                          // U: 1 row of 2
        129, 130,                                         // V: 1 row of 2
        0,   0,   0, 0, 0, 0, 0, 0,                       // what is left over
    };
    EXPECT_EQ(dest, expected);
}

// A transport stream whose pictures grow from 320x240 to 480x272 midway: each
// picture is handed over with its own size and a buffer that holds it.
TEST(VideoPath, SizeChangeMidStreamDeliversEachPictureWhole) {
    Session s;
    ASSERT_TRUE(s.Open("size_change.ts"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    // The ffmpeg tool's count of pictures (it scales them all to the first size).
    const size_t decoded =
        FfmpegDecode("size_change.ts", "-fps_mode passthrough -pix_fmt yuv420p -f rawvideo")
            .size() /
        (320 * 240 * 3 / 2);
    size_t small = 0;
    size_t large = 0;
    for (const Picture& p : s.listener.Pictures()) {
        ASSERT_EQ(p.size, static_cast<uint32_t>(p.width * p.height * 3 / 2));
        small += p.width == 320 && p.height == 240;
        large += p.width == 480 && p.height == 272;
    }
    EXPECT_GE(small, 20u);
    EXPECT_GE(large, 20u);
    EXPECT_EQ(small + large, decoded);
}

TEST(DecodeLoop, InputWithoutPacketsReportsTheEndOnceAndIdles) {
    Session s;
    ASSERT_TRUE(s.Open("no_packets.avi"));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    // Idle: no second report while nothing happens.
    EXPECT_FALSE(s.listener.WaitFor(
        [](const RecordingListener& l) { return l.CountLocked(EventKind::EndOfInput) > 1; },
        300ms));
    EXPECT_EQ(s.listener.PictureCount(), 0u);
    s.demuxer.Stop();
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
    EXPECT_EQ(s.listener.Events().back(), EventKind::InputClosed);
}

TEST(DecodeLoop, EndIsReportedAfterTheQueuesDrained) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    ASSERT_TRUE(s.Start());
    // Nobody takes from the queues: the loop fills them and waits.
    ASSERT_TRUE(
        s.listener.WaitFor([](const RecordingListener& l) { return l.RefusalsLocked() > 0; }));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    std::vector<EventKind> events = s.listener.Events();
    // The end comes after the last picture, once, and nothing follows it.
    EXPECT_EQ(events.back(), EventKind::EndOfInput);
    EXPECT_EQ(s.listener.PictureCount(), 50u);
}

TEST(DecodeLoop, StopWhileWaitingForRoom) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(
        s.listener.WaitFor([](const RecordingListener& l) { return l.RefusalsLocked() > 1; }));
    auto before = std::chrono::steady_clock::now();
    s.demuxer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
    std::vector<EventKind> events = s.listener.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), EventKind::InputClosed);
    EXPECT_EQ(s.listener.Count(EventKind::InputClosed), 1u);
    EXPECT_EQ(s.listener.Count(EventKind::EndOfInput), 0u);
}

TEST(DecodeLoop, PauseHoldsTheLoopAndResumeContinues) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    s.demuxer.paused.store(1);
    // Start clears the flag, as a fresh thread starts unpaused; pause again
    // at once.
    ASSERT_TRUE(s.Start());
    s.demuxer.paused.store(1);
    s.listener.StartConsumer();
    std::this_thread::sleep_for(100ms);
    size_t held = s.listener.PictureCount();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(s.listener.PictureCount(), held);
    s.demuxer.SetPaused(false);
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    EXPECT_EQ(s.listener.PictureCount(), 50u);
}

// A paused loop that waits for room is nearly silent: it asks for room about
// once a second instead of every 50 ms, and the listener's room brought by
// WakeLoop, or a stop, ends the wait at once.
TEST(DecodeLoop, PausedWaitForRoomIsQuietAndAWakeEndsIt) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    ASSERT_TRUE(s.Start());
    size_t refusals = s.listener.Refusals();
    ASSERT_TRUE(s.listener.WaitFor(
        [refusals](const RecordingListener& l) { return l.RefusalsLocked() > refusals; }));
    s.demuxer.SetPaused(true);
    std::this_thread::sleep_for(100ms);  // the wait in hand ends by its own timeout
    refusals = s.listener.Refusals();
    std::this_thread::sleep_for(1500ms);
    // At most two timeouts of the quiet wait in 1.5 s; polling would be 30.
    EXPECT_LE(s.listener.Refusals() - refusals, 2u);

    // Room, then a wake: the loop takes the next picture without waiting out
    // its timeout, although it is still paused (a pause takes effect at the
    // top of the next pass).
    const size_t pictures = s.listener.PictureCount();
    s.listener.Flush();
    const auto before = std::chrono::steady_clock::now();
    s.demuxer.WakeLoop();
    ASSERT_TRUE(s.listener.WaitFor(
        [pictures](const RecordingListener& l) { return l.PictureCountLocked() > pictures; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 500ms);

    // The pass then idles in the pause until Stop, which ends it at once.
    const auto stopAt = std::chrono::steady_clock::now();
    s.demuxer.Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, 500ms);
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
}

// Subtitle packets go to the subtitle path while embedded subtitles are on,
// and are released unread when they are off; the pictures are the same.
TEST(DecodeLoop, SubtitleTracksLeaveThePicturesAlone) {
    for (bool disable : {false, true}) {
        Session s;
        ASSERT_TRUE(s.Open("ass.mkv"));
        ASSERT_TRUE(s.demuxer.IsSubtitleOpen());
        if (disable) {
            s.demuxer.DisableEmbeddedSubtitles();
            EXPECT_FALSE(s.demuxer.IsSubtitleOpen());
        }
        s.listener.StartConsumer();
        ASSERT_TRUE(s.Start());
        ASSERT_TRUE(s.listener.WaitFor(Ended));
        EXPECT_EQ(s.listener.PictureCount(), 50u);
    }
}

TEST(DecodeLoop, LargePicturesDecode) {
    Session s;
    ASSERT_TRUE(s.Open("size_4096x2304.mp4"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    std::vector<Picture> pictures = s.listener.Pictures();
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].size, 4096u * 2304u * 3u / 2u);
}

}  // namespace
}  // namespace vemora
