// The IMediaFile slots as the host's calls meet the engine. Each slot runs
// the instance's Do... implementation through AtBoundary (base/Boundary.h),
// so that no exception leaves the library: a slot that fails so returns its
// failure result (0; nothing for the slots without a result) and logs one
// line at level 1.
//
// Open and Close wait for the engine's threads, and the notifying thread may
// be one of them: a host that calls them from inside Notify would have the
// engine end its own thread while it runs the host's code. So they are
// refused there, on any instance (Open returns 0), with one line at level 1;
// see platform::HostCallScope.
//
// The instance derives from this class first, so the IMediaFile the host
// holds is still the instance's own address.
#pragma once

#include <cstdint>

#include "vemora/vemora.h"

namespace vemora {

class MediaFileBoundary : public IMediaFile {
public:
    int32_t Init(uint32_t flag) final;
    int32_t Open() final;
    int32_t IsOpen() final;
    void Close() final;
    void Pause() final;
    int32_t IsPaused() final;
    int32_t Resume() final;
    int32_t GetPos(int64_t* position, int64_t* duration) final;
    int32_t SetPos(int64_t seconds) final;
    int32_t IsAudioOnly() final;
    uint32_t GetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate, uint32_t* channels,
                          uint32_t reserved1, uint32_t reserved2) final;
    int32_t GetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) final;
    int32_t Command(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d) final;
    void FlushAudio() final;
    int32_t GetPosEx(int64_t* position, int64_t* duration) final;
    int32_t SetPosEx(int64_t milliseconds) final;

    // The calling thread is inside a Notify (of any instance), where a call
    // that waits for the engine's threads or takes the instance registry is
    // not allowed: logs "FFmpegMediaFile::CALL: called from inside Notify;
    // refused" at level 1 and returns true. For the exports too.
    static bool RefusedInsideNotify(const void* instance, const wchar_t* call);

protected:
    ~MediaFileBoundary() override = default;

    virtual int32_t DoInit(uint32_t flag) = 0;
    virtual int32_t DoOpen() = 0;
    virtual int32_t DoIsOpen() = 0;
    virtual void DoClose() = 0;
    virtual void DoPause() = 0;
    virtual int32_t DoIsPaused() = 0;
    virtual int32_t DoResume() = 0;
    virtual int32_t DoGetPos(int64_t* position, int64_t* duration) = 0;
    virtual int32_t DoSetPos(int64_t seconds) = 0;
    virtual int32_t DoIsAudioOnly() = 0;
    virtual uint32_t DoGetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate,
                                    uint32_t* channels, uint32_t reserved1, uint32_t reserved2) = 0;
    virtual int32_t DoGetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) = 0;
    virtual int32_t DoCommand(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                              uintptr_t d) = 0;
    virtual void DoFlushAudio() = 0;
    virtual int32_t DoGetPosEx(int64_t* position, int64_t* duration) = 0;
    virtual int32_t DoSetPosEx(int64_t milliseconds) = 0;
};

}  // namespace vemora
