#include "api/CFFmpegMediaFile.h"

#include "base/InstanceRegistry.h"
#include "base/Log.h"
#include "subtitle/Subtitle.h"

namespace vemora {

CFFmpegMediaFile::CFFmpegMediaFile(const wchar_t* path, IMediaFileSink* sink,
                                   uint8_t pictureForAudio)
    : shared(std::make_unique<MediaFileShared>()),
      sink(sink),
      path(path),
      pictureForAudio(pictureForAudio),
      queues(shared->videoQueueLock, shared->audioQueueLock, shared->overlayLock) {
    shared->videoModel = std::make_unique<CVideoModel>();
    shared->demuxer = std::make_unique<Demuxer>();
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

    queues.FlushQueues(false);
    queues.SetRoomHook(nullptr, nullptr);
    shared.reset();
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
        NotifyHost(EventLog, kind == DemuxerEventLogInfo ? LogInfo : LogError, 0,
                   static_cast<uintptr_t>(value), 0);
    } else if (kind == DemuxerEventEndOfInput) {
        ended.store(1);
        if (audioOnly.load() == 0) {
            shared->videoModel->interval.store(CVideoModel::kIdleIntervalMs);
        }
        NotifyHost(EventEndOfStream, 0, 0, 0, 0);
    }
}

// The DemuxerInterface and SubtitleInterface receivers: the queues take
// what the workers hand over (see FrameQueues.h for the locks).

void CFFmpegMediaFile::OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width,
                                    int32_t height, int32_t pixelFormat, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    // An instance that shows no pictures for an audio-only file does not keep
    // its cover picture: queued for ever, it would hold the queues undrained
    // and the end of the stream would never be reported.
    if (audioOnly.load() != 0 && pictureForAudio == 0) {
        return;
    }
    if (picture == nullptr) {
        return;
    }
    // The decoder's own frame is queued by reference: the render tick packs
    // it straight into the presentation buffer, the one copy of the picture.
    if (picture->frame != nullptr) {
        queues.PushVideoFrameReference(picture->frame, size, width, height, pixelFormat, pts);
        return;
    }
    // The scaler's output is overwritten by the next picture: it is packed
    // into the queue's pool buffer.
    const FrameQueues::PictureWriter pack = [](uint8_t* buffer, uint32_t bytes,
                                               const void* planes) {
        PackDecodedPicture(*static_cast<const DecodedPicture*>(planes), buffer, bytes);
    };
    queues.PushVideoFrameWith(pack, picture, size, width, height, pixelFormat, pts);
}

void CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                    int32_t channels, double pts) {
    if (isOpen.load() == 0) {
        return;
    }
    queues.PushAudioFrame(data, size, sampleRate, channels, pts);
}

void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* item) {
    queues.PushOverlay(item);
}

void CFFmpegMediaFile::OnInputClosed() {
    inputOpen.store(0);
}

bool CFFmpegMediaFile::CanAcceptFrames(double pts, int32_t hint) {
    return queues.CanAcceptFrames(audioOnly.load() != 0, videoOnly.load() != 0, hint);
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
    if (!queues.IsEmpty() || rendering.load() != 0) {
        return false;
    }
    return queues.IsDrained();
}

bool CFFmpegMediaFile::CanAcceptSubtitle() {
    return queues.CanAcceptSubtitle();
}

}  // namespace vemora
