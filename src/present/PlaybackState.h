// What the host's slots tell the render tick about the playback, and what the
// tick tells them back about the picture it delivered: the file's kind and
// frame rate (Open), the transport (paused, ended), the seek hand-over, and
// the last delivered picture's geometry. Owned by the instance; the tick
// holds a reference.
//
// Threads: every member is a std::atomic with one writer at a time, read and
// written whole with plain (sequentially consistent) loads and stores; no
// member relies on a weaker ordering. The writer of each is named below.
#pragma once

#include <atomic>
#include <cstdint>

namespace vemora {

struct PlaybackState {
    // Set by Open while the clock is stopped.
    std::atomic<int32_t> frameRate{0};        // whole frames per second, 0 unknown
    std::atomic<double> exactFrameRate{0.0};  // the same as a fraction, for pacing
    std::atomic<int64_t> startTimeMs{0};      // the container's start
    std::atomic<uint8_t> audioOnly{0};
    std::atomic<uint8_t> videoOnly{0};

    // Host threads (ended also the Demuxer's end of input, and Open).
    std::atomic<uint8_t> paused{0};
    std::atomic<uint8_t> ended{0};  // the Demuxer reported the end

    // Seeking. seeksAsked counts the seeks of a file with pictures (host
    // thread), and seekPicturesShown the seek whose first picture went out
    // last (clock thread): while they differ, the first picture after the
    // last seek is still to be presented. seekTick: the tick count of that
    // seek; lastResendTick: when the paused picture was last sent while it
    // waits. seekFloorSec and seekFloorMs: the target as audioClock and
    // positionMs read it (0 for a key-frame seek), which that picture does
    // not move them below. seeksBegun counts those seeks from the start of
    // their request on: while it is ahead of seeksAsked a seek is being
    // asked, and the tick presents nothing (a picture of the new position is
    // the seek's picture).
    std::atomic<uint32_t> seeksBegun{0};
    std::atomic<uint32_t> seeksAsked{0};
    std::atomic<uint32_t> seekPicturesShown{0};
    std::atomic<uint32_t> seekTick{0};
    std::atomic<uint32_t> lastResendTick{0};
    std::atomic<double> seekFloorSec{0.0};
    std::atomic<double> seekFloorMs{0.0};

    // The last delivered picture (initially the configured geometry); the
    // clock thread, and Open while it is stopped.
    std::atomic<int32_t> pictureWidth{0};
    std::atomic<int32_t> pictureHeight{0};
    std::atomic<uint32_t> lastPictureSize{0};
    // EventStarted sent (once per instance); under notifyLock.
    std::atomic<uint8_t> firstPictureSent{0};
    // A still picture (cover or built-in) has been delivered since Open;
    // clock thread, reset by Open while the clock is stopped.
    std::atomic<uint8_t> stillDelivered{0};
    // Set by the clock thread for the length of a tick: a picture taken from
    // the queue may not have reached the host yet (see the instance's
    // IsDrained).
    std::atomic<uint8_t> rendering{0};
};

}  // namespace vemora
