// Base of the engine's worker threads (the Demuxer and the subtitle worker).
// Owns at most one operating-system thread at a time; runs the derived class's
// Run on it and stops it cooperatively: Stop raises stopRequested, wakes the
// worker's waits, waits up to 5000 ms and ends the thread by force when the
// wait runs out.
//
// Start and Stop are called by the owner from one thread at a time. Run polls
// stopRequested and paused, which the owner writes; both are atomics read for
// visibility only.
//
// A thread that does not end even when ended by force. Ending a thread that
// never reaches a cancellation point (one busy inside a library's own loop)
// cannot be made certain here: an asynchronous cancel or a signal could stop
// it inside the allocator or holding a library's lock, and take the process
// down later. So the end is not forced further; instead nothing the thread
// can touch is freed. Stop then logs one line at level 1 and the object
// becomes a runaway (IsRunaway, counted by PlatformThread::RunawayThreads):
// it refuses Start, and its owner must keep it, and everything the thread
// reaches through it, for the life of the process (KeepForProcess). A worker
// reaches its owner through its callbacks, so the owner keeps itself too.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/Event.h"
#include "platform/Threads.h"

namespace vemora {

class Thread {
public:
    Thread() = default;
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    // Starts the thread. 0 when it runs (or was already running), -1 when it
    // could not be created or the object is a runaway.
    int32_t Start();
    // Asks the thread to end and waits for it (bounded). Always 0.
    int32_t Stop();

    // The entry of every worker thread: runs Run and returns its result.
    static uint32_t ThreadProc(void* object);

    // Set and cleared by the owner; polled by Run. SetPaused also wakes a
    // loop that waits for the pause to end (Wake).
    std::atomic<uint8_t> paused{0};
    void SetPaused(bool on);
    // 1 while no thread runs or while the running thread is asked to end.
    std::atomic<uint8_t> stopRequested{1};

    // The instance the thread works for, named by its log messages; set by the
    // owner before Start.
    void SetLogOrigin(const void* instance) { logOrigin_ = instance; }

    // Exit code of the last thread that ended (kForcedExitCode when forced).
    uint32_t LastExitCode() const { return thread_.ExitCode(); }
    bool HasThread() const { return thread_.IsStarted(); }
    // A thread of this object did not end even when ended by force and may
    // still run: the object must not be freed (see the top of this file).
    bool IsRunaway() const { return thread_.IsRunaway(); }

    // Ends a Wait in progress (or the next one) early. Any thread.
    void Wake() { wake_.Set(); }

protected:
    // The work loop: runs until it sees stopRequested set, then returns 0.
    virtual uint32_t Run() = 0;

    // Sleeps ms milliseconds, or less when Stop or Wake is called meanwhile.
    // For the worker thread's waits, so that Stop never waits one out.
    void Wait(uint32_t ms) { wake_.WaitFor(ms); }

private:
    static constexpr uint32_t kStopWaitMs = 5000;

    platform::PlatformThread thread_;
    platform::Event wake_{platform::Event::Mode::AutoReset, false};
    const void* logOrigin_ = nullptr;
};

// Keeps an object that a runaway thread may still use: it is never freed nor
// destroyed, and stays reachable (so leak checkers do not report it) until
// the process ends. Any thread.
void KeepForProcess(const void* object);

}  // namespace vemora
