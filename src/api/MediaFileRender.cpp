// The render tick (clock thread): which picture is due, and its delivery to
// the host. The audio clock is master; without audio to follow, pictures are
// paced by the frame rate or by their own timestamps.
extern "C" {
#include <libavutil/time.h>
}

#include <algorithm>
#include <cstring>

#include "api/CFFmpegMediaFile.h"
#include "base/Log.h"
#include "platform/Threads.h"
#include "present/I420Layout.h"
#include "present/SubtitleBlend.h"
#include "subtitle/Subtitle.h"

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
// How long the first picture after a seek waits for the subtitle worker to
// have the subtitle of the new position ready.
constexpr uint32_t kSubtitleWaitMs = 250;

// Seconds of a monotonic clock. Timestamp pacing only compares it with
// itself, so a change of the system's wall clock never stalls or rushes it.
double NowSeconds() {
    return static_cast<double>(av_gettime_relative()) / kUsPerSecond;
}

}  // namespace

uint32_t CFFmpegMediaFile::OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                    int32_t* height) {
    // Raised before any picture leaves the queue and lowered once it has been
    // sent (both sequentially consistent): IsDrained looks at it after it
    // found the queues empty.
    rendering.store(1);
    const uint32_t size = Render(buffer, bufferSize, width, height);
    rendering.store(0);
    return size;
}

uint32_t CFFmpegMediaFile::Render(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                  int32_t* height) {
    if (seeksBegun.load() != seeksAsked.load() && audioOnly.load() == 0) {
        return 0;  // a seek is being asked: its first picture waits for it
    }
    if (seekPicturesShown.load() != seeksAsked.load() && audioOnly.load() == 0) {
        uint32_t size = 0;
        if (PresentSeekPicture(buffer, bufferSize, width, height, &size)) {
            return size;
        }
    }
    if (paused.load() != 0 || ended.load() != 0) {
        return RedeliverPicture(buffer, bufferSize);
    }
    if (audioOnly.load() != 0) {
        if (pictureForAudio == 0) {
            return 0;
        }
        return DeliverCoverPicture(buffer, bufferSize, width, height);
    }
    if (queues.video.Received() == 0) {
        return ShowStillPicture(buffer, bufferSize, width, height, true);
    }
    if (videoOnly.load() != 0) {
        return frameRate.load() == 0 ? PresentByTimestamps(buffer, bufferSize, width, height)
                                     : PresentByTicks(buffer, bufferSize, width, height);
    }
    if (FollowsAudioClock()) {
        return PresentByAudioClock(buffer, bufferSize, width, height);
    }
    // Audio exists but does not flow (yet): pace by the frame rate.
    return PresentByTicks(buffer, bufferSize, width, height);
}

// Paused or ended: the last picture again, with the same geometry. Never more
// bytes than the presentation buffer holds.
uint32_t CFFmpegMediaFile::RedeliverPicture(uint8_t** buffer, uint32_t* bufferSize) {
    const uint32_t size = lastPictureSize.load();
    if (size == 0 || *buffer == nullptr || size > *bufferSize) {
        return 0;
    }
    std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
    if (sink != nullptr) {
        const int32_t w = pictureWidth.load();
        const int32_t h = pictureHeight.load();
        BlendSubtitles(*buffer, w, h, videoClock.load(), true);
        SendPicture(VideoFrameInfo{FrameFormatI420, *buffer, size, w, h}, lastPictureMs);
    }
    return size;
}

// A picture is released once the audio clock has reached the time of the
// picture shown before it.
uint32_t CFFmpegMediaFile::PresentByAudioClock(uint8_t** buffer, uint32_t* bufferSize,
                                               int32_t* width, int32_t* height) {
    if (audioClock.load() < videoClock.load()) {
        return 0;
    }
    DropLatePictures();
    int32_t format = 0;
    double pts = 0.0;
    VideoFrame record;
    const uint32_t size =
        queues.video.Pop(*buffer, *bufferSize, width, height, &format, &pts, &record);
    if (size == 0) {
        return 0;
    }
    BlendSubtitles(*buffer, *width, *height, pts, false);
    PictureClocks clocks;
    clocks.video = pts;
    clocks.positionMs = pts * kMsPerSecond;
    return DeliverPicture(*buffer, size, *width, *height, format, record, clocks) ? size : 0;
}

bool CFFmpegMediaFile::FollowsAudioClock() const {
    if (audioFlowing.load() != 0) {
        return true;
    }
    const uint32_t dry = audioDrySinceTick.load();
    return dry != 0 && platform::TickCount() - dry < kDryAudioGraceMs;
}

// At most one picture leaves per tick, so a host that pulls audio faster than
// 100 pictures a second would leave the pictures ever further behind the
// sound. A picture whose successor's time the audio clock has already
// reached is a whole picture late: it is dropped, and the picture shown is
// the latest one the audio has reached.
//
// Only while the host pulls faster than real time: at real time a tick that
// comes late (a loaded machine) shows the picture late rather than never.
void CFFmpegMediaFile::DropLatePictures() {
    if (!PullsFasterThanRealTime()) {
        return;
    }
    const size_t dropped = queues.video.DropLate(audioClock.load());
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
bool CFFmpegMediaFile::PullsFasterThanRealTime() {
    const uint32_t now = platform::TickCount();
    const double clock = audioClock.load();
    const uint32_t elapsed = now - pullRateTick;
    const double ran = (clock - pullRateClock) * kMsPerSecond;
    if (pullRateTick == 0 || ran < 0.0 || ran > 20.0 * elapsed + kPullRateWindowMs) {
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

// The n-th picture since pacing started is due n / rate seconds after the
// first tick, by the stream's exact frame rate (29.97 stays 29.97). The
// schedule advances also when no picture is queued, so late pictures catch
// up one per tick.
uint32_t CFFmpegMediaFile::PresentByTicks(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                          int32_t* height) {
    if (pacedFrames.load() == 0) {
        pacedFrames.store(1);
        pacingStartTick.store(platform::TickCount());
    }
    const uint32_t elapsedMs = platform::TickCount() - pacingStartTick.load();
    const double elapsed = static_cast<double>(elapsedMs) / kMsPerSecond;
    const int32_t wholeRate = frameRate.load();
    const double exactRate = exactFrameRate.load();
    // Without a frame rate no picture is due until the audio flows.
    if (wholeRate <= 0) {
        return 0;
    }
    const double rate = exactRate > 0.0 ? exactRate : static_cast<double>(wholeRate);
    const double due = static_cast<double>(pacedFrames.load()) / rate;
    if (elapsed < due) {
        return 0;
    }
    pacedFrames.fetch_add(1);
    int32_t format = 0;
    double pts = 0.0;
    VideoFrame record;
    const uint32_t size =
        queues.video.Pop(*buffer, *bufferSize, width, height, &format, &pts, &record);
    if (size == 0) {
        return 0;
    }
    BlendSubtitles(*buffer, *width, *height, pts, false);
    PictureClocks clocks;
    clocks.audio = pts;
    clocks.video = pts;
    clocks.positionMs = pts * kMsPerSecond;
    return DeliverPicture(*buffer, size, *width, *height, format, record, clocks) ? size : 0;
}

// A video-only file without frame rate: each picture follows the previous one
// by the difference of their timestamps, measured from the previous delivery.
uint32_t CFFmpegMediaFile::PresentByTimestamps(uint8_t** buffer, uint32_t* bufferSize,
                                               int32_t* width, int32_t* height) {
    if (wallBase.load() == 0.0) {
        wallBase.store(NowSeconds());
    }
    VideoFrame next;
    if (!queues.video.Peek(&next)) {
        return 0;
    }
    const double now = NowSeconds();
    const double due = (next.pts - audioClock.load()) + wallBase.load();
    if (now <= due) {
        return 0;
    }
    int32_t format = 0;
    double pts = 0.0;
    VideoFrame record;
    const uint32_t size =
        queues.video.Pop(*buffer, *bufferSize, width, height, &format, &pts, &record);
    if (size == 0) {
        return 0;
    }
    BlendSubtitles(*buffer, *width, *height, pts, false);
    PictureClocks clocks;
    clocks.audio = pts;
    clocks.positionMs = pts * kMsPerSecond;
    clocks.wallBase = now;
    return DeliverPicture(*buffer, size, *width, *height, format, record, clocks) ? size : 0;
}

// The first picture after a seek, as soon as it is queued: whatever path the
// tick would take, and also while paused (it is then sent once, and sent
// again as the paused picture). It may start a little before the target
// (it is the picture showing at the target), so it does not move the
// position back, and it carries the subtitle current at the target; the
// subtitle worker is given a moment to have that subtitle ready. Returns
// false when the tick should take its usual path (nothing queued yet while
// playing).
bool CFFmpegMediaFile::PresentSeekPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                          int32_t* height, uint32_t* delivered) {
    *delivered = 0;
    // The seek this picture is for; a later one asked while it goes out
    // stays pending.
    const uint32_t seek = seeksAsked.load();
    const bool pausedNow = paused.load() != 0;
    const uint32_t now = platform::TickCount();
    const bool subtitlesReady = SubtitleWorkerSettled() || now - seekTick.load() >= kSubtitleWaitMs;
    VideoFrame next;
    if (!queues.video.Peek(&next) || !subtitlesReady) {
        if (!pausedNow) {
            return !subtitlesReady && queues.video.QueuedPictures() > 0;
        }
        // Paused: the old picture goes on being sent at the paused pace.
        if (now - lastResendTick.load() >= static_cast<uint32_t>(CVideoModel::kIdleIntervalMs)) {
            lastResendTick.store(now);
            *delivered = RedeliverPicture(buffer, bufferSize);
        }
        return true;
    }
    int32_t format = 0;
    double pts = 0.0;
    VideoFrame record;
    const uint32_t size =
        queues.video.Pop(*buffer, *bufferSize, width, height, &format, &pts, &record);
    if (size == 0) {
        return pausedNow;
    }
    const double floorMs = seekFloorMs.load();
    const double shownAt = std::max(pts, floorMs / kMsPerSecond);
    BlendSubtitles(*buffer, *width, *height, shownAt, false);
    PictureClocks clocks;
    clocks.video = pts;
    clocks.audio = std::max(pts, seekFloorSec.load());
    clocks.positionMs = std::max(pts * kMsPerSecond, floorMs);
    clocks.wallBase = NowSeconds();
    if (!DeliverPicture(*buffer, size, *width, *height, format, record, clocks)) {
        return pausedNow;
    }
    // Pacing goes on from this picture: the next is due one frame later.
    pacingStartTick.store(now);
    pacedFrames.store(1);
    seekPicturesShown.store(seek);
    lastResendTick.store(now);
    if (pausedNow) {
        shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
    }
    *delivered = size;
    return true;
}

bool CFFmpegMediaFile::SubtitleWorkerSettled() const {
    const Subtitle* worker = shared->subtitle.get();
    return worker == nullptr || worker->HasFinished() || worker->SeekSettled();
}

// Under the overlay list's lock, so that no other thread releases the item while it is
// laid out and drawn; the re-delivery holds notifyLock around this.
// A picture sent again still carries the item drawn on it; only the pointer
// of that item is kept (clock thread only), together with its time, so that
// a new item that happens to reuse a released one's memory is still drawn.
// A picture about to carry an item is kept as it was decoded (cleanPicture),
// so that a picture sent again whose item has gone since (subtitles turned
// off or changed while paused) is sent without it.
void CFFmpegMediaFile::BlendSubtitles(uint8_t* picture, int32_t width, int32_t height, double t,
                                      bool again) {
    std::lock_guard<std::mutex> lock(queues.overlays.Lock());
    const auto pictureBytes = static_cast<size_t>(I420LayoutOf(width, height).totalBytes);
    const SubtitleOverlay* carried = nullptr;
    if (again && drawnOverlay != nullptr && !queues.overlays.Items().empty() &&
        queues.overlays.Items().front().get() == drawnOverlay &&
        queues.overlays.Items().front()->pts == drawnOverlayPts) {
        carried = drawnOverlay;
    }
    if (again) {
        if (drawnOverlay != nullptr && carried == nullptr && cleanPicture.size() == pictureBytes &&
            pictureBytes > 0) {
            std::memcpy(picture, cleanPicture.data(), pictureBytes);
        }
    } else if (!queues.overlays.Items().empty() && t >= queues.overlays.Items().front()->pts) {
        cleanPicture.assign(picture, picture + pictureBytes);
    } else {
        cleanPicture.clear();
    }
    drawnOverlay = OverlaySubtitles(queues.overlays.Items(), picture, width, height, t, carried);
    drawnOverlayPts = drawnOverlay != nullptr ? drawnOverlay->pts : 0.0;
}

bool CFFmpegMediaFile::DeliverPicture(uint8_t* picture, uint32_t size, int32_t width,
                                      int32_t height, int32_t pixelFormat, const VideoFrame& record,
                                      const PictureClocks& clocks) {
    {
        std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
        // Taken off the queue before a seek flushed it: from the old
        // position, never shown after the seek.
        if (record.seek < queues.AcceptedSeek()) {
            return false;
        }
        if (clocks.video) {
            videoClock.store(*clocks.video);
        }
        if (clocks.audio) {
            audioClock.store(*clocks.audio);
        }
        if (clocks.positionMs) {
            positionMs.store(*clocks.positionMs);
        }
        if (clocks.wallBase) {
            wallBase.store(*clocks.wallBase);
        }
        DeliverPicture(picture, size, width, height, pixelFormat, record.pts);
    }
    shared->demuxer->NotePresentedPicture(record.position, record.pts);
    return true;
}

void CFFmpegMediaFile::DeliverPicture(uint8_t* picture, uint32_t size, int32_t width,
                                      int32_t height, int32_t pixelFormat, double pts,
                                      bool placeholder) {
    lastPictureMs = placeholder ? -1 : HostMs(pts);
    pictureWidth.store(width);
    pictureHeight.store(height);
    pictureFormat.store(pixelFormat);
    lastPictureSize.store(size);
    std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
    if (sink == nullptr) {
        return;
    }
    // EventStarted once per instance, directly before the first decoded
    // picture. A built-in picture never counts, not even when the Demuxer
    // queued a first picture while the tick was loading it.
    if (!placeholder && firstPictureSent.load() == 0 && queues.video.Received() >= 1) {
        firstPictureSent.store(1);
        sink->Notify(this, EventStarted, 0, 0, 0, 0);
    }
    SendPicture(VideoFrameInfo{FrameFormatI420, picture, size, width, height}, lastPictureMs);
}

}  // namespace vemora
