// The engine's thread primitives on pthreads: start a thread, ask for a
// priority, wait for its end with a time limit, and end it by force as a last
// resort. Plus the 32-bit millisecond tick and a sleep.
#pragma once

#include <pthread.h>

#include <sys/types.h>

#include <atomic>
#include <cstdint>

namespace vemora::platform {

// Exit code reported for a thread that was ended by force.
constexpr uint32_t kForcedExitCode = 0xFFFFFFFFu;

enum class ThreadPriority {
    Normal,
    AboveNormal,  // one step above normal; best effort
};

using ThreadEntry = uint32_t (*)(void* argument);

// Marks the calling thread as running the host's code (a Notify) while the
// scope lives. Such a thread is never cancelled: a cancellation would unwind
// the host's frames (a C++ host's catch (...) then aborts the process, a
// Python host's finally never runs), so cancellation is off for the length of
// the call, and Terminate does not even ask. Scopes nest. Any thread.
class HostCallScope {
public:
    HostCallScope();
    ~HostCallScope();
    HostCallScope(const HostCallScope&) = delete;
    HostCallScope& operator=(const HostCallScope&) = delete;

    // The calling thread is inside the host's code: the host called the
    // engine from inside a Notify.
    static bool Inside();

private:
    int previousCancelState_ = 0;
};

// One operating-system thread. Not thread-safe: its owner calls Start, Join
// and Terminate from one thread at a time. Copying is not allowed.
class PlatformThread {
public:
    PlatformThread() = default;
    ~PlatformThread();
    PlatformThread(const PlatformThread&) = delete;
    PlatformThread& operator=(const PlatformThread&) = delete;

    // Creates the thread running entry(argument). False when the system refuses.
    bool Start(ThreadEntry entry, void* argument);

    // Best effort: a system that refuses the priority leaves it unchanged.
    void SetPriority(ThreadPriority priority);

    // Waits at most timeoutMs for the thread to end. True when it has ended
    // (and its resources were reclaimed).
    bool Join(uint32_t timeoutMs);

    // Ends a thread that did not end in time: cancels it and waits for it a
    // little longer. Records kForcedExitCode as its exit code. True when the
    // thread has ended; false when it is still running (it never reached a
    // cancellation point, or it is inside the host's code, where it is never
    // cancelled): it is let go, the object stays a runaway and refuses Start
    // from then on, since that thread may still use it.
    bool Terminate();

    // Exit code of the ended thread (its entry's result, or kForcedExitCode).
    uint32_t ExitCode() const { return exitCode_; }
    bool IsStarted() const { return started_; }
    // A thread of this object outlived its forced end (see Terminate).
    bool IsRunaway() const { return runaway_; }

    // Number of threads ended by force in this process, or given up on
    // after their grace period (for the tests).
    static uint32_t ForcedTerminations();
    // Number of those that were still running after it.
    static uint32_t RunawayThreads();

private:
    static void* Trampoline(void* self);

    static void ApplyPriority(pid_t tid, ThreadPriority priority);

    friend class HostCallScope;

    pthread_t handle_{};
    bool started_ = false;
    bool runaway_ = false;
    // The kernel id of the running thread (0 until it has started) and the
    // priority asked for; whichever of the owner and the new thread comes
    // second applies it.
    std::atomic<pid_t> tid_{0};
    std::atomic<ThreadPriority> priority_{ThreadPriority::Normal};
    ThreadEntry entry_ = nullptr;
    void* argument_ = nullptr;
    uint32_t exitCode_ = 0;
    // Host calls in progress on the running thread (HostCallScope); read by
    // Terminate on the owner's thread.
    std::atomic<int32_t> hostCalls_{0};
};

// Milliseconds from the monotonic clock as 32 bits; wraps like a 32-bit tick.
uint32_t TickCount();

void SleepMs(uint32_t ms);

}  // namespace vemora::platform
