// PlayerSession: one media file played through the engine's public API. It
// is the host side of the contract: it creates the instance, is its sink,
// tells newly presented pictures from re-deliveries, pulls audio, writes the
// --events, --video-out and --audio-out files and keeps the counters of the
// summary line.
//
// Threads. Open, the transport calls, Finish and the queries run on the
// player's main thread. PullAudio runs on one audio thread at a time (the
// headless puller, or SDL's audio callback). Notify runs on the engine's
// threads; the picture hook is called from inside it. Counters and flags that
// cross threads are atomics; each output file has its own lock. No lock of
// the session is held while it calls into the engine, so Notify (which runs
// under the engine's notification lock) can always take them.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "EventsFile.h"
#include "MediaWriters.h"
#include "vemora/vemora.h"

namespace vplay {

// One 20 ms block of interleaved signed 16-bit PCM from GetAudioData.
struct AudioBlock {
    static constexpr uint32_t kCapacity = 8192;  // a block is at most 3840 bytes
    uint8_t data[kCapacity];
    uint32_t bytes = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;
};

class PlayerSession final : public IMediaFileSink {
public:
    struct Outputs {
        std::string eventsPath;
        std::string videoOutPath;
        std::string audioOutPath;
    };
    // Called inside Notify for every picture, on an engine thread: info and
    // its picture are valid only during the call. number counts the new
    // pictures so far (this one included when isNew); ptsMs is the picture's
    // time as the engine gives it, -1 when it does not.
    using PictureHook =
        std::function<void(const VideoFrameInfo& info, bool isNew, uint64_t number, int64_t ptsMs)>;
    // Called inside Notify after the end of the stream was recorded.
    using EndHook = std::function<void()>;

    enum class OpenResult { Opened, OpenFailed, Refused, NoInstance };

    explicit PlayerSession(std::string path);
    PlayerSession(const PlayerSession&) = delete;
    PlayerSession& operator=(const PlayerSession&) = delete;
    ~PlayerSession() override;

    // Creates the output files. False with *error set when one cannot be made.
    bool OpenOutputs(const Outputs& outputs, std::string* error);
    // Hooks are set before Open and not changed afterwards.
    void SetPictureHook(PictureHook hook) { pictureHook_ = std::move(hook); }
    void SetEndHook(EndHook hook) { endHook_ = std::move(hook); }

    // Creates the instance and opens the file; the events clock starts here.
    OpenResult Open();
    // GetMediaInfo on a fresh instance, without playing. When the engine
    // refuses the file, an Open (closed again at once) tells why.
    OpenResult Probe(MediaInfo* info, bool* audioOnly);
    // The text of the last error-level log message of the engine, or "".
    std::string lastEngineError() const;
    // Why the engine refused the file, from its level-1 line before
    // EventOpenFailed; empty when it said nothing.
    std::string openFailureReason() const;

    // Transport, on the main thread, on an open session.
    void Pause();
    void Resume();
    bool paused() const { return paused_.load(); }
    void SeekSeconds(int64_t seconds);
    void SeekMs(int64_t ms);
    void FlushAudio();
    // A seek with the engine's seek mode set first (command 103: 0 lands
    // exactly on the target, 1 on the key frame before it, which is quicker).
    // An engine without the command seeks as it always does.
    void SeekMsWithMode(int64_t ms, int mode);
    // Sets the seek mode (command 103) for the seeks that follow.
    void SetSeekMode(int mode);
    // GetPosEx; false when the engine refused.
    bool Position(int64_t* positionMs, int64_t* durationMs) const;
    // Writes a "pos" line with GetPosEx into the events file.
    void LogPosition();
    // Writes {"t":..,<fields>} into the events file.
    void LogLine(const std::string& fields);

    // Pulls one block with GetAudioData, scales it by the volume (silence
    // when muted or while a frame step plays), counts it and appends it to
    // the --audio-out file. False when the engine handed nothing over.
    bool PullAudio(AudioBlock* block);

    // Volume 0 to 100 (clamped) and mute; any thread.
    void SetVolume(int volume);
    int volume() const { return volume_.load(); }
    void SetMuted(bool muted) { muted_ = muted; }
    bool muted() const { return muted_.load(); }

    // Frame stepping, on the main thread. Forward: playback resumes until
    // the next new picture and pauses on it (inside Notify, so no second
    // picture slips through). Back: an exact seek to the middle of the
    // picture before the one shown, then the same. The audio pulled
    // meanwhile is silenced. The session counts as paused throughout.
    void StepFrame(bool back);
    bool stepping() const { return stepping_.load(); }
    // Ends a step that found no picture within a few seconds (the end of
    // the stream, say), paused where it is. Main thread.
    void CheckStep();
    // The picture time (ms) the engine gave for the last new picture
    // (command 110), or its position then; -1 before the first.
    int64_t lastPictureMs() const { return lastPictureMs_.load(); }
    // The time from one picture to the next in ms: set by the host from the
    // frame rate, else measured between pictures, else 40.
    void SetFrameMs(double ms) { frameMs_ = ms; }
    double frameMs() const;

    // A numbered command of the engine on the open instance; 0 when there
    // is no instance or the engine does not know the number.
    int32_t Command(uint32_t command, uintptr_t a = 0, uintptr_t b = 0, uintptr_t c = 0,
                    uintptr_t d = 0);
    // The picture's properties (command 104) and the tracks (command 106) of
    // the open file; false when the engine does not tell them.
    bool VideoProps(VideoProperties* out);
    bool Tracks(TrackList* out);
    // For --info: opens the file (Probe went before), reads both, closes.
    bool ReadProperties(VideoProperties* props, TrackList* tracks);

    // Switches the audio track (command 107) at the current position.
    // Returns the command's result: 0 when the engine does not know it.
    int32_t SelectAudioTrack(int index);
    // Subtitles (command 108): "off", "auto" (the engine's own choice), an
    // embedded track by index, or anything else as a subtitle file.
    int32_t SelectSubtitles(const std::string& choice);
    // Tells the engine how late the sound device plays what was pulled
    // (command 109), and logs it into the events file.
    void SetAudioLatency(int ms);

    // What GetMediaInfo said once Open succeeded (zeroes if it refused).
    const MediaInfo& mediaInfo() const { return info_; }
    bool hasAudio() const { return hasAudio_.load(); }
    bool audioOnly() const { return audioOnly_.load(); }
    bool endReached() const { return endReached_.load(); }  // 2050 seen at least once
    bool atEnd() const { return atEnd_.load(); }            // 2050 seen, no seek since
    uint64_t newPictures() const { return newPictures_.load(); }
    double audioMs() const { return audioUs_.load() / 1000.0; }
    long long ElapsedMs() const;
    double ElapsedSeconds() const { return ElapsedMs() / 1000.0; }
    // When a new picture, an audio block or the end last arrived.
    std::chrono::steady_clock::time_point lastProgress() const;

    // Waits until the end of the stream is reported (again) or the timeout
    // passes.
    void WaitForEnd(std::chrono::milliseconds timeout);

    // Close, then DestroyInstance; then closes the output files and writes
    // the summary into the events file. False with *error when an output
    // could not be written completely. Idempotent.
    bool Finish(std::string* error);
    // "N pictures, A ms audio, end reached|not reached".
    std::string Summary() const;

    int32_t Notify(IMediaFile* sender, uint32_t code, uintptr_t param1, uintptr_t param2,
                   uintptr_t param3, uintptr_t param4) override;

private:
    bool CreateMedia();
    void OnPicture(IMediaFile* sender, const VideoFrameInfo* info, long long ms);
    bool IsNewPicture(IMediaFile* sender, const VideoFrameInfo& info, bool haveCrc, uint32_t crc);
    void Touch();

    const std::string path_;
    IMediaFile* media_ = nullptr;
    bool opened_ = false;
    MediaInfo info_{};
    bool finished_ = false;
    std::chrono::steady_clock::time_point start_;
    PictureHook pictureHook_;
    EndHook endHook_;

    EventsFile events_;
    std::mutex videoOutMutex_;  // guards videoOut_
    Y4mWriter videoOut_;
    bool videoOutEnabled_ = false;
    std::mutex audioOutMutex_;  // guards audioOut_
    WavWriter audioOut_;
    bool audioOutEnabled_ = false;

    // Written inside Notify (one at a time: the engine serialises them) and
    // by the transport calls on the main thread.
    std::atomic<bool> openFailedSeen_{false};
    std::atomic<bool> started_{false};  // 2054 seen: decoded pictures flow
    std::atomic<bool> atEnd_{false};
    std::atomic<bool> endReached_{false};
    std::atomic<bool> firstAfterEnd_{false};  // the next picture is the first since 2050
    std::atomic<bool> paused_{false};
    std::atomic<bool> hasAudio_{false};
    std::atomic<bool> audioOnly_{false};
    std::atomic<uint64_t> newPictures_{0};
    std::atomic<uint64_t> audioUs_{0};
    std::atomic<long long> lastProgressMs_{0};
    std::atomic<int> volume_{100};
    std::atomic<bool> muted_{false};
    std::atomic<bool> stepping_{false};
    std::atomic<int64_t> stepAfterMs_{-1};   // a step's picture is at or after this time
    std::atomic<int64_t> stepBeforeMs_{-1};  // and before this one (when >= 0)
    std::atomic<bool> stepLate_{false};      // a back step landed too late: seek again
    int64_t stepTargetMs_ = 0;               // main thread only
    int stepTries_ = 0;
    std::chrono::steady_clock::time_point stepStart_;
    std::atomic<int64_t> lastPictureMs_{-1};
    std::atomic<double> measuredFrameMs_{0};
    std::atomic<double> frameMs_{0};
    // Last picture received (any kind) and last new picture, for the
    // comparisons of IsNewPicture. Touched inside Notify only.
    bool haveLast_ = false;
    uint32_t lastCrc_ = 0;
    uint32_t lastSize_ = 0;
    int lastWidth_ = 0;
    int lastHeight_ = 0;

    mutable std::mutex errorMutex_;  // guards lastError_
    std::string lastError_;
    std::string openFailure_;  // lastError_ when EventOpenFailed came

    std::mutex endMutex_;  // guards endCount_; with endChanged_ wakes WaitForEnd
    std::condition_variable endChanged_;
    uint64_t endCount_ = 0;  // EventEndOfStream seen so far
};

}  // namespace vplay
