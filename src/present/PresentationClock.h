// The presentation clock of one instance: where playback is (audioClock,
// positionMs), the time of the last picture shown (videoClock), whether the
// audio flows, and the state of the two pacings used when there is no audio to
// follow: by the frame rate (pacedFrames, pacingStartTick) and by the
// pictures' own timestamps (wallBase). Its operations are named for what
// happens: an audio block handed over, the audio running dry, a seek's jump,
// a restart of the pacing, is a picture due, a picture presented.
//
// Threads: AudioBlockHandedOver and AudioRanDry on the host's audio thread;
// JumpTo, Restart, RestartPacing and the resets on host threads (the resets
// of Open and Close only while the clock thread is stopped); IsPictureDue,
// DropLatePictures and the Presented* steps on the clock thread (the
// Presented* steps under the instance's notifyLock, with the delivery). The
// clocks cross threads through std::atomic and need no lock: each has one
// writer at a time, plain (sequentially consistent) loads and stores. The
// pull-rate and late-drop members are the clock thread's alone.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace vemora {

class VideoQueue;

// How the render tick paces pictures: by the audio clock (the master, while
// the audio flows), by the frame rate (audio exists but does not flow, or a
// video-only file with a frame rate), or by the pictures' timestamps (a
// video-only file without one).
enum class Pacing {
    AudioClock,
    FrameRate,
    Timestamps,
};

class PresentationClock {
public:
    PresentationClock() = default;
    PresentationClock(const PresentationClock&) = delete;
    PresentationClock& operator=(const PresentationClock&) = delete;

    // --- The audio side (host's audio thread) ---

    // A block starting at t seconds (as heard) was handed to the host. The
    // first block after an exact seek starts at the target's sample, which
    // may lie a fraction of a sample before the target: floorSec and floorMs
    // (the target; 0 for a key-frame seek) then keep the position at it.
    void AudioBlockHandedOver(double t, bool afterSeek, double floorSec, double floorMs);
    // A pull found no audio: the first such pull after pulls that did starts
    // the grace period of FollowsAudio.
    void AudioRanDry();
    // The audio flows, or ran dry only a moment ago (audioDrySinceTick).
    bool FollowsAudio() const;

    // --- Host threads ---

    // A seek: the position reads the target at once.
    void JumpTo(double seconds, double milliseconds);
    // Both pacings start again (a resume).
    void RestartPacing();
    // After a seek: both pacings start again, the next picture under audio
    // sync is released at once (videoClock 0), and the audio's grace period
    // ends.
    void Restart();
    // Open, while the clock is stopped: a new playback from the start (the
    // position stays until Close resets it).
    void ResetForOpen();
    // Close: the position returns to 0.
    void ResetPosition();

    // --- The render tick (clock thread) ---

    // Is the next picture due under this pacing? frameRate / exactFrameRate:
    // the stream's (0 unknown); nextPts: the time of the oldest queued picture
    // (read under audio and timestamp pacing; false hasNext: none is queued).
    // Under frame-rate pacing a due answer uses up its slot: the schedule
    // advances also when no picture is queued, so late pictures catch up one
    // per tick.
    bool IsPictureDue(Pacing pacing, int32_t frameRate, double exactFrameRate, bool hasNext,
                      double nextPts);
    // Under audio sync, while the host pulls faster than real time: drops the
    // pictures that are late at the audio clock (counted, logged once a
    // second) before the one due is presented.
    void DropLatePictures(VideoQueue& video);
    // The picture of pts was presented under this pacing: the clocks move to
    // it. Under the instance's notifyLock, together with its delivery.
    void PicturePresented(Pacing pacing, double pts);
    // The first picture after a seek was presented: the clocks move to it
    // but not below the target (floorSec, floorMs: 0 for a key-frame seek).
    void SeekPicturePresented(double pts, double floorSec, double floorMs);
    // Pacing goes on from a seek's picture presented at tick `now`: the next
    // is due one frame later.
    void PaceFrom(uint32_t now);

    // Clocks. audioClock (seconds): the audio last handed to the host, or
    // the last picture under frame-rate and timestamp pacing. positionMs: the
    // position in milliseconds, from whichever moved last. videoClock
    // (seconds): the last picture under audio sync or frame-rate pacing.
    std::atomic<double> audioClock{0.0};
    std::atomic<double> positionMs{0.0};
    std::atomic<double> videoClock{0.0};
    std::atomic<uint8_t> audioFlowing{0};  // the last pull got audio
    // Tick count (low bit set, so never 0) of the first pull that found no
    // audio after pulls that did; 0 when none since Close or the last seek.
    // Within kDryAudioGraceMs of it the pictures still follow the audio
    // clock: a host that pulls faster than audio is decoded empties the
    // queue between blocks, which is not the end of the audio.
    std::atomic<uint32_t> audioDrySinceTick{0};

    // Frame-rate pacing: the next picture's number from 1 (0: not started)
    // and the tick count when pacing started. Timestamp pacing: monotonic
    // seconds of the last picture (0.0: not started).
    std::atomic<uint32_t> pacedFrames{0};
    std::atomic<uint32_t> pacingStartTick{0};
    std::atomic<double> wallBase{0.0};

    // Late pictures dropped by audio sync and not yet logged, and the tick
    // count of the last such log line (clock thread).
    uint32_t lateDropsUnlogged = 0;
    uint32_t lateDropLogTick = 0;
    // The pull-rate window (clock thread): its start tick (low bit set; 0
    // before the first), the audio clock then, and the last window's verdict.
    uint32_t pullRateTick = 0;
    double pullRateClock = 0.0;
    bool pullsFast = false;

private:
    bool PullsFasterThanRealTime();
    // The monotonic time the last timestamp-pacing due check was made at: a
    // picture it released becomes wallBase (clock thread).
    double dueCheckedAt_ = 0.0;
};

// Seconds of a monotonic clock. Timestamp pacing only compares it with
// itself, so a change of the system's wall clock never stalls or rushes it.
double MonotonicSeconds();

}  // namespace vemora
