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
      pictureForAudio(pictureForAudio) {
    shared->videoModel = std::make_unique<CVideoModel>();
    shared->demuxer = std::make_unique<Demuxer>();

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
    }
}

// The operations below arrive with the playback subsystems; until then each
// gives its failure result.
int32_t CFFmpegMediaFile::Open() {
    return 0;
}
int32_t CFFmpegMediaFile::IsOpen() {
    return isOpen.load();
}
void CFFmpegMediaFile::Close() {}
void CFFmpegMediaFile::Pause() {}
int32_t CFFmpegMediaFile::IsPaused() {
    return paused.load();
}
int32_t CFFmpegMediaFile::Resume() {
    return 1;
}
int32_t CFFmpegMediaFile::GetPos(int64_t* position, int64_t* duration) {
    return 0;
}
int32_t CFFmpegMediaFile::SetPos(int64_t seconds) {
    return 1;
}
int32_t CFFmpegMediaFile::IsAudioOnly() {
    return 0;
}
uint32_t CFFmpegMediaFile::GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                        uint32_t* channels, uint32_t reserved1,
                                        uint32_t reserved2) {
    return 0;
}
int32_t CFFmpegMediaFile::GetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) {
    return 0;
}
int32_t CFFmpegMediaFile::Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                                  uintptr_t d) {
    return 0;
}
void CFFmpegMediaFile::FlushAudio() {}
int32_t CFFmpegMediaFile::GetPosEx(int64_t* position, int64_t* duration) {
    return 0;
}
int32_t CFFmpegMediaFile::SetPosEx(int64_t milliseconds) {
    return 1;
}

uint32_t CFFmpegMediaFile::OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                    int32_t* height) {
    return 0;
}
void CFFmpegMediaFile::OnVideoFrame(const uint8_t* picture, uint32_t size, int32_t width,
                                    int32_t height, int32_t pixelFormat, double pts) {}
void CFFmpegMediaFile::OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate,
                                    int32_t channels, double pts) {}
void CFFmpegMediaFile::OnSubtitle(SubtitleOverlay* item) {}
void CFFmpegMediaFile::OnInputClosed() {
    inputOpen.store(0);
}
bool CFFmpegMediaFile::CanAcceptFrames(double pts, int32_t hint) {
    return false;
}
bool CFFmpegMediaFile::WantsAudio(double pts) {
    return false;
}
bool CFFmpegMediaFile::IsDrained() {
    return true;
}
bool CFFmpegMediaFile::CanAcceptSubtitle() {
    return false;
}

}  // namespace vemora
