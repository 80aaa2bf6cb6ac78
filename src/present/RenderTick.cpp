#include "present/RenderTick.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Threads.h"
#include "present/I420Layout.h"
#include "present/PlaceholderPicture.h"
#include "present/SubtitleBlend.h"
#include "present/VideoModel.h"

namespace vemora {

namespace {

constexpr double kMsPerSecond = 1000.0;
// How long the first picture after a seek waits for the subtitle worker to
// have the subtitle of the new position ready.
constexpr uint32_t kSubtitleWaitMs = 250;

}  // namespace

RenderTick::RenderTick(PictureHost& host, PlaybackState& state, PresentationClock& clock,
                       FrameQueues& queues, StyledSubtitles& styled, uint8_t pictureForAudio)
    : host_(host),
      state_(state),
      clock_(clock),
      queues_(queues),
      styled_(styled),
      pictureForAudio_(pictureForAudio) {}

uint32_t RenderTick::OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                              int32_t* height) {
    // Raised before any picture leaves the queue and lowered once it has been
    // sent (both sequentially consistent): IsDrained looks at it after it
    // found the queues empty.
    state_.rendering.store(1);
    const uint32_t size = Render(buffer, bufferSize, width, height);
    state_.rendering.store(0);
    return size;
}

uint32_t RenderTick::Render(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                            int32_t* height) {
    const bool audioOnly = state_.audioOnly.load() != 0;
    if (state_.seeksBegun.load() != state_.seeksAsked.load() && !audioOnly) {
        return 0;  // a seek is being asked: its first picture waits for it
    }
    if (state_.seekPicturesShown.load() != state_.seeksAsked.load() && !audioOnly) {
        uint32_t size = 0;
        if (PresentSeekPicture(buffer, bufferSize, width, height, &size)) {
            return size;
        }
    }
    if (state_.paused.load() != 0 || state_.ended.load() != 0) {
        return RedeliverPicture(buffer, bufferSize);
    }
    if (audioOnly) {
        return pictureForAudio_ == 0 ? 0 : DeliverCoverPicture(buffer, bufferSize, width, height);
    }
    if (queues_.video.Received() == 0) {
        return ShowStillPicture(buffer, bufferSize, width, height, true);
    }
    return PresentIfDue(CurrentPacing(), buffer, bufferSize, width, height);
}

// A video-only file is paced by its frame rate, or by its timestamps without
// one; a file with audio follows the audio clock while the audio flows, and
// the frame rate while it does not (yet).
Pacing RenderTick::CurrentPacing() const {
    if (state_.videoOnly.load() != 0) {
        return state_.frameRate.load() == 0 ? Pacing::Timestamps : Pacing::FrameRate;
    }
    return clock_.FollowsAudio() ? Pacing::AudioClock : Pacing::FrameRate;
}

uint32_t RenderTick::PresentIfDue(Pacing pacing, uint8_t** buffer, uint32_t* bufferSize,
                                  int32_t* width, int32_t* height) {
    VideoFrame next;
    const bool hasNext = (pacing == Pacing::Timestamps || pacing == Pacing::AudioClock) &&
                         queues_.video.Peek(&next);
    if (!clock_.IsPictureDue(pacing, state_.frameRate.load(), state_.exactFrameRate.load(), hasNext,
                             next.pts)) {
        return 0;
    }
    if (pacing == Pacing::AudioClock) {
        clock_.DropLatePictures(queues_.video);
    }
    const TakenPicture taken = TakePicture(buffer, bufferSize, width, height);
    if (taken.size == 0) {
        return 0;
    }
    BlendSubtitles(*buffer, *width, *height, taken.pts, false);
    const bool delivered = DeliverTaken(*buffer, *width, *height, taken,
                                        [&] { clock_.PicturePresented(pacing, taken.pts); });
    return delivered ? taken.size : 0;
}

// Never more bytes than the presentation buffer holds.
uint32_t RenderTick::RedeliverPicture(uint8_t** buffer, uint32_t* bufferSize) {
    const uint32_t size = state_.lastPictureSize.load();
    if (size == 0 || *buffer == nullptr || size > *bufferSize) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(host_.NotifyLock());
    if (host_.HostAttached()) {
        const int32_t w = state_.pictureWidth.load();
        const int32_t h = state_.pictureHeight.load();
        BlendSubtitles(*buffer, w, h, clock_.videoClock.load(), true);
        host_.SendPicture(VideoFrameInfo{FrameFormatI420, *buffer, size, w, h}, lastPictureMs_);
    }
    return size;
}

// The first picture after a seek, as soon as it is queued: whatever path the
// tick would take, and also while paused (it is then sent once, and sent
// again as the paused picture). It may start a little before the target
// (it is the picture showing at the target), so it does not move the
// position back, and it carries the subtitle current at the target; the
// subtitle worker is given a moment to have that subtitle ready. Returns
// false when the tick should take its usual path (nothing queued yet while
// playing).
bool RenderTick::PresentSeekPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                    int32_t* height, uint32_t* delivered) {
    *delivered = 0;
    // The seek this picture is for; a later one asked while it goes out
    // stays pending.
    const uint32_t seek = state_.seeksAsked.load();
    const bool pausedNow = state_.paused.load() != 0;
    const uint32_t now = platform::TickCount();
    const bool subtitlesReady =
        host_.SubtitlesSettled() || now - state_.seekTick.load() >= kSubtitleWaitMs;
    VideoFrame next;
    if (!queues_.video.Peek(&next) || !subtitlesReady) {
        if (!pausedNow) {
            return !subtitlesReady && queues_.video.QueuedPictures() > 0;
        }
        // Paused: the old picture goes on being sent at the paused pace.
        if (now - state_.lastResendTick.load() >=
            static_cast<uint32_t>(CVideoModel::kIdleIntervalMs)) {
            state_.lastResendTick.store(now);
            *delivered = RedeliverPicture(buffer, bufferSize);
        }
        return true;
    }
    const TakenPicture taken = TakePicture(buffer, bufferSize, width, height);
    if (taken.size == 0) {
        return pausedNow;
    }
    const double floorSec = state_.seekFloorSec.load();
    const double floorMs = state_.seekFloorMs.load();
    BlendSubtitles(*buffer, *width, *height, std::max(taken.pts, floorMs / kMsPerSecond), false);
    if (!DeliverTaken(*buffer, *width, *height, taken,
                      [&] { clock_.SeekPicturePresented(taken.pts, floorSec, floorMs); })) {
        return pausedNow;
    }
    clock_.PaceFrom(now);
    state_.seekPicturesShown.store(seek);
    state_.lastResendTick.store(now);
    if (pausedNow) {
        host_.IdleClock();
    }
    *delivered = taken.size;
    return true;
}

// An audio-only file: its cover picture when the Demuxer queued one (the
// clocks stay as they are and no subtitle is drawn on it), else the still
// picture. A cover queued after the music note was shown replaces it here.
uint32_t RenderTick::DeliverCoverPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                         int32_t* height) {
    if (queues_.video.QueuedBytes() == 0) {
        return ShowStillPicture(buffer, bufferSize, width, height, false);
    }
    double pts = 0.0;
    const uint32_t size = queues_.video.Pop(*buffer, *bufferSize, width, height, &pts);
    if (size > 0) {
        drawn_.clear();  // the buffer holds the cover now, with no subtitle on it
        DeliverPicture(*buffer, size, *width, *height, pts);
        state_.stillDelivered.store(1);
    }
    return size;
}

// The first still picture since Open is loaded and converted into the
// presentation buffer once; every later tick on this path sends it again
// unchanged. Open clears stillDelivered and lastPictureSize before it makes a
// new presentation buffer, and a re-send never reports more bytes than the
// buffer holds.
uint32_t RenderTick::ShowStillPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                      int32_t* height, bool black) {
    if (state_.stillDelivered.load() != 0) {
        const uint32_t size = state_.lastPictureSize.load();
        if (size == 0 || *buffer == nullptr || size > *bufferSize) {
            return 0;
        }
        std::lock_guard<std::recursive_mutex> lock(host_.NotifyLock());
        if (host_.HostAttached()) {
            host_.SendPicture(
                VideoFrameInfo{FrameFormatI420, *buffer, size, state_.pictureWidth.load(),
                               state_.pictureHeight.load()},
                lastPictureMs_);
        }
        return size;
    }
    // Without its picture (no memory, no work buffer, a library without the
    // resource) nothing is delivered and the next tick tries again.
    const int id = black ? kBlackBitmapId : kMusicNoteBitmapId;
    const uint32_t size =
        LoadPlaceholder(queues_.video.Pool(), buffer, bufferSize, width, height, id);
    if (size != 0) {
        drawn_.clear();  // the buffer holds the still now, with no subtitle on it
        DeliverPicture(*buffer, size, *width, *height, 0.0, true);
        state_.stillDelivered.store(1);
    }
    return size;
}

// Under the overlay list's lock, so that no other thread releases an item
// while it is laid out and drawn; the re-delivery holds the notify lock
// around this. A picture about to carry items is kept as it was decoded
// (cleanPicture_). A picture sent again that carries exactly the items
// current now, at their places, is sent as it is (blending again is not
// idempotent at the glyphs' edges, so the picture would change with every
// re-delivery); otherwise (an item has gone or come since: subtitles turned
// off, changed or on while paused) it is drawn afresh from the clean copy.
void RenderTick::BlendSubtitles(uint8_t* picture, int32_t width, int32_t height, double t,
                                bool again) {
    BlendOverlays(picture, width, height, t, again);
    // Styled subtitles are drawn for the picture's own time; a picture sent
    // again already carries them.
    if (!again) {
        styled_.Draw(picture, width, height, t);
    }
}

void RenderTick::BlendOverlays(uint8_t* picture, int32_t width, int32_t height, double t,
                               bool again) {
    std::lock_guard<std::mutex> lock(queues_.overlays.Lock());
    CurrentSubtitles(queues_.overlays.Items(), width, height, t, &current_);
    drawing_.clear();
    for (const SubtitleOverlay* item : current_) {
        drawing_.push_back({item, item->pts, item->shift});
    }
    const auto pictureBytes = static_cast<size_t>(I420LayoutOf(width, height).totalBytes);
    if (!again || drawn_.empty()) {
        // The picture is as decoded.
        if (current_.empty()) {
            cleanPicture_.clear();
        } else {
            cleanPicture_.assign(picture, picture + pictureBytes);
        }
    } else if (drawing_ == drawn_) {
        return;
    } else if (cleanPicture_.size() == pictureBytes && pictureBytes > 0) {
        std::memcpy(picture, cleanPicture_.data(), pictureBytes);
    }
    DrawSubtitles(current_, picture, width, height);
    drawn_.swap(drawing_);
}

RenderTick::TakenPicture RenderTick::TakePicture(uint8_t** buffer, uint32_t* bufferSize,
                                                 int32_t* width, int32_t* height) {
    TakenPicture taken;
    taken.size = queues_.video.Pop(*buffer, *bufferSize, width, height, &taken.pts, &taken.record);
    return taken;
}

template <typename MoveClocks>
bool RenderTick::DeliverTaken(uint8_t* picture, int32_t width, int32_t height,
                              const TakenPicture& taken, MoveClocks moveClocks) {
    const VideoFrame& record = taken.record;
    {
        std::lock_guard<std::recursive_mutex> lock(host_.NotifyLock());
        // Taken off the queue before a seek flushed it: from the old
        // position, never shown after the seek.
        if (record.seek < queues_.AcceptedSeek()) {
            return false;
        }
        moveClocks();
        DeliverPicture(picture, taken.size, width, height, record.pts);
    }
    host_.NotePresentedPicture(record.position, record.pts);
    return true;
}

void RenderTick::DeliverPicture(uint8_t* picture, uint32_t size, int32_t width, int32_t height,
                                double pts, bool placeholder) {
    lastPictureMs_ = placeholder ? -1 : HostMs(pts);
    state_.pictureWidth.store(width);
    state_.pictureHeight.store(height);
    state_.lastPictureSize.store(size);
    std::lock_guard<std::recursive_mutex> lock(host_.NotifyLock());
    if (!host_.HostAttached()) {
        return;
    }
    // EventStarted once per instance, directly before the first decoded
    // picture. A built-in picture never counts, not even when the Demuxer
    // queued a first picture while the tick was loading it.
    if (!placeholder && state_.firstPictureSent.load() == 0 && queues_.video.Received() >= 1) {
        state_.firstPictureSent.store(1);
        host_.SendStarted();
    }
    host_.SendPicture(VideoFrameInfo{FrameFormatI420, picture, size, width, height},
                      lastPictureMs_);
}

int64_t RenderTick::HostMs(double pts) const {
    if (!std::isfinite(pts)) {
        return -1;
    }
    const int64_t ms = std::llround(pts * kMsPerSecond);
    const int64_t start = state_.startTimeMs.load();
    return start > 0 ? ms - start : ms;
}

}  // namespace vemora
