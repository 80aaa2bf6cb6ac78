// One engine instance on a test clip, driven through the public API only, as
// a host would: a RecordingSink, and optionally a host audio thread that pulls
// a 20 ms block every 20 ms of wall time (real-time playback) and remembers
// the audio position after each block it got.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/RecordingSink.h"
#include "vemora/vemora.h"

namespace vemora::test {

class PlaybackSession {
public:
    struct Options {
        bool pictureForAudio = false;  // CreateInstanceEx instead of CreateInstance
        bool nullSink = false;
        bool keepAudio = false;  // keep every pulled block (AudioSamples)
    };

    // clip: a clip of tests/media/ by name, or any file by its absolute path.
    explicit PlaybackSession(const std::string& clip) : PlaybackSession(clip, Options{}) {}
    PlaybackSession(const std::string& clip, Options options);
    // Any file by the wide path a host would pass (a name that is not UTF-8
    // carried as U+DC80..U+DCFF).
    PlaybackSession(const std::wstring& path, Options options);
    ~PlaybackSession();
    PlaybackSession(const PlaybackSession&) = delete;
    PlaybackSession& operator=(const PlaybackSession&) = delete;

    IMediaFile* File() { return file_; }

    // Open and Close as the host's control thread: they wait for the audio
    // thread's position query, which the host contract allows only with
    // GetAudioData running alongside them.
    int32_t Open();
    void Close();
    RecordingSink& Sink() { return sink_; }

    // The host audio thread.
    void StartAudio();
    void StopAudio();
    uint64_t AudioBytes() const { return audioBytes_.load(); }
    uint64_t AudioBlocks() const { return audioBlocks_.load(); }
    // GetPosEx's position right after the last block that was handed over.
    int64_t LastAudioMs() const { return lastAudioMs_.load(); }
    uint32_t LastSampleRate() const { return lastRate_.load(); }
    uint32_t LastChannels() const { return lastChannels_.load(); }
    uint32_t LastBlockSize() const { return lastBlockSize_.load(); }
    // Every pulled sample, interleaved, when Options::keepAudio is set; and
    // for each block, the sample index it starts at with GetPosEx's position
    // right after it.
    struct PulledBlock {
        size_t firstSample = 0;
        int64_t positionMs = 0;
    };
    std::vector<int16_t> AudioSamples() const;
    std::vector<PulledBlock> AudioBlocksPulled() const;

    // Waits until at least n EventVideoFrame have arrived in all.
    // Waits for n pictures from EventStarted on: decoded pictures, not the
    // black picture a video file shows before its first one.
    bool WaitForDecodedPictures(size_t n, std::chrono::milliseconds timeout);
    bool WaitForPictures(size_t n, std::chrono::milliseconds timeout);

private:
    void PullAudio();

    RecordingSink sink_;
    IMediaFile* file_ = nullptr;
    std::thread audioThread_;
    std::mutex controlLock_;  // one control call at a time: the queries of the
                              // audio thread against Open and Close
    std::atomic<bool> pulling_{false};
    std::atomic<uint64_t> audioBytes_{0};
    std::atomic<uint64_t> audioBlocks_{0};
    std::atomic<int64_t> lastAudioMs_{-1};
    std::atomic<uint32_t> lastRate_{0}, lastChannels_{0}, lastBlockSize_{0};
    bool keepAudio_ = false;
    mutable std::mutex audioLock_;  // the two below
    std::vector<int16_t> samples_;
    std::vector<PulledBlock> blocks_;
};

// The EventVideoFrame events among events, in order.
// The picture events from EventStarted on (none before it).
std::vector<RecordedEvent> DecodedPictureEvents(const std::vector<RecordedEvent>& events);
std::vector<RecordedEvent> PictureEvents(const std::vector<RecordedEvent>& events);

// Milliseconds between two recorded moments.
inline double MsBetween(std::chrono::steady_clock::time_point a,
                        std::chrono::steady_clock::time_point b) {
    return std::chrono::duration<double, std::milli>(b - a).count();
}

}  // namespace vemora::test
