// Base of the engine's worker threads (the Demuxer and the subtitle worker).
// Owns at most one operating-system thread at a time; runs the derived class's
// Run on it and stops it cooperatively: Stop raises stopRequested, waits up to
// 5000 ms and ends the thread by force when the wait runs out.
//
// Start and Stop are called by the owner from one thread at a time. Run polls
// stopRequested and paused, which the owner writes; both are atomics read for
// visibility only.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Threads.h"

namespace vemora {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread. 0 when it runs (or was already running), -1 when it
    // could not be created.
    int32_t Start();
    // Asks the thread to end and waits for it (bounded). Always 0.
    int32_t Stop();

    // The entry of every worker thread: runs Run and returns its result.
    static uint32_t ThreadProc(void* object);

    // Set and cleared by the owner; polled by Run. SetPaused also wakes a
    // loop that waits for the pause to end (WakeRequested).
    std::atomic<uint8_t> paused{0};
    void SetPaused(bool on);
    // 1 while no thread runs or while the running thread is asked to end.
    std::atomic<uint8_t> stopRequested{1};

    // Exit code of the last thread that ended (kForcedExitCode when forced).
    uint32_t LastExitCode() const { return thread_.ExitCode(); }
    bool HasThread() const { return thread_.IsStarted(); }

protected:
    // The work loop: runs until it sees stopRequested set, then returns 0.
    virtual uint32_t Run() = 0;
    // Called on the owner's thread right after stopRequested or paused has
    // changed (Stop, SetPaused): a loop that sleeps on an event of its own
    // sets it here. During the base's destructor only this empty one runs.
    virtual void WakeRequested() {}

private:
    static constexpr uint32_t kStopWaitMs = 5000;

    platform::PlatformThread thread_;
};

}  // namespace vemora
