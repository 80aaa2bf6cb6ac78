// A long file whose video is one still picture (a 25 fps video stream that
// holds a single picture, not an attached picture) and ten minutes of audio:
// more decoded audio than the queues' byte limit. The audio of a file with
// video waits for room only by that limit, so this is the file that would
// otherwise queue all its audio at once. Peak memory is measured by
// bench/memory; here the bound is read from the instance's queues.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <thread>

#include "api/CFFmpegMediaFile.h"
#include "present/FrameQueues.h"
#include "support/PlaybackSession.h"

namespace vemora::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr char kClip[] = "still_10min.mkv";
// Beyond the limit by at most what one packet decodes to before the next
// wait (an AAC packet gives 1024 samples, 4 KiB of stereo PCM), with room to
// spare.
constexpr uint64_t kSlackBytes = 1 << 20;
// Generous: the decode runs under sanitizers on a loaded machine.
constexpr auto kReachTimeout = 120s;
constexpr auto kHoldPeriod = 1500ms;

uint64_t QueuedBytes(CFFmpegMediaFile& file) {
    FrameQueues& queues = file.QueuesForTesting();
    return uint64_t{queues.audio.QueuedBytes()} + queues.video.QueuedBytes();
}

TEST(BoundedQueues, AudioOfAStillPictureFileStopsAtTheByteLimit) {
    PlaybackSession session(kClip);
    auto& file = *static_cast<CFFmpegMediaFile*>(session.File());
    session.StartAudio();
    ASSERT_EQ(session.Open(), 1);
    ASSERT_EQ(session.File()->IsAudioOnly(), 0) << "the clip must play as a file with video";

    // Up to the limit, then a while longer: the queued bytes stay there.
    uint64_t most = 0;
    Clock::time_point reached{};
    const Clock::time_point deadline = Clock::now() + kReachTimeout;
    while (Clock::now() < deadline) {
        most = std::max(most, QueuedBytes(file));
        if (reached == Clock::time_point{} && most > kMaxQueuedBytes) {
            reached = Clock::now();
        }
        if (reached != Clock::time_point{} && Clock::now() - reached > kHoldPeriod) {
            break;
        }
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_NE(reached, Clock::time_point{}) << "the queues never reached the byte limit";
    EXPECT_LE(most, kMaxQueuedBytes + kSlackBytes);
    session.Close();
}

// The decoder holds the single picture back (it waits for later pictures to
// reorder against); none come, and the audio fills the queues. The picture
// still reaches the host at the start, not once the whole file has been read.
TEST(BoundedQueues, TheStillPictureIsShownAtTheStart) {
    PlaybackSession session(kClip);
    session.StartAudio();
    ASSERT_EQ(session.Open(), 1);
    // EventStarted comes directly before the first decoded picture. At real
    // time the end of the input is minutes away.
    EXPECT_TRUE(session.Sink().WaitForCount(EventStarted, 1, 60s));
    int64_t position = 0, duration = 0;
    session.File()->GetPosEx(&position, &duration);
    EXPECT_LT(position, 60000);
    session.Close();
}

}  // namespace
}  // namespace vemora::test
