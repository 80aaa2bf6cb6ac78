#include "AudioPuller.h"

#include <pthread.h>

#include <chrono>
#include <cmath>
#include <memory>

namespace vplay {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::duration<double, std::milli> kBlock{20.0};
// A puller that falls this far behind its schedule (the machine was busy)
// starts a new schedule, as a sound device that ran dry would, instead of
// pulling a burst of blocks to catch up.
constexpr std::chrono::milliseconds kMaxLag{200};
constexpr std::chrono::milliseconds kIdleWait{1};
// Paused: Wake ends the sleep; this only bounds it for a resume nobody
// announced.
constexpr std::chrono::milliseconds kPausedWait{5000};

}  // namespace

void AudioPuller::Start(double speed, BlockHook hook) {
    Stop();
    hook_ = std::move(hook);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this, speed] { Run(speed); });
}

void AudioPuller::Stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void AudioPuller::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++wakes_;
    }
    wake_.notify_all();
}

void AudioPuller::Run(double speed) {
    // Named, so that a profile tells the host's audio thread from the engine's.
    pthread_setname_np(pthread_self(), "vplay-audio");
    const bool unpaced = std::isinf(speed);
    const auto period =
        std::chrono::duration_cast<Clock::duration>(kBlock / (unpaced ? 1.0 : speed));
    auto block = std::make_unique<AudioBlock>();
    auto next = Clock::now();
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // A frame step plays on while the session stays paused: it pulls.
        if (session_.paused() && !session_.stepping()) {
            const uint64_t seen = wakes_;
            wake_.wait_for(lock, kPausedWait, [&] { return stop_ || wakes_ != seen; });
            next = Clock::now();  // a new schedule from the resume on
            continue;
        }
        lock.unlock();
        const bool got = session_.PullAudio(block.get());
        const bool more = !got || !hook_ || hook_(*block);
        lock.lock();
        if (!more) {
            wake_.wait(lock, [this] { return stop_; });
            break;
        }
        if (unpaced) {
            if (!got) {
                wake_.wait_for(lock, kIdleWait, [this] { return stop_; });
            }
            continue;
        }
        next += period;
        const auto now = Clock::now();
        if (now - next > kMaxLag) {
            next = now;
        }
        wake_.wait_until(lock, next, [this] { return stop_; });
    }
}

}  // namespace vplay
