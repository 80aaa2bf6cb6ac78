// Seeking: exact landings by time, in a file that starts late and in a
// transport stream, key-frame landings, after the end, during the drain
// wait, while paused, in a file whose video is one still picture, and under
// a storm of requests.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <thread>

#include "TestSession.h"

namespace vemora {
namespace {

using namespace std::chrono_literals;
using test::AudioBlock;
using test::EventKind;
using test::Picture;
using test::RecordingListener;
using test::Session;

bool Ended(const RecordingListener& l) {
    return l.CountLocked(EventKind::EndOfInput) > 0;
}

// Lets the loop fill the queues until it waits for room, as it does while
// the presentation side is busy.
void WaitUntilWaitingForRoom(Session& s) {
    s.listener.StopConsumer();
    size_t refusals = s.listener.Refusals();
    ASSERT_TRUE(s.listener.WaitFor(
        [refusals](const RecordingListener& l) { return l.RefusalsLocked() > refusals; }));
}

// Seeks the way the owner does (request, then flush its queues) while the
// loop waits for room, so that every picture recorded afterwards was decoded
// after the seek. Returns the first `count` of them (at most 7, what the
// emptied queues take before the loop waits again, where the next seek
// finds it).
// A negative `current` stands for the position the owner would report: the
// time of the last picture handed over, less the container's start time.
std::vector<Picture> SeekAndCollect(Session& s, int64_t target, int64_t current, bool inMs,
                                    size_t count = 3, double start = 0.0) {
    WaitUntilWaitingForRoom(s);
    size_t mark = s.listener.PictureCount();
    if (current < 0 && mark > 0) {
        double position = s.listener.Pictures().back().pts - start;
        current = static_cast<int64_t>(inMs ? position * 1000 : position);
    }
    if (inMs) {
        s.demuxer.RequestSeekMs(target, current);
    } else {
        s.demuxer.RequestSeek(target, current);
    }
    s.listener.Flush();
    EXPECT_TRUE(s.listener.WaitFor([mark, count](const RecordingListener& l) {
        return l.PictureCountLocked() >= mark + count;
    }));
    std::vector<Picture> all = s.listener.Pictures();
    return std::vector<Picture>(all.begin() + static_cast<ptrdiff_t>(mark),
                                all.begin() + static_cast<ptrdiff_t>(mark + count));
}

struct SeekCase {
    const char* clip;
    double start;  // the container's start time, which the host's clock leaves out
    struct Step {
        int64_t target;
        int64_t current;
        bool inMs;
        double picture;  // time of the picture on screen at the target, file time
    } steps[3];
};

void PrintTo(const SeekCase& c, std::ostream* os) {
    *os << c.clip;
}

class SeekLandsOnItsTarget : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekLandsOnItsTarget, ForwardAndBack) {
    const SeekCase& c = GetParam();
    Session s;
    ASSERT_TRUE(s.Open(c.clip));
    ASSERT_TRUE(s.Start());
    for (const SeekCase::Step& step : c.steps) {
        std::vector<Picture> after =
            SeekAndCollect(s, step.target, step.current, step.inMs, 3, c.start);
        ASSERT_EQ(after.size(), 3u);
        EXPECT_NEAR(after[0].pts, step.picture, 1e-6) << "seek to " << step.target;
        EXPECT_GT(after[1].pts, after[0].pts);
        EXPECT_GT(after[2].pts, after[1].pts);
    }
    s.demuxer.Stop();
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
}

// One key frame a second in the H.264 clips, pictures every 40 ms: the first
// picture handed over is the one showing at the target, decoded from the key
// frame before it. The transport stream (whose time seeks land on any packet)
// lands there as well.
const SeekCase kSeeks[] = {
    {"h264_aac.mp4", 0.0, {{2, 0, false, 2.0}, {1, 2, false, 1.0}, {2500, 1000, true, 2.48}}},
    // Starts at 11.977 s (audio priming), pictures from 12.0 s: position 2 is
    // 13.977 s in the file, where the picture of 13.96 s shows.
    {"start_12s.mkv", 11.977, {{2, 0, false, 13.96}, {1, 2, false, 12.96}, {2, 1, false, 13.96}}},
    // Starts at 13.39 s, pictures from 13.4 s.
    {"mpeg2_mp2.ts",
     13.389978,
     {{3, -1, false, 16.36}, {1, -1, false, 14.36}, {2500, -1, true, 15.88}}},
};

INSTANTIATE_TEST_SUITE_P(Clips, SeekLandsOnItsTarget, ::testing::ValuesIn(kSeeks),
                         [](const ::testing::TestParamInfo<SeekCase>& info) {
                             std::string name = info.param.clip;
                             for (char& ch : name) {
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

TEST(Seek, AfterTheEndReadsAgainAndReportsTheEndAgain) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    s.listener.StartConsumer();
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    size_t mark = s.listener.PictureCount();
    ASSERT_EQ(mark, 50u);
    s.demuxer.RequestSeek(0, 2);
    ASSERT_TRUE(s.listener.WaitFor(
        [](const RecordingListener& l) { return l.CountLocked(EventKind::EndOfInput) == 2; }));
    // The decoders were drained at the end and are reset by the seek: the
    // whole clip again, from its first picture.
    EXPECT_EQ(s.listener.PictureCount() - mark, 50u);
    EXPECT_NEAR(s.listener.Pictures()[mark].pts, 0.0, 1e-9);
}

TEST(Seek, DuringTheDrainWaitAbandonsThatEnd) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    ASSERT_TRUE(s.Start());
    // Take everything each time the loop waits, until it waits for the
    // queues to drain at the end.
    while (s.listener.Count(EventKind::EndOfInput) == 0) {
        size_t refusals = s.listener.Refusals();
        ASSERT_TRUE(s.listener.WaitFor([refusals](const RecordingListener& l) {
            return l.RefusalsLocked() > refusals || l.DrainedCallsLocked() > 0;
        }));
        if (s.listener.WaitFor(
                [](const RecordingListener& l) { return l.DrainedCallsLocked() > 0; }, 0ms)) {
            break;
        }
        s.listener.Flush();
    }
    ASSERT_EQ(s.listener.Count(EventKind::EndOfInput), 0u);
    size_t mark = s.listener.PictureCount();
    s.demuxer.RequestSeek(0, 2);
    s.listener.Flush();
    s.listener.StartConsumer();
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    EXPECT_EQ(s.listener.Count(EventKind::EndOfInput), 1u);
    EXPECT_EQ(s.listener.PictureCount() - mark, 50u);
}

TEST(Seek, AudioOnlyFileHandsOverAudioFromTheTarget) {
    Session s;
    ASSERT_TRUE(s.Open("audio.flac"));
    ASSERT_TRUE(s.Start());
    // The whole of audio.flac (2 s in 20 blocks) fits the audio-only queue:
    // the loop reads to the end and waits there for the queue to drain.
    ASSERT_TRUE(
        s.listener.WaitFor([](const RecordingListener& l) { return l.DrainedCallsLocked() > 0; }));
    size_t mark = s.listener.AudioCount();
    s.demuxer.RequestSeek(1, 0);
    s.listener.Flush();
    s.listener.StartConsumer();
    ASSERT_TRUE(s.listener.WaitFor(
        [mark](const RecordingListener& l) { return l.AudioCountLocked() > mark; }));
    // Cut at the target's sample.
    AudioBlock first = s.listener.Audio()[mark];
    EXPECT_NEAR(first.pts, 1.0, 0.5 / first.sampleRate);
}

// Hundreds of requests within a second, from two host threads, while the loop
// plays: the loop keeps running, and the last request is the one that counts.
TEST(Seek, StormEndsWithTheLastRequest) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    s.listener.StartConsumer(0ms);
    ASSERT_TRUE(s.Start());
    auto storm = [&s](unsigned seed) {
        std::mt19937 random(seed);
        for (int i = 0; i < 200; ++i) {
            if (random() % 2 == 0) {
                s.demuxer.RequestSeek(random() % 4, random() % 4);
            } else {
                s.demuxer.RequestSeekMs(random() % 3000, random() % 3000);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(random() % 4000));
        }
    };
    std::thread a(storm, 1);
    std::thread b(storm, 2);
    a.join();
    b.join();
    std::vector<Picture> after = SeekAndCollect(s, 1, 0, false, 5);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_NEAR(after[0].pts, 1.0, 1e-9);
    for (size_t i = 1; i < after.size(); ++i) {
        EXPECT_NEAR(after[i].pts - after[i - 1].pts, 0.04, 1e-9);
    }
    s.listener.StartConsumer();
    ASSERT_TRUE(s.listener.WaitFor(Ended));
    s.demuxer.Stop();
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
}

// The packet the loop waits with is dropped and the seek is carried out
// within one wait interval; a second is a generous margin.
TEST(Seek, WhileWaitingForRoomIsCarriedOutPromptly) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    ASSERT_TRUE(s.Start());
    WaitUntilWaitingForRoom(s);
    size_t mark = s.listener.PictureCount();
    auto before = std::chrono::steady_clock::now();
    s.demuxer.RequestSeek(2, 0);
    s.listener.Flush();
    ASSERT_TRUE(s.listener.WaitFor(
        [mark](const RecordingListener& l) { return l.PictureCountLocked() > mark; }));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
    EXPECT_NEAR(s.listener.Pictures()[mark].pts, 2.0, 1e-9);
}

// A seek asked while paused is carried out at once: the picture at the
// target is handed over (with the few the decoder gives out along with it),
// and then nothing more until the pause ends.
TEST(Seek, WhilePausedHandsOverThePictureAtTheTargetThenIdles) {
    Session s;
    ASSERT_TRUE(s.Open("h264_only.mp4"));
    ASSERT_TRUE(s.Start());
    WaitUntilWaitingForRoom(s);
    s.demuxer.paused.store(1);
    size_t mark = s.listener.PictureCount();
    s.demuxer.RequestSeekMs(1010, 0);
    s.listener.Flush();
    s.listener.StartConsumer();
    ASSERT_TRUE(s.listener.WaitFor(
        [mark](const RecordingListener& l) { return l.PictureCountLocked() > mark; }));
    EXPECT_NEAR(s.listener.Pictures()[mark].pts, 1.0, 1e-9);
    std::this_thread::sleep_for(300ms);
    const size_t paused = s.listener.PictureCount();
    EXPECT_LE(paused - mark, 4u);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(s.listener.PictureCount(), paused);
    s.demuxer.paused.store(0);
    ASSERT_TRUE(s.listener.WaitFor(
        [paused](const RecordingListener& l) { return l.PictureCountLocked() > paused + 5; }));
    const std::vector<Picture> all = s.listener.Pictures();
    for (size_t i = mark + 1; i < all.size(); ++i) {
        EXPECT_NEAR(all[i].pts - all[i - 1].pts, 0.04, 1e-9);
    }
}

// The key-frame mode lands on the key frame at or before the target and hands
// over from it.
TEST(Seek, KeyframeModeHandsOverFromTheKeyFrame) {
    Session s;
    ASSERT_TRUE(s.Open("h264_aac.mp4"));
    ASSERT_TRUE(s.Start());
    EXPECT_FALSE(s.demuxer.SetSeekMode(2));
    ASSERT_TRUE(s.demuxer.SetSeekMode(SeekModeKeyframe));
    std::vector<Picture> after = SeekAndCollect(s, 2500, 0, true, 2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0].pts, 2.0, 1e-9);
    ASSERT_TRUE(s.demuxer.SetSeekMode(SeekModeExact));
    after = SeekAndCollect(s, 2500, 0, true, 2);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_NEAR(after[0].pts, 2.48, 1e-9);
}

// A file whose video is one still picture (a video stream, not a cover) seeks
// by its audio: the picture is handed over again at once, at the target, and
// the audio follows from the target, without reading the file up to it.
TEST(Seek, StillVideoSeeksByItsAudio) {
    Session s;
    ASSERT_TRUE(s.Open("still_10min.mkv"));
    s.listener.StartConsumer(0ms);
    ASSERT_TRUE(s.Start());
    ASSERT_TRUE(s.listener.WaitFor([](const RecordingListener& l) {
        return l.PictureCountLocked() >= 1 && l.AudioCountLocked() >= 20;
    }));
    const Picture still = s.listener.Pictures()[0];
    for (int64_t target : {300, 120, 555}) {
        const double t = static_cast<double>(target);
        const size_t pictures = s.listener.PictureCount();
        const size_t audio = s.listener.AudioCount();
        const auto asked = std::chrono::steady_clock::now();
        s.demuxer.RequestSeek(target, 0);
        // The picture at the target, and the audio cut at it.
        ASSERT_TRUE(s.listener.WaitFor([&](const RecordingListener& l) {
            const auto& p = l.PicturesLocked();
            const auto& a = l.AudioLocked();
            return std::any_of(p.begin() + pictures, p.end(),
                               [t](const Picture& x) { return std::abs(x.pts - t) < 1e-6; }) &&
                   std::any_of(a.begin() + audio, a.end(),
                               [t](const AudioBlock& x) { return std::abs(x.pts - t) < 1e-4; });
        })) << "seek to "
            << target;
        EXPECT_LT(std::chrono::steady_clock::now() - asked, 3s) << "seek to " << target;
        EXPECT_EQ(s.listener.Pictures().back().width, still.width);
    }
    s.demuxer.Stop();
    EXPECT_EQ(s.demuxer.LastExitCode(), 0u);
}

}  // namespace
}  // namespace vemora
