// Transport control, position, seeking and the audio pull (host threads).
#include <algorithm>
#include <cmath>
#include <limits>

#include "api/CFFmpegMediaFile.h"
#include "base/Log.h"
#include "platform/Threads.h"

namespace vemora {

namespace {

// Command numbers.
constexpr uint32_t kCommandFlushAudio = 100;
constexpr uint32_t kCommandGetPosEx = 101;
constexpr uint32_t kCommandSetPosEx = 102;
constexpr uint32_t kCommandSeekMode = 103;

constexpr int64_t kMsPerSecond = 1000;

// The largest 20 ms block: 48000 Hz, two channels, two bytes a sample.
constexpr uint32_t kMaxAudioBlockBytes = 48000 / 50 * 2 * 2;

// A clock value as a whole number, truncated toward zero; NaN reads as 0 and
// values beyond the 64-bit range are held at its ends.
int64_t TruncateClock(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    if (value >= 9.2e18) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -9.2e18) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

// The host sees positions counted from the container's start.
int64_t SinceStart(int64_t clock, int64_t start) {
    return start > 0 ? clock - start : clock;
}

// A position a host can show: never below 0 (a clock still at 0 on a file
// whose container starts later, or audio that starts before the container's
// start), and, when the duration is known, never beyond the duration the host
// is told (the container's, less one unit, as GetPos reports it).
int64_t ClampPosition(int64_t position, int32_t containerDuration) {
    if (position < 0) {
        return 0;
    }
    if (containerDuration >= 0) {
        const int64_t reported = containerDuration > 0 ? containerDuration - 1 : 0;
        return position > reported ? reported : position;
    }
    return position;
}

// A seek target inside the media: 0 at least, and the container's duration
// at most when it is known (a seek there reports the end again).
int64_t ClampTarget(int64_t target, int32_t containerDuration) {
    if (target < 0) {
        return 0;
    }
    return containerDuration >= 0 && target > containerDuration ? containerDuration : target;
}

}  // namespace

void CFFmpegMediaFile::DoPause() {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    shared->demuxer->SetPaused(true);
    state.paused.store(1);
    if (state.audioOnly.load() == 0) {
        shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
    }
    Log(LogInfo, L"FFMediaFile Pause");
}

int32_t CFFmpegMediaFile::DoIsPaused() {
    return state.paused.load();
}

int32_t CFFmpegMediaFile::DoResume() {
    shared->demuxer->SetPaused(false);
    state.paused.store(0);
    presentationClock.RestartPacing();
    if (state.audioOnly.load() == 0) {
        shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
    }
    return 1;
}

int64_t CFFmpegMediaFile::PositionSec() const {
    return SinceStart(TruncateClock(presentationClock.audioClock.load()), startTimeSec.load());
}

int64_t CFFmpegMediaFile::PositionMs() const {
    return SinceStart(TruncateClock(presentationClock.positionMs.load()), state.startTimeMs.load());
}

// The duration is the container's minus one, as the host has always seen it
// (a file shorter than one unit reads -1). The Demuxer gives -1 for a duration
// the container does not know and without an input, so the host reads -2 for
// an unknown duration, which no real duration gives.
int32_t CFFmpegMediaFile::DoGetPos(int64_t* position, int64_t* duration) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    if (position == nullptr || duration == nullptr) {
        return 0;
    }
    const int32_t containerDuration = shared->demuxer->GetDuration();
    *position = ClampPosition(PositionSec(), containerDuration);
    *duration = static_cast<int64_t>(containerDuration) - 1;
    return 1;
}

int32_t CFFmpegMediaFile::DoGetPosEx(int64_t* position, int64_t* duration) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    if (position == nullptr || duration == nullptr) {
        return 0;
    }
    const int32_t containerDuration = shared->demuxer->GetDurationMs();
    *position = ClampPosition(PositionMs(), containerDuration);
    *duration = static_cast<int64_t>(containerDuration) - 1;
    return 1;
}

// The container's duration for a seek target's bound; without an input the
// Demuxer is not asked (it would log that it has none) and nothing bounds it.
int32_t CFFmpegMediaFile::DurationIfOpen(bool milliseconds) {
    if (inputOpen.load() == 0) {
        return -1;
    }
    return milliseconds ? shared->demuxer->GetDurationMs() : shared->demuxer->GetDuration();
}

// After a seek: both pacings start again, the next picture under audio sync
// is released at once (videoClock 0), and a reported end is left.
void CFFmpegMediaFile::RestartPresentation() {
    presentationClock.Restart();
    if (state.ended.load() != 0) {
        state.ended.store(0);
        if (state.audioOnly.load() == 0 && state.paused.load() == 0) {
            shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
        }
    }
}

// SetPos and SetPosEx: target in seconds (unitMs 1000) or milliseconds (1).
// The request goes out before the queues are flushed; the flush keeps what
// was decoded after it and the queues refuse what was decoded before it, so
// no picture of the old position is presented after the seek and none of the
// new one is lost. The position reads the target at once; an exact seek's
// first picture (which shows at the target, but may start a little before
// it) does not move it back.
void CFFmpegMediaFile::SeekTo(int64_t target, int64_t unitMs) {
    const bool inMs = unitMs == 1;
    if (state.audioOnly.load() == 0) {
        state.seeksBegun.fetch_add(1);
    }
    const int64_t current = inMs ? PositionMs() : PositionSec();
    const int64_t startSec = startTimeSec.load();
    const int64_t startMs = state.startTimeMs.load();
    // Held as doubles, start + T cannot overflow.
    const double targetMs = static_cast<double>(target) * static_cast<double>(unitMs);
    const double clockSec = (startSec > 0 ? static_cast<double>(startSec) : 0.0) +
                            targetMs / static_cast<double>(kMsPerSecond);
    const double clockMs = (startMs > 0 ? static_cast<double>(startMs) : 0.0) + targetMs;
    if (target == 0) {
        shared->demuxer->SetVideoClock(0.0);
    }
    Demuxer& demuxer = *shared->demuxer;
    const uint64_t seek =
        inMs ? demuxer.RequestSeekMs(target, current) : demuxer.RequestSeek(target, current);
    const uint64_t subtitleSeek =
        SeekSubtitleWorker(static_cast<uint32_t>(target) * static_cast<uint32_t>(unitMs));
    queues.FlushBefore(seek, shared->subtitle != nullptr ? subtitleSeek : seek,
                       state.audioOnly.load() != 0);
    presentationClock.JumpTo(clockSec, clockMs);
    const bool exact = seekMode.load() == SeekModeExact;
    state.seekFloorSec.store(exact ? clockSec : 0.0);
    state.seekFloorMs.store(exact ? clockMs : 0.0);
    audioAfterSeek.store(1);
    state.seekTick.store(platform::TickCount());
    // Logged once the seek is asked and the queues are flushed, and before
    // its first picture may be presented: every picture of the new position
    // reaches the host after this line.
    if (inMs) {
        Log(LogInfo, L"FFmpegMediaFile::SetPosEx:, llNewPos=%lld", static_cast<long long>(target));
    } else {
        Log(LogInfo, L"FFmpegMediaFile::SetPos:, llNewPos=%lld", static_cast<long long>(target));
    }
    if (state.audioOnly.load() == 0) {
        // The first picture of the new position is shown as soon as it comes,
        // also while paused: the clock ticks fast until it has.
        state.seeksAsked.fetch_add(1);
        if (state.paused.load() != 0) {
            shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
        }
    }
    RestartPresentation();
}

int32_t CFFmpegMediaFile::DoSetPos(int64_t requested) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    const int64_t seconds = ClampTarget(requested, DurationIfOpen(false));
    SeekTo(seconds, kMsPerSecond);
    return 1;
}

int32_t CFFmpegMediaFile::DoSetPosEx(int64_t requested) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    const int64_t milliseconds = ClampTarget(requested, DurationIfOpen(true));
    SeekTo(milliseconds, 1);
    return 1;
}

int32_t CFFmpegMediaFile::DoIsAudioOnly() {
    return shared->demuxer->IsAudioOnly() ? 1 : 0;
}

// The audio pull. size, sampleRate and channels are outputs only, written
// when a block is handed over; the host passes no capacity. dest holds one
// block of the current format by contract, and Open limits the output to
// 48000 Hz stereo, so no block is larger than kMaxAudioBlockBytes.
uint32_t CFFmpegMediaFile::DoGetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                          uint32_t* channels, uint32_t reserved1,
                                          uint32_t reserved2) {
    // The first pull after FlushAudio finds nothing: audio accepted again
    // here could reach the queue before this pull looks into it (the Demuxer
    // is woken at once), so a flushed queue is not looked into at all.
    const bool flushed = queues.audio.ClearRefused();
    if (state.paused.load() != 0 || state.videoOnly.load() != 0) {
        return 0;
    }
    const bool outputs = size != nullptr && sampleRate != nullptr && channels != nullptr;
    uint32_t bytes = 0, rate = 0, count = 0;
    double t = 0.0;
    uint64_t seek = 0;
    if (flushed || !outputs ||
        queues.audio.TakeBlock(dest, kMaxAudioBlockBytes, &bytes, &rate, &count, &t, &seek) == 0) {
        presentationClock.AudioRanDry();
        return 0;
    }
    // The block is heard audioLatency after this pull: the audio clock counts
    // what is heard now, so pictures meet the sound rather than the pull.
    t -= audioLatency.load();
    if (seek < queues.AcceptedSeek()) {
        return 0;  // taken just before a seek flushed the queue: from the old position
    }
    // The first block after a seek starts at the target.
    const bool afterSeek = audioAfterSeek.exchange(0) != 0;
    // Audio that resumes behind the last picture is handed over like any
    // other: audio sync holds the pictures until it has caught up.
    if (state.audioOnly.load() != 0) {
        std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
        if (state.firstPictureSent.load() == 0) {
            state.firstPictureSent.store(1);
            if (IMediaFileSink* target = sink.load()) {
                CallSink(target, EventStarted, 0, 0, 0, 0);
            }
        }
    }
    // The first block of an exact seek starts at the target's sample, which
    // may lie a fraction of a sample before the target: the position still
    // reads the target.
    presentationClock.AudioBlockHandedOver(t, afterSeek, state.seekFloorSec.load(),
                                           state.seekFloorMs.load());
    *size = bytes;
    *sampleRate = rate;
    *channels = count;
    return bytes;
}

void CFFmpegMediaFile::DoFlushAudio() {
    queues.audio.Discard();
}

int32_t CFFmpegMediaFile::DoCommand(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                                    uintptr_t d) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    switch (command) {
        case kCommandFlushAudio:
            FlushAudio();
            return 1;
        case kCommandGetPosEx:
            GetPosEx(reinterpret_cast<int64_t*>(a), reinterpret_cast<int64_t*>(c));
            return 1;
        case kCommandSetPosEx: {
            // a carries the low and b the high 32 bits of the milliseconds.
            const uint64_t low = static_cast<uint32_t>(a);
            const uint64_t high = static_cast<uint32_t>(b);
            SetPosEx(static_cast<int64_t>((high << 32) | low));
            return 1;
        }
        case CommandGetVideoProperties:
            return GetVideoProperties(a);
        case CommandSetOpenFlags:
            return SetOpenFlags(a);
        case CommandGetTrackList:
            return GetTrackList(a);
        case CommandSelectAudioTrack:
            return SelectAudioTrack(a);
        case CommandSelectSubtitles:
            return SelectSubtitles(a, b);
        case CommandSetAudioLatency:
            return SetAudioLatency(a);
        case CommandGetPicturePts:
            return GetPicturePts(a);
        case CommandGetVersion:
            return GetVersion(a);
        case kCommandSeekMode:
            // a: how the following seeks land (0 exact, 1 key frame).
            if (a > static_cast<uintptr_t>(SeekModeKeyframe) ||
                !shared->demuxer->SetSeekMode(static_cast<int32_t>(a))) {
                return 0;
            }
            seekMode.store(static_cast<int32_t>(a));
            return 1;
        default:
            return 0;
    }
}

}  // namespace vemora
