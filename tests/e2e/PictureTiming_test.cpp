// Each picture at its own time: under a host pulling audio at real time, a
// picture is delivered when the sound reaches its timestamp, not a frame
// early. Measured at each delivery as the picture's time (Command 110) minus
// the start of the last audio block handed to the host (GetPosEx after the
// pull), at the usual frame rates and for variable frame rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"

namespace vemora::test {
namespace {

// Half a block either way is what the engine aims for; the median keeps
// that with room for the 10 ms tick. A picture may come a tick or two late
// on a loaded machine: a few may lie outside the wider bound.
constexpr double kMedianBoundMs = 12.0;
constexpr double kPictureBoundMs = 60.0;
constexpr double kMostOutsideShare = 0.03;
// The first pictures come while the audio starts to flow.
constexpr size_t kSettlingPictures = 5;

class PictureTiming : public ::testing::TestWithParam<const char*> {};

TEST_P(PictureTiming, EachPictureComesWhenTheSoundReachesIt) {
    PlaybackSession session(GetParam());
    IMediaFile* file = session.File();
    std::mutex lock;
    std::vector<double> offsets;
    bool ended = false;
    session.Sink().onEvent = [&](const RecordedEvent& e) {
        if (e.code == EventEndOfStream) {
            std::lock_guard<std::mutex> guard(lock);
            ended = true;
        }
        if (e.code != EventVideoFrame) {
            return;
        }
        int64_t ms = -1;
        file->Command(CommandGetPicturePts, reinterpret_cast<uintptr_t>(&ms), 0, 0, 0);
        const int64_t audioMs = session.LastAudioMs();
        std::lock_guard<std::mutex> guard(lock);
        if (ms >= 0 && audioMs > 0 && !ended) {
            offsets.push_back(static_cast<double>(ms - audioMs));
        }
    };
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, std::chrono::seconds(60)));
    session.StopAudio();
    session.Close();
    session.Sink().onEvent = nullptr;

    std::lock_guard<std::mutex> guard(lock);
    ASSERT_GT(offsets.size(), kSettlingPictures + 20);
    std::vector<double> settled(offsets.begin() + kSettlingPictures, offsets.end());
    std::vector<double> sorted = settled;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    EXPECT_LE(std::abs(median), kMedianBoundMs)
        << "median " << median << " ms, from " << sorted.front() << " to " << sorted.back();
    const auto outside = std::count_if(settled.begin(), settled.end(), [](double offset) {
        return std::abs(offset) > kPictureBoundMs;
    });
    EXPECT_LE(static_cast<double>(outside), kMostOutsideShare * static_cast<double>(settled.size()))
        << outside << " of " << settled.size() << " pictures more than " << kPictureBoundMs
        << " ms off; from " << sorted.front() << " to " << sorted.back();
}

INSTANTIATE_TEST_SUITE_P(Rates, PictureTiming,
                         ::testing::Values("sync_10.mp4", "sync_24.mp4", "sync_25.mp4",
                                           "sync_30.mp4", "sync_50.mp4", "sync_60.mp4",
                                           "sync_vfr.mkv", "sync_late_audio.mkv"),
                         [](const auto& info) {
                             std::string name = info.param;
                             return name.substr(0, name.find('.'));
                         });

// The sound the host is handed runs on without holes or repeats: silence for
// the time before the sound starts and for a hole inside it, and the part of
// a joined recording that overlaps the one before it heard once.
struct ContinuityCase {
    const char* clip;
    double seconds;               // of sound handed over in all
    double silentFrom, silentTo;  // a stretch of silence in it (or none)
};

void PrintTo(const ContinuityCase& c, std::ostream* os) {
    *os << c.clip;
}

class SoundContinuity : public ::testing::TestWithParam<ContinuityCase> {};

TEST_P(SoundContinuity, RunsOnWithoutHolesOrRepeats) {
    const ContinuityCase c = GetParam();
    PlaybackSession::Options options;
    options.keepAudio = true;
    PlaybackSession session(c.clip, options);
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.Sink().WaitForCount(EventEndOfStream, 1, std::chrono::seconds(60)));
    session.StopAudio();
    const std::vector<int16_t> samples = session.AudioSamples();
    session.Close();

    constexpr double kFramesPerSecond = 44100.0;
    constexpr size_t kChannels = 2;
    constexpr double kBlockSeconds = 0.02;
    const double seconds = static_cast<double>(samples.size() / kChannels) / kFramesPerSecond;
    EXPECT_NEAR(seconds, c.seconds, kBlockSeconds);
    auto loudest = [&](double from, double to) {
        const auto begin = static_cast<size_t>(std::max(0.0, from) * kFramesPerSecond) * kChannels;
        const auto end =
            std::min(samples.size(), static_cast<size_t>(to * kFramesPerSecond) * kChannels);
        int peak = 0;
        for (size_t i = begin; i < end; ++i) {
            peak = std::max(peak, std::abs(static_cast<int>(samples[i])));
        }
        return peak;
    };
    // The tone is about a tenth of full scale; the margins step over a
    // block's rounding and the codec's ramps.
    constexpr int kTone = 1000;
    if (c.silentTo > c.silentFrom) {
        EXPECT_EQ(loudest(c.silentFrom + 0.03, c.silentTo - 0.03), 0);
        EXPECT_GT(loudest(c.silentTo + 0.05, c.silentTo + 0.3), kTone);
    }
    EXPECT_GT(loudest(c.seconds - 0.3, c.seconds - 0.05), kTone);
}

INSTANTIATE_TEST_SUITE_P(Clips, SoundContinuity,
                         ::testing::Values(ContinuityCase{"sync_late_audio.mkv", 4.0, 0.0, 1.977},
                                           ContinuityCase{"joined_gap.mkv", 2.5, 1.0, 1.5},
                                           ContinuityCase{"joined_overlap.mkv", 1.94, 0.0, 0.0}),
                         [](const auto& info) {
                             std::string name = info.param.clip;
                             return name.substr(0, name.find('.'));
                         });

}  // namespace
}  // namespace vemora::test
