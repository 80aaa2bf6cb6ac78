#include "platform/Threads.h"

#include <errno.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace vemora::platform {

namespace {

std::atomic<uint32_t> forcedTerminations{0};
std::atomic<uint32_t> runawayThreads{0};
constexpr uint32_t kTerminateGraceMs = 1000;

// The PlatformThread the calling thread runs for; null on threads the engine
// did not start (the host's).
thread_local PlatformThread* currentThread = nullptr;
// HostCallScopes open on the calling thread.
thread_local int32_t hostCallDepth = 0;

}  // namespace

HostCallScope::HostCallScope() {
    // Off before the count goes up: a Terminate that reads the count as 0
    // and cancels meanwhile leaves its request pending until the thread is
    // back in the engine's code.
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &previousCancelState_);
    ++hostCallDepth;
    if (currentThread != nullptr) {
        currentThread->hostCalls_.fetch_add(1, std::memory_order_seq_cst);
    }
}

HostCallScope::~HostCallScope() {
    if (currentThread != nullptr) {
        currentThread->hostCalls_.fetch_sub(1, std::memory_order_seq_cst);
    }
    --hostCallDepth;
    int ignored = 0;
    pthread_setcancelstate(previousCancelState_, &ignored);
}

bool HostCallScope::Inside() {
    return hostCallDepth > 0;
}

PlatformThread::~PlatformThread() {
    // An owner always joins or terminates its thread; a thread still attached
    // here is detached so that no handle leaks.
    if (started_) {
        pthread_detach(handle_);
    }
}

void* PlatformThread::Trampoline(void* self) {
    auto* thread = static_cast<PlatformThread*>(self);
    pid_t tid = static_cast<pid_t>(syscall(SYS_gettid));
    thread->tid_.store(tid, std::memory_order_release);
    currentThread = thread;
    ApplyPriority(tid, thread->priority_.load(std::memory_order_acquire));
    uint32_t result = thread->entry_(thread->argument_);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

bool PlatformThread::Start(ThreadEntry entry, void* argument) {
    if (started_ || runaway_) {
        return false;
    }
    entry_ = entry;
    argument_ = argument;
    exitCode_ = 0;
    tid_.store(0, std::memory_order_relaxed);
    priority_.store(ThreadPriority::Normal, std::memory_order_relaxed);
    if (pthread_create(&handle_, nullptr, &PlatformThread::Trampoline, this) != 0) {
        return false;
    }
    started_ = true;
    return true;
}

void PlatformThread::SetPriority(ThreadPriority priority) {
    if (!started_) {
        return;
    }
    priority_.store(priority, std::memory_order_release);
    pid_t tid = tid_.load(std::memory_order_acquire);
    if (tid > 0) {
        ApplyPriority(tid, priority);
    }
}

void PlatformThread::ApplyPriority(pid_t tid, ThreadPriority priority) {
    // Normal threads run under SCHED_OTHER, whose only lever is the nice value
    // of the thread. Raising it needs a privilege most users lack; a refusal
    // leaves the thread at normal priority and playback carries on.
    if (priority == ThreadPriority::AboveNormal) {
        (void)setpriority(PRIO_PROCESS, static_cast<id_t>(tid), -1);
    }
}

bool PlatformThread::Join(uint32_t timeoutMs) {
    if (!started_) {
        return true;
    }
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    void* result = nullptr;
    if (pthread_timedjoin_np(handle_, &result, &deadline) != 0) {
        return false;
    }
    exitCode_ = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(result));
    started_ = false;
    return true;
}

bool PlatformThread::Terminate() {
    if (!started_) {
        return true;
    }
    forcedTerminations.fetch_add(1, std::memory_order_relaxed);
    // Cancellation is deferred: the thread ends at its next blocking call
    // (read, poll, sleep, wait). One that never makes such a call again cannot
    // be ended safely (an asynchronous cancel or a signal could stop it inside
    // the allocator or holding a library's lock); it is let go after a second
    // grace period rather than hanging its owner, and the owner learns that
    // it still runs. A thread inside the host's code is not cancelled at all
    // (see HostCallScope): it is given the same grace to come back, and when
    // it has not, it is let go and ends by itself once the host returns and
    // it sees its stop request.
    if (hostCalls_.load(std::memory_order_seq_cst) == 0) {
        pthread_cancel(handle_);
    }
    const bool ended = Join(kTerminateGraceMs);
    if (!ended) {
        pthread_detach(handle_);
        runaway_ = true;
        runawayThreads.fetch_add(1, std::memory_order_relaxed);
    }
    exitCode_ = kForcedExitCode;
    started_ = false;
    return ended;
}

uint32_t PlatformThread::ForcedTerminations() {
    return forcedTerminations.load(std::memory_order_relaxed);
}

uint32_t PlatformThread::RunawayThreads() {
    return runawayThreads.load(std::memory_order_relaxed);
}

uint32_t TickCount() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t ms =
        static_cast<uint64_t>(now.tv_sec) * 1000u + static_cast<uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

void SleepMs(uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace vemora::platform
