/*
 * Drives one engine instance the way a host would and gathers what it delivers. The constructor
 * creates the instance with the session's sink, and control calls and the audio thread then work
 * on that same instance. The audio thread pulls a block, asks for the position, stores samples if
 * asked to, and publishes atomics that a test can poll meanwhile. Picture waits look at the sink's
 * recorded events instead and need no audio thread.
 */
#include "support/PlaybackSession.h"

#include <algorithm>

#include "support/Paths.h"

namespace vemora::test {

namespace {
constexpr auto kBlockPeriod = std::chrono::milliseconds(20);
// A puller that fell this far behind (a loaded machine) starts afresh
// instead of pulling a burst.
constexpr auto kMaxLag = std::chrono::milliseconds(200);
constexpr uint32_t kAudioBufferBytes = 3840;
}  // namespace

// A leading slash marks an absolute path; any other name, the empty one included, goes through
// MediaPath.
PlaybackSession::PlaybackSession(const std::string& clip, Options options)
    : PlaybackSession(Widen(!clip.empty() && clip[0] == '/' ? clip : MediaPath(clip)), options) {}

PlaybackSession::PlaybackSession(const std::wstring& path, Options options)
    : keepAudio_(options.keepAudio) {
    IMediaFileSink* sink = options.nullSink ? nullptr : &sink_;
    if (options.pictureForAudio) {
        CreateParams params{sizeof(CreateParams), path.c_str(), sink};
        file_ = CreateInstanceEx(&params);
    } else {
        file_ = CreateInstance(path.c_str(), sink);
    }
}

// The audio thread calls into file_, so it must be joined before the instance is destroyed.
PlaybackSession::~PlaybackSession() {
    StopAudio();
    DestroyInstance(file_);
}

// The exchange makes a second call while pulling a no-op; assigning over a joinable std::thread
// would terminate the process.
void PlaybackSession::StartAudio() {
    if (pulling_.exchange(true)) {
        return;
    }
    audioThread_ = std::thread([this] { PullAudio(); });
}

void PlaybackSession::StopAudio() {
    pulling_.store(false);
    if (audioThread_.joinable()) {
        audioThread_.join();
    }
}

void PlaybackSession::PullAudio() {
    std::vector<uint8_t> buffer(kAudioBufferBytes);
    auto next = std::chrono::steady_clock::now();
    while (pulling_.load()) {
        next += kBlockPeriod;
        const auto now = std::chrono::steady_clock::now();
        // A smaller lag is caught up: 100 ms behind, sleep_until returns at once for about five
        // blocks in a row.
        if (now - next > kMaxLag) {
            next = now;
        }
        std::this_thread::sleep_until(next);
        uint32_t size = 0, rate = 0, channels = 0;  // outputs only
        const uint32_t got = file_->GetAudioData(buffer.data(), &size, &rate, &channels, 0, 0);
        // Nothing was handed over, so counters and last values stay as they are and the next try
        // comes one period later.
        if (got == 0) {
            continue;
        }
        int64_t position = 0, duration = 0;
        {
            // Held for the query alone, so Open and Close never wait for the sleep or the pull.
            std::lock_guard<std::mutex> lock(controlLock_);
            file_->GetPosEx(&position, &duration);
        }
        if (keepAudio_) {
            std::lock_guard<std::mutex> lock(audioLock_);
            const auto* pcm = reinterpret_cast<const int16_t*>(buffer.data());
            // Recorded before the insert, while size() is still this block's start: after one
            // block of 3840 bytes the next starts at sample 1920.
            blocks_.push_back({samples_.size(), position});
            samples_.insert(samples_.end(), pcm, pcm + got / sizeof(int16_t));
        }
        lastAudioMs_.store(position);
        lastRate_.store(rate);
        lastChannels_.store(channels);
        lastBlockSize_.store(size);
        audioBytes_.fetch_add(got);
        // Counted last, so a test that sees the new count also sees values at least as recent as
        // this block's.
        audioBlocks_.fetch_add(1);
    }
}

std::vector<int16_t> PlaybackSession::AudioSamples() const {
    std::lock_guard<std::mutex> lock(audioLock_);
    return samples_;
}

std::vector<PlaybackSession::PulledBlock> PlaybackSession::AudioBlocksPulled() const {
    std::lock_guard<std::mutex> lock(audioLock_);
    return blocks_;
}

int32_t PlaybackSession::Open() {
    std::lock_guard<std::mutex> lock(controlLock_);
    return file_->Open();
}

void PlaybackSession::Close() {
    std::lock_guard<std::mutex> lock(controlLock_);
    file_->Close();
}

bool PlaybackSession::WaitForPictures(size_t n, std::chrono::milliseconds timeout) {
    return sink_.WaitForCount(EventVideoFrame, n, timeout);
}

bool PlaybackSession::WaitForDecodedPictures(size_t n, std::chrono::milliseconds timeout) {
    return sink_.WaitFor(
        [n](const std::vector<RecordedEvent>& events) {
            // Filters the whole recording on each check; before EventStarted the count is 0.
            return DecodedPictureEvents(events).size() >= n;
        },
        timeout);
}

std::vector<RecordedEvent> DecodedPictureEvents(const std::vector<RecordedEvent>& events) {
    auto started = std::find_if(events.begin(), events.end(),
                                [](const RecordedEvent& e) { return e.code == EventStarted; });
    if (started == events.end()) {
        return {};
    }
    return PictureEvents(std::vector<RecordedEvent>(started, events.end()));
}

std::vector<RecordedEvent> PictureEvents(const std::vector<RecordedEvent>& events) {
    std::vector<RecordedEvent> out;
    for (const RecordedEvent& e : events) {
        if (e.code == EventVideoFrame) {
            out.push_back(e);
        }
    }
    return out;
}

}  // namespace vemora::test
