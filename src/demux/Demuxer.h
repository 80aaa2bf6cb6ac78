// The demultiplexing and decoding worker of one instance.
//
// Owns its DemuxerState (DemuxerState.h): the open input, one decoder per
// chosen stream (video, audio, subtitle), the scaler, the resampler and the
// PCM buffer it hands over. Does not own the listener. Pictures are handed
// over as the decoder's planes.
//
// The loop (DemuxerLoop.cpp) reads a packet and gives it to its stream's
// path: video (DemuxerVideo.cpp) and audio (DemuxerAudio.cpp) decode through
// one decode step (DemuxerDecode.cpp) that hands each frame to the stream's
// handler; embedded subtitles have their own (DemuxerSubtitle.cpp). Seeks are
// DemuxerSeek.cpp, the track lists and switches DemuxerTracks.cpp, setup
// Demuxer.cpp.
//
// Threads:
// - Owner's thread, while the decode thread is stopped: the constructor, the
//   destructor, Init, Close, SetListener, SetOutputRate44100,
//   SetOutputStereo, SetFontHeight, DisableEmbeddedSubtitles.
// - Decode thread: Run and every private step of the loop. It alone touches
//   the decode state while it runs, and talks to the owner only through its
//   DemuxerInterface listener, holding no lock while it calls it.
// - Any host thread, while the loop runs: GetStreamInfo, FillMediaInfo,
//   IsVideoOnly, IsAudioOnly, GetDuration, GetDurationMs, Picture and the
//   track lists read only what is fixed between Init and Close; the seek
//   requests, SetSeekMode, SetVideoClock, the track requests, WakeLoop and
//   the Chosen…/CarriedSeek/IsSeekPending/IsSubtitleOpen/IsSubtitleShown
//   reads go through atomics (the seek hand-over publishes its target before
//   its flag).
// - Clock thread: NotePresentedPicture.
// Locks: referenceLock_ guards presented_ and requested_ (the byte references
// of the seek requests and NotePresentedPicture); the loop never takes it and
// it is never held while calling out. The loop takes no lock the host holds;
// concurrent seek requests are serialised among the host threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/Thread.h"
#include "demux/DemuxerInterface.h"
#include "demux/StreamRules.h"
#include "present/SubtitleOverlay.h"

struct MediaInfo;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct AVCodecContext;

namespace vemora {

struct DemuxerState;
class StyledSubtitles;
struct OpenedDecoder;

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

// How the picture stream asks to be shown, as the file says. Taken at Init.
struct PictureProperties {
    int32_t width = 0;  // decoded picture size
    int32_t height = 0;
    int32_t rotation = 0;  // 0, 90, 180, 270: degrees to turn clockwise to show upright
    int32_t sarNum = 1;    // sample aspect ratio, reduced; 1/1 when the file gives none
    int32_t sarDen = 1;
    int32_t colorMatrix = 0;  // VideoColorMatrix code
    int32_t colorRange = 0;   // VideoColorRange code
    double frameRate = 0.0;   // frames per second, 0 unknown
};

// One audio or text subtitle stream of the input, as the container names it.
struct TrackDescription {
    int32_t streamIndex = -1;
    std::string codec;     // FFmpeg's codec name
    std::string language;  // the container's language tag, empty when none
    std::string title;     // UTF-8, empty when none
    bool isDefault = false;
};

class Demuxer : public Thread {
public:
    Demuxer();
    ~Demuxer() override;

    // Opens the input and its decoders. 0 on success, -1 otherwise (logged;
    // always -1 once the decode thread has outlived a forced end).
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
    // Releases nothing once the decode thread has outlived a forced end.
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
    // Embedded subtitles show, or do from the loop's next pass on: the track
    // Init chose is open and not turned off, or a track has been requested
    // since the last DisableEmbeddedSubtitles (and its decoder did not fail
    // to open). What a host is told plays. Any thread.
    bool IsSubtitleShown() const { return subtitleShown_.load(); }

    void SetListener(DemuxerInterface* listener);

    // Audio output overrides; between Init and the start of the thread.
    void SetOutputRate44100();
    void SetOutputStereo();

    // Embedded subtitles; between Init and the start of the thread.
    void SetFontHeight(int32_t height);
    void DisableEmbeddedSubtitles();
    // Where an ASS or SSA track's header, fonts and events go, to be drawn
    // for each picture's time instead of as items; not owned. Before Init.
    void SetStyledSubtitles(StyledSubtitles* styled) { styled_ = styled; }
    // Makes the chosen track the styled renderer's source now, when it is a
    // styled one (ASS, SSA), so that its fonts are found before the loop
    // runs. Between Init and the start of the thread (the owner's Open).
    void PrepareStyledTrack();

    // Seek requests, carried out by the decode thread at the top of its next
    // pass, also while the Demuxer is paused: a paused loop reads on until
    // the first picture of the new position (for a file without pictures its
    // first audio) has been handed over, then idles again. A new request
    // replaces one still pending. How they land is the seek mode's rule
    // (SeekModeExact unless SetSeekMode said otherwise).
    // Each returns the request's number; numbers grow with every request.
    uint64_t RequestSeek(int64_t targetSec, int64_t currentSec);
    uint64_t RequestSeekMs(int64_t targetMs, int64_t currentMs);
    // The number of the last request the loop carried out (0 before any):
    // asked inside OnVideoFrame and OnAudioFrame, it is the seek that frame
    // was decoded after.
    uint64_t CarriedSeek() const { return carriedSeek_.load(std::memory_order_acquire); }
    // SeekModeExact or SeekModeKeyframe, for the requests that follow; false
    // (nothing changed) for another value. Any thread.
    bool SetSeekMode(int32_t mode);
    // A request has been made that the loop has not carried out yet. Any
    // thread; the owner asks it under its queue locks, so that nothing the
    // loop decoded before a request reaches the queues after the owner's
    // flush.
    bool IsSeekPending() const { return SeekPending(); }
    // Where the picture the owner presented came from (its packet's byte
    // position, -1 unknown) and its time: a seek by bytes counts its distance
    // from there. Clock thread.
    void NotePresentedPicture(int64_t position, double pts);
    // Container duration in whole seconds / milliseconds. kDurationUnknown
    // (-1) when the container does not know it and without an input.
    int32_t GetDuration();
    int32_t GetDurationMs();
    void SetVideoClock(double seconds);

    // Ends the loop's current wait (for the end of a pause, for room in the
    // owner's queues, for a seek after the end of the input) so that it looks
    // again at once. The owner calls it whenever it takes something off its
    // queues; Stop, SetPaused and the seek requests wake it themselves. Any
    // thread. A wake that finds the loop busy makes its next wait return at
    // once, so none is lost.
    void WakeLoop() { Wake(); }

    // Tracks (DemuxerTracks.cpp). The lists and the picture's properties are
    // taken at Init and fixed until Close: any thread may read them. Tracks
    // are numbered within their list (audio 0..n-1, subtitles 0..m-1), each
    // list in stream order; the subtitle list holds the text and the bitmap
    // subtitle streams alike.
    const PictureProperties& Picture() const { return picture_; }
    const std::vector<TrackDescription>& AudioTracks() const { return audioTracks_; }
    const std::vector<TrackDescription>& SubtitleTracks() const { return subtitleTracks_; }
    // The track that plays (audio) or that embedded subtitles come from, as
    // the latest request has it; -1 for none. Any thread.
    int32_t ChosenAudioTrack() const { return chosenAudio_.load(); }
    int32_t ChosenSubtitleTrack() const { return chosenSubtitle_.load(); }
    // The subtitle track Init chose (the container's best), -1 for none.
    int32_t InitialSubtitleTrack() const { return initialSubtitle_; }
    // Asks the loop to decode another track from its next pass on: the old
    // decoder is closed and the new one opened, the audio output format stays
    // as Open fixed it. A subtitle request also turns embedded subtitles on.
    // False (nothing asked) for a number outside the list. Any host thread;
    // the owner seeks to the current position right after, so that the new
    // track's packets are read from there.
    bool RequestAudioTrack(int32_t track);
    bool RequestSubtitleTrack(int32_t track);

protected:
    uint32_t Run() override;

private:
    // What a step of the loop asks the loop to do next.
    enum class Flow {
        Continue,  // go on with the next pass
        Abandon,   // a seek is pending: drop what is in hand, the next pass seeks
        Stop,      // stopRequested: end with OnInputClosed
        Fail,      // fatal: end with -1
    };
    // Setup (Demuxer.cpp). What an Open… step logs when its decoder cannot
    // be made (formats with the stream's codec id, and with the decoder's
    // too), and the kind of stream LastFailure names; a null cannotOpen says
    // nothing, a null kind leaves LastFailure alone.
    struct DecoderMessages {
        const wchar_t* unsupported;
        const wchar_t* cannotOpen;
        const wchar_t* kind;
    };
    // True when OpenDecoder opened the decoder; otherwise false, logged as
    // messages say.
    bool CheckOpened(const OpenedDecoder& opened, const DecoderMessages& messages);
    // Init's steps: the state of a Demuxer that has opened nothing; the input
    // opened and probed (false, failure_ said, nothing kept, when it cannot
    // be); the best stream of each kind; their decoders (false when the file
    // has nothing to play).
    void StartAfresh();
    bool OpenInput(const std::wstring& path);
    bool ProbeStreams(const std::wstring& path);
    void ChooseStreams();
    bool OpenDecoders();
    bool OpenVideo(AVStream* stream);
    bool OpenAudio(AVStream* stream);
    bool OpenSubtitle(AVStream* stream);
    // A new audio decoder in place of the open one, in the state of a decoder
    // that has seen nothing (a flushed one forgets less: codec priming is
    // undone only at the start). False, the old one kept, when it cannot be
    // made.
    bool RenewAudioDecoder();
    void TakeSnapshot();
    static int InterruptCallback(void* opaque);

    // Tracks (DemuxerTracks.cpp): the snapshot taken at Init, and the loop's
    // step that carries out a track request.
    void TakeTrackSnapshot();
    void ClearTrackSnapshot();
    void SwitchTracks();
    bool SwitchAudioTrack(int32_t track);
    bool SwitchSubtitleTrack(int32_t track);

    // The loop (DemuxerLoop.cpp).
    Flow WaitForRoom(double pts, int32_t hint);
    void WaitWhilePaused();
    // Reads the next packet and gives it to its stream's path (Dispatch);
    // the end of the input (or a read error) is AtEndOfInput.
    Flow ReadPacket(AVPacket* packet);
    Flow Dispatch(AVPacket* packet);
    Flow AtEndOfInput();
    Flow DrainDecoders();
    bool SeekPending() const;
    void Nap(uint32_t ms);
    // The loop goes on while paused until the seek's landing is handed over.
    bool LandingOpen() const;

    // Seeking (DemuxerSeek.cpp).
    uint64_t RequestSeekIn(int64_t target, int64_t current, int64_t microsecondsPerUnit);
    bool CarryOutSeek();
    // Where a seek aims (microseconds): before the target by the preroll and,
    // for inputs read by byte position, a key-frame interval.
    int64_t SeekAim(const SeekPlan& plan) const;
    // Moves the input for the plan: by the audio stream (byAudio), to the
    // start, by time, or by bytes when a time seek fails on an input read by
    // byte position (*byBytes set). FFmpeg's result.
    int MoveInput(const SeekPlan& plan, int64_t aim, bool byAudio, bool* byBytes);
    int SeekToTime(int64_t microseconds);
    int SeekToBytes(int64_t position);
    int SeekAudioStream(int64_t microseconds);
    int SeekToStart();
    int64_t StartMicroseconds() const;
    // After a seek to the start: when the first audio packet is not the audio
    // stream's first, seeks again by the audio stream (Abandon).
    Flow CheckAudioFromStart(const AVPacket* packet);
    // atStart: the seek goes to the start of the file, where the audio
    // decoder starts afresh.
    void FlushForSeek(bool atStart);
    void BeginLanding(const SeekPlan& plan, bool byPicture, int64_t aimedAt);
    // A seek aimed at this time (microseconds) reads from the start of the file.
    bool AimsAtStart(int64_t microseconds) const;
    // Checks the first picture (or audio frame) after a seek; true when it
    // landed too far from the target and a correction seek was made.
    bool CorrectLanding(double landed, int64_t position);
    // The correction seek itself: by bytes from the landing, or by time a
    // growing step further back. False when none was made; *aimedAt is
    // where it aimed (microseconds).
    bool SeekAgain(double landed, int64_t position, int64_t* aimedAt);
    // The first picture passed its check: waiting audio goes out.
    void EndLandingCheck();
    // Gives up waiting for the landing picture (the video ended or lags
    // far behind the audio): the held picture and waiting audio go out.
    Flow GiveUpVideoLanding();

    // The decode step (DemuxerDecode.cpp). What a stream's frame handler
    // tells it: the loop's flow, and whether the rest of what the decoder
    // gives out for this packet is dropped unseen.
    struct FrameOutcome {
        Flow flow = Flow::Continue;
        bool dropRest = false;
    };
    // A stream's handler of one decoded frame. atEnd: the frame comes out of
    // the drain at the end of the input, and waits for room itself, as its
    // packet would have.
    using FrameHandler = FrameOutcome (Demuxer::*)(AVFrame* frame, bool atEnd);
    // One send/receive stream as the step drives it (defined with the
    // state, DemuxerState.h).
    struct DecodeStep;
    DecodeStep VideoStep();
    DecodeStep AudioStep();
    // Sends the packet to the decoder and hands every frame it gives out to
    // the handler.
    Flow DecodePacket(const DecodeStep& step, AVPacket* packet);
    // Tells the decoder its input has ended and hands over what it held.
    Flow DrainDecoder(const DecodeStep& step, bool atEnd);
    Flow ReceiveFrames(const DecodeStep& step, bool atEnd);

    // Video path (DemuxerVideo.cpp).
    Flow DecodeVideo(AVPacket* packet);
    double TimeVideoPacket(const AVPacket* packet);
    bool VideoStalledBehindAudio();
    // Learns from the audio running far past the only video packet that the
    // video is one still picture.
    void NoteVideoStillness();
    Flow GiveOutHeldPictures();
    FrameOutcome TakePicture(AVFrame* frame, bool atEnd);
    Flow HandlePicture(AVFrame* frame);
    // The picture's time, and the video clock moved on past it.
    double TimePicture(const AVFrame* frame);
    // Exact seek (SeekLanding::video): a picture at or before the target is
    // held, unless its own duration shows it is the one at the target; the
    // first after the target hands over the one held, then itself.
    Flow LandPicture(AVFrame* frame, double p);
    Flow HandOverPicture(AVFrame* frame, double pts);
    void KeepStillPicture(AVFrame* frame);
    Flow ReleaseHeldPicture();
    double NominalFrameDuration() const;
    double FrameDuration(const AVFrame* frame) const;
    const AVFrame* ToYuv420p(AVFrame* frame, bool* fatal);
    // A scaler from the frame's size, format and range (fullRange: yuv420p
    // holding full-range values) to limited-range YUV 4:2:0 of size out, with
    // its target frame; false when there is none to use (*fatal when the
    // scaler itself cannot be made).
    bool PrepareConversion(const AVFrame* frame, bool fullRange, PictureSize out, bool* fatal);

    // Audio path (DemuxerAudio.cpp).
    Flow DecodeAudio(AVPacket* packet);
    void TimeAudioPacket(const AVPacket* packet);
    // False for a packet that is not decoded: before an exact seek's
    // preroll, or audio the listener does not want (files with video).
    bool WantsAudioPacket(const AVPacket* packet);
    FrameOutcome TakeAudioFrame(AVFrame* frame, bool atEnd);
    bool HandleAudioFrame(AVFrame* frame);
    // The frame through the resampler, delivered in as many blocks as the
    // output buffer needs; false when the resampler fails.
    bool ResampleAndDeliver(AVFrame* frame);
    // One block of output PCM: cut at an exact seek's target, kept back while
    // the landing is checked, else handed to the listener.
    void DeliverAudio(const uint8_t* data, int size, int sampleRate, int channels, double pts);
    // Silence for gaps before and inside the sound, and no sound twice
    // (DemuxerAudio.cpp). False: nothing of the block is left to hand over.
    bool KeepSoundContinuous(const uint8_t** data, int* size, int sampleRate, int channels,
                             double* pts);
    void HandOverSilence(double from, double seconds, int sampleRate, int channels);
    bool EnsureResampler(const AVFrame* frame);

    // Embedded subtitles (DemuxerSubtitle.cpp): decodes one packet of the
    // subtitle stream, draws its text rects (or places a bitmap track's
    // pictures) and hands the item to the listener unless a seek is pending.
    void DecodeSubtitle(AVPacket* packet);
    void DeliverTextSubtitle(SubtitleOverlayPtr item);
    void DeliverBitmapSubtitle(SubtitleOverlayPtr item, bool complete);
    // A styled track's events go to the styled renderer (made its source
    // first when it is not yet); true when the track is a styled one.
    bool DeliverStyledSubtitle(const AVSubtitle& sub, double packetPts);
    void BeginStyledTrack();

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
    // See IsSubtitleShown: written by Init, by the owner's requests and
    // DisableEmbeddedSubtitles, and by the loop when a requested track
    // cannot be opened.
    std::atomic<bool> subtitleShown_{false};
    StyledSubtitles* styled_ = nullptr;
    // The end of the input has been reported; the loop idles until a seek.
    // Cleared by a seek request (host thread) and by the seek itself.
    std::atomic<bool> endOfInput_{false};
    // Run is executing; the input's interrupt callback answers only then.
    std::atomic<bool> loopRunning_{false};

    // Tracks: the snapshot (fixed between Init and Close), the chosen numbers
    // (written by requests, read by any thread) and the pending requests
    // (stored by a host thread, taken by the loop; -1 none).
    PictureProperties picture_;
    std::vector<TrackDescription> audioTracks_;
    std::vector<TrackDescription> subtitleTracks_;
    int32_t initialSubtitle_ = -1;
    std::atomic<int32_t> chosenAudio_{-1};
    std::atomic<int32_t> chosenSubtitle_{-1};
    std::atomic<int32_t> requestedAudio_{-1};
    std::atomic<int32_t> requestedSubtitle_{-1};
    // The short name of the audio decoder in use (FFmpeg's static text), for
    // FillMediaInfo on host threads while the loop may switch decoders.
    std::atomic<const char*> audioCodecName_{nullptr};
    std::atomic<int32_t> seekMode_{0};
    std::atomic<uint64_t> carriedSeek_{0};
    // A seek's landing has not been handed over yet (LandingOpen, published
    // for the requests).
    std::atomic<bool> landingOpen_{false};
    // References of a byte estimate: the last presented picture (clock
    // thread) and the last request's byte target with its time (host
    // threads), the latter used while that request is in flight. Position -1:
    // unknown. Guarded by referenceLock_ (never held while calling out).
    struct ByteReference {
        int64_t position = -1;
        double seconds = 0.0;  // the file's clock
    };
    std::mutex referenceLock_;
    ByteReference presented_;
    ByteReference requested_;
};

}  // namespace vemora
