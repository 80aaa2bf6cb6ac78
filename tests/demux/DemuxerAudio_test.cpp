// The audio path: the output format, the PCM itself, the audio clock and the
// questions asked of the listener.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "TestSession.h"

namespace vemora {
namespace {

using test::AudioBlock;
using test::EventKind;
using test::FfmpegDecode;
using test::RecordingListener;
using test::Session;

bool Ended(const RecordingListener& l) {
    return l.CountLocked(EventKind::EndOfInput) > 0;
}

struct FormatCase {
    const char* clip;
    bool force44100;
    bool forceStereo;
    int32_t rate;
    int32_t channels;
    // Largest difference allowed between a sample and the ffmpeg tool's:
    // 0 where no resampler is involved.
    int tolerance;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
    *os << c.clip;
}

class AudioFormats : public ::testing::TestWithParam<FormatCase> {};

// The PCM reaching the listener is the clip's audio in the output format, as
// the ffmpeg tool decodes and converts it.
TEST_P(AudioFormats, PcmMatchesFfmpeg) {
    const FormatCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.Open(c.clip));
    if (c.force44100) {
        s.demuxer.SetOutputRate44100();
    }
    if (c.forceStereo) {
        s.demuxer.SetOutputStereo();
    }
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    s.demuxer.Stop();

    std::vector<AudioBlock> blocks = s.listener.Audio();
    ASSERT_FALSE(blocks.empty());
    const uint32_t frameBytes = static_cast<uint32_t>(c.channels) * 2;
    for (size_t i = 0; i < blocks.size(); ++i) {
        ASSERT_EQ(blocks[i].sampleRate, c.rate);
        ASSERT_EQ(blocks[i].channels, c.channels);
        ASSERT_EQ(blocks[i].size % frameBytes, 0u);
        if (i > 0) {
            ASSERT_GT(blocks[i].pts, blocks[i - 1].pts);
        }
    }

    std::vector<uint8_t> pcm = s.listener.Pcm();
    std::vector<uint8_t> expected =
        FfmpegDecode(c.clip, "-map 0:a:0 -ar " + std::to_string(c.rate) + " -ac " +
                                 std::to_string(c.channels) + " -f s16le");
    // A resampler holds back a few samples that it gives out only when
    // drained: allow 10 ms.
    const size_t slack = c.tolerance == 0 ? 0 : static_cast<size_t>(c.rate / 100) * frameBytes;
    ASSERT_LE(pcm.size(), expected.size());
    ASSERT_GE(pcm.size() + slack, expected.size());
    size_t samples = pcm.size() / 2;
    int worst = 0;
    for (size_t i = 0; i < samples; ++i) {
        int16_t a = 0;
        int16_t b = 0;
        std::memcpy(&a, pcm.data() + 2 * i, 2);
        std::memcpy(&b, expected.data() + 2 * i, 2);
        worst = std::max(worst, std::abs(a - b));
    }
    EXPECT_LE(worst, c.tolerance);
}

const FormatCase kFormats[] = {
    {"h264_aac.mp4", false, false, 44100, 2, 1},
    {"pcm_48k.mkv", false, false, 48000, 2, 0},  // already the output format
    {"aac_48k.mp4", false, false, 48000, 2, 1},
    {"aac_22050.mp4", true, false, 44100, 2, 1},
    {"aac_51.mp4", false, true, 44100, 2, 1},
    {"aac_mono.mp4", false, false, 44100, 1, 1},
    {"mpeg2_mp2.ts", false, false, 48000, 2, 1},
    {"audio.flac", false, false, 44100, 2, 0},
    {"cover.mp3", false, false, 44100, 2, 1},
};

INSTANTIATE_TEST_SUITE_P(Clips, AudioFormats, ::testing::ValuesIn(kFormats),
                         [](const ::testing::TestParamInfo<FormatCase>& info) {
                             std::string name = info.param.clip;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// The time of each block is the time of its first sample: the clock advances
// by the decoded durations.
TEST(AudioClock, BlocksFollowOneAnother) {
    Session s;
    ASSERT_TRUE(s.Open("audio.flac"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    std::vector<AudioBlock> blocks = s.listener.Audio();
    ASSERT_GT(blocks.size(), 2u);
    EXPECT_NEAR(blocks[0].pts, 0.0, 1e-9);
    for (size_t i = 1; i < blocks.size(); ++i) {
        double duration = blocks[i - 1].size / (4.0 * 44100.0);
        EXPECT_NEAR(blocks[i].pts, blocks[i - 1].pts + duration, 1e-6) << i;
    }
}

TEST(AudioQuestions, AudioOnlyFileWaitsForRoomAndIsNeverAskedWhetherAudioIsWanted) {
    Session s;
    ASSERT_TRUE(s.Open("cover.mp3"));
    ASSERT_TRUE(s.Start());
    // Nobody takes audio: the loop stops at the audio-only threshold.
    ASSERT_TRUE(
        s.listener.WaitFor([](const RecordingListener& l) { return l.RefusalsLocked() > 0; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_LE(s.listener.AudioCount(), RecordingListener::kMaxAudioOnly + 1);
    EXPECT_EQ(s.listener.WantsAudioCalls(), 0u);
    // The cover picture's packet waits as a video packet; all others as audio.
    size_t videoHints = 0;
    for (int32_t hint : s.listener.Hints()) {
        EXPECT_TRUE(hint == 7000 || hint == 5000) << hint;
        videoHints += hint == 5000;
    }
    EXPECT_LE(videoHints, 1u);
    EXPECT_EQ(s.listener.PictureCount(), 1u);
}

TEST(AudioQuestions, FileWithVideoAsksBeforeEachPacketAndDropsUnwantedAudio) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    s.listener.SetWantsAudio(false);
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    EXPECT_EQ(s.listener.AudioCount(), 0u);
    EXPECT_GT(s.listener.WantsAudioCalls(), 100u);  // 3 s of AAC: about 130 packets
    EXPECT_EQ(s.listener.PictureCount(), 75u);
}

// Audio of a file with video waits for room too (hint 7000), so that it
// cannot pile up without bound; the listener answers by its limits.
TEST(AudioQuestions, FileWithVideoAlsoWaitsForRoomBeforeAudio) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    size_t audioHints = 0;
    size_t videoHints = 0;
    for (int32_t hint : s.listener.Hints()) {
        audioHints += hint == 7000;
        videoHints += hint == 5000;
    }
    EXPECT_GE(audioHints, s.listener.AudioCount());
    EXPECT_GE(videoHints, 75u);
}

}  // namespace
}  // namespace vemora
