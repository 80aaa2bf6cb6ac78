// One engine instance: the IMediaFile the host drives, bound for its whole
// life to one media file path and one host sink. It owns the MediaFileShared
// block (clock, Demuxer, subtitle worker, the four locks) and receives the
// workers' callbacks: the clock's render tick (VideoModelInterface), the
// Demuxer's frames and events (DemuxerInterface) and the subtitle worker's
// overlays (SubtitleInterface).
//
// IMediaFile is the first base, so the pointer the host holds, the pointer
// every notification carries as its sender and the object's address are one.
//
// Threads: the IMediaFile slots run on host threads (GetAudioData possibly on
// the host's audio thread, concurrently with the others); OnRender on the
// clock thread; the DemuxerInterface slots on the Demuxer's thread (OnEvent
// also on any thread that logs); the SubtitleInterface slots on the subtitle
// thread. sink is read, used and cleared only under notifyLock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "api/MediaFileShared.h"
#include "demux/DemuxerInterface.h"
#include "present/VideoModel.h"
#include "subtitle/SubtitleInterface.h"
#include "vemora/vemora.h"

namespace vemora {

class CFFmpegMediaFile : public IMediaFile,
                         public VideoModelInterface,
                         public DemuxerInterface,
                         public SubtitleInterface {
public:
    // pictureForAudio: 0 from CreateInstance, 1 from CreateInstanceEx.
    CFFmpegMediaFile(const wchar_t* path, IMediaFileSink* sink, uint8_t pictureForAudio);
    ~CFFmpegMediaFile() override;

    // IMediaFile
    int32_t Init(uint32_t flag) override;
    int32_t Open() override;
    int32_t IsOpen() override;
    void Close() override;
    void Pause() override;
    int32_t IsPaused() override;
    int32_t Resume() override;
    int32_t GetPos(int64_t* position, int64_t* duration) override;
    int32_t SetPos(int64_t seconds) override;
    int32_t IsAudioOnly() override;
    uint32_t GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate, uint32_t* channels,
                          uint32_t reserved1, uint32_t reserved2) override;
    int32_t GetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) override;
    int32_t Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) override;
    void FlushAudio() override;
    int32_t GetPosEx(int64_t* position, int64_t* duration) override;
    int32_t SetPosEx(int64_t milliseconds) override;

    // VideoModelInterface: the render tick, on the clock thread.
    uint32_t OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                      int32_t* height) override;

    // DemuxerInterface, on the Demuxer's thread.
    void OnVideoFrame(const uint8_t* picture, uint32_t size, int32_t width, int32_t height,
                      int32_t pixelFormat, double pts) override;
    void OnAudioFrame(const uint8_t* data, uint32_t size, int32_t sampleRate, int32_t channels,
                      double pts) override;
    void OnSubtitle(SubtitleOverlay* item) override;
    void OnInputClosed() override;
    bool CanAcceptFrames(double pts, int32_t hint) override;
    void OnEvent(int32_t kind, intptr_t value, double extra) override;
    bool WantsAudio(double pts) override;
    bool IsDrained() override;

    // SubtitleInterface, on the subtitle thread.
    bool CanAcceptSubtitle() override;

    // Sends one event to the host under notifyLock, only while sink is set.
    void NotifyHost(uint32_t code, uintptr_t param1, uintptr_t param2, uintptr_t param3,
                    uintptr_t param4);

    uint8_t PictureForAudio() const { return pictureForAudio; }
    MediaFileShared& Shared() { return *shared; }

private:
    std::unique_ptr<MediaFileShared> shared;
    IMediaFileSink* sink = nullptr;  // under notifyLock
    std::wstring path;

    std::atomic<uint8_t> isOpen{0};
    std::atomic<uint8_t> paused{0};
    std::atomic<uint8_t> inputOpen{0};
    const uint8_t pictureForAudio;
};

}  // namespace vemora
