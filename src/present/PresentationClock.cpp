#include "present/PresentationClock.h"

extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>

#include "base/Log.h"
#include "platform/Threads.h"
#include "present/AudioBlockQueue.h"
#include "present/VideoQueue.h"

namespace vemora {

namespace {

constexpr double kMsPerSecond = 1000.0;
constexpr double kUsPerSecond = 1e6;
// How long after the audio ran dry the pictures still wait for it. A host
// that pulls faster than audio is decoded finds the queue empty between
// blocks for a few milliseconds at a time; audio that has really stopped
// (a track shorter than the video) leaves the pictures to the frame rate
// after this.
constexpr uint32_t kDryAudioGraceMs = 250;
// Dropped late pictures are logged at most this often.
constexpr uint32_t kLateDropLogMs = 1000;
// Pull-rate windows for the late-picture drop, and the rate above which
// pulls count as faster than real time.
constexpr uint32_t kPullRateWindowMs = 500;
constexpr double kFastPullRate = 1.5;
// A clock that ran more than this many times the wall clock (plus a window)
// jumped: a seek or a restart, not a pull rate.
constexpr double kClockJumpRate = 20.0;
// Pictures of a stream without a frame rate go at the commonest rate when
// nothing else paces them, so that they never wait for ever.
constexpr double kFallbackFrameRate = 25.0;
// A picture timed more than this after the one shown is a jump of the
// timestamps (a damaged or spliced file), not a picture to wait for: it
// follows after one frame instead.
constexpr double kMaxTimestampStepSeconds = 10.0;
// Half of the audio block the host pulls at a time.
constexpr double kHalfBlockSeconds = AudioBlockQueue::kBlockSeconds / 2;

}  // namespace

double MonotonicSeconds() {
    return static_cast<double>(av_gettime_relative()) / kUsPerSecond;
}

void PresentationClock::AudioBlockHandedOver(double t, bool afterSeek, double floorSec,
                                             double floorMs) {
    audioClock.store(afterSeek ? std::max(t, floorSec) : t);
    positionMs.store(afterSeek ? std::max(t * kMsPerSecond, floorMs) : t * kMsPerSecond);
    audioFlowing.store(1);
}

void PresentationClock::AudioRanDry() {
    if (audioFlowing.exchange(0) != 0) {
        audioDrySinceTick.store(platform::TickCount() | 1);
    }
}

bool PresentationClock::FollowsAudio() const {
    if (audioFlowing.load() != 0) {
        return true;
    }
    const uint32_t dry = audioDrySinceTick.load();
    return dry != 0 && platform::TickCount() - dry < kDryAudioGraceMs;
}

void PresentationClock::JumpTo(double seconds, double milliseconds) {
    audioClock.store(seconds);
    positionMs.store(milliseconds);
}

void PresentationClock::RestartPacing() {
    pacedFrames.store(0);
    pacingStartTick.store(0);
    wallBase.store(0.0);
}

void PresentationClock::Restart() {
    RestartPacing();
    videoClock.store(0.0);
    audioDrySinceTick.store(0);
}

void PresentationClock::ResetForOpen() {
    RestartPacing();
    videoClock.store(0.0);
    audioFlowing.store(0);
}

void PresentationClock::ResetPosition() {
    audioClock.store(0.0);
    positionMs.store(0.0);
    audioDrySinceTick.store(0);
}

// Audio sync: a picture is released at its own time: once the audio clock
// (the start of the block the host has just been handed) is within half a
// block of the picture's timestamp, so that the sound being heard and the
// picture on screen differ by at most half a block either way.
//
// Frame rate: the n-th picture since pacing started is due n / rate seconds
// after the first tick, by the stream's exact frame rate (29.97 stays 29.97).
// Without a frame rate (or with one slower than a picture every
// kMaxTimestampStepSeconds), 25 pictures a second.
//
// Timestamps: each picture follows the previous one by the difference of
// their timestamps, measured from the previous delivery; a step of more than
// kMaxTimestampStepSeconds counts as one frame.
bool PresentationClock::IsPictureDue(Pacing pacing, int32_t frameRate, double exactFrameRate,
                                     bool hasNext, double nextPts) {
    switch (pacing) {
        case Pacing::AudioClock:
            return hasNext && audioClock.load() + kHalfBlockSeconds >= nextPts;
        case Pacing::FrameRate: {
            if (pacedFrames.load() == 0) {
                pacedFrames.store(1);
                pacingStartTick.store(platform::TickCount());
            }
            const uint32_t elapsedMs = platform::TickCount() - pacingStartTick.load();
            const double elapsed = static_cast<double>(elapsedMs) / kMsPerSecond;
            double rate = exactFrameRate > 0.0 ? exactFrameRate : frameRate;
            if (rate * kMaxTimestampStepSeconds < 1.0) {
                // No rate, or frames longer than a timestamp jump: a rate
                // made of damaged timestamps.
                rate = kFallbackFrameRate;
            }
            if (elapsed < static_cast<double>(pacedFrames.load()) / rate) {
                return false;
            }
            pacedFrames.fetch_add(1);
            return true;
        }
        case Pacing::Timestamps: {
            if (wallBase.load() == 0.0) {
                wallBase.store(MonotonicSeconds());
            }
            if (!hasNext) {
                return false;
            }
            dueCheckedAt_ = MonotonicSeconds();
            double step = nextPts - audioClock.load();
            if (step > kMaxTimestampStepSeconds) {
                step = 1.0 / kFallbackFrameRate;
            }
            return dueCheckedAt_ > step + wallBase.load();
        }
    }
    return false;
}

void PresentationClock::PicturePresented(Pacing pacing, double pts) {
    switch (pacing) {
        case Pacing::AudioClock:
            videoClock.store(pts);
            break;
        case Pacing::FrameRate:
            videoClock.store(pts);
            audioClock.store(pts);
            break;
        case Pacing::Timestamps:
            audioClock.store(pts);
            wallBase.store(dueCheckedAt_);
            break;
    }
    positionMs.store(pts * kMsPerSecond);
}

void PresentationClock::SeekPicturePresented(double pts, double floorSec, double floorMs) {
    const double now = MonotonicSeconds();
    videoClock.store(pts);
    audioClock.store(std::max(pts, floorSec));
    positionMs.store(std::max(pts * kMsPerSecond, floorMs));
    wallBase.store(now);
}

void PresentationClock::PaceFrom(uint32_t now) {
    pacingStartTick.store(now);
    pacedFrames.store(1);
}

// At most one picture leaves per tick, so a host that pulls audio faster than
// 100 pictures a second would leave the pictures ever further behind the
// sound. A picture whose successor's time the audio clock has already
// reached is a whole picture late: it is dropped, and the picture shown is
// the latest one the audio has reached.
//
// Only while the host pulls faster than real time: at real time a tick that
// comes late (a loaded machine) shows the picture late rather than never.
void PresentationClock::DropLatePictures(VideoQueue& video) {
    if (!PullsFasterThanRealTime()) {
        return;
    }
    const size_t dropped = video.DropLate(audioClock.load());
    lateDropsUnlogged += static_cast<uint32_t>(dropped);
    const uint32_t now = platform::TickCount();
    if (lateDropsUnlogged > 0 && now - lateDropLogTick >= kLateDropLogMs) {
        Log(LogInfo, L"FFmpegMediaFile::OnRender: %u late pictures dropped", lateDropsUnlogged);
        lateDropsUnlogged = 0;
        lateDropLogTick = now;
    }
}

// The audio clock's rate against the wall clock, measured over windows of
// kPullRateWindowMs: pulls are fast when the clock ran more than
// kFastPullRate times the wall clock over the last whole window. A jump of
// the clock (a seek, a restart) starts a new window without a verdict.
bool PresentationClock::PullsFasterThanRealTime() {
    const uint32_t now = platform::TickCount();
    const double clock = audioClock.load();
    const uint32_t elapsed = now - pullRateTick;
    const double ran = (clock - pullRateClock) * kMsPerSecond;
    if (pullRateTick == 0 || ran < 0.0 || ran > kClockJumpRate * elapsed + kPullRateWindowMs) {
        pullRateTick = now | 1u;
        pullRateClock = clock;
        pullsFast = false;
    } else if (elapsed >= kPullRateWindowMs) {
        pullsFast = ran > kFastPullRate * elapsed;
        pullRateTick = now | 1u;
        pullRateClock = clock;
    }
    return pullsFast;
}

}  // namespace vemora
