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
//
// Owns: the MediaFileShared block and the FrameQueues (the video queue, the
// audio queue, the overlay list, the picture-buffer pool and the letterbox
// canvas, guarded by the three queue locks of MediaFileShared, see
// FrameQueues.h). The flags, clocks and counters below cross threads without a
// lock: each has one writer at a time and is read and written whole through
// std::atomic. Plain loads and stores of them are sequentially consistent; no
// member relies on weaker ordering. The Demuxer's seek hand-over orders its
// own fields (release on the request, acquire in the loop).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/MediaFileShared.h"
#include "demux/Demuxer.h"
#include "demux/DemuxerInterface.h"
#include "present/FrameQueues.h"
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

    // DestroyInstance: the whole teardown, then the memory goes, unless one
    // of the instance's threads outlived its forced end. That thread may
    // still call back into the instance, its queues and its locks, so the
    // instance, torn down (no sink, out of the registry), is then kept for
    // the life of the process instead (see base/Thread.h).
    static void Destroy(IMediaFile* instance);
    // A thread of the clock, the Demuxer or the subtitle worker outlived its
    // forced end. From then on Open is refused and Close frees nothing.
    bool HasRunawayThread() const;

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

    // Sends one event to the host under notifyLock, only while sink is set.
    void NotifyHost(uint32_t code, uintptr_t param1, uintptr_t param2, uintptr_t param3,
                    uintptr_t param4);

    uint8_t PictureForAudio() const { return pictureForAudio; }
    MediaFileShared& Shared() { return *shared; }
    FrameQueues& Queues() { return queues; }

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
    // The destructor's steps up to the release of the memory; runs once.
    void Teardown();
    // The numbered commands beyond 100-102 (MediaFileCommands.cpp), one per
    // number, on the host's thread. Each returns 1; a bad argument changes
    // nothing and logs why at level 1.
    int32_t GetVideoProperties(uintptr_t record);
    int32_t SetOpenFlags(uintptr_t flags);
    int32_t SetAudioLatency(uintptr_t milliseconds);
    int32_t GetPicturePts(uintptr_t out);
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

    // Sends EventVideoFrame under notifyLock (held by the caller, sink set);
    // ptsMs is what Command 110 reads inside the Notify (-1 for none).
    void SendPicture(const VideoFrameInfo& info, int64_t ptsMs);
    // A picture's time as the host counts it: ms from the container's start.
    int64_t HostMs(double pts) const;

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

    // One render tick: which path presents (or re-sends) a picture.
    uint32_t Render(uint8_t** buffer, uint32_t* bufferSize, int32_t* width, int32_t* height);
    // The picture paths of the render tick.
    uint32_t RedeliverPicture(uint8_t** buffer, uint32_t* bufferSize);
    uint32_t PresentByAudioClock(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                 int32_t* height);
    // The audio flows, or ran dry only a moment ago (audioDrySinceTick).
    bool FollowsAudioClock() const;
    // Drops the pictures that are late at the audio clock (counted, logged
    // once a second) before audio sync presents the one due.
    void DropLatePictures();
    bool PullsFasterThanRealTime();
    uint32_t PresentByTicks(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                            int32_t* height);
    uint32_t PresentByTimestamps(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                 int32_t* height);
    // The first picture after a seek (MediaFileRender.cpp). True when it
    // decided the tick (*delivered: the bytes delivered, or 0).
    bool PresentSeekPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width, int32_t* height,
                            uint32_t* delivered);
    // No subtitle worker, or it has the subtitles of the last seek's target
    // out (clock thread, only after a seek).
    bool SubtitleWorkerSettled() const;
    // The still pictures (MediaFileStill.cpp): an audio-only file's cover
    // picture when the Demuxer queued one, else the built-in music-note
    // picture; and the built-in black picture shown before a video file's
    // first decoded picture. Once one has been delivered, ShowStillPicture
    // only sends it again. Both return the bytes delivered, or 0.
    uint32_t DeliverCoverPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                                 int32_t* height);
    uint32_t ShowStillPicture(uint8_t** buffer, uint32_t* bufferSize, int32_t* width,
                              int32_t* height, bool black);
    // Draws the subtitle current at time t onto the picture (and retires an
    // overlay whose time is over).
    void BlendSubtitles(uint8_t* picture, int32_t width, int32_t height, double t, bool again);
    // The overlay drawn on the presentation buffer's picture (clock thread).
    const SubtitleOverlay* drawnOverlay = nullptr;
    double drawnOverlayPts = 0.0;
    // The last picture as it was before an item was drawn on it; empty when
    // none was due (clock thread).
    std::vector<uint8_t> cleanPicture;
    // Records the delivered picture's geometry and sends it to the host
    // (EventStarted first, once per instance, for the first decoded picture;
    // never for a built-in placeholder).
    // pts: the picture's time in seconds (ignored for a placeholder).
    void DeliverPicture(uint8_t* picture, uint32_t size, int32_t width, int32_t height,
                        int32_t pixelFormat, double pts, bool placeholder = false);
    // The host time of the last delivered picture, -1 for a built-in one
    // (clock thread).
    int64_t lastPictureMs = -1;
    // What a picture taken off the queue sets once it is delivered.
    struct PictureClocks {
        std::optional<double> video;
        std::optional<double> audio;
        std::optional<double> positionMs;
        std::optional<double> wallBase;
    };
    // A picture taken off the queue (record: its queue record): delivered and
    // the clocks set together under notifyLock, unless a seek flushed the
    // queues after it was taken (false: dropped, nothing changed). Tells the
    // Demuxer where the delivered picture came from.
    bool DeliverPicture(uint8_t* picture, uint32_t size, int32_t width, int32_t height,
                        int32_t pixelFormat, const VideoFrame& record, const PictureClocks& clocks);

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
    IMediaFileSink* sink = nullptr;  // under notifyLock
    std::wstring path;
    bool tornDown = false;  // Teardown has run (the destroying thread only)

    std::atomic<uint8_t> isOpen{0};
    std::atomic<uint8_t> paused{0};
    std::atomic<uint8_t> inputOpen{0};

    // Clocks. audioClock (seconds): the audio last handed to the host, or
    // the last picture under tick and timestamp pacing. positionMs: the
    // position in milliseconds, from whichever moved last. videoClock
    // (seconds): the last picture under audio sync or tick pacing.
    std::atomic<double> audioClock{0.0};
    std::atomic<double> positionMs{0.0};
    std::atomic<double> videoClock{0.0};
    std::atomic<uint8_t> audioFlowing{0};  // the last GetAudioData got audio
    // Tick count (low bit set, so never 0) of the first pull that found no
    // audio after pulls that did; 0 when none since Open or the last seek.
    // Within kDryAudioGraceMs of it the pictures still follow the audio
    // clock: a host that pulls faster than audio is decoded empties the
    // queue between blocks, which is not the end of the audio.
    std::atomic<uint32_t> audioDrySinceTick{0};
    // Late pictures dropped by audio sync and not yet logged, and the tick
    // count of the last such log line (clock thread).
    uint32_t lateDropsUnlogged = 0;
    uint32_t lateDropLogTick = 0;
    // The pull-rate window (clock thread): its start tick (low bit set; 0
    // before the first), the audio clock then, and the last window's verdict.
    uint32_t pullRateTick = 0;
    double pullRateClock = 0.0;
    bool pullsFast = false;

    // Tick pacing: the next picture's number from 1 (0: not started) and the
    // tick count when pacing started. Timestamp pacing: wall-clock seconds of
    // the last picture (0.0: not started).
    std::atomic<uint32_t> pacedFrames{0};
    std::atomic<uint32_t> pacingStartTick{0};
    std::atomic<double> wallBase{0.0};

    // Set by Open while the clock is stopped.
    std::atomic<int32_t> frameRate{0};        // whole frames per second, 0 unknown
    std::atomic<double> exactFrameRate{0.0};  // the same as a fraction, for pacing
    std::atomic<int64_t> startTimeSec{0};
    std::atomic<int64_t> startTimeMs{0};
    std::atomic<uint8_t> audioOnly{0};
    std::atomic<uint8_t> videoOnly{0};

    // The last delivered picture (initially the configured geometry).
    std::atomic<int32_t> pictureWidth{0};
    std::atomic<int32_t> pictureHeight{0};
    std::atomic<int32_t> pictureFormat{0};
    std::atomic<uint32_t> lastPictureSize{0};

    // Set by the clock thread for the length of a tick: a picture taken from
    // the queue may not have reached the host yet (see IsDrained).
    std::atomic<uint8_t> rendering{0};

    // Seeking. seekMode: SeekModeExact or SeekModeKeyframe (Command 103).
    // seeksAsked counts the seeks of a file with pictures (host thread), and
    // seekPicturesShown the seek whose first picture went out last (clock
    // thread): while they differ, the first picture after the last seek is
    // still to be presented. seekTick: the tick count of that seek; lastResendTick:
    // when the paused picture was last sent while it waits. seekFloorSec and
    // seekFloorMs: the target as audioClock and positionMs read it (0 for a
    // key-frame seek), which that picture does not move them below.
    // audioAfterSeek: the next audio block is the first after a seek.
    // seeksBegun counts those seeks from the start of their request on: while
    // it is ahead of seeksAsked a seek is being asked, and the tick presents
    // nothing (a picture of the new position is the seek's picture).
    std::atomic<int32_t> seekMode{0};
    std::atomic<uint32_t> seeksBegun{0};
    std::atomic<uint32_t> seeksAsked{0};
    std::atomic<uint32_t> seekPicturesShown{0};
    std::atomic<uint32_t> seekTick{0};
    std::atomic<uint32_t> lastResendTick{0};
    std::atomic<double> seekFloorSec{0.0};
    std::atomic<double> seekFloorMs{0.0};
    std::atomic<uint8_t> audioAfterSeek{0};

    std::atomic<uint8_t> firstPictureSent{0};  // EventStarted sent; under notifyLock
    std::atomic<uint8_t> ended{0};             // the Demuxer reported the end
    // A still picture (cover or built-in) has been delivered since Open;
    // clock thread, reset by Open while the clock is stopped.
    std::atomic<uint8_t> stillDelivered{0};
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

    FrameQueues queues;
};

}  // namespace vemora
