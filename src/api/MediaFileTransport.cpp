// Transport control, position, seeking and the audio pull (host threads).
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

void CFFmpegMediaFile::Pause() {
    shared->demuxer->SetPaused(true);
    paused.store(1);
    if (audioOnly.load() == 0) {
        shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
    }
    Log(LogInfo, L"FFMediaFile Pause");
}

int32_t CFFmpegMediaFile::IsPaused() {
    return paused.load();
}

int32_t CFFmpegMediaFile::Resume() {
    shared->demuxer->SetPaused(false);
    paused.store(0);
    pacedFrames.store(0);
    pacingStartTick.store(0);
    wallBase.store(0.0);
    if (audioOnly.load() == 0) {
        shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
    }
    return 1;
}

int64_t CFFmpegMediaFile::PositionSec() const {
    return SinceStart(TruncateClock(audioClock.load()), startTimeSec.load());
}

int64_t CFFmpegMediaFile::PositionMs() const {
    return SinceStart(TruncateClock(positionMs.load()), startTimeMs.load());
}

// The duration is the container's minus one, as the host has always seen it
// (a file shorter than one unit reads -1). The Demuxer gives -1 for a duration
// the container does not know and without an input, so the host reads -2 for
// an unknown duration, which no real duration gives.
int32_t CFFmpegMediaFile::GetPos(int64_t* position, int64_t* duration) {
    if (position == nullptr || duration == nullptr) {
        return 0;
    }
    const int32_t containerDuration = shared->demuxer->GetDuration();
    *position = ClampPosition(PositionSec(), containerDuration);
    *duration = static_cast<int64_t>(containerDuration) - 1;
    return 1;
}

int32_t CFFmpegMediaFile::GetPosEx(int64_t* position, int64_t* duration) {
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
    pacedFrames.store(0);
    pacingStartTick.store(0);
    wallBase.store(0.0);
    videoClock.store(0.0);
    audioDrySinceTick.store(0);
    if (ended.load() != 0) {
        ended.store(0);
        if (audioOnly.load() == 0 && paused.load() == 0) {
            shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
        }
    }
}

int32_t CFFmpegMediaFile::SetPos(int64_t requested) {
    const int64_t seconds = ClampTarget(requested, DurationIfOpen(false));
    queues.FlushQueues(audioOnly.load() != 0);
    const int64_t current = PositionSec();
    const int64_t start = startTimeSec.load();
    // Held as a double, start + T cannot overflow.
    audioClock.store(start > 0 ? static_cast<double>(start) + static_cast<double>(seconds)
                               : static_cast<double>(seconds));
    if (seconds == 0) {
        shared->demuxer->SetVideoClock(0.0);
    }
    shared->demuxer->RequestSeek(seconds, current);
    SeekSubtitleWorker(static_cast<uint32_t>(seconds) * static_cast<uint32_t>(kMsPerSecond));
    RestartPresentation();
    Log(LogInfo, L"FFmpegMediaFile::SetPos:, llNewPos=%lld", static_cast<long long>(seconds));
    return 1;
}

int32_t CFFmpegMediaFile::SetPosEx(int64_t requested) {
    const int64_t milliseconds = ClampTarget(requested, DurationIfOpen(true));
    queues.FlushQueues(audioOnly.load() != 0);
    const int64_t current = PositionMs();
    const int64_t start = startTimeMs.load();
    positionMs.store(start > 0 ? static_cast<double>(start) + static_cast<double>(milliseconds)
                               : static_cast<double>(milliseconds));
    if (milliseconds == 0) {
        shared->demuxer->SetVideoClock(0.0);
    }
    shared->demuxer->RequestSeekMs(milliseconds, current);
    SeekSubtitleWorker(static_cast<uint32_t>(milliseconds));
    RestartPresentation();
    Log(LogInfo, L"FFmpegMediaFile::SetPosEx:, llNewPos=%lld",
        static_cast<long long>(milliseconds));
    return 1;
}

int32_t CFFmpegMediaFile::IsAudioOnly() {
    return shared->demuxer->IsAudioOnly() ? 1 : 0;
}

// The audio pull. size, sampleRate and channels are outputs only, written
// when a block is handed over; the host passes no capacity. dest holds one
// block of the current format by contract, and Open limits the output to
// 48000 Hz stereo, so no block is larger than kMaxAudioBlockBytes.
uint32_t CFFmpegMediaFile::GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                        uint32_t* channels, uint32_t reserved1,
                                        uint32_t reserved2) {
    queues.ClearAudioRefused();
    if (paused.load() != 0 || videoOnly.load() != 0) {
        return 0;
    }
    const bool outputs = size != nullptr && sampleRate != nullptr && channels != nullptr;
    uint32_t bytes = 0, rate = 0, count = 0;
    double t = 0.0;
    if (!outputs ||
        queues.TakeAudioBlock(dest, kMaxAudioBlockBytes, &bytes, &rate, &count, &t) == 0) {
        if (audioFlowing.exchange(0) != 0) {
            audioDrySinceTick.store(platform::TickCount() | 1);
        }
        return 0;
    }
    // Audio that resumes behind the last picture is handed over like any
    // other: audio sync holds the pictures until it has caught up.
    if (audioOnly.load() != 0) {
        std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
        if (firstPictureSent.load() == 0) {
            firstPictureSent.store(1);
            if (sink != nullptr) {
                sink->Notify(this, EventStarted, 0, 0, 0, 0);
            }
        }
    }
    audioClock.store(t);
    positionMs.store(t * static_cast<double>(kMsPerSecond));
    audioFlowing.store(1);
    *size = bytes;
    *sampleRate = rate;
    *channels = count;
    return bytes;
}

void CFFmpegMediaFile::FlushAudio() {
    queues.DiscardAudio();
}

int32_t CFFmpegMediaFile::Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                                  uintptr_t d) {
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
        default:
            return 0;
    }
}

}  // namespace vemora
