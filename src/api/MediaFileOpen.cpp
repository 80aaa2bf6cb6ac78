// Opening, probing and closing the media file (host thread).
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>

#include "api/CFFmpegMediaFile.h"
#include "base/Log.h"
#include "demux/StreamRules.h"
#include "present/Letterbox.h"
#include "present/SubtitleRender.h"
#include "subtitle/Discovery.h"
#include "subtitle/Subtitle.h"

namespace vemora {

namespace {

// The stream ranges the engine handles.
constexpr int32_t kMaxWidth = kMaxPictureWidth;
constexpr int32_t kMaxHeight = kMaxPictureHeight;
constexpr int32_t kMinFrameRate = 5;
constexpr int32_t kMaxFrameRate = 250;
constexpr int32_t kMaxChannels = 6;

// Sample rates the audio output keeps; any other becomes 44100 Hz.
constexpr int32_t kKeptSampleRates[] = {8000, 16000, 32000, 44100, 48000};
constexpr int32_t kMaxOutputChannels = 2;

constexpr double kMsPerSecondDouble = 1000.0;

bool IsKeptSampleRate(int32_t rate) {
    for (int32_t kept : kKeptSampleRates) {
        if (rate == kept) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::wstring CFFmpegMediaFile::RefusalReason(const StreamInfo& info, bool videoOnlyFile,
                                             bool audioOnlyFile, bool audioWithoutPicture) {
    wchar_t text[128];
    if (info.width == 0 && info.height == 0) {
        // Audio alone plays only when the host asked for it.
        if (!audioWithoutPicture || !audioOnlyFile) {
            return L"no video or picture stream";
        }
    } else if (!audioOnlyFile) {
        // The picture of an audio-only file is a cover, shown scaled to fit;
        // its size and rate are no reason to refuse the audio.
        if (info.width < 1 || info.width > kMaxWidth || info.height < 1 ||
            info.height > kMaxHeight) {
            std::swprintf(text, std::size(text), L"picture size %dx%d outside 1-%d x 1-%d",
                          info.width, info.height, kMaxWidth, kMaxHeight);
            return text;
        }
        if (info.frameRate != 0 &&
            (info.frameRate < kMinFrameRate || info.frameRate > kMaxFrameRate)) {
            std::swprintf(text, std::size(text), L"frame rate %d outside %d-%d", info.frameRate,
                          kMinFrameRate, kMaxFrameRate);
            return text;
        }
    }
    if (info.channels < 0 || info.channels > kMaxChannels) {
        std::swprintf(text, std::size(text), L"%d audio channels (at most %d)", info.channels,
                      kMaxChannels);
        return text;
    }
    // No audio channels only for a file without an audio stream.
    if (info.channels == 0 && !videoOnlyFile) {
        return L"an audio stream without channels";
    }
    return std::wstring();
}

bool CFFmpegMediaFile::StreamInRange(const StreamInfo& info, bool videoOnlyFile, bool audioOnlyFile,
                                     bool audioWithoutPicture) {
    return RefusalReason(info, videoOnlyFile, audioOnlyFile, audioWithoutPicture).empty();
}

bool CFFmpegMediaFile::IsSupportedMediaFile() const {
    return vemora::IsSupportedMediaFile(path) ||
           ((openFlags.load() & OpenFlagMoreExtensions) != 0 && IsMoreMediaExtension(path));
}

int32_t CFFmpegMediaFile::ConfigurePresentation(int32_t width, int32_t height) {
    const int32_t padded = queues.video.ConfigureCanvas(width, height);
    styled.SetPicture(width, height, padded, LetterboxTop(width, height));
    state.pictureWidth.store(width);
    state.pictureHeight.store(padded);
    if (width > 0 && padded > 0) {
        shared->videoModel->FreeBuffer();
        shared->videoModel->ResizeBuffer(width, padded);
    }
    return padded;
}

// Looks for a subtitle file beside the media file. When one is found, its
// worker replaces any worker of an earlier Open (already stopped by Close),
// the container's own subtitles are turned off and the worker starts. When
// none is found, a worker of an earlier Open is released rather than started
// again on a file that is no longer chosen.
void CFFmpegMediaFile::StartSubtitleWorker(int32_t fontHeight) {
    shared->subtitle = FindExternalSubtitle(path, this);
    Subtitle* worker = shared->subtitle.get();
    if (worker == nullptr) {
        return;
    }
    worker->SetLogOrigin(static_cast<IMediaFile*>(this));
    shared->demuxer->DisableEmbeddedSubtitles();
    worker->Configure(state.pictureWidth.load(), fontHeight,
                      static_cast<double>(state.startTimeMs.load()) / kMsPerSecondDouble);
    worker->Start();
}

uint64_t CFFmpegMediaFile::SeekSubtitleWorker(uint32_t targetMs) {
    if (shared->subtitle != nullptr) {
        return shared->subtitle->RequestSeek(static_cast<int32_t>(targetMs));
    }
    return 0;
}

// Open on an instance that is already open (also after a failed Open) closes
// it first and then opens again, so no thread or input of the earlier Open is
// left behind.
int32_t CFFmpegMediaFile::DoOpen() {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    if (!IsSupportedMediaFile()) {
        return 0;
    }
    if (isOpen.load() != 0) {
        Close();
    }
    // A thread that outlived its forced end still uses this instance's
    // workers: none of them may start again (logged when it happened).
    if (HasRunawayThread()) {
        NotifyHost(EventOpenFailed, 0, 0, 0, 0);
        return 0;
    }
    CVideoModel& clock = *shared->videoModel;
    Demuxer& demuxer = *shared->demuxer;
    if (clock.IsRunning()) {
        clock.Stop();
    }
    isOpen.store(1);
    inputOpen.store(1);
    openSucceeded.store(0);
    presentationClock.ResetForOpen();
    // A new playback starts from a clean presentation state. The end of an
    // earlier playback would otherwise hold the new one at its last picture,
    // and the last picture of an earlier playback may be larger than the
    // presentation buffer this Open makes, so it is never sent again.
    // EventStarted (firstPictureSent) stays once per instance; a pause
    // carries over.
    state.ended.store(0);
    state.lastPictureSize.store(0);
    state.stillDelivered.store(0);
    state.audioOnly.store(0);
    state.videoOnly.store(0);
    state.seekPicturesShown.store(state.seeksAsked.load());
    audioAfterSeek.store(0);
    state.seekFloorSec.store(0.0);
    state.seekFloorMs.store(0.0);

    StreamInfo info;
    std::wstring refusal;
    if (demuxer.Init(path) < 0) {
        refusal =
            demuxer.LastFailure().empty() ? L"the input cannot be opened" : demuxer.LastFailure();
    } else if (demuxer.GetStreamInfo(&info) < 0) {
        refusal = L"no stream information";
    } else {
        refusal = RefusalReason(info, demuxer.IsVideoOnly(), demuxer.IsAudioOnly(),
                                (openFlags.load() & OpenFlagAudioWithoutPicture) != 0);
    }
    if (!refusal.empty()) {
        // One line that says why, before the event, so that a host can show it.
        Log(LogError, L"Open refused %ls: %ls", path.c_str(), refusal.c_str());
        NotifyHost(EventOpenFailed, 0, 0, 0, 0);
        return 0;
    }

    if (IsAudioOnly() == 1) {
        state.audioOnly.store(1);
    }
    state.frameRate.store(info.frameRate);
    state.exactFrameRate.store(info.exactFrameRate);
    queues.SetPictureRate(info.exactFrameRate);
    startTimeSec.store(info.startTimeSec);
    state.startTimeMs.store(info.startTimeMs);

    if (!IsKeptSampleRate(info.sampleRate)) {
        demuxer.SetOutputRate44100();
    }
    if (info.channels > kMaxOutputChannels) {
        demuxer.SetOutputStereo();
    }

    const int32_t padded = ConfigurePresentation(info.width, info.height);
    if (state.audioOnly.load() != 0 && pictureForAudio != 0) {
        clock.interval.store(CVideoModel::kIdleIntervalMs);
    } else if (state.paused.load() == 0) {
        // A clock slowed by the end of an earlier playback ticks for this one.
        clock.interval.store(CVideoModel::kPlayingIntervalMs);
    }
    clock.Start();

    if (demuxer.IsVideoOnly()) {
        state.videoOnly.store(1);
        presentationClock.wallBase.store(0.0);
    }
    const int32_t fontHeight = SubtitleFontHeightFor(padded);
    demuxer.SetFontHeight(fontHeight);
    subtitleFontHeight = fontHeight;
    subtitlesOff.store(0);

    StartSubtitleWorker(fontHeight);
    demuxer.PrepareStyledTrack();
    demuxer.Start();
    openSucceeded.store(1);
    return 1;
}

int32_t CFFmpegMediaFile::DoIsOpen() {
    return isOpen.load();
}

void CFFmpegMediaFile::DoClose() {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    openSucceeded.store(0);
    CVideoModel& clock = *shared->videoModel;
    clock.Stop();
    shared->demuxer->Stop();
    if (shared->subtitle != nullptr) {
        shared->subtitle->Stop();
    }
    // A thread that outlived its forced end may still use the buffers, the
    // input and the queues: nothing is freed, and the instance stays closed.
    if (HasRunawayThread()) {
        isOpen.store(0);
        inputOpen.store(0);
        return;
    }
    clock.FreeBuffer();
    styled.Reset();
    shared->demuxer->Close();
    // Everything goes, an audio-only file's cover picture included: the next
    // Open queues it again.
    queues.FlushQueues(false);
    queues.video.ReleaseCanvas();
    isOpen.store(0);
    inputOpen.store(0);
    queues.video.ResetReceived();
    presentationClock.ResetPosition();
}

int32_t CFFmpegMediaFile::DoGetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut,
                                         MediaInfo* info) {
    LogOrigin origin(static_cast<IMediaFile*>(this));
    if (!IsSupportedMediaFile() || info == nullptr) {
        return 0;
    }
    Demuxer& demuxer = *shared->demuxer;
    // On an open instance the input that playback holds is read; otherwise it
    // is opened for the probe and closed again.
    const bool heldByPlayback = inputOpen.load() != 0;
    if (!heldByPlayback && demuxer.Init(path) < 0) {
        return 0;
    }
    int32_t result = 0;
    StreamInfo streams;
    if (demuxer.GetStreamInfo(&streams) >= 0 &&
        StreamInRange(streams, demuxer.IsVideoOnly(), demuxer.IsAudioOnly(),
                      (openFlags.load() & OpenFlagAudioWithoutPicture) != 0)) {
        if (IsAudioOnly() == 1) {
            state.audioOnly.store(1);
        }
        result = 1;
    } else {
        Log(LogError, L"invalid file");
    }
    if (result == 1) {
        if (audioOnlyOut != nullptr) {
            *audioOnlyOut = state.audioOnly.load() != 0 ? 1 : 0;
        }
        demuxer.FillMediaInfo(info);
    }
    if (!heldByPlayback) {
        demuxer.Close();
    }
    return result;
}

}  // namespace vemora
