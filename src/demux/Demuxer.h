// The demultiplexing and decoding worker of one instance.
//
// Owns its DemuxerState: the open input, one decoder per chosen stream (video,
// audio, subtitle), the PCM buffer it hands over, the scaler and the
// resampler. Pictures are handed over as the decoder's planes. Does not own the listener.
//
// Threads: the constructor, destructor, Init, Close, SetListener and the
// setters of the output format and of embedded subtitles run on the owner's
// thread while the decode thread is stopped. Run (the decode loop) runs on the
// Demuxer's own thread and talks to the owner only through its
// DemuxerInterface listener, holding no lock while it calls it. GetStreamInfo,
// FillMediaInfo, IsVideoOnly, IsAudioOnly, GetDuration and GetDurationMs read
// only values fixed between Init and Close; RequestSeek, RequestSeekMs and
// SetVideoClock hand values to the loop through atomics. No lock is taken by
// the loop; concurrent seek requests are serialised among the host threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/Thread.h"
#include "demux/DemuxerInterface.h"
#include "demux/StreamRules.h"
#include "platform/Event.h"

struct MediaInfo;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVCodecContext;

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
    // An input still open from an earlier Init is closed first.
    // A path the file system opens (a file, a FIFO, a device) is read through
    // the Demuxer's own I/O (MediaInput). Probing it waits for data, at most
    // 5 s in all: an input that stalls while it is probed is probed with what
    // came, and one that delivers nothing in that time fails. Once the loop
    // runs, a read waits for data as long as it takes, and Stop ends the wait
    // within a few tens of milliseconds. Other paths (URLs) go to FFmpeg.
    int32_t Init(std::wstring path);
    // Why the last Init failed, in plain words for a user ("no decodable
    // stream", FFmpeg's reason the input cannot be read, ...); empty after a
    // successful Init. Owner's thread.
    const std::wstring& LastFailure() const { return failure_; }
    // Releases the input and every decoder. Always 0; harmless when closed.
    int32_t Close();
    // 0 and the record filled; -1 (record zeroed) without an open input.
    int32_t GetStreamInfo(StreamInfo* info);
    int32_t FillMediaInfo(MediaInfo* info);
    // A video stream and no audio stream.
    bool IsVideoOnly();
    // Audio and no real video: no video stream, or only a still picture (a
    // cover image).
    bool IsAudioOnly();
    // An embedded subtitle decoder is open and in use.
    bool IsSubtitleOpen() const { return subtitleOpen_.load(); }

    void SetListener(DemuxerInterface* listener);

    // Audio output overrides; between Init and the start of the thread.
    void SetOutputRate44100();
    void SetOutputStereo();

    // Embedded subtitles; between Init and the start of the thread.
    void SetFontHeight(int32_t height);
    void DisableEmbeddedSubtitles();

    // Seek requests, carried out by the decode thread at the top of its next
    // pass. A new request replaces one still pending.
    void RequestSeek(int64_t targetSec, int64_t currentSec);
    void RequestSeekMs(int64_t targetMs, int64_t currentMs);
    // Container duration in whole seconds / milliseconds. kDurationUnknown
    // (-1) when the container does not know it and without an input.
    int32_t GetDuration();
    int32_t GetDurationMs();
    void SetVideoClock(double seconds);

    // Ends the loop's current wait (for the end of a pause, for room in the
    // owner's queues, for a seek after the end of the input) so that it looks
    // again at once. The owner calls it whenever it takes something off its
    // queues; Stop, SetPaused and the seek requests call it themselves. Any
    // thread. A wake that finds the loop busy makes its next wait return at
    // once, so none is lost.
    void WakeLoop() { wake_.Set(); }

protected:
    uint32_t Run() override;
    void WakeRequested() override { WakeLoop(); }

private:
    // What a step of the loop asks the loop to do next.
    enum class Flow {
        Continue,  // go on with the next pass
        Abandon,   // a seek is pending: drop what is in hand, the next pass seeks
        Stop,      // stopRequested: end with OnInputClosed
        Fail,      // fatal: end with -1
    };
    // Setup (Demuxer.cpp).
    bool OpenVideo(AVStream* stream);
    bool OpenAudio(AVStream* stream);
    bool OpenSubtitle(AVStream* stream);
    void TakeSnapshot();
    static int InterruptCallback(void* opaque);

    // The loop (DemuxerLoop.cpp).
    Flow WaitForRoom(double pts, int32_t hint);
    void WaitWhilePaused();
    Flow Dispatch(AVPacket* packet);
    Flow AtEndOfInput();
    Flow DrainDecoders();
    bool CarryOutSeek();
    bool SeekPending() const;
    void RequestSeekIn(int64_t target, int64_t current, int64_t microsecondsPerUnit);

    // Video path (DemuxerVideo.cpp).
    Flow DecodeVideo(AVPacket* packet);
    bool VideoStalledBehindAudio();
    Flow GiveOutHeldPictures();
    Flow ReceivePictures(bool waitBeforeEach);
    Flow HandlePicture(AVFrame* frame);
    double FrameDuration(const AVFrame* frame) const;
    const AVFrame* ToYuv420p(AVFrame* frame, bool* fatal);

    // Audio path (DemuxerAudio.cpp).
    Flow DecodeAudio(AVPacket* packet);
    Flow ReceiveAudio(bool waitBeforeEach);
    bool HandleAudioFrame(AVFrame* frame);
    bool EnsureResampler(const AVFrame* frame);

    // Embedded subtitles (DemuxerSubtitle.cpp): decodes one packet of the
    // subtitle stream, draws its text rects and hands the item to the
    // listener unless a seek is pending.
    void DecodeSubtitle(AVPacket* packet);

    std::atomic<DemuxerInterface*> listener_{nullptr};
    // The listener for the duration of Run (decode thread only).
    DemuxerInterface* runListener_ = nullptr;
    std::unique_ptr<DemuxerState> av_;
    std::wstring failure_;  // see LastFailure
    // Init has succeeded and Close has not run since. Written by the owner;
    // read by host threads and at the start of Run.
    std::atomic<bool> initialized_{false};
    // Embedded subtitles: set by Init and the owner before the thread starts,
    // read by the loop (and subtitleOpen_ by host threads).
    int32_t fontHeight_ = 0;
    std::atomic<bool> subtitleOpen_{false};
    // The end of the input has been reported; the loop idles until a seek.
    // Cleared by a seek request (host thread) and by the seek itself.
    std::atomic<bool> endOfInput_{false};
    // Run is executing; the input's interrupt callback answers only then.
    std::atomic<bool> loopRunning_{false};
    // What the loop sleeps on between its checks (WakeLoop).
    platform::Event wake_{platform::Event::Mode::AutoReset, false};
};

}  // namespace vemora
