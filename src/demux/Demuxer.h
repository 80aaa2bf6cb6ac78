// The demultiplexing and decoding worker of one instance. Init and Close run on
// the owner's thread while the decode thread is stopped; Run (the decode loop)
// runs on the Demuxer's own thread and talks to the owner only through its
// DemuxerInterface listener. The seek requests and the duration queries may be
// called by the owner while the thread runs.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Thread.h"
#include "demux/DemuxerInterface.h"

struct MediaInfo;

namespace vemora {

struct DemuxerState;

// Summary of the opened streams.
struct StreamInfo {
    int32_t width = 0;
    int32_t height = 0;
    int32_t frameRate = 0;
    int32_t sampleRate = 0;
    int32_t channels = 0;
    int64_t startTimeSec = 0;
    int64_t startTimeMs = 0;
    // The stream's frame rate as a fraction-exact double (0 when unknown); the
    // render tick paces by it.
    double exactFrameRate = 0.0;
};

class Demuxer : public Thread {
public:
    Demuxer();
    ~Demuxer() override;

    // Opens the input and its decoders. 0 on success, -1 otherwise (logged).
    int32_t Init(std::wstring path);
    // Releases the input and every decoder. Always 0.
    int32_t Close();
    int32_t GetStreamInfo(StreamInfo* info);
    int32_t FillMediaInfo(MediaInfo* info);
    bool IsVideoOnly();
    bool IsAudioOnly();

    void SetListener(DemuxerInterface* listener);

    // Audio output overrides; between Init and the start of the thread.
    void SetOutputRate44100();
    void SetOutputStereo();

    // Embedded subtitles; between Init and the start of the thread.
    void SetFontHeight(int32_t height);
    void DisableEmbeddedSubtitles();

    // Seek requests, carried out by the decode thread.
    void RequestSeek(int64_t targetSec, int64_t currentSec);
    void RequestSeekMs(int64_t targetMs, int64_t currentMs);
    int32_t GetDuration();
    int32_t GetDurationMs();
    void SetVideoClock(double seconds);

protected:
    uint32_t Run() override;

private:
    std::atomic<DemuxerInterface*> listener_{nullptr};
    std::unique_ptr<DemuxerState> av_;
};

}  // namespace vemora
