// What waits between decoding and presentation in one instance: the video
// queue (pictures, their pool and the letterbox canvas), the audio block
// queue and the overlay list, each with its own lock (see their headers), and
// the steps that span them: back-pressure over their counts, the flushes of a
// seek or a close, and the drained test at the end of the input.
//
// No method here holds two queue locks at once: each step takes one queue's
// lock after the other (back-pressure and the drained test read the audio
// queue first, then the video queue); a snapshot of one queue at a time is
// all they need.
//
// Threads: CanAcceptFrames, IsDrained and IsEmpty from the Demuxer's thread;
// FlushQueues and FlushBefore from host threads; SetPictureRate and
// SetRoomHook only while the Demuxer's thread is stopped. The queues
// themselves say who calls what on them.
#pragma once

#include <atomic>
#include <cstdint>

#include "present/AudioBlockQueue.h"
#include "present/BackPressure.h"
#include "present/OverlayList.h"
#include "present/VideoQueue.h"

namespace vemora {

class FrameQueues {
public:
    FrameQueues() = default;
    FrameQueues(const FrameQueues&) = delete;
    FrameQueues& operator=(const FrameQueues&) = delete;

    VideoQueue video;
    AudioBlockQueue audio;
    OverlayList overlays;

    // The video stream's frame rate (0: unknown): while the audio queue is
    // empty, the pictures are bounded by about one second of them instead of
    // by the byte limit alone.
    void SetPictureRate(double framesPerSecond);
    // Room for another frame (HasRoomForPacket over the queues' counts)?
    bool CanAcceptFrames(bool audioOnly, bool videoOnly, int32_t hint);
    // True when no picture and no whole 20 ms block of audio is queued; it
    // then throws away a shorter remainder of audio (the end of the input:
    // no take can hand it over) and releases every overlay.
    bool IsDrained();
    // True when no picture and no whole 20 ms block of audio is queued;
    // releases nothing.
    bool IsEmpty();

    // Drops every queued picture (unless keepVideo: an audio-only file keeps
    // its cover picture), audio block and overlay, and accepts every overlay
    // again.
    void FlushQueues(bool keepVideo);
    // A seek numbered `seek` has been asked for: from now on only what was
    // decoded after it is queued, and every queued picture (except, with
    // keepVideo, an audio-only file's cover) and audio block from before it
    // is dropped; overlays before overlaySeek are dropped and refused (see
    // OverlayList::FlushBefore). What came after the request already stays,
    // so the order of the requests and this flush never loses the first
    // picture or subtitle of the new position.
    void FlushBefore(uint64_t seek, uint64_t overlaySeek, bool keepVideo);
    // The seek number below which pictures and audio are refused.
    uint64_t AcceptedSeek() const { return video.AcceptedSeek(); }

    // The hook both queues call when room has come; the instance wakes its
    // Demuxer with it. Null (the default) calls nothing.
    void SetRoomHook(void (*hook)(void* context), void* context);

private:
    std::atomic<size_t> picturesWithoutAudio_{kDefaultPicturesWithoutAudio};
    RoomHook roomHook_;
};

}  // namespace vemora
