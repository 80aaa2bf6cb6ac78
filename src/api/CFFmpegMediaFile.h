// One engine instance: the IMediaFile the host drives, bound for its whole
// life to one media file path and one host sink. It owns the MediaFileShared
// block (clock, Demuxer, subtitle worker, notifyLock) and receives the
// workers' callbacks: the clock's render tick (VideoModelInterface, handed to
// RenderTick), the Demuxer's frames and events (DemuxerInterface) and the
// subtitle worker's overlays (SubtitleInterface). The road of a picture and
// of an audio block through the engine is drawn in src/README.md.
//
// IMediaFile is the first base (through MediaFileBoundary, which guards each
// slot), so the pointer the host holds, the pointer every notification
// carries as its sender and the object's address are one.
//
// Threads: the IMediaFile slots run on host threads (GetAudioData possibly on
// the host's audio thread, concurrently with the others); OnRender on the
// clock thread; the DemuxerInterface slots on the Demuxer's thread (OnEvent
// also on any thread that logs); the SubtitleInterface slots on the subtitle
// thread; the PictureHost slots on the clock thread. sink is read and used
// only under notifyLock; the teardown clears it without waiting for the lock
// (see Teardown), so it is atomic and each notification reads it once.
//
// Owns: the MediaFileShared block; the FrameQueues, each queue with its own
// lock (see their headers); the PlaybackState the slots share with the render
// tick, the PresentationClock and the RenderTick. The flags, clocks and
// counters cross threads without a lock: each has one writer at a time and is
// read and written whole through std::atomic. Plain loads and stores of them
// are sequentially consistent; no member relies on weaker ordering. The
// Demuxer's seek hand-over orders its own fields (release on the request,
// acquire in the loop).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "api/MediaFileBoundary.h"
#include "api/MediaFileShared.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerInterface.h"
#include "present/FrameQueues.h"
#include "present/PlaybackState.h"
#include "present/PresentationClock.h"
#include "present/RenderTick.h"
#include "present/VideoModel.h"
#include "subtitle/SubtitleInterface.h"
#include "vemora/vemora.h"

namespace vemora {

class CFFmpegMediaFile : public MediaFileBoundary,
                         public VideoModelInterface,
                         public DemuxerInterface,
                         public SubtitleInterface,
                         private PictureHost {
public:
    // pictureForAudio: 0 from CreateInstance, 1 from CreateInstanceEx.
    CFFmpegMediaFile(const wchar_t* path, IMediaFileSink* sink, uint8_t pictureForAudio);
    ~CFFmpegMediaFile() override;

    // What DestroyInstance did.
    enum class Destroyed {
        Freed,    // torn down and deleted
        Kept,     // torn down, but a thread may still be inside the instance
        Refused,  // called from inside a Notify: nothing was done
    };
    // DestroyInstance: the whole teardown, then the memory goes, unless one
    // of the instance's threads outlived its forced end, or a Notify of the
    // instance was still running when the teardown's bounded waits ran out
    // (a host stuck in Notify). Such a thread may still call back into the
    // instance, its queues and its locks, so the instance, torn down (no
    // sink, out of the registry), is then kept for the life of the process
    // instead (see base/Thread.h). Refused from inside a Notify, where the
    // teardown would wait for the notifying thread or the registry.
    static Destroyed Destroy(IMediaFile* instance);
    // A thread of the clock, the Demuxer or the subtitle worker outlived its
    // forced end. From then on Open is refused and Close frees nothing.
    bool HasRunawayThread() const;

    // VideoModelInterface: the render tick (RenderTick), on the clock thread.
    uint32_t OnRender(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                      int32_t* height) override;

    // DemuxerInterface, on the Demuxer's thread.
    void OnVideoFrame(const DecodedPicture* picture, uint32_t size, int32_t width, int32_t height,
                      double pts) override;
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
    bool TakeStyledScript(std::string_view script, double offsetSec) override;

    // The log dispatcher's delivery (kinds 2 and 3): EventLog under
    // notifyLock, waiting at most kLogWaitMs for it when another thread holds
    // it (false then: the dispatcher holds the message back).
    bool DeliverLog(int32_t kind, const wchar_t* text) override;

    // Sends one event to the host under notifyLock, only while sink is set.
    void NotifyHost(uint32_t code, uintptr_t param1, uintptr_t param2, uintptr_t param3,
                    uintptr_t param4);

    // For the tests.
    uint8_t PictureForAudioForTesting() const { return pictureForAudio; }
    MediaFileShared& SharedForTesting() { return *shared; }
    FrameQueues& QueuesForTesting() { return queues; }

    // Fixes the presentation geometry for pictures of width x height: the
    // padded height, the letterbox canvas, pictureWidth and pictureHeight, and
    // the clock's presentation buffer. Returns the padded height. Only while
    // the clock is stopped.
    int32_t ConfigurePresentation(int32_t width, int32_t height);

    // The accepted stream ranges (Open and GetMediaInfo): why streams are
    // refused, in plain words, or empty when they are accepted. An audio-only
    // file is judged by its audio stream: its picture is a cover.
    // audioWithoutPicture: a file with audio and no picture stream is
    // accepted (as audio-only) instead of refused.
    static std::wstring RefusalReason(const StreamInfo& info, bool videoOnlyFile,
                                      bool audioOnlyFile, bool audioWithoutPicture = false);
    static bool StreamInRange(const StreamInfo& info, bool videoOnlyFile, bool audioOnlyFile,
                              bool audioWithoutPicture = false);

private:
    // How long a log delivery waits for notifyLock held by another thread,
    // and how long the teardown waits for what may still be inside the
    // instance beyond its threads' bounded stops (see Teardown).
    static constexpr int64_t kLogWaitMs = 200;
    static constexpr int64_t kTeardownWaitMs = 6000;

    // IMediaFile, through MediaFileBoundary.
    int32_t DoInit(uint32_t flag) override;
    int32_t DoOpen() override;
    int32_t DoIsOpen() override;
    void DoClose() override;
    void DoPause() override;
    int32_t DoIsPaused() override;
    int32_t DoResume() override;
    int32_t DoGetPos(int64_t* position, int64_t* duration) override;
    int32_t DoSetPos(int64_t seconds) override;
    int32_t DoIsAudioOnly() override;
    uint32_t DoGetAudioData(uint8_t* dest, uint32_t* size, uint32_t* sampleRate, uint32_t* channels,
                            uint32_t reserved1, uint32_t reserved2) override;
    int32_t DoGetMediaInfo(uint32_t reserved, uint32_t* audioOnlyOut, MediaInfo* info) override;
    int32_t DoCommand(uint32_t command, uintptr_t a, uintptr_t b, uintptr_t c,
                      uintptr_t d) override;
    void DoFlushAudio() override;
    int32_t DoGetPosEx(int64_t* position, int64_t* duration) override;
    int32_t DoSetPosEx(int64_t milliseconds) override;

    // Calls the host's Notify: marked as host code (never cancelled, and the
    // calls it makes into the engine know they come from inside Notify), and
    // an exception the host lets out of it stops here. Under notifyLock.
    void CallSink(IMediaFileSink* target, uint32_t code, uintptr_t param1, uintptr_t param2,
                  uintptr_t param3, uintptr_t param4);

    // PictureHost, for the render tick on the clock thread.
    std::recursive_mutex& NotifyLock() override;
    bool HostAttached() override;  // under notifyLock
    void SendStarted() override;   // under notifyLock, sink set
    // EventVideoFrame; ptsMs is what Command 110 reads inside the Notify (-1
    // for none). Under notifyLock, sink set.
    void SendPicture(const VideoFrameInfo& info, int64_t ptsMs) override;
    void NotePresentedPicture(int64_t position, double pts) override;
    bool SubtitlesSettled() override;
    void IdleClock() override;

    // The destructor's steps up to the release of the memory; runs once.
    // Bounded: ends within the threads' bounded stops and kTeardownWaitMs,
    // whatever the host's Notify does.
    void Teardown();
    // The numbered commands beyond 100-102 (MediaFileCommands.cpp), one per
    // number, on the host's thread. Each returns 1; a bad argument changes
    // nothing and logs why at level 1.
    int32_t GetVideoProperties(uintptr_t record);
    int32_t SetOpenFlags(uintptr_t flags);
    int32_t SetAudioLatency(uintptr_t milliseconds);
    int32_t GetPicturePts(uintptr_t out);
    int32_t GetVersion(uintptr_t address);
    int32_t GetTrackList(uintptr_t record);
    int32_t SelectAudioTrack(uintptr_t track);
    int32_t SelectSubtitles(uintptr_t kind, uintptr_t value);
    // The steps of the subtitle choices.
    void TurnSubtitlesOff();
    bool LoadSubtitleFile(const std::wstring& file);
    void StopSubtitleFile();
    // A seek to where playback is now, so that a new track is read from here.
    void SeekToCurrentPosition();
    // Logs a refused command: "FFmpegMediaFile::Command N: REASON".
    static int32_t RefuseCommand(uint32_t command, const wchar_t* reason);

    // True when the extension of path passes the media-extension gate.
    bool IsSupportedMediaFile() const;

    // Open's last steps before the Demuxer's thread starts: finding a
    // subtitle file beside the media file and starting the subtitle worker.
    // Subtitle files are not looked for yet; nothing happens here.
    void StartSubtitleWorker(int32_t fontHeight);
    // Tells the subtitle worker where playback goes (milliseconds from the
    // start of the media, in 32 bits) and returns the worker's number of that
    // seek. Without a worker nothing happens (0).
    uint64_t SeekSubtitleWorker(uint32_t targetMs);

    // Both pacings start again and a reported end is left (after a seek).
    void RestartPresentation();
    // SetPos (unitMs 1000) and SetPosEx (unitMs 1) but for their log line.
    void SeekTo(int64_t target, int64_t unitMs);

    // The container's duration in seconds or milliseconds, -1 when unknown
    // or when no input is open.
    int32_t DurationIfOpen(bool milliseconds);
    // Position in whole seconds / milliseconds as GetPos / GetPosEx report it.
    int64_t PositionSec() const;
    int64_t PositionMs() const;

    std::unique_ptr<MediaFileShared> shared;
    std::atomic<IMediaFileSink*> sink{nullptr};  // used under notifyLock
    std::wstring path;
    bool tornDown = false;  // Teardown has run (the destroying thread only)
    // Teardown's waits ran out with a Notify or a log delivery still inside
    // the instance (the destroying thread only): it must be kept.
    bool stillEntered = false;

    std::atomic<uint8_t> isOpen{0};
    std::atomic<uint8_t> inputOpen{0};

    // Set by Open while the clock is stopped (the rest of what Open sets is
    // in state).
    std::atomic<int64_t> startTimeSec{0};

    // Seeking (the seek hand-over to the render tick is in state).
    // seekMode: SeekModeExact or SeekModeKeyframe (Command 103).
    // audioAfterSeek: the next audio block is the first after a seek.
    std::atomic<int32_t> seekMode{0};
    std::atomic<uint8_t> audioAfterSeek{0};

    const uint8_t pictureForAudio;

    // Set by host commands. openFlags: OpenFlag bits (Command 105), read by
    // Open and GetMediaInfo. audioLatency: seconds between a block's pull and
    // its sound (Command 109); the audio clock counts it as playing then.
    std::atomic<uint32_t> openFlags{0};
    // Subtitles: none is shown (Command 108 kind 0); every overlay that
    // arrives is dropped. Host threads write, the workers' hand-overs read.
    std::atomic<uint8_t> subtitlesOff{0};
    // The font height Open fixed for subtitle text (host threads).
    int32_t subtitleFontHeight = 0;
    // The last Open started playback (cleared by Close and a new Open).
    std::atomic<uint8_t> openSucceeded{0};
    std::atomic<double> audioLatency{0.0};

    // What the host's slots and the render tick share, the pacing state,
    // the queues and the tick itself (declared after what it refers to).
    PlaybackState state;
    PresentationClock presentationClock;
    FrameQueues queues;
    // ASS and SSA subtitles, drawn by libass for each picture's time.
    StyledSubtitles styled;
    RenderTick renderTick;
};

}  // namespace vemora
