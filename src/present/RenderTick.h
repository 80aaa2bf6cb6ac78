// The render tick: on every tick of the instance's clock (CVideoModel), which
// picture, if any, is presented, and its delivery to the host. The audio
// clock is master; without audio to follow, pictures are paced by the frame
// rate or by their own timestamps (PresentationClock). Also the still
// pictures: an audio-only file's cover or the built-in music note, and the
// built-in black picture shown before a video file's first decoded picture.
//
// One tick reads as: a seek's first picture if one is awaited; else the last
// picture again while paused or ended; else a still picture; else one due
// check (IsPictureDue under the pacing of the moment) and one deliver step
// (take the picture off the video queue, draw the subtitles current on it, move
// the clocks and send it, under the instance's notifyLock).
//
// Owns: the clock thread's memory of what it delivered (the overlays drawn on
// the presentation buffer, the picture as it was before them, the last
// picture's host time). Reads and writes the instance's PlaybackState,
// PresentationClock and FrameQueues by reference.
//
// Threads: OnRender runs on the clock thread only, so the members below need
// no lock. Overlays are read under the overlay list's lock; the clocks are
// moved and the host notified under the host's notify lock (PictureHost).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "present/FrameQueues.h"
#include "present/PlaybackState.h"
#include "present/PresentationClock.h"
#include "present/StyledSubtitles.h"
#include "vemora/vemora.h"

namespace vemora {

// What the render tick needs of the instance that owns it.
class PictureHost {
public:
    virtual ~PictureHost() = default;
    // The lock every notification of the host is sent under (re-entrant).
    virtual std::recursive_mutex& NotifyLock() = 0;
    // Under NotifyLock: the host can still be notified (its sink is set).
    virtual bool HostAttached() = 0;
    // Under NotifyLock, attached: EventStarted, and EventVideoFrame (ptsMs:
    // what Command 110 reads inside the Notify, -1 for a built-in picture).
    virtual void SendStarted() = 0;
    virtual void SendPicture(const VideoFrameInfo& info, int64_t ptsMs) = 0;
    // A picture of the packet at byte position `position` (pts seconds) has
    // been presented.
    virtual void NotePresentedPicture(int64_t position, double pts) = 0;
    // No subtitle worker, or it has the subtitles of the last seek's target
    // out.
    virtual bool SubtitlesSettled() = 0;
    // The clock goes to its idle pace.
    virtual void IdleClock() = 0;
};

class RenderTick {
public:
    // pictureForAudio: an audio-only file shows its cover (1) or nothing (0).
    RenderTick(PictureHost& host, PlaybackState& state, PresentationClock& clock,
               FrameQueues& queues, StyledSubtitles& styled, uint8_t pictureForAudio);
    RenderTick(const RenderTick&) = delete;
    RenderTick& operator=(const RenderTick&) = delete;

    // One tick (clock thread): presents into *buffer (*bufferSize bytes) and
    // returns the bytes delivered, or 0; *width and *height receive the
    // geometry of a newly taken picture.
    uint32_t OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width, int32_t* height);

    // A picture's time as the host counts it: ms from the container's start.
    int64_t HostMs(double pts) const;

private:
    uint32_t Render(uint8_t** buffer, uint32_t* bufferSize, int32_t* width, int32_t* height);
    // Which pacing a playing tick follows.
    Pacing CurrentPacing() const;
    // The due check and the deliver step of a playing tick.
    uint32_t PresentIfDue(Pacing pacing, uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                          int32_t* height);
    // Paused or ended: the last picture again, with the same geometry.
    uint32_t RedeliverPicture(uint8_t** buffer, uint32_t* bufferSize);
    // The first picture after a seek. True when it decided the tick
    // (*delivered: the bytes delivered, or 0).
    bool PresentSeekPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width, int32_t* height,
                            uint32_t* delivered);
    // The still pictures: an audio-only file's cover picture when the
    // Demuxer queued one, else the built-in music-note picture; and the
    // built-in black picture shown before a video file's first decoded
    // picture. Once one has been delivered, ShowStillPicture only sends it
    // again. Both return the bytes delivered, or 0.
    uint32_t DeliverCoverPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                 int32_t* height);
    uint32_t ShowStillPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                              int32_t* height, bool black);
    // Draws the subtitles current at time t onto the picture (and retires the
    // overlays whose time is over).
    void BlendSubtitles(uint8_t* picture, int32_t width, int32_t height, double t, bool again);
    // The overlay list's part of BlendSubtitles, under the list's lock.
    void BlendOverlays(uint8_t* picture, int32_t width, int32_t height, double t, bool again);
    // A picture taken off the video queue into the presentation buffer.
    struct TakenPicture {
        uint32_t size = 0;  // bytes written; 0: nothing was taken
        double pts = 0.0;
        VideoFrame record;  // its queue record
    };
    TakenPicture TakePicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                             int32_t* height);
    // A taken picture is delivered and moveClocks run under the notify lock,
    // unless a seek flushed the queues after it was taken (false: dropped,
    // nothing changed). Tells the host where the delivered picture came from.
    template <typename MoveClocks>
    bool DeliverTaken(uint8_t* picture, int32_t width, int32_t height, const TakenPicture& taken,
                      MoveClocks moveClocks);
    // Records the delivered picture's geometry and sends it to the host
    // (EventStarted first, once per instance, for the first decoded picture;
    // never for a built-in placeholder). pts: the picture's time in seconds
    // (ignored for a placeholder).
    void DeliverPicture(uint8_t* picture, uint32_t size, int32_t width, int32_t height, double pts,
                        bool placeholder = false);

    PictureHost& host_;
    PlaybackState& state_;
    PresentationClock& clock_;
    FrameQueues& queues_;
    StyledSubtitles& styled_;
    const uint8_t pictureForAudio_;

    // One overlay drawn on the presentation buffer's picture: which (its
    // address and time, so that a new item that reuses a released one's
    // memory does not pass for it) and where.
    struct DrawnOverlay {
        const SubtitleOverlay* item = nullptr;
        double pts = 0.0;
        int32_t shift = 0;
        bool operator==(const DrawnOverlay&) const = default;
    };
    // What the presentation buffer's picture carries, in drawing order.
    std::vector<DrawnOverlay> drawn_;
    // The items current for the picture being blended, and what they will
    // be drawn as (kept here so that their memory is reused from picture to
    // picture).
    std::vector<SubtitleOverlay*> current_;
    std::vector<DrawnOverlay> drawing_;
    // The last picture as it was before items were drawn on it; empty when
    // none was due.
    std::vector<uint8_t> cleanPicture_;
    // The host time of the last delivered picture, -1 for a built-in one.
    int64_t lastPictureMs_ = -1;
};

}  // namespace vemora
