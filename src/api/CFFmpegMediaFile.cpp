#include "api/CFFmpegMediaFile.h"

#include "base/InstanceRegistry.h"
#include "base/Log.h"
#include "base/Thread.h"
#include "subtitle/Subtitle.h"

namespace vemora {

CFFmpegMediaFile::CFFmpegMediaFile(const wchar_t* path, IMediaFileSink* sink,
                                   uint8_t pictureForAudio)
    : shared(std::make_unique<MediaFileShared>()),
      sink(sink),
      path(path),
      pictureForAudio(pictureForAudio),
      renderTick(*this, state, presentationClock, queues, styled, pictureForAudio) {
    shared->videoModel = std::make_unique<CVideoModel>();
    shared->demuxer = std::make_unique<Demuxer>();
    // The workers' messages name this instance (EventLog's param2).
    shared->videoModel->SetLogOrigin(static_cast<IMediaFile*>(this));
    shared->demuxer->SetLogOrigin(static_cast<IMediaFile*>(this));
    shared->demuxer->SetStyledSubtitles(&styled);
    // What the clock and the host take off the queues wakes a Demuxer that
    // waits for room.
    queues.SetRoomHook([](void* demuxer) { static_cast<Demuxer*>(demuxer)->WakeLoop(); },
                       shared->demuxer.get());

    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockExclusive();
    registry.Insert(static_cast<IMediaFile*>(this), static_cast<DemuxerInterface*>(this));
    registry.Lock().Unlock();

    Init(0);
}

CFFmpegMediaFile::~CFFmpegMediaFile() {
    Teardown();
    shared.reset();
}

void CFFmpegMediaFile::Destroy(IMediaFile* instance) {
    auto* self = static_cast<CFFmpegMediaFile*>(instance);
    self->Teardown();
    if (self->HasRunawayThread()) {
        KeepForProcess(self);
        return;
    }
    delete self;
}

bool CFFmpegMediaFile::HasRunawayThread() const {
    return shared->videoModel->IsRunaway() || shared->demuxer->IsRunaway() ||
           (shared->subtitle != nullptr && shared->subtitle->IsRunaway());
}

void CFFmpegMediaFile::Teardown() {
    if (tornDown) {
        return;
    }
    tornDown = true;
    LogOrigin origin(static_cast<IMediaFile*>(this));
    // No notification reaches the host after this; one in progress on another
    // thread ends before the sink is cleared.
    {
        std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
        sink = nullptr;
    }
    if (IsOpen() == 1) {
        Close();
    }
    if (shared->videoModel->IsRunning()) {
        shared->videoModel->Stop();
    }
    shared->videoModel->SetRenderer(nullptr);
    shared->demuxer->SetListener(nullptr);

    InstanceRegistry& registry = InstanceRegistry::Get();
    registry.Lock().LockExclusive();
    registry.Remove(static_cast<IMediaFile*>(this));
    registry.Lock().Unlock();

    // A runaway thread may still be using what the queues hold (and may
    // still call the room hook, whose Demuxer is kept with it).
    if (!HasRunawayThread()) {
        queues.FlushQueues(false);
        queues.SetRoomHook(nullptr, nullptr);
    }
}

int32_t CFFmpegMediaFile::Init(uint32_t flag) {
    shared->videoModel->SetRenderer(this);
    shared->demuxer->SetListener(this);
    return 1;
}

void CFFmpegMediaFile::NotifyHost(uint32_t code, uintptr_t param1, uintptr_t param2,
                                  uintptr_t param3, uintptr_t param4) {
    std::lock_guard<std::recursive_mutex> lock(shared->notifyLock);
    if (sink != nullptr) {
        sink->Notify(this, code, param1, param2, param3, param4);
    }
}

void CFFmpegMediaFile::OnEvent(int32_t kind, intptr_t value, double extra) {
    if (kind == DemuxerEventLogInfo || kind == DemuxerEventLogError) {
        // param2: the instance whose work produced the message (0 for a
        // process-wide one), which need not be this one.
        NotifyHost(EventLog, kind == DemuxerEventLogInfo ? LogInfo : LogError,
                   reinterpret_cast<uintptr_t>(LogOrigin::Current()), static_cast<uintptr_t>(value),
                   0);
    } else if (kind == DemuxerEventEndOfInput) {
        state.ended.store(1);
        if (state.audioOnly.load() == 0) {
            shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
        }
        NotifyHost(EventEndOfStream, 0, 0, 0, 0);
    } else if (kind == DemuxerEventSeekFailed) {
        // The input stayed where it was: the clocks follow what comes next,
        // as after a seek to a key frame, rather than hold at the target.
        // A later request (the queues accept it already) keeps its own.
        if (static_cast<uint64_t>(value) == queues.AcceptedSeek()) {
            state.seekFloorSec.store(0.0);
            state.seekFloorMs.store(0.0);
        }
    }
}

uint32_t CFFmpegMediaFile::OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                    int32_t* height) {
    return renderTick.OnRender(buffer, bufferSize, width, height);
}

// The PictureHost side of the render tick (clock thread).

std::recursive_mutex& CFFmpegMediaFile::NotifyLock() {
    return shared->notifyLock;
}

bool CFFmpegMediaFile::HostAttached() {
    return sink != nullptr;
}

void CFFmpegMediaFile::SendStarted() {
    sink->Notify(this, EventStarted, 0, 0, 0, 0);
}

void CFFmpegMediaFile::NotePresentedPicture(int64_t position, double pts) {
    shared->demuxer->NotePresentedPicture(position, pts);
}

bool CFFmpegMediaFile::SubtitlesSettled() {
    const Subtitle* worker = shared->subtitle.get();
    return worker == nullptr || worker->HasFinished() || worker->SeekSettled();
}

void CFFmpegMediaFile::IdleClock() {
    shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
}

// The DemuxerInterface and SubtitleInterface receivers: the queues take
// what the workers hand over (each queue's header says which lock guards what).

void CFFmpegMediaFile::OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width,
                                    int32_t height, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    // An instance that shows no pictures for an audio-only file does not keep
    // its cover picture: queued for ever, it would hold the queues undrained
    // and the end of the stream would never be reported.
    if (state.audioOnly.load() != 0 && pictureForAudio == 0) {
        return;
    }
    if (picture == nullptr) {
        return;
    }
    // Numbered with the seek it was decoded after: the queue refuses it when
    // the host has asked for a later one meanwhile.
    const uint64_t seek = shared->demuxer->CarriedSeek();
    // The decoder's own frame is queued by reference (the render tick packs
    // it straight into the presentation buffer, the one copy of the picture);
    // the scaler's output, overwritten by the next picture, is packed now.
    queues.video.PushPicture(*picture, size, pts, seek);
    // The first picture after a seek goes out on a tick of its own, now,
    // rather than at the end of the clock's current sleep.
    if (state.seekPicturesShown.load() != state.seeksAsked.load() && state.audioOnly.load() == 0) {
        shared->videoModel->SetIntervalNow(CVideoModel::kPlayingIntervalMs);
    }
}

void CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                    int32_t channels, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    queues.audio.Append(data, size, sampleRate, channels, pts, shared->demuxer->CarriedSeek());
}

void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* item) {
    if (subtitlesOff.load() != 0) {
        SubtitleOverlayPtr dropped(item);
        return;
    }
    queues.overlays.Push(item);
}

void CFFmpegMediaFile::OnInputClosed() {
    inputOpen.store(0);
}

bool CFFmpegMediaFile::CanAcceptFrames(double pts, int32_t hint) {
    return queues.CanAcceptFrames(state.audioOnly.load() != 0, state.videoOnly.load() != 0, hint);
}

// Every packet of audio is wanted: audio that lies behind the last picture
// is still the host's to play (the pictures wait for it under audio sync),
// and dropping it would lose sound whenever the host pulls faster than the
// pictures follow.
bool CFFmpegMediaFile::WantsAudio(double pts) {
    return true;
}

// The queues are drained only once the last picture taken from them has also
// reached the host, so that the end of the stream is never reported before
// the last picture. The tick raises `rendering` before it takes a picture, so
// a queue found empty here, then `rendering` found clear, means that picture
// has been sent.
bool CFFmpegMediaFile::IsDrained() {
    if (!queues.IsEmpty() || state.rendering.load() != 0) {
        return false;
    }
    return queues.IsDrained();
}

bool CFFmpegMediaFile::TakeStyledScript(std::string_view script, double offsetSec) {
    if (subtitlesOff.load() != 0) {
        return true;  // nothing is shown: the script is not wanted
    }
    if (!styled.LoadScript(script, offsetSec)) {
        Log(LogError, L"FFmpegMediaFile: the styled subtitle script cannot be read");
        return false;
    }
    return true;
}

bool CFFmpegMediaFile::CanAcceptSubtitle() {
    return queues.overlays.HasRoom();
}

}  // namespace vemora
