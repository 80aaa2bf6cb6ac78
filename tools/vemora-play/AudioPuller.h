// AudioPuller: a thread that pulls the engine's audio on a timer, as a host's
// audio device would: one GetAudioData every 20/speed ms. The headless mode
// uses it for all its audio; the window uses it until the sound device is
// open (to learn the format of the first block) and instead of a device when
// there is none (muted playback still has to take the audio, because the
// engine's audio clock and its end of stream follow the pulls). While the
// session is paused (and not stepping a frame) the engine hands out nothing
// and the puller sleeps until Wake (a sound device is stopped while paused,
// too).
//
// Start and Stop run on the owner's thread; the block callback runs on the
// puller's thread.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "Session.h"

namespace vplay {

class AudioPuller {
public:
    // Called on the puller's thread with every block pulled. Returning false
    // ends the pulling (the thread then waits for Stop).
    using BlockHook = std::function<bool(const AudioBlock& block)>;

    explicit AudioPuller(PlayerSession& session) : session_(session) {}
    AudioPuller(const AudioPuller&) = delete;
    AudioPuller& operator=(const AudioPuller&) = delete;
    ~AudioPuller() { Stop(); }

    // Starts pulling every 20/speed ms; an infinite speed pulls without pause
    // while blocks come (and waits 1 ms when none is ready).
    void Start(double speed, BlockHook hook = {});
    // Ends the thread; returns once it has stopped. Idempotent.
    void Stop();
    // The session was paused or resumed, or a frame step began: a puller
    // asleep because the session is paused looks again at once. Any thread.
    void Wake();

private:
    void Run(double speed);

    PlayerSession& session_;
    BlockHook hook_;
    std::thread thread_;
    std::mutex mutex_;  // with wake_: guards stop_
    std::condition_variable wake_;
    bool stop_ = false;
    uint64_t wakes_ = 0;  // under mutex_: Wake calls so far
};

}  // namespace vplay
