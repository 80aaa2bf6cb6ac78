// Exact seeks end to end, in every container the engine meets most: after
// SetPosEx(T) the first picture presented is FFmpeg's own decode of the
// picture on screen at T, the first audio block is FFmpeg's decode from T,
// and the position reads T at once. Also quick double seeks, seeks after the
// end, the key-frame mode of Command 103 and a seek while paused.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/Paths.h"
#include "support/PlaybackSession.h"
#include "support/ReferenceDecoder.h"

namespace vemora::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr auto kTimeout = seconds(60);
constexpr uint32_t kAudioBufferBytes = 3840;
// The resampler's rounding may differ by one step from FFmpeg's own.
constexpr int kSampleTolerance = 1;

// What FFmpeg decodes of a clip, made once per clip for the whole program.
struct Oracle {
    std::vector<ReferenceFrame> pictures;
    TimedReferenceAudio audio;
    double start = 0.0;  // the container's start time, which positions leave out
};

const Oracle& OracleFor(const std::string& clip) {
    static std::mutex mutex;
    static std::map<std::string, Oracle> oracles;
    std::lock_guard<std::mutex> lock(mutex);
    auto found = oracles.find(clip);
    if (found == oracles.end()) {
        Oracle o;
        o.pictures = DecodeReferenceFrames(MediaPath(clip));
        o.audio = DecodeTimedReferenceAudio(MediaPath(clip));
        o.start = ContainerStartSeconds(MediaPath(clip));
        found = oracles.emplace(clip, std::move(o)).first;
    }
    return found->second;
}

// The first picture event after the first `from` events.
bool FirstPictureAfter(PlaybackSession& session, size_t from, RecordedEvent* out) {
    auto arrived = [from](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin() + std::min(from, events.size()), events.end(),
                           [](const RecordedEvent& e) { return e.code == EventVideoFrame; });
    };
    if (!session.Sink().WaitFor(arrived, kTimeout)) {
        return false;
    }
    const std::vector<RecordedEvent> events = session.Sink().Events();
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].code == EventVideoFrame) {
            *out = events[i];
            return true;
        }
    }
    return false;
}

// Pulls audio as the host's audio thread would, until a block comes.
bool PullFirstBlock(IMediaFile* file, std::vector<int16_t>* samples, uint32_t* rate,
                    uint32_t* channels) {
    std::vector<uint8_t> pcm(kAudioBufferBytes);
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        uint32_t size = kAudioBufferBytes;
        const uint32_t got = file->GetAudioData(pcm.data(), &size, rate, channels, 0, 0);
        if (got > 0) {
            samples->resize(got / 2);
            std::memcpy(samples->data(), pcm.data(), got);
            return true;
        }
        std::this_thread::sleep_for(milliseconds(2));
    }
    return false;
}

// The picture presented first after the seek is the one on screen at T and
// the first audio block is the audio from T.
void ExpectLandedAt(PlaybackSession& session, const Oracle& oracle, size_t from, int64_t targetMs,
                    const std::string& what) {
    const double t = oracle.start + targetMs / 1000.0;
    RecordedEvent picture;
    ASSERT_TRUE(FirstPictureAfter(session, from, &picture)) << what;
    const int expected = FrameShownAt(oracle.pictures, t);
    ASSERT_GE(expected, 0);
    EXPECT_EQ(picture.crc, oracle.pictures[expected].crc)
        << what << ": picture " << FindFrame(oracle.pictures, picture.crc) << " instead of "
        << expected << " (at " << oracle.pictures[expected].pts << " s)";

    std::vector<int16_t> block;
    uint32_t rate = 0, channels = 0;
    ASSERT_TRUE(PullFirstBlock(session.File(), &block, &rate, &channels)) << what;
    ASSERT_EQ(static_cast<int>(rate), oracle.audio.rate);
    ASSERT_EQ(static_cast<int>(channels), oracle.audio.channels);
    bool tie = false;
    const long long at = oracle.audio.SampleAt(t, &tie);
    ASSERT_GE(at, 0) << what;
    size_t first = static_cast<size_t>(at) * channels;
    auto worstFrom = [&](size_t from) {
        int worst = 0;
        for (size_t i = 0; i < block.size() && from + i < oracle.audio.samples.size(); ++i) {
            worst = std::max(worst, std::abs(block[i] - oracle.audio.samples[from + i]));
        }
        return worst;
    };
    ASSERT_LE(first + block.size(), oracle.audio.samples.size()) << what;
    int worst = worstFrom(first);
    if (tie && worst > kSampleTolerance) {
        // T half way between two samples: either neighbour is as near.
        worst = std::min({worst, worstFrom(first - channels), worstFrom(first + channels)});
    }
    if (worst > kSampleTolerance) {
        // Where the block lies in the reference, for the message.
        long long bestOffset = 0;
        long long bestError = -1;
        for (long long offset = -3000; offset <= 3000; ++offset) {
            const long long base = static_cast<long long>(first) + offset * channels;
            if (base < 0 || base + static_cast<long long>(block.size()) >
                                static_cast<long long>(oracle.audio.samples.size())) {
                continue;
            }
            long long error = 0;
            for (size_t i = 0; i < block.size(); ++i) {
                error += std::abs(block[i] - oracle.audio.samples[base + i]);
            }
            if (bestError < 0 || error < bestError) {
                bestError = error;
                bestOffset = offset;
            }
        }
        ADD_FAILURE() << what << ": the first audio block differs from the audio at T by up to "
                      << worst << "; it matches best " << bestOffset
                      << " samples from there (total error " << bestError << ")";
    }

    int64_t position = -1, duration = 0;
    ASSERT_EQ(session.File()->GetPosEx(&position, &duration), 1);
    EXPECT_GE(position, targetMs) << what << ": position after the first audio block";
    EXPECT_LE(position, targetMs + 100) << what << ": position after the first audio block";
}

// Seeks, reads the position at once, and returns the index of the first
// event after the seek: after its log line, which SetPosEx writes once the
// seek is asked and the queues are flushed. A picture on its way to the host
// while SetPosEx runs may still arrive before that line; none from before
// the seek comes after it.
size_t SeekTo(PlaybackSession& session, int64_t targetMs) {
    const size_t from = session.Sink().Events().size();
    EXPECT_EQ(session.File()->SetPosEx(targetMs), 1);
    int64_t position = -1, duration = 0;
    session.File()->GetPosEx(&position, &duration);
    EXPECT_EQ(position, targetMs) << "the position reads the target at once";
    const std::wstring line = L"FFmpegMediaFile::SetPosEx:, llNewPos=" + std::to_wstring(targetMs);
    const std::vector<RecordedEvent> events = session.Sink().Events();
    for (size_t i = from; i < events.size(); ++i) {
        if (events[i].code == EventLog && events[i].text == line) {
            return i + 1;
        }
    }
    ADD_FAILURE() << "no log line for the seek to " << targetMs;
    return events.size();
}

std::string TestName(const std::string& clip) {
    std::string name;
    for (char ch : clip) {
        name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
    }
    return name;
}

class ExactSeek : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        oracle_ = &OracleFor(GetParam());
        ASSERT_FALSE(oracle_->pictures.empty());
        ASSERT_FALSE(oracle_->audio.samples.empty());
        session_ = std::make_unique<PlaybackSession>(GetParam());
        ASSERT_EQ(session_->Open(), 1);
        int64_t position = 0;
        ASSERT_EQ(session_->File()->GetPosEx(&position, &durationMs_), 1);
        ASSERT_GT(durationMs_, 1000);
        ASSERT_TRUE(session_->WaitForDecodedPictures(1, kTimeout));
    }

    // A target with at least 100 ms of the clip after it.
    int64_t RandomTarget(std::mt19937& random) const {
        return static_cast<int64_t>(random() % static_cast<uint32_t>(durationMs_ - 100));
    }

    const Oracle* oracle_ = nullptr;
    std::unique_ptr<PlaybackSession> session_;
    int64_t durationMs_ = 0;
};

TEST_P(ExactSeek, TwentyRandomTargetsLandOnTheirPictureAndAudio) {
    std::mt19937 random(17);
    for (int i = 0; i < 20; ++i) {
        const int64_t target = RandomTarget(random);
        const size_t from = SeekTo(*session_, target);
        ExpectLandedAt(*session_, *oracle_, from, target,
                       "seek " + std::to_string(i) + " to " + std::to_string(target) + " ms");
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(ExactSeek, ToZeroShowsTheFirstPicture) {
    SeekTo(*session_, 1500);
    const size_t from = SeekTo(*session_, 0);
    ExpectLandedAt(*session_, *oracle_, from, 0, "seek to 0");
}

// A second seek right after the first lands on the second target, also when
// the first has not been carried out yet.
TEST_P(ExactSeek, QuickDoubleSeekLandsOnTheSecondTarget) {
    std::mt19937 random(5);
    for (int i = 0; i < 4; ++i) {
        const int64_t first = RandomTarget(random);
        const int64_t second = RandomTarget(random);
        session_->File()->SetPosEx(first);
        const size_t from = SeekTo(*session_, second);
        ExpectLandedAt(*session_, *oracle_, from, second,
                       "seek to " + std::to_string(first) + " then " + std::to_string(second));
        if (HasFatalFailure()) {
            return;
        }
    }
}

TEST_P(ExactSeek, AfterTheEndLandsOnTheTarget) {
    session_->StartAudio();
    SeekTo(*session_, durationMs_ - 300);
    ASSERT_TRUE(session_->Sink().WaitForCount(EventEndOfStream, 1, kTimeout));
    session_->StopAudio();
    const int64_t target = durationMs_ / 3;
    const size_t from = SeekTo(*session_, target);
    ExpectLandedAt(*session_, *oracle_, from, target, "seek after the end");
}

INSTANTIATE_TEST_SUITE_P(Containers, ExactSeek,
                         ::testing::Values("seek_h264.mp4", "seek_hevc.mkv", "seek_ts10.ts",
                                           "seek_mpeg4.avi", "seek_vp9.webm"),
                         [](const auto& info) { return TestName(info.param); });

TEST(SeekMode, Command103ChoosesKeyFramesOrExactLandings) {
    const Oracle& oracle = OracleFor("seek_h264.mp4");
    PlaybackSession session("seek_h264.mp4");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_TRUE(session.WaitForDecodedPictures(1, kTimeout));
    EXPECT_EQ(file->Command(103, 2, 0, 0, 0), 0) << "an unknown mode";
    ASSERT_EQ(file->Command(103, 1, 0, 0, 0), 1);
    // The key frames are at 0 and 10 s: a key-frame seek to 7.5 s shows the
    // picture at 0 first, to 11 s the one at 10 s.
    for (const auto& [target, keyFrame] : {std::pair<int64_t, int>{7500, 0}, {11000, 250}}) {
        const size_t from = SeekTo(session, target);
        RecordedEvent picture;
        ASSERT_TRUE(FirstPictureAfter(session, from, &picture));
        EXPECT_EQ(FindFrame(oracle.pictures, picture.crc), keyFrame)
            << "key-frame seek to " << target;
    }
    ASSERT_EQ(file->Command(103, 0, 0, 0, 0), 1);
    const size_t from = SeekTo(session, 7500);
    ExpectLandedAt(session, oracle, from, 7500, "exact again");
}

// While paused a seek shows the picture at its target within 200 ms and keeps
// showing it; no audio is handed over and the instance stays paused.
TEST(SeekWhilePaused, ShowsThePictureAtTheTargetAndStaysPaused) {
    const Oracle& oracle = OracleFor("seek_ts10.ts");
    PlaybackSession session("seek_ts10.ts");
    IMediaFile* file = session.File();
    ASSERT_EQ(session.Open(), 1);
    session.StartAudio();
    ASSERT_TRUE(session.WaitForDecodedPictures(10, kTimeout));
    file->Pause();
    std::this_thread::sleep_for(milliseconds(100));
    const uint64_t audio = session.AudioBytes();
    for (int64_t target : {2500, 700, 3100}) {
        const auto asked = std::chrono::steady_clock::now();
        const size_t from = SeekTo(session, target);
        const uint32_t expected =
            oracle.pictures[FrameShownAt(oracle.pictures, oracle.start + target / 1000.0)].crc;
        auto shown = [&](const std::vector<RecordedEvent>& events) {
            return std::any_of(events.begin() + std::min(from, events.size()), events.end(),
                               [&](const RecordedEvent& e) {
                                   return e.code == EventVideoFrame && e.crc == expected;
                               });
        };
        ASSERT_TRUE(session.Sink().WaitFor(shown, kTimeout)) << "seek to " << target;
        std::vector<RecordedEvent> events = session.Sink().Events();
        const auto first = std::find_if(events.begin() + from, events.end(),
                                        [&](const RecordedEvent& e) { return e.crc == expected; });
        EXPECT_LT(MsBetween(asked, first->when), 200.0) << "seek to " << target;
        int64_t position = -1, duration = 0;
        file->GetPosEx(&position, &duration);
        EXPECT_EQ(position, target);
        // It stays: the paused picture is sent again, unchanged.
        const size_t mark = session.Sink().Events().size();
        std::this_thread::sleep_for(milliseconds(1200));
        events = session.Sink().Events();
        const std::vector<RecordedEvent> later =
            PictureEvents({events.begin() + mark, events.end()});
        ASSERT_GE(later.size(), 1u);
        for (const RecordedEvent& e : later) {
            EXPECT_EQ(e.crc, expected);
        }
        EXPECT_EQ(file->IsPaused(), 1);
        EXPECT_EQ(session.AudioBytes(), audio) << "no audio while paused";
    }
    // Resume plays on from the last target.
    EXPECT_EQ(file->Resume(), 1);
    const uint64_t before = session.AudioBytes();
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    while (session.AudioBytes() == before && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(milliseconds(20));
    }
    EXPECT_GT(session.AudioBytes(), before);
    EXPECT_GE(session.LastAudioMs(), 3100);
}

}  // namespace
}  // namespace vemora::test
